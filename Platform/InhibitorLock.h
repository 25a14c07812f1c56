#pragma once

#include <utility>

namespace qv {

// One lock taken from the login manager: an open file descriptor that holds the lock until it is
// closed. Move-only; closing is final and happens at most once (on `release()` or destruction).
class InhibitorLock {
public:
    InhibitorLock() = default;
    // Takes ownership of `fileDescriptor` (a negative value holds nothing).
    explicit InhibitorLock(int fileDescriptor)
        : m_fileDescriptor(fileDescriptor) {}
    ~InhibitorLock() { release(); }

    InhibitorLock(InhibitorLock&& other) noexcept
        : m_fileDescriptor(std::exchange(other.m_fileDescriptor, -1)) {}
    InhibitorLock& operator=(InhibitorLock&& other) noexcept;
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

    bool isHeld() const { return m_fileDescriptor >= 0; }
    // Gives the lock back. Returns whether one was held.
    bool release();

private:
    int m_fileDescriptor = -1;
};

} // namespace qv
