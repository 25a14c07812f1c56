#pragma once

#include "Platform/Linux/SecretServiceCalls.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>

#include <expected>

namespace qv {

// One Secret Service prompt (the desktop's own dialog, e.g. to unlock a keyring), shown and waited
// for on the calling thread within the operation's time limit. The wait runs an event loop of the
// calling thread's own for the prompt's Completed signal, so it belongs on a worker thread, never
// the main thread. A prompt still open at the limit is dismissed.
class SecretServicePrompt : public QObject {
    Q_OBJECT

public:
    // The prompt's result; `Unavailable` when it was dismissed, could not be shown or ran past the
    // limit.
    static std::expected<QVariant, SecretStoreFailure> run(SecretServiceCalls& calls,
                                                           const QDBusObjectPath& prompt);

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void onCompleted(bool dismissed, const QDBusVariant& result);

private:
    SecretServicePrompt() = default;

    bool m_completed = false;
    bool m_dismissed = false;
    QVariant m_result;
};

} // namespace qv
