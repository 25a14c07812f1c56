#pragma once

#include "Tools/MonitoringStandIn/StandInService.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <expected>
#include <memory>
#include <optional>

namespace qv::standin {

// The stand-in monitoring service: a real HTTP/1.1 server on 127.0.0.1, plain or over TLS with a
// certificate it makes at start, serving the six operations under /api/v1. It runs on a thread of
// its own with its own event loop, so a test's coroutines and nested loops never starve it. Its
// behaviour, faults and recorded requests are reached through service(), from any thread.
class MonitoringStandIn {
public:
    struct Options {
        bool tls = false;
        quint16 port = 0; // 0: the system picks a free port
        QString prefix = QStringLiteral("/api/v1");
        // With TLS: the folder where the certificate ("certificate.pem", also the authority a
        // client trusts) and its key ("key.pem") are kept between runs; made when missing, unreadable
        // or about to run out. Empty: a fresh certificate for this run only.
        QString certificateDir;
        // Also serve the person's page over plain HTTP on this port (0: the system picks one).
        std::optional<quint16> pagePort;
        // The file where the service keeps what it knows between runs (its devices, pairings and
        // what its page shows; see StandInService::keepStateIn). Empty: nothing is kept.
        QString stateFile;
        // Deletes the state file before reading it: the service starts knowing nothing.
        bool freshState = false;
    };

    MonitoringStandIn();
    explicit MonitoringStandIn(Options options);
    ~MonitoringStandIn();
    MonitoringStandIn(const MonitoringStandIn&) = delete;
    MonitoringStandIn& operator=(const MonitoringStandIn&) = delete;

    // Starts listening, after reading the kept state; an error names why it could not.
    std::expected<void, QString> start();
    // What the person should know about the start, e.g. that an unreadable state file was moved aside.
    QStringList notes() const { return m_notes; }
    // Closes every connection (stalled ones too) and stops the thread. Called by the destructor.
    void stop();

    quint16 port() const { return m_port; }
    // The port of the person's page over plain HTTP; 0 when it is not served.
    quint16 pagePort() const { return m_pagePort; }
    // http(s)://127.0.0.1:port
    QUrl origin() const;
    // The address clients take as their base: origin followed by the prefix.
    QUrl baseUrl() const;
    // The server's self-signed certificate (TLS only), for a client to trust.
    QSslCertificate certificate() const;
    QByteArray certificatePem() const { return m_certificatePem; }

    StandInService& service() { return *m_service; }
    const StandInService& service() const { return *m_service; }

private:
    Options m_options;
    std::unique_ptr<StandInService> m_service;
    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread; parent of the server and its connections
    quint16 m_port = 0;
    quint16 m_pagePort = 0;
    QByteArray m_certificatePem;
    QStringList m_notes;
    bool m_stateKept = false;
};

} // namespace qv::standin
