#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace qv::test {

class FakeBusObject;

// Serves fake bus objects from a thread of its own with a connection of its own, so code under test
// on the main thread may wait for their answers without running its event loop.
//
// An object is a handler for method calls plus property tables: the standard Properties interface
// (Get, GetAll) is answered from the tables, every other call goes to the handler, which returns the
// reply (or an error reply) made from the call, or nothing for "no such method". Handlers run on the
// server's thread.
class FakeBusServer {
public:
    using Handler = std::function<std::optional<QDBusMessage>(const QDBusMessage& call)>;

    explicit FakeBusServer(const QString& address);
    ~FakeBusServer();
    FakeBusServer(const FakeBusServer&) = delete;
    FakeBusServer& operator=(const FakeBusServer&) = delete;

    bool isConnected() const;
    bool ownName(const QString& name);
    bool releaseName(const QString& name);
    void serve(const QString& path, Handler handler = {});

    // Sets properties of `interface` on `path` and, when `announce` is set, sends PropertiesChanged.
    void setProperties(const QString& path, const QString& interface, const QVariantMap& values,
                       bool announce = true);
    void emitSignal(const QString& path, const QString& interface, const QString& name,
                    const QVariantList& arguments);

private:
    void runOnServerThread(const std::function<void()>& work);

    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr;
    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_connection;
    QHash<QString, FakeBusObject*> m_objects;
};

} // namespace qv::test
