#include "Platform/Linux/SecretServicePrompt.h"

#include <QEventLoop>
#include <QTimer>

namespace qv {

std::expected<QVariant, SecretStoreFailure> SecretServicePrompt::run(SecretServiceCalls& calls,
                                                                     const QDBusObjectPath& prompt) {
    using Kind = SecretStoreFailure::Kind;
    const QString service = QLatin1String(SecretServiceCalls::serviceName);
    const QString interface = QLatin1String(SecretServiceCalls::promptInterface);
    const QString completed = QStringLiteral("Completed");
    // The loop first, so the calling thread has an event dispatcher for the signal and the timer.
    QEventLoop loop;
    SecretServicePrompt waiter;
    QObject::connect(&waiter, &SecretServicePrompt::finished, &loop, &QEventLoop::quit);
    // Followed before the prompt is shown, so its answer cannot pass unseen.
    if (!calls.bus().connect(service, prompt.path(), interface, completed, &waiter,
                             SLOT(onCompleted(bool, QDBusVariant)))) {
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: cannot follow the prompt's answer")});
    }
    const auto unfollow = [&] {
        calls.bus().disconnect(service, prompt.path(), interface, completed, &waiter,
                               SLOT(onCompleted(bool, QDBusVariant)));
    };
    // The window id is unknown here: the desktop places the dialog itself.
    if (const auto shown = calls.call(prompt.path(), interface, QStringLiteral("Prompt"), {QString()});
        !shown) {
        unfollow();
        return std::unexpected(shown.error());
    }
    if (!waiter.m_completed) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(std::max<qint64>(calls.deadline().remainingTime(), 0));
        loop.exec();
    }
    unfollow();
    // A prompt waits for the person, not for the service: left unanswered or dismissed, the keyring
    // stays locked.
    if (!waiter.m_completed) {
        calls.send(prompt.path(), interface, QStringLiteral("Dismiss"), {});
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: the prompt was not answered in time"),
            SecretStoreFailure::Cause::locked});
    }
    if (waiter.m_dismissed) {
        return std::unexpected(SecretStoreFailure{Kind::Unavailable,
                                                  QStringLiteral("Secret Service: the request was dismissed"),
                                                  SecretStoreFailure::Cause::locked});
    }
    return waiter.m_result;
}

void SecretServicePrompt::onCompleted(bool dismissed, const QDBusVariant& result) {
    m_completed = true;
    m_dismissed = dismissed;
    m_result = result.variant();
    Q_EMIT finished();
}

} // namespace qv
