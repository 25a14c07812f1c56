#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUrl>

#include <memory>
#include <mutex>

class QTcpServer;
class QThread;

namespace qv::standin {

// A local stand-in for the network-quality service, speaking HTTP/1.1, plainly or over TLS with a
// certificate of its own made for the run:
//   GET  /api/v1/gm/config  the configuration document, naming the two addresses below
//   GET  /large             a 32 MiB resource of incompressible bytes; honours "Range: bytes=a-b"
//   POST /upload            reads a multipart form, checks its framing, answers
// Faults switch what each answer is. Thread-safe: the switches and observations may be used from
// any thread while the server runs on its own.
class NetworkQualityStandIn : public QObject {
    Q_OBJECT
public:
    enum class ConfigAnswer {
        normal,
        missingUploadKey, // "https_upload_url" left out
        emptyUploadURL,   // "https_upload_url": ""
        versionAsText,    // "version": "1"
        notJSON,
        serverError, // 500
        stall,       // never answers
        fileURLs,    // the addresses use the file scheme
        moved,       // 302 to /moved/config on the same origin, which answers as `normal`
    };
    enum class DownloadAnswer {
        ranged,          // 206 with the asked range
        ignoreRange,     // 200 with the whole 32 MiB resource
        small,           // 200 with 1 MB
        notFound,        // 404
        serverError,     // 500
        stallAfterBytes, // announces 25 MiB, sends 64 KiB, then nothing
        truncated,       // announces 25 MiB, sends 1 MiB, then closes
        movedHere,       // 302 to /moved/large on the same origin, which answers as `ranged`
        movedElsewhere,  // 302 to the same resource under another host name
        redirectLoop,    // 302 to /large itself
    };
    enum class UploadAnswer {
        ok,
        created,
        serverError,
        stall, // reads the whole form, never answers
    };

    struct Faults {
        ConfigAnswer config = ConfigAnswer::normal;
        DownloadAnswer download = DownloadAnswer::ranged;
        UploadAnswer upload = UploadAnswer::ok;
    };

    // What the server saw, for checks.
    struct Observed {
        int configRequests = 0;
        int downloadRequests = 0;
        int uploadRequests = 0;
        QByteArray lastRangeHeader;
        QByteArray lastAcceptEncoding;
        QByteArray uploadContentType;
        qint64 uploadContentLength = -1;
        qint64 uploadBodyBytes = 0;
        qint64 uploadPayloadBytes = -1; // bytes between the form's head and tail
        bool uploadFramingOk = false;   // head and tail exactly as the multipart form requires
        qint64 downloadBytesSent = 0;
    };

    static constexpr qint64 resourceLength = 32 * 1024 * 1024;

    explicit NetworkQualityStandIn(QObject* parent = nullptr);
    ~NetworkQualityStandIn() override;

    // Listens on `address` (127.0.0.1 by default) at `port` (0: one the system picks); with `tls`,
    // over TLS with a fresh self-signed certificate naming the address (see `certificatePem`).
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0,
                bool tls = false);
    quint16 port() const;
    // The configuration document's address; the document names the transfers on the same origin.
    QUrl configURL() const;
    // The certificate a client must trust when the server speaks TLS; empty otherwise.
    QByteArray certificatePem() const;

    void setFaults(const Faults& faults);
    Faults faults() const;
    Observed observed() const;

private:
    friend class Connection;
    void accept();

    QUrl origin() const;

    QTcpServer* m_server = nullptr;
    QHostAddress m_address;
    QByteArray m_certificatePem;
    mutable std::mutex m_mutex;
    Faults m_faults;
    Observed m_observed;
    QByteArray m_block;
};

// Runs a stand-in on a thread of its own for as long as this object lives.
class NetworkQualityStandInThread {
public:
    NetworkQualityStandInThread();
    ~NetworkQualityStandInThread();
    NetworkQualityStandInThread(const NetworkQualityStandInThread&) = delete;
    NetworkQualityStandInThread& operator=(const NetworkQualityStandInThread&) = delete;

    // Starts the thread and listens (see `NetworkQualityStandIn::listen`); false when it could not.
    bool start(quint16 port = 0, bool tls = false,
               const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    NetworkQualityStandIn& server() { return *m_server; }

private:
    std::unique_ptr<QThread> m_thread;
    NetworkQualityStandIn* m_server = nullptr;
};

} // namespace qv::standin
