// The stand-in's page, over a real connection as a browser uses it: the code form is answered with
// a redirect to the page, which shows how the code went, so reloading it enters nothing again.
#include "Tests/Support/QtPrinters.h"
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include <QTcpSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::test {
namespace {

struct Exchange {
    int status = 0;
    QByteArray location;
    QByteArray body;
};

// One request on its own connection, read until the service closes it.
Exchange exchange(quint16 port, const QByteArray& method, const QByteArray& target,
                  const QByteArray& body = QByteArray()) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method == "POST") {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n";
    }
    socket.write(request + "\r\n" + body);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        answer += socket.readAll();
    }
    answer += socket.readAll();
    Exchange result;
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    EXPECT_GE(headEnd, 0) << answer.toStdString();
    const QList<QByteArray> lines = answer.left(headEnd).split('\n');
    result.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("location:")) {
            result.location = line.mid(9).trimmed();
        }
    }
    result.body = answer.mid(headEnd + 4);
    return result;
}

class StandInPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::MonitoringStandIn::Options options;
        options.pagePort = 0;
        m_standIn = std::make_unique<standin::MonitoringStandIn>(options);
        ASSERT_TRUE(m_standIn->start());
    }

    standin::StandInService& service() { return m_standIn->service(); }

    // Starts a pairing as a computer does; its code.
    QString startPairing() {
        standin::RecordedRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/api/v1/monitor-pairing/start");
        request.body = R"({"name": "Desk", "platform": "mac", "deviceSecret": "s"})";
        const auto answer = service().handle(request);
        EXPECT_EQ(answer.status, 200);
        return QString::fromStdString(
            nlohmann::json::parse(answer.body.toStdString())["data"]["code"].get<std::string>());
    }

    std::unique_ptr<standin::MonitoringStandIn> m_standIn;
};

TEST_F(StandInPageTest, TheCodeFormIsAnsweredWithARedirectToThePageThatTellsHowItWent) {
    const QString code = startPairing();
    const struct {
        const char* name;
        QByteArray form;
        QByteArray location;
        QByteArray notice;
    } rows[] = {
        {"the waiting code", "code=" + code.toLatin1(), "/?paired=" + code.toLatin1(),
         "Code " + code.toLatin1() + " entered: this computer is paired."},
        {"the same code again", "code=" + code.toLatin1(), "/?unknown=" + code.toLatin1(),
         "No computer waits with the code " + code.toLatin1() + "."},
        {"markup", "code=%3Cb%3E1", "/?unknown=%3Cb%3E1", "No computer waits with the code &lt;b&gt;1."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Exchange posted = exchange(m_standIn->pagePort(), "POST", "/approve", row.form);
        EXPECT_EQ(posted.status, 303);
        EXPECT_EQ(posted.location, row.location);
        EXPECT_TRUE(posted.body.isEmpty()) << posted.body.toStdString();

        // The browser follows, and a reload asks for the same address again: the page tells the
        // result each time, and enters nothing.
        for (int load = 0; load < 2; ++load) {
            const Exchange page = exchange(m_standIn->pagePort(), "GET", posted.location);
            EXPECT_EQ(page.status, 200);
            EXPECT_TRUE(page.body.contains(row.notice)) << page.body.toStdString();
            EXPECT_FALSE(page.body.contains("<b>1"));
        }
    }
    // The code was entered once, by the first form: the pairing waits no more.
    EXPECT_FALSE(service().approvePairing(code));

    // The service's own port serves the same page.
    const Exchange posted =
        exchange(m_standIn->port(), "POST", "/approve", "code=" + startPairing().toLatin1());
    EXPECT_EQ(posted.status, 303);
    EXPECT_TRUE(posted.location.startsWith("/?paired=")) << posted.location.toStdString();
}

TEST_F(StandInPageTest, ThePageShowsNoMarkupFromItsAddress) {
    const Exchange page =
        exchange(m_standIn->pagePort(), "GET", "/?unknown=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("No computer waits with the code &lt;script&gt;alert(1)&lt;/script&gt;."))
        << page.body.toStdString();
    EXPECT_FALSE(page.body.contains("<script>"));

    const Exchange plain = exchange(m_standIn->pagePort(), "GET", "/");
    EXPECT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.body.contains("No computer waits"));
    EXPECT_FALSE(plain.body.contains("entered:"));
    EXPECT_EQ(exchange(m_standIn->pagePort(), "GET", "/approve").status, 405);
}

} // namespace
} // namespace qv::test
