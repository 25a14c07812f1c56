#pragma once

#include "Platform/LoginManager.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

namespace qv {

// The login manager as systemd-logind serves it on the system bus (org.freedesktop.login1). Without
// a bus or without logind, `inhibit` fails with a message and `watch` returns false; nothing else
// happens and no signal ever comes.
class LogindLoginManager : public LoginManager {
    Q_OBJECT

public:
    // Longest wait for one answer of logind.
    static constexpr std::chrono::milliseconds answerLimit{2000};

    // `connection` is the bus logind is on: the system bus in the program, a private bus in tests.
    explicit LogindLoginManager(QDBusConnection connection = QDBusConnection::systemBus(),
                                QObject* parent = nullptr);

    std::expected<InhibitorLock, QString> inhibit(const InhibitorRequest& request) override;
    bool watch() override;

    // The session whose lock and unlock this manager reports; empty until found.
    QString sessionPath() const { return m_sessionPath; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);
    void onLock();
    void onUnlock();
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);

private:
    // This process's session: "auto" first, then by process id. Empty when there is none.
    QString findSession(bool* managerReached);

    QDBusConnection m_connection;
    bool m_watching = false;
    bool m_managerSignalsConnected = false;
    QString m_sessionPath;
};

} // namespace qv
