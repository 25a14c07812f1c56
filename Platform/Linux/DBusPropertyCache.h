#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <mutex>
#include <optional>

class QDBusServiceWatcher;

namespace qv {

// The properties of one interface of one bus object, kept up to date: read in full when started
// and whenever the service appears again, then followed through PropertiesChanged. While the
// service is missing the cache is empty. Values may be read from any thread.
class DBusPropertyCache : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds answerLimit{2000};

    DBusPropertyCache(QDBusConnection connection, QString service, QString path, QString interface,
                      QObject* parent = nullptr);

    // Reads the properties now (waiting at most `answerLimit`, without running the event loop) and
    // follows their changes from then on. Returns whether the service answered. Once only.
    bool start();

    bool isReachable() const;
    std::optional<QVariant> value(const QString& name) const;

Q_SIGNALS:
    // Some property changed, or the service came or went.
    void changed();

private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    bool reload();
    void clear();

    QDBusConnection m_connection;
    QString m_service;
    QString m_path;
    QString m_interface;
    bool m_started = false;
    QDBusServiceWatcher* m_watcher = nullptr;
    mutable std::mutex m_mutex;
    bool m_reachable = false;
    QVariantMap m_values;
};

} // namespace qv
