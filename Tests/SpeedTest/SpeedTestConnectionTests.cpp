/*
 * Tests SpeedTestConnection against a one-connection loopback server that plays back a scripted
 * HTTP answer. ScriptedServer records the request head it received and counts the body bytes after
 * it. The upload coroutine streams a multipart form through the connection, collecting progress
 * reports and each finished signal into an Exchange. Each test then checks how the connection
 * ended (failure kind, status, finished count) alongside what the server actually saw. The script
 * can answer once the whole body has arrived or as soon as the head is in, and can close the
 * socket after answering.
 */
#include "Core/Async/SharedCompletion.h"
#include "Core/Diagnostics/SpeedTestConnection.h"
#include "Core/Diagnostics/SpeedTestUploadBody.h"
#include "Tests/Support/FixturePath.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// 3 MiB = 3145728 payload bytes, enough that sending takes several progress reports.
constexpr qint64 payloadLength = 3 * 1024 * 1024;

// A one-connection HTTP server on loopback that reads the request and gives a scripted answer.
class ScriptedServer : public QObject {
public:
    struct Script {
        QByteArray answer;
        bool answerEarly = false; // right after the request's head, while the body still comes
        bool closeAfter = false;
    };

    // When a server is passed in, for example a QSslServer, it is used instead of a plain
    // QTcpServer.
    explicit ScriptedServer(Script script, QTcpServer* server = nullptr)
        : m_script(std::move(script))
        , m_server(server ? server : new QTcpServer(this)) {
        // Reparenting makes this object own a passed-in server, so a server created with new is
        // freed along with it.
        m_server->setParent(this);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // Every pending socket gets its own readyRead handler, but m_input, head and the
            // counters are shared, so the server assumes a single connection.
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    bool listen() { return m_server->listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server->serverPort(); }

    QByteArray head;
    qint64 bodyBytes = 0;

private:
    // Buffers input until the blank line that ends the head, then keeps only a count of body
    // bytes. The script is played at most once: after the head when answerEarly is set, otherwise
    // once the count reaches the declared length.
    void read(QTcpSocket* socket) {
        m_input += socket->readAll();
        if (head.isEmpty()) {
            // The head can arrive split over several reads; without the terminator nothing is
            // parsed and the bytes wait in m_input.
            const qsizetype end = m_input.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            head = m_input.left(end + 4);
            m_input.remove(0, end + 4);
            const qsizetype at = head.indexOf("Content-Length: ");
            // 16 is the length of "Content-Length: ". The digits run up to the next carriage
            // return, so "Content-Length: 3145940\r\n" gives 3145940. With no such header the
            // length is 0, and the answer goes out right after the head.
            m_bodyLength = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            if (m_script.answerEarly) {
                answer(socket);
            }
        }
        // Bytes left over after the head in the same read are counted as body here.
        bodyBytes += m_input.size();
        m_input.clear();
        // m_answered stops a second write when more reads arrive after the body is complete.
        if (!m_script.answerEarly && !m_answered && bodyBytes >= m_bodyLength) {
            answer(socket);
        }
    }

    void answer(QTcpSocket* socket) {
        m_answered = true;
        socket->write(m_script.answer);
        if (m_script.closeAfter) {
            socket->disconnectFromHost();
        }
    }

    Script m_script;
    QTcpServer* m_server;
    QByteArray m_input;
    qint64 m_bodyLength = 0;
    bool m_answered = false;
};

// Gathers what the connection reported. status stays empty if no status line was parsed, and
// finishedCount exposes a duplicate finished signal.
struct Exchange {
    SpeedTestConnection::Failure failure = SpeedTestConnection::Failure::none;
    std::optional<int> status;
    int finishedCount = 0;
    std::vector<qint64> progress;
};

// Uploads a form of `payloadLength` random bytes to `url` and waits until the connection is done,
// and a little longer, so a second `finished` would be seen. `whileSending` runs after the first
// progress report.
QCoro::Task<Exchange> upload(QUrl url, std::function<void(SpeedTestConnection&)> whileSending = {}) {
    const QByteArray boundary = SpeedTestUploadBody::makeBoundary();
    // The eight seed values are passed as given; the test only relies on the body's size and
    // framing.
    SpeedTestUploadBody body(boundary, payloadLength, {8, 7, 6, 5, 4, 3, 2, 1});
    body.open(QIODevice::ReadOnly);
    SpeedTestConnection connection({"POST",
                                    std::move(url),
                                    {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                                    &body,
                                    body.size()});
    auto exchange = std::make_shared<Exchange>();
    SharedCompletion<> done;
    // Both handlers use &connection as their context, so they are disconnected when the connection
    // goes out of scope at the end of the coroutine. The captured references stay valid until
    // then.
    QObject::connect(&connection, &SpeedTestConnection::uploadProgress, &connection,
                     [&, exchange](qint64 sent, qint64 total) {
                         EXPECT_EQ(total, body.size());
                         exchange->progress.push_back(sent);
                         // whileSending runs only on the first progress report. The abort test
                         // uses this to act mid-upload.
                         if (whileSending && exchange->progress.size() == 1) {
                             whileSending(connection);
                         }
                     });
    // done is captured by copy. That copy has to share state with the one awaited below, or the
    // coroutine would never resume.
    QObject::connect(&connection, &SpeedTestConnection::finished, &connection, [&, exchange, done] {
        ++exchange->finishedCount;
        exchange->failure = connection.failure();
        exchange->status = connection.statusCode();
        done.set();
    });
    connection.start();
    co_await done;
    // The connection is still alive while this timer runs, so a late second finished still reaches
    // the handler and is counted.
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(100ms);
    co_await settle;
    co_return *exchange;
}

QUrl uploadURL(const char* scheme, quint16 port) {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/upload?run=1").arg(QLatin1String(scheme)).arg(port));
}

TEST(SpeedTestConnection, SendsTheRequestAndReadsEveryKindOfAnswer) {
    using Failure = SpeedTestConnection::Failure;
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        Failure failure;
        std::optional<int> status;
    };
    // The cut-short case expects status 200 together with a transport failure: the status line had
    // been read before the body came up short.
    const std::vector<Case> cases{
        {"answer with a length",
         {"HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello"},
         Failure::none,
         201},
        {"chunked answer",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n"},
         Failure::none,
         200},
        {"interim answer first",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
         Failure::none,
         204},
        {"answer ending with the connection",
         {"HTTP/1.1 200 OK\r\n\r\nall of it", false, true},
         Failure::none,
         200},
        {"answer cut short",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true},
         Failure::transport,
         200},
        {"no HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n", false, true}, Failure::transport, std::nullopt},
        {"closed without an answer", {"", false, true}, Failure::transport, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        ASSERT_TRUE(server.listen());
        // runCoroutine's result is tested as a boolean before use; the 20 s limit bounds a hung
        // exchange.
        const auto exchange = test::runCoroutine(upload(uploadURL("http", server.port())), 20s);
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->finishedCount, 1);
        EXPECT_EQ(exchange->failure, c.failure);
        EXPECT_EQ(exchange->status, c.status);
        // The request as sent: its head, and the whole form after it.
        const QByteArray head = server.head;
        EXPECT_TRUE(head.startsWith("POST /upload?run=1 HTTP/1.1\r\n")) << head.toStdString();
        EXPECT_TRUE(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"));
        EXPECT_TRUE(head.contains("\r\nContent-Type: multipart/form-data; boundary=QuorvaleBoundary"));
        // 212 is the form's framing: a 156-byte head and a 56-byte tail around a 48-byte boundary.
        // With this payload that gives 3145940.
        const qint64 formLength = payloadLength + 212;
        EXPECT_TRUE(head.contains("\r\nContent-Length: " + QByteArray::number(formLength) + "\r\n"));
        EXPECT_EQ(server.bodyBytes, formLength);
        // Progress counts what the peer acknowledged; an answer to the whole request means all of it.
        ASSERT_FALSE(exchange->progress.empty());
        EXPECT_TRUE(std::is_sorted(exchange->progress.begin(), exchange->progress.end()));
        EXPECT_LE(exchange->progress.back(), formLength);
        // Only cases with a status line are required to report the whole form as sent. Cases where
        // the connection dropped may stop short.
        if (c.status) {
            EXPECT_EQ(exchange->progress.back(), formLength);
        }
    }
}

TEST(SpeedTestConnection, AnAnswerBeforeTheBodyEndsTheSending) {
    // answerEarly makes the server answer right after the head, while the client is still sending.
    // The exchange must still end without failure and carry 413.
    ScriptedServer server({"HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\n\r\n", true, false});
    ASSERT_TRUE(server.listen());
    const auto exchange = test::runCoroutine(upload(uploadURL("http", server.port())), 20s);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->finishedCount, 1);
    EXPECT_EQ(exchange->failure, SpeedTestConnection::Failure::none);
    EXPECT_EQ(exchange->status, 413);
}

TEST(SpeedTestConnection, FailsWithoutAConnectionOrATrustedPeer) {
    // Listening and then closing yields a loopback port that nothing listens on, so connecting to
    // it should fail.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    auto refused = test::runCoroutine(upload(uploadURL("http", closedPort)), 20s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, SpeedTestConnection::Failure::transport);
    EXPECT_EQ(refused->finishedCount, 1);

    // A server whose certificate no authority vouches for never sees the request.
    auto* tls = new QSslServer;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const auto certificates =
        QSslCertificate::fromData(test::fixtureBytes(QStringLiteral("SpeedTest/untrusted-server.crt")));
    ASSERT_EQ(certificates.size(), 1);
    configuration.setLocalCertificate(certificates.first());
    configuration.setPrivateKey(
        QSslKey(test::fixtureBytes(QStringLiteral("SpeedTest/untrusted-server.key")), QSsl::Ec));
    // The server does not ask the client for a certificate, so the handshake can only fail because
    // the client rejects the server.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(configuration);
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, tls);
    ASSERT_TRUE(server.listen());
    auto untrusted = test::runCoroutine(upload(uploadURL("https", server.port())), 20s);
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(untrusted->failure, SpeedTestConnection::Failure::transport);
    EXPECT_EQ(untrusted->finishedCount, 1);
    // No progress and no head show that nothing was sent before the handshake failed.
    EXPECT_TRUE(untrusted->progress.empty());
    EXPECT_TRUE(server.head.isEmpty());
}

TEST(SpeedTestConnection, AbortEndsTheExchangeOnce) {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    ASSERT_TRUE(server.listen());
    const auto exchange = test::runCoroutine(
        upload(uploadURL("http", server.port()), [](SpeedTestConnection& connection) { connection.abort(); }),
        20s);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->finishedCount, 1);
    EXPECT_EQ(exchange->failure, SpeedTestConnection::Failure::aborted);
    // Exactly one progress report: the abort in the first report's handler stops any further
    // reports.
    EXPECT_EQ(exchange->progress.size(), 1U);
}

} // namespace
} // namespace qv
