/*
 * Runs a private bus peer on a thread of its own. Every connection call, object registration and
 * signal goes to that thread through runOnServerThread, which blocks the test's thread until the
 * work is done, so lambdas may capture locals by reference. Each served path is a FakeBusObject
 * registered as a single-node virtual object. It answers the Properties interface from its tables
 * and hands other calls to the test's handler. While the server holds still, handleMessage parks
 * calls in m_held, and answerAgain replays them in arrival order, doing for each unanswered call
 * what the connection itself would have done.
 */
#include "Tests/Support/FakeBusServer.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <utility>

namespace qv::test {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

} // namespace

// One served path. Lives on the server's thread, where every call to it arrives; its tables are
// guarded for the test's thread.
class FakeBusObject : public QDBusVirtualObject {
public:
    FakeBusObject(FakeBusServer& server, FakeBusServer::Handler handler, QString introspection)
        : m_server(server)
        , m_handler(std::move(handler))
        , m_introspection(std::move(introspection)) {}

    // Returns the test's <interface> elements as given; introspectionDocument wraps them in a full
    // document for calls replayed by answerAgain.
    QString introspect(const QString&) const override { return m_introspection; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning true claims the call, so the connection sends no reply of its own and the
        // message waits in m_held until answerAgain. Both run on the server's thread, so the flag
        // needs no lock.
        if (m_server.m_holding) {
            m_server.m_held.append({this, message});
            return true;
        }
        return answer(message, connection);
    }

    // Answers `message` as a peer that answers does; false for a call that has no answer here, which
    // the connection answers (Introspect from the interfaces described, or an unknown method).
    bool answer(const QDBusMessage& message, const QDBusConnection& connection) {
        // Property calls never reach the handler, even when one is set.
        if (message.interface() == propertiesInterface) {
            return handleProperties(message, connection);
        }
        std::optional<QDBusMessage> reply;
        if (m_handler) {
            reply = m_handler(message);
        }
        // No handler, or a handler that returns nothing, leaves the call to the connection.
        if (!reply) {
            return false;
        }
        connection.send(*reply);
        return true;
    }

    // The document the connection answers Introspect with, for a call answered late.
    QString introspectionDocument() const {
        return QStringLiteral(
                   "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>%1</node>\n")
            .arg(m_introspection);
    }

    void setProperties(const QString& interface, const QVariantMap& values) {
        const std::lock_guard lock(m_mutex);
        // operator[] creates an empty table for a new interface; values merge into it, overwriting
        // same-named properties and keeping the rest.
        auto& table = m_properties[interface];
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            table.insert(it.key(), it.value());
        }
    }

private:
    bool handleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
        const auto arguments = message.arguments();
        // The first argument names the interface. An interface never set reads as an empty table,
        // so GetAll answers an empty map and Get answers InvalidArgs.
        const QString interface = arguments.value(0).toString();
        QVariantMap table;
        {
            // The table is copied under the lock, and the reply is built outside it.
            const std::lock_guard lock(m_mutex);
            table = m_properties.value(interface);
        }
        if (message.member() == QStringLiteral("GetAll")) {
            // A QVariantMap is marshalled as a{sv}, the type a GetAll reply carries.
            connection.send(message.createReply(QVariant::fromValue(table)));
            return true;
        }
        if (message.member() == QStringLiteral("Get")) {
            const QString name = arguments.value(1).toString();
            if (!table.contains(name)) {
                connection.send(
                    message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
                return true;
            }
            // Wrapped in QDBusVariant so the value goes out as a variant, as a Get reply requires.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(table.value(name)))));
            return true;
        }
        // Set and any other Properties member fall back to the connection.
        return false;
    }

    FakeBusServer& m_server;
    FakeBusServer::Handler m_handler;
    QString m_introspection;
    std::mutex m_mutex;
    QHash<QString, QVariantMap> m_properties;
};

FakeBusServer::FakeBusServer(const QString& address)
    : m_thread(std::make_unique<QThread>()) {
    // Qt hands back an existing connection when the name is already in use, so each server takes a
    // fresh numbered name to get a connection of its own.
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("qv-fake-bus-server-%1").arg(counter.fetch_add(1));
    // Created without a parent and moved to the server thread, so the queued invocations aimed at
    // it run there.
    m_context = new QObject();
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    runOnServerThread([&] {
        // Made on the server thread, so the connection and the objects later registered on it
        // receive their calls there.
        m_connection =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_connectionName));
    });
}

FakeBusServer::~FakeBusServer() {
    // Teardown runs on the server thread in this order. Each object is unregistered before it is
    // deleted, so the connection never dispatches to a freed object. Then the connection is
    // dropped and disconnected by name, and the context is deleted on its own thread.
    runOnServerThread([&] {
        for (auto it = m_objects.constBegin(); it != m_objects.constEnd(); ++it) {
            m_connection->unregisterObject(it.key());
            delete it.value();
        }
        m_objects.clear();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        delete m_context;
    });
    // The thread is stopped and joined only after the blocking teardown has returned.
    m_thread->quit();
    m_thread->wait();
}

void FakeBusServer::runOnServerThread(const std::function<void()>& work) {
    // BlockingQueuedConnection waits for the work to finish. Called from the server thread itself
    // it would deadlock, so handlers must not call the server's public methods.
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

bool FakeBusServer::isConnected() const {
    return m_connection && m_connection->isConnected();
}

bool FakeBusServer::ownName(const QString& name) {
    bool owned = false;
    // True when the bus granted the name to this connection.
    runOnServerThread([&] { owned = m_connection->registerService(name); });
    return owned;
}

bool FakeBusServer::releaseName(const QString& name) {
    bool released = false;
    runOnServerThread([&] { released = m_connection->unregisterService(name); });
    return released;
}

void FakeBusServer::serve(const QString& path, Handler handler, const QString& introspection) {
    runOnServerThread([&] {
        // Owned through m_objects and deleted in the destructor. SingleNode means only calls to
        // exactly this path arrive.
        auto* object = new FakeBusObject(*this, std::move(handler), introspection);
        m_objects.insert(path, object);
        m_connection->registerVirtualObject(path, object, QDBusConnection::SingleNode);
    });
}

void FakeBusServer::holdStill() {
    // Set on the server thread, so it is ordered with handleMessage, which reads it there.
    runOnServerThread([&] { m_holding = true; });
}

void FakeBusServer::answerAgain() {
    runOnServerThread([&] {
        // Cleared first, so a replayed call cannot be parked again. The list is taken out by
        // exchange before it is walked.
        m_holding = false;
        for (const auto& [object, message] : std::exchange(m_held, {})) {
            if (object->answer(message, *m_connection)) {
                continue;
            }
            // What the connection answers for a call the object leaves: its description, or an
            // unknown method.
            if (message.interface() == introspectableInterface &&
                message.member() == QStringLiteral("Introspect")) {
                m_connection->send(message.createReply(object->introspectionDocument()));
            } else {
                m_connection->send(
                    message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
            }
        }
    });
}

void FakeBusServer::setProperties(const QString& path, const QString& interface, const QVariantMap& values,
                                  bool announce) {
    runOnServerThread([&] {
        // A path never served is skipped silently, yet the signal below is still sent when
        // announced.
        if (auto* object = m_objects.value(path)) {
            object->setProperties(interface, values);
        }
    });
    // Sent after the tables change, so a client that reads back on the signal sees the new values.
    // The arguments follow PropertiesChanged: the interface, the changed values and an empty list
    // of invalidated names.
    if (announce) {
        emitSignal(path, propertiesInterface, QStringLiteral("PropertiesChanged"),
                   {interface, QVariant::fromValue(values), QStringList()});
    }
}

void FakeBusServer::emitSignal(const QString& path, const QString& interface, const QString& name,
                               const QVariantList& arguments) {
    runOnServerThread([&] {
        // A signal carries no destination, so it reaches every client whose match rule fits.
        auto message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        m_connection->send(message);
    });
}

} // namespace qv::test
