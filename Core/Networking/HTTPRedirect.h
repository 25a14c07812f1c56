#pragma once

#include "Core/Networking/HTTPAnswerReader.h"

#include <QByteArray>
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

    // What one answer of a request's chain means.
    enum class Step {
        answer,  // no redirect: the answer is the request's own
        follow,  // a redirect within the origin: the request goes again, as it now stands
        refused, // a redirect that is not followed: to another origin, or without a usable target
        tooMany, // a redirect within the origin past the chain's limit
    };
    // What of a request a redirect changes.
    struct Request {
        QByteArray method;
        QUrl url;
        bool hasBody = false;
    };
    // Judges `answer` to `request`, of whose chain `followed` redirects were followed so far. For
    // `follow`, counts it and turns `request` into the next one: the target's address and, as
    // browsers do, for "see other" and for a moved POST, a GET without a body.
    static Step next(const HTTPAnswerReader& answer, Request& request, int& followed);

    // 301, 302, 303, 307 or 308.
    static bool isRedirect(int status);
    static bool isSameOrigin(const QUrl& from, const QUrl& to);
    // Where `answer`, to a request for `from`, sends the request next: its "Location" resolved
    // against `from`, when the answer is a redirect and that address is on the same origin.
    static std::optional<QUrl> sameOriginTarget(const QUrl& from, const HTTPAnswerReader& answer);
};

} // namespace qv
