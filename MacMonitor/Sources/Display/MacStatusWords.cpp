/*
 * Turns a display state into the one-line status text and formats reading times in short local
 * form. A time formatter is a function from Date to text: `time` keeps one built from the locale
 * current at its first use, while `shortTime` builds a new one on each call. The short format has
 * its seconds taken out, so times show only hours and minutes, whatever the locale.
 */
#include "MacMonitor/Sources/Display/MacStatusWords.h"

#include "MacMonitor/Sources/Display/MacDisplayState.h"
#include "MacMonitor/Sources/Display/MacText.h"

#include <QDateTime>
#include <QLocale>

namespace qv {

const MacStatusWords::TimeFormatter& MacStatusWords::time() {
    // Built on the first call with the default locale of that moment; later locale changes do not
    // reach it.
    static const TimeFormatter formatter = shortTime();
    return formatter;
}

MacStatusWords::TimeFormatter MacStatusWords::shortTime() {
    return shortTime(QLocale());
}

MacStatusWords::TimeFormatter MacStatusWords::shortTime(const QLocale& locale) {
    return [locale, format = shortTimeFormat(locale)](Date date) {
        // The Date's count is passed as milliseconds since the epoch and shown in the computer's
        // local time zone.
        const auto local = QDateTime::fromMSecsSinceEpoch(date.time_since_epoch().count(), Qt::LocalTime);
        return locale.toString(local.time(), format);
    };
}

QString MacStatusWords::shortTimeFormat(const QLocale& locale) {
    // Some languages' short form (the C and POSIX locales among them) carries seconds: they are
    // dropped with the separator before them; quoted text is kept as it stands.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    QString result;
    result.reserve(format.size());
    // Tracks whether the scan is inside quoted literal text; each quote toggles this and is copied
    // unchanged.
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            result += c;
            continue;
        }
        // Everything inside quotes and every letter other than s is copied.
        if (quoted || c != u's') {
            result += c;
            continue;
        }
        // Skips the whole run of s letters, such as ss.
        while (i + 1 < format.size() && format.at(i + 1) == u's') {
            ++i;
        }
        // Then drops the separators and spaces already written before the seconds. Example:
        // HH:mm:ss becomes HH:mm, and h:mm:ss AP becomes h:mm AP, since the space after ss is
        // copied on the next turn.
        while (!result.isEmpty() && (result.back() == u':' || result.back() == u'.' ||
                                     result.back() == u',' || result.back().isSpace())) {
            result.chop(1);
        }
    }
    return result;
}

QString MacStatusWords::line(const MacDisplayState& state, const TimeFormatter& timeFormatter) {
    using Kind = MacDisplayState::Kind;
    // Empty for states without a place; only the place cases use it.
    const QString place = state.place().value_or(QString());
    switch (state.kind()) {
    case Kind::firstCheck:
        return MacText::format("status.first_check", {place});
    case Kind::checked: {
        // A checked state always carries both a time and a reading, so both are read directly.
        const QString time = timeFormatter(*state.at());
        const auto& reading = *state.reading();
        switch (reading.serverState()) {
        case ConnectionSlotState::good:
            return MacText::format("status.all_good", {place, time});
        case ConnectionSlotState::slow:
            return MacText::format("status.slow", {place, time});
        case ConnectionSlotState::down:
            // With the service down, the router's answer tells an outage of the internet from one
            // of the local network.
            return reading.routerReachable ? MacText::format("status.internet_down", {place, time})
                                           : MacText::format("status.router_down", {place, time});
        }
        break;
    }
    case Kind::away:
        return MacText::format("status.away", {place});
    case Kind::placeUnsure:
        return MacText::format("status.place_unsure", {place});
    case Kind::notSetUp:
        return MacText::text("status.not_set_up");
    case Kind::settingUp:
        return MacText::text("status.setting_up");
    case Kind::removing:
        return MacText::text("status.removing");
    case Kind::waitingForYes:
        return MacText::text("status.waiting_for_yes");
    case Kind::waitingForNetwork:
        return MacText::text("status.waiting_for_network");
    case Kind::paused:
        return MacText::text("status.paused");
    case Kind::removed:
        return MacText::text("status.removed");
    case Kind::unavailable:
        return MacText::text("status.unavailable");
    case Kind::tokenUnreadable:
        // A tokenUnreadable state always carries a cause; other falls through to the general
        // unreadable text.
        switch (*state.tokenCause()) {
        case MacDisplayState::TokenCause::locked:
            return MacText::text("status.token_locked");
        case MacDisplayState::TokenCause::notAnswering:
            return MacText::text("status.token_no_answer");
        case MacDisplayState::TokenCause::other:
            break;
        }
        return MacText::text("status.token_unreadable");
    }
    // Empty text when a checked reading's server state matches none of the listed cases.
    return {};
}

QString MacStatusWords::statusWindowLine(const std::optional<QString>& placeName) {
    // An absent place name becomes the default place text; an empty one stays empty.
    return MacText::format("status_window.line",
                           {placeName ? *placeName : MacText::text("status.default_place")});
}

} // namespace qv
