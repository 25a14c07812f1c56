/*
 * Dumps the kernel's IPv4 neighbour table as its raw netlink messages, headers and padding
 * included, joined end to end.
 */
#include "Platform/Linux/RouteNetlink.h"
#include "Platform/NeighbourTable.h"

#include <cerrno>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace qv {

std::expected<QByteArray, int> NeighbourTable::dumpIPv4() {
    ndmsg request{};
    request.ndm_family = AF_INET;
    QByteArray dump;
    bool tooLong = false;
    const auto answered = RouteNetlink::exchange(
        RTM_GETNEIGH, NLM_F_DUMP, RouteNetlink::bytesOf(request), {},
        [&](const RouteNetlink::Message& message) {
            // Stopping the walk makes exchange succeed, so this flag is what turns an oversized
            // dump into EMSGSIZE.
            if (static_cast<std::size_t>(dump.size() + message.span.size()) > maximumDumpLength) {
                tooLong = true;
                return false;
            }
            dump.append(message.span);
            return true;
        });
    if (!answered) {
        return std::unexpected(answered.error().error);
    }
    if (tooLong) {
        return std::unexpected(EMSGSIZE);
    }
    return dump;
}

} // namespace qv
