#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QThread;

namespace qv::test {

class FakeBusObject;

// Serves fake bus objects from a thread of its own with a connection of its own, so code under test
// on the main thread may wait for their answers without running its event loop.
//
// An object is a handler for method calls plus property tables: the standard Properties interface
// (Get, GetAll) is answered from the tables, every other call goes to the handler, which returns the
// reply (or an error reply) made from the call, or nothing for "no such method". Handlers run on the
// server's thread. An object may describe its interfaces for introspection (the <interface> elements).
// The server can hold still, as a peer that hangs: the calls that reach it wait unanswered until it
// answers again.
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
    void serve(const QString& path, Handler handler = {}, const QString& introspection = {});

    // From now on every call to the served objects waits unanswered (Introspect and the property
    // calls too), as with a peer that hangs.
    void holdStill();
    // Answers the calls that waited, in the order they came (a caller that gave up on one no longer
    // takes the answer), and every later call at once.
    void answerAgain();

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
    // While set, calls wait in m_held (both used on the server's thread only).
    bool m_holding = false;
    QList<std::pair<FakeBusObject*, QDBusMessage>> m_held;
    friend class FakeBusObject;
};

} // namespace qv::test
