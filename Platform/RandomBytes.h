#pragma once

#include <QByteArray>

#include <expected>

namespace qv {

// Bytes from the kernel's cryptographically secure random generator.
class RandomBytes {
public:
    // `count` random bytes (getrandom, waiting for the generator to be seeded); fails with the errno
    // of the call that failed. Thread-safe.
    static std::expected<QByteArray, int> generate(qsizetype count);
};

} // namespace qv
