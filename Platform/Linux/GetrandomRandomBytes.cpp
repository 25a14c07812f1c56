/*
 * Fills a buffer of the asked size from getrandom, repeating until every byte is filled, since a
 * call may give fewer bytes or be interrupted. A negative count fails with EINVAL, and a count of
 * zero gives an empty array.
 */
#include "Platform/RandomBytes.h"

#include <cerrno>
#include <sys/random.h>

namespace qv {

std::expected<QByteArray, int> RandomBytes::generate(qsizetype count) {
    if (count < 0) {
        return std::unexpected(EINVAL);
    }
    QByteArray bytes(count, '\0');
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, static_cast<std::size_t>(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        filled += got;
    }
    return bytes;
}

} // namespace qv
