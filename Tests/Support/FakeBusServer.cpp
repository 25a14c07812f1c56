#include "Tests/Support/FakeBusServer.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>

namespace qv::test {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

// One served path. Lives on the server's thread; its tables are guarded for the test's thread.
class FakeBusObject : public QDBusVirtualObject {
public:
    explicit FakeBusObject(FakeBusServer::Handler handler)
        : m_handler(std::move(handler)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == propertiesInterface) {
            return handleProperties(message, connection);
        }
        std::optional<QDBusMessage> reply;
        if (m_handler) {
            reply = m_handler(message);
        }
        if (!reply) {
            return false;
        }
        connection.send(*reply);
        return true;
    }

    void setProperties(const QString& interface, const QVariantMap& values) {
        const std::lock_guard lock(m_mutex);
        auto& table = m_properties[interface];
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            table.insert(it.key(), it.value());
        }
    }

private:
    bool handleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
        const auto arguments = message.arguments();
        const QString interface = arguments.value(0).toString();
        QVariantMap table;
        {
            const std::lock_guard lock(m_mutex);
            table = m_properties.value(interface);
        }
        if (message.member() == QStringLiteral("GetAll")) {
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
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(table.value(name)))));
            return true;
        }
        return false;
    }

    FakeBusServer::Handler m_handler;
    std::mutex m_mutex;
    QHash<QString, QVariantMap> m_properties;
};

FakeBusServer::FakeBusServer(const QString& address)
    : m_thread(std::make_unique<QThread>()) {
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("qv-fake-bus-server-%1").arg(counter.fetch_add(1));
    m_context = new QObject();
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    runOnServerThread([&] {
        m_connection =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_connectionName));
    });
}

FakeBusServer::~FakeBusServer() {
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
    m_thread->quit();
    m_thread->wait();
}

void FakeBusServer::runOnServerThread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

bool FakeBusServer::isConnected() const {
    return m_connection && m_connection->isConnected();
}

bool FakeBusServer::ownName(const QString& name) {
    bool owned = false;
    runOnServerThread([&] { owned = m_connection->registerService(name); });
    return owned;
}

bool FakeBusServer::releaseName(const QString& name) {
    bool released = false;
    runOnServerThread([&] { released = m_connection->unregisterService(name); });
    return released;
}

void FakeBusServer::serve(const QString& path, Handler handler) {
    runOnServerThread([&] {
        auto* object = new FakeBusObject(std::move(handler));
        m_objects.insert(path, object);
        m_connection->registerVirtualObject(path, object, QDBusConnection::SingleNode);
    });
}

void FakeBusServer::setProperties(const QString& path, const QString& interface, const QVariantMap& values,
                                  bool announce) {
    runOnServerThread([&] {
        if (auto* object = m_objects.value(path)) {
            object->setProperties(interface, values);
        }
    });
    if (announce) {
        emitSignal(path, propertiesInterface, QStringLiteral("PropertiesChanged"),
                   {interface, QVariant::fromValue(values), QStringList()});
    }
}

void FakeBusServer::emitSignal(const QString& path, const QString& interface, const QString& name,
                               const QVariantList& arguments) {
    runOnServerThread([&] {
        auto message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        m_connection->send(message);
    });
}

} // namespace qv::test
