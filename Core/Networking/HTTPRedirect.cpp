/*
 * Judges each answer in a request's redirect chain, on data the caller owns: `next` first checks
 * for a redirect status, then asks `sameOriginTarget` (itself built on `isRedirect` and
 * `isSameOrigin`) for the target, and only then counts against `limit`. When it returns follow,
 * the caller's `Request` and counter have been updated for the next exchange.
 */
#include "Core/Networking/HTTPRedirect.h"

namespace qv {

bool HTTPRedirect::isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HTTPRedirect::isSameOrigin(const QUrl& from, const QUrl& to) {
    const QString scheme = from.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return to.scheme().toLower() == scheme && to.host() == from.host() &&
           to.port(defaultPort) == from.port(defaultPort);
}

std::optional<QUrl> HTTPRedirect::sameOriginTarget(const QUrl& from, const HTTPAnswerReader& answer) {
    const std::optional<QByteArray> location = answer.header("Location");
    if (!answer.hasHead() || !isRedirect(answer.status()) || !location || location->isEmpty()) {
        return std::nullopt;
    }
    // A relative target such as "/next" takes the scheme, host and port of `from`.
    const QUrl target = from.resolved(QUrl::fromEncoded(*location, QUrl::StrictMode));
    if (!target.isValid() || !isSameOrigin(from, target)) {
        return std::nullopt;
    }
    return target;
}

HTTPRedirect::Step HTTPRedirect::next(const HTTPAnswerReader& answer, Request& request, int& followed) {
    if (!answer.hasHead() || !isRedirect(answer.status())) {
        return Step::answer;
    }
    const std::optional<QUrl> target = sameOriginTarget(request.url, answer);
    if (!target) {
        return Step::refused;
    }
    // The count is checked only after the origin, so a redirect to another origin is reported as
    // refused even once the limit is reached; on tooMany, `request` is left unchanged.
    if (followed >= limit) {
        return Step::tooMany;
    }
    ++followed;
    request.url = *target;
    const int status = answer.status();
    // 307 and 308 keep the method and body; 301 and 302 change only a POST.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = QByteArrayLiteral("GET");
        request.hasBody = false;
    }
    return Step::follow;
}

} // namespace qv
