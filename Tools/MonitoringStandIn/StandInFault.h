#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace qv::standin {

// What a successful answer can be turned into. The request is still carried out (readings are
// stored, a pairing advances); only the answer's form changes.
enum class AnswerFault {
    bareRecord,        // the record alone, without the {"success", "data"} envelope
    successFalse,      // "success": false next to a valid "data"
    successNotBoolean, // "success": "yes"
    dataNull,          // "data": null
    noContent,         // 204 with an empty body
    wrongTypes,        // a field of the record with a value of the wrong type
    notJson,           // 200 with a body that is not JSON
};

// What happens to the connection instead of an answer.
enum class ConnectionFault {
    closeWithoutAnswer, // the request is read, then the connection is closed
    stall,              // the request is read and never answered; the connection stays open
    garbageStatusLine,  // the answer starts with a line that is no HTTP status line, then closes
    reset,              // the request is read, then the connection is reset
    endlessBody,        // a 200 whose body, framed by the end of the connection, never ends
};

// An answer with any status, body and "Retry-After" header text, sent as given.
struct ErrorAnswer {
    int status = 500;
    QByteArray body;                      // sent as is; empty for no body
    std::optional<QByteArray> retryAfter; // the "Retry-After" header text; absent: no header
};

// A redirect to `location`, which may name another host.
struct Redirect {
    QUrl location;
    int status = 307;
};

using Fault = std::variant<AnswerFault, ConnectionFault, ErrorAnswer, Redirect>;

} // namespace qv::standin
