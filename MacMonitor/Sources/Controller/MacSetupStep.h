#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <QString>

#include <optional>

namespace qv {

// The step the setup window shows. Two steps are equal when they are the same case with equal
// values.
class MacSetupStep {
public:
    enum class Kind {
        code,        // the pairing code and its expiry, while the controller polls
        done,        // pairing completed, with the place name
        explain,     // what the application does, and a continue button
        gettingCode, // a code is being requested
        expired,     // the code ran out or the setup failed; a new code can be requested
    };

    static MacSetupStep code(QString code, Date expiresAt) {
        return {Kind::code, std::move(code), expiresAt};
    }
    static MacSetupStep done(QString place) { return {Kind::done, std::move(place), {}}; }
    static MacSetupStep explain() { return {Kind::explain, {}, {}}; }
    static MacSetupStep gettingCode() { return {Kind::gettingCode, {}, {}}; }
    static MacSetupStep expired() { return {Kind::expired, {}, {}}; }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // `code`: the pairing code; empty for the other cases.
    QString code() const { return m_kind == Kind::code ? m_text : QString(); }
    // `code`: when the code runs out; absent for the other cases.
    std::optional<Date> expiresAt() const {
        return m_kind == Kind::code ? std::optional<Date>(m_date) : std::nullopt;
    }
    // `done`: the place name; empty for the other cases.
    QString place() const { return m_kind == Kind::done ? m_text : QString(); }

    bool operator==(const MacSetupStep& other) const {
        return m_kind == other.m_kind && m_text == other.m_text && m_date == other.m_date;
    }

private:
    MacSetupStep(Kind kind, QString text, Date date)
        : m_kind(kind)
        , m_text(std::move(text))
        , m_date(date) {}

    Kind m_kind;
    QString m_text;
    Date m_date{};
};

} // namespace qv
