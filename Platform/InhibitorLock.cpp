/*
 * `release()` takes -1 out of the field before closing, so a second release, or destroying a
 * moved-from lock, closes nothing.
 */
#include "Platform/InhibitorLock.h"

#include <unistd.h>

namespace qv {

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fileDescriptor = std::exchange(other.m_fileDescriptor, -1);
    }
    return *this;
}

bool InhibitorLock::release() {
    const int fileDescriptor = std::exchange(m_fileDescriptor, -1);
    if (fileDescriptor < 0) {
        return false;
    }
    ::close(fileDescriptor);
    return true;
}

} // namespace qv
