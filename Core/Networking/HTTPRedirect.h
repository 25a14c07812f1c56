#pragma once

#include "Core/Networking/HTTPAnswerReader.h"

#include <QUrl>

#include <optional>

namespace qv {

// Which redirects the program follows: only within the origin of the request (scheme, host and
// port all equal), so that nothing a request carries travels to another host or from TLS to plain
// text, and at most `limit` of them for one request; a longer chain, a loop included, is given up.
class HTTPRedirect {
public:
    HTTPRedirect() = delete;

    static constexpr int limit = 16;

    // 301, 302, 303, 307 or 308.
    static bool isRedirect(int status);
    static bool isSameOrigin(const QUrl& from, const QUrl& to);
    // Where `answer`, to a request for `from`, sends the request next: its "Location" resolved
    // against `from`, when the answer is a redirect and that address is on the same origin.
    static std::optional<QUrl> sameOriginTarget(const QUrl& from, const HTTPAnswerReader& answer);
};

} // namespace qv
