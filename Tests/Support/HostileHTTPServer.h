#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>

class QThread;

namespace qv::test {

// An HTTP server on 127.0.0.1, plainly or over TLS with a certificate made for the run, that gives
// each path a scripted answer, hostile ones included: bytes at once, then a piece again and again
// for ever, and the end of the connection it chooses. It reads each request's head and its body
// (by "Content-Length") before answering, and counts the requests of each path. Runs on a thread of
// its own; every member may be used from any thread.
class HostileHTTPServer {
public:
    enum class End {
        stayOpen, // the connection stays open
        close,    // closed cleanly: over TLS the session is closed (close_notify) before the TCP close
        cut,      // a TCP close without closing the TLS session first
    };
    struct Script {
        QByteArray bytes;                      // sent once the whole request has arrived
        QByteArray repeated;                   // then sent every `interval`, without end
        std::chrono::milliseconds interval{0}; //
        End end = End::close;                  // after `bytes`, when nothing is repeated
    };

    explicit HostileHTTPServer(bool tls = false);
    ~HostileHTTPServer();
    HostileHTTPServer(const HostileHTTPServer&) = delete;
    HostileHTTPServer& operator=(const HostileHTTPServer&) = delete;

    // Starts the thread and listens; false when it could not.
    bool start();
    bool isSecure() const { return m_tls; }
    // The address of `path` on this server ("https" over TLS).
    QUrl url(const QString& path) const;
    // What a client must trust over TLS; null otherwise.
    QSslCertificate certificate() const;

    // Answers every later request for `path` with `script`; other paths get 404.
    void answer(const QString& path, Script script);
    int requests(const QString& path) const;

    // Used by the server's connections.
    struct Shared {
        std::mutex mutex;
        QHash<QString, Script> scripts;
        QHash<QString, int> requests;
    };

private:
    bool m_tls;
    std::unique_ptr<QThread> m_thread;
    QObject* m_server = nullptr;
    quint16 m_port = 0;
    QSslCertificate m_certificate;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace qv::test
