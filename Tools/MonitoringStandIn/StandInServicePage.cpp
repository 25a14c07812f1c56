// The person's page of the stand-in service: where the pairing code is entered, and what arrived.
#include "Tools/MonitoringStandIn/StandInService.h"

#include <QDateTime>
#include <QUrlQuery>

namespace qv::standin {

namespace {

// Codes are six digits; anything typed beyond this is not repeated back.
constexpr qsizetype kShownCodeLength = 32;

// Every text taken from a request, a reading or a monitor id passes through here before it goes
// into the HTML, because table() and the notice insert their values as they are.
QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Drops the fraction of a second and prints the time in UTC in ISO form, so two readings received
// within the same second show the same time.
QString timeText(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// One value of a record as the page shows it: text as it is, anything else as its JSON.
QString cell(const nlohmann::json& record, const char* key) {
    // A record that is not an object, lacks the key or holds null shows a dash instead, so a
    // partial reading still fills every column.
    if (!record.is_object() || !record.contains(key) || record[key].is_null()) {
        return QStringLiteral("–");
    }
    const nlohmann::json& value = record[key];
    // Strings are shown without their quotes; numbers and booleans are shown as their JSON, e.g.
    // 12.5 as "12.5" and true as "true".
    return escaped(QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()));
}

// Puts headings and cells into the markup unescaped, so callers must pass fixed text or values
// that have already gone through escaped().
QString table(const QStringList& headings, const QList<QStringList>& rows) {
    QString html = QStringLiteral("<table><tr>");
    for (const QString& heading : headings) {
        html += QStringLiteral("<th>%1</th>").arg(heading);
    }
    html += QStringLiteral("</tr>");
    for (const QStringList& row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString& value : row) {
            html += QStringLiteral("<td>%1</td>").arg(value);
        }
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

} // namespace

StandInAnswer StandInService::page(const RecordedRequest& request) {
    // The form's target: only POST is accepted, and any other method gets 405 with an empty body.
    if (request.path == QStringLiteral("/approve")) {
        if (request.method != "POST") {
            StandInAnswer answer;
            answer.status = 405;
            return answer;
        }
        // Form bodies encode a space as '+', which QUrlQuery does not turn back into a space, so
        // it is replaced first; then all spaces are removed, so "123 456" and " 123456 " both
        // become "123456", and the code is cut to 32 characters.
        const QString code = QUrlQuery(QString::fromUtf8(request.body).replace(u'+', u' '))
                                 .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)
                                 .simplified()
                                 .remove(u' ')
                                 .left(kShownCodeLength);
        const bool paired = approvePairing(code).has_value();
        // To the page, which tells how it went; a reload of it enters nothing again.
        StandInAnswer answer;
        answer.status = 303;
        // The code is percent-encoded so that whatever was typed survives as one query value in
        // the address.
        answer.headers.append({QByteArrayLiteral("Location"),
                               (paired ? QByteArrayLiteral("/?paired=") : QByteArrayLiteral("/?unknown=")) +
                                   QUrl::toPercentEncoding(code)});
        answer.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
        return answer;
    }
    // Every path other than /approve gets the main page, which only GET may fetch.
    if (request.method != "GET") {
        StandInAnswer answer;
        answer.status = 405;
        return answer;
    }
    QString notice;
    // The query is read from the full target, because the path has it removed.
    const qsizetype queryStart = request.target.indexOf('?');
    if (queryStart >= 0) {
        const QUrlQuery query(QString::fromUtf8(request.target.mid(queryStart + 1)));
        const auto shown = [&query](const QString& key) {
            // The query can be typed straight into the address bar, so the value shown back is cut
            // to the same 32 characters and escaped.
            return escaped(query.queryItemValue(key, QUrl::FullyDecoded).left(kShownCodeLength));
        };
        // When both keys are present, "paired" wins.
        if (query.hasQueryItem(QStringLiteral("paired"))) {
            notice = QStringLiteral("Code %1 entered: this computer is paired.")
                         .arg(shown(QStringLiteral("paired")));
        } else if (query.hasQueryItem(QStringLiteral("unknown"))) {
            notice =
                QStringLiteral("No computer waits with the code %1.").arg(shown(QStringLiteral("unknown")));
        }
    }

    QList<QStringList> readings;
    // Rows are built in the order lastReadings() returns them, newest first; each row has eleven
    // cells, one per heading in the readings table.
    for (const Received& received : lastReadings()) {
        const nlohmann::json& reading = received.body;
        readings.append({timeText(received.at), escaped(received.monitorId), cell(reading, "takenAt"),
                         cell(reading, "routerReachable"), cell(reading, "internetReachable"),
                         cell(reading, "delayMs"), cell(reading, "lossPercent"), cell(reading, "dnsOk"),
                         cell(reading, "onWifi"), cell(reading, "downloadMbps"),
                         cell(reading, "uploadMbps")});
    }
    QList<QStringList> events;
    for (const Received& received : lastEvents()) {
        events.append({timeText(received.at), escaped(received.monitorId), cell(received.body, "event"),
                       cell(received.body, "at")});
    }

    QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvale stand-in service</title>"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "td,th{border:1px solid #bbb;padding:.2em .5em;text-align:left}</style></head><body>"
        "<h1>Quorvale stand-in service</h1>"
        "<form method=\"post\" action=\"/approve\"><label>Code the setup window shows: "
        "<input name=\"code\" inputmode=\"numeric\" autocomplete=\"off\" autofocus></label> "
        "<button>Pair this computer</button></form>");
    if (!notice.isEmpty()) {
        html += QStringLiteral("<p><strong>%1</strong></p>").arg(notice);
    }
    html += QStringLiteral("<p><a href=\"/\">Show the latest</a></p><h2>Last readings received</h2>");
    html += table({QStringLiteral("received"), QStringLiteral("monitor"), QStringLiteral("taken at"),
                   QStringLiteral("router"), QStringLiteral("internet"), QStringLiteral("delay ms"),
                   QStringLiteral("loss %"), QStringLiteral("name lookup"), QStringLiteral("Wi-Fi"),
                   QStringLiteral("download Mbps"), QStringLiteral("upload Mbps")},
                  readings);
    html += QStringLiteral("<h2>Last events received</h2>");
    html += table({QStringLiteral("received"), QStringLiteral("monitor"), QStringLiteral("event"),
                   QStringLiteral("at")},
                  events);
    html += QStringLiteral("</body></html>");

    StandInAnswer answer;
    // no-store makes the browser fetch the page again on a reload or on going back, so the tables
    // always show what has arrived most recently.
    answer.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html; charset=utf-8")});
    answer.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
    answer.body = html.toUtf8();
    return answer;
}

} // namespace qv::standin
