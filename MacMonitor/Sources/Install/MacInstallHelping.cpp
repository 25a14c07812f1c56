/*
 * Encodes the helper's three requests and their replies as compact JSON objects and decodes them
 * again, and serve routes a decoded request to the matching virtual operation and encodes what it
 * returns. The application encodes a request, the helper decodes it and answers through serve, and
 * the application decodes the reply with the decoder for the request it sent. Every decoder shares
 * one size check and parse, and keys it does not read are ignored.
 */
#include "MacMonitor/Sources/Install/MacInstallHelping.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace qv {

namespace {

const QString messageKey = QStringLiteral("message");
const QString openMessage = QStringLiteral("openInstalledIfCurrentWithReply:");
const QString installMessage = QStringLiteral("installWithReply:");
const QString ejectMessage = QStringLiteral("ejectWithSourcePath:reply:");

QByteArray encode(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The size is checked before parsing: exactly 65536 bytes is parsed, one byte more is not. Valid
// JSON whose top level is an array or a scalar is rejected too.
std::optional<QJsonObject> decode(const QByteArray& bytes) {
    if (bytes.size() > MacInstallHelping::maximumMessageSize) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// An absent text goes on the wire as JSON null, which readOptionalText reads back as an empty
// optional.
QJsonValue optionalText(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// A text or null under `key`; anything else (or a missing key) is malformed.
std::optional<std::optional<QString>> readOptionalText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isNull()) {
        return std::optional<QString>{};
    }
    if (value.isString()) {
        return std::optional<QString>{value.toString()};
    }
    return std::nullopt;
}

} // namespace

// Only the first two alternatives are tested; any other request is the Eject alternative, so
// std::get below cannot fail.
QByteArray MacInstallHelping::serve(const Request& request) {
    if (std::holds_alternative<OpenInstalledIfCurrent>(request)) {
        return encodeOpenReply(openInstalledIfCurrent());
    }
    if (std::holds_alternative<Install>(request)) {
        return encodeInstallReply(install());
    }
    return encodeEjectReply(eject(std::get<Eject>(request).sourcePath));
}

QByteArray MacInstallHelping::encodeRequest(const Request& request) {
    QJsonObject object;
    if (std::holds_alternative<OpenInstalledIfCurrent>(request)) {
        object.insert(messageKey, openMessage);
    } else if (std::holds_alternative<Install>(request)) {
        object.insert(messageKey, installMessage);
    } else {
        object.insert(messageKey, ejectMessage);
        object.insert(QStringLiteral("sourcePath"), std::get<Eject>(request).sourcePath);
    }
    return encode(object);
}

std::optional<MacInstallHelping::Request> MacInstallHelping::decodeRequest(const QByteArray& bytes) {
    const auto object = decode(bytes);
    if (!object) {
        return std::nullopt;
    }
    // A missing or non-text `message` reads as a text equal to none of the three names, so it
    // falls through to the malformed result.
    const QString message = object->value(messageKey).toString();
    if (message == openMessage) {
        return Request{OpenInstalledIfCurrent{}};
    }
    if (message == installMessage) {
        return Request{Install{}};
    }
    if (message == ejectMessage) {
        // Only an eject request carries a payload; a missing or non-text `sourcePath` makes the
        // whole request malformed.
        const QJsonValue sourcePath = object->value(QStringLiteral("sourcePath"));
        if (!sourcePath.isString()) {
            return std::nullopt;
        }
        return Request{Eject{sourcePath.toString()}};
    }
    return std::nullopt;
}

QByteArray MacInstallHelping::encodeOpenReply(const std::optional<QString>& path) {
    return encode(QJsonObject{{QStringLiteral("path"), optionalText(path)}});
}

QByteArray MacInstallHelping::encodeInstallReply(const InstallReply& reply) {
    return encode(QJsonObject{{QStringLiteral("path"), optionalText(reply.path)},
                              {QStringLiteral("outcome"), static_cast<qint64>(reply.outcome)},
                              {messageKey, optionalText(reply.message)}});
}

QByteArray MacInstallHelping::encodeEjectReply(bool ejected) {
    return encode(QJsonObject{{QStringLiteral("ejected"), ejected}});
}

std::optional<std::optional<QString>> MacInstallHelping::decodeOpenReply(const QByteArray& bytes) {
    const auto object = decode(bytes);
    if (!object) {
        return std::nullopt;
    }
    return readOptionalText(*object, QStringLiteral("path"));
}

std::optional<MacInstallHelping::InstallReply>
MacInstallHelping::decodeInstallReply(const QByteArray& bytes) {
    const auto object = decode(bytes);
    if (!object) {
        return std::nullopt;
    }
    const auto path = readOptionalText(*object, QStringLiteral("path"));
    const auto message = readOptionalText(*object, messageKey);
    const QJsonValue outcome = object->value(QStringLiteral("outcome"));
    // Whole numbers only: JSON numbers arrive as doubles.
    if (!path || !message || !outcome.isDouble() ||
        outcome.toDouble() != static_cast<double>(outcome.toInteger())) {
        // Example: outcome 3 reads back as 3 and passes; 2.5 makes toInteger give its default 0,
        // which differs from 2.5, so the reply is dropped; the text "3" already fails isDouble.
        return std::nullopt;
    }
    return InstallReply{*path, outcome.toInteger(), *message};
}

std::optional<bool> MacInstallHelping::decodeEjectReply(const QByteArray& bytes) {
    const auto object = decode(bytes);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue ejected = object->value(QStringLiteral("ejected"));
    // Only a JSON boolean counts; a number such as 1, or a text, is malformed rather than taken as
    // true.
    if (!ejected.isBool()) {
        return std::nullopt;
    }
    return ejected.toBool();
}

} // namespace qv
