#pragma once

#include "Platform/CopyChannel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace qv {

// The copies' channel on the session bus. Each copy owns the name "<prefix>.p<pid>" and serves
// Activate and Reopen at "/com/quorvale/monitor" (interface "com.quorvale.monitor.Copy");
// a notification "a.b.c" is the signal "c" of interface "a.b" on that path; a start is the signal
// "launched" (bundle identifier, process identifier, bundle path) of "com.quorvale.monitor", taken
// only when the process identifier is the sender's own. Without a session bus nothing is sent and
// nothing arrives.
class DBusCopyChannel : public QObject, public CopyChannel {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvale.monitor.Copy")

public:
    static QString objectPath();
    static QString launchInterface();

    // Listens from now on for the notifications named in `notifications`. `namePrefix` is the bus
    // name prefix every copy of the application shares.
    DBusCopyChannel(QDBusConnection connection, QString namePrefix, qint64 ownPid, QStringList notifications,
                    QObject* parent = nullptr);
    ~DBusCopyChannel() override;

    static QString copyName(const QString& namePrefix, qint64 pid);

    void post(const QString& name) override;
    void observe(const QString& name, std::function<void()> handler) override;
    void announceLaunch(const Launch& launch) override;
    void observeLaunches(std::function<void(const Launch&)> handler) override;
    bool activate(qint64 pid) override;
    bool reopen(qint64 pid) override;
    void onActivate(std::function<void()> handler) override { m_onActivate = std::move(handler); }
    void onReopen(std::function<void()> handler) override { m_onReopen = std::move(handler); }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();
    Q_SCRIPTABLE void Reopen();

private Q_SLOTS:
    void notificationArrived(const QDBusMessage& message);
    void launchArrived(const QString& bundleID, qlonglong pid, const QString& bundlePath,
                       const QDBusMessage& message);

private:
    bool call(qint64 pid, const QString& method);
    // Returns once every message sent before it has reached the bus.
    void flush();

    QDBusConnection m_connection;
    QString m_namePrefix;
    qint64 m_ownPid;
    bool m_registered = false;
    QHash<QString, std::function<void()>> m_handlers;
    QHash<QString, int> m_early;
    std::function<void(const Launch&)> m_onLaunch;
    std::function<void()> m_onActivate;
    std::function<void()> m_onReopen;
};

} // namespace qv
