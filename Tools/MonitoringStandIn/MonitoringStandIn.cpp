/*
 * Runs a local monitoring service over HTTP or HTTPS on a thread of its own. start optionally
 * loads the service's state file once, builds a TLS configuration, then creates the listening
 * servers on the worker thread. Each accepted socket becomes a StandInConnection that serves
 * m_service and is owned by the worker. stop deletes everything under the worker on its own
 * thread, then ends the thread, so start may run again. origin and baseUrl build URLs from the
 * port actually bound.
 */
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include "Platform/PrivateFile.h"
#include "Tools/MonitoringStandIn/StandInCertificate.h"
#include "Tools/MonitoringStandIn/StandInConnection.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <utility>

namespace qv::standin {

MonitoringStandIn::MonitoringStandIn()
    : MonitoringStandIn(Options{}) {
}

MonitoringStandIn::MonitoringStandIn(Options options)
    : m_options(std::move(options))
    , m_service(std::make_unique<StandInService>(m_options.prefix)) {
    m_thread.setObjectName(QStringLiteral("MonitoringStandIn"));
}

MonitoringStandIn::~MonitoringStandIn() {
    stop();
}

// A second start while running fails rather than creating a second set of servers.
std::expected<void, QString> MonitoringStandIn::start() {
    if (m_worker) {
        return std::unexpected(QStringLiteral("already started"));
    }
    // Read once per object: a second start after stop() goes on with what the service holds.
    if (!m_options.stateFile.isEmpty() && !m_stateKept) {
        if (m_options.freshState) {
            if (auto removed = PrivateFile::remove(m_options.stateFile); !removed) {
                return std::unexpected(removed.error());
            }
        }
        // On success the result is kept in m_notes.
        auto kept = m_service->keepStateIn(m_options.stateFile);
        if (!kept) {
            return std::unexpected(kept.error());
        }
        m_notes = *kept;
        m_stateKept = true;
    }
    QSslConfiguration tls;
    if (m_options.tls) {
        auto certificate = m_options.certificateDir.isEmpty()
                               ? StandInCertificate::make()
                               : StandInCertificate::keptIn(m_options.certificateDir);
        if (!certificate) {
            return std::unexpected(certificate.error());
        }
        // The certificate's PEM is kept so that certificate() can hand it to clients that have to
        // trust it.
        m_certificatePem = certificate->certificatePem;
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certificate->certificatePem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(certificate->privateKeyPem, QSsl::Ec, QSsl::Pem));
        // Clients are not asked for certificates of their own.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }

    // The worker is moved to the thread before the thread starts, and the thread must be running
    // for the blocking call below to return.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QString failure;
    // The lambda captures tls and failure by reference; this works because the call blocks until
    // the lambda has run on the worker thread. It must not be made from m_thread itself, or it
    // would wait on itself.
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            QTcpServer* server = nullptr;
            if (m_options.tls) {
                auto* sslServer = new QSslServer(m_worker);
                sslServer->setSslConfiguration(tls);
                server = sslServer;
            } else {
                server = new QTcpServer(m_worker);
            }
            // A TLS connection is pending only once its handshake is done, which this signal tells.
            QObject::connect(server, &QTcpServer::pendingConnectionAvailable, m_worker, [this, server] {
                // nextPendingConnection hands back null once the queue is empty, so every socket
                // that is ready is taken in one signal.
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    new StandInConnection(socket, *m_service, m_worker);
                }
            });
            // With a port of 0 the system chooses one, which is why the bound port is read back
            // from serverPort.
            if (!server->listen(QHostAddress::LocalHost, m_options.port)) {
                failure = server->errorString();
                return;
            }
            m_port = server->serverPort();
            if (m_options.pagePort) {
                // The page server is always plain TCP and serves the same service; with no
                // handshake, newConnection is enough.
                auto* pageServer = new QTcpServer(m_worker);
                QObject::connect(pageServer, &QTcpServer::newConnection, m_worker, [this, pageServer] {
                    while (QTcpSocket* socket = pageServer->nextPendingConnection()) {
                        new StandInConnection(socket, *m_service, m_worker);
                    }
                });
                if (!pageServer->listen(QHostAddress::LocalHost, *m_options.pagePort)) {
                    failure = QStringLiteral("page: ") + pageServer->errorString();
                    return;
                }
                m_pagePort = pageServer->serverPort();
            }
        },
        Qt::BlockingQueuedConnection);
    // stop deletes any server already made and ends the thread, so a failed start leaves the
    // object able to start again.
    if (!failure.isEmpty()) {
        stop();
        return std::unexpected(failure);
    }
    return {};
}

void MonitoringStandIn::stop() {
    if (!m_worker) {
        return;
    }
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            // The list is copied first because deleting a child removes it from the worker's
            // children. The deletion runs on the worker's thread, where those objects live.
            const QObjectList children = m_worker->children();
            qDeleteAll(children);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The worker itself is deleted only after the thread has ended, so nothing else is running in
    // it.
    delete m_worker;
    m_worker = nullptr;
}

QUrl MonitoringStandIn::origin() const {
    QUrl url;
    url.setScheme(m_options.tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // Before a successful start this uses whatever m_port already holds.
    url.setPort(m_port);
    return url;
}

QUrl MonitoringStandIn::baseUrl() const {
    QUrl url = origin();
    // The prefix the service was built with becomes the URL path.
    url.setPath(m_options.prefix);
    return url;
}

QSslCertificate MonitoringStandIn::certificate() const {
    return QSslCertificate(m_certificatePem, QSsl::Pem);
}

} // namespace qv::standin
