#pragma once

#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorTime.h"
#include "Platform/SecretStore.h"

#include <QString>

#include <optional>

namespace qv {

struct MacDisplayInputs;

// What the menu, the tray icon and the status window show about monitoring. Two states are equal
// when they are the same case with equal values.
class MacDisplayState {
public:
    enum class Kind {
        firstCheck,        // paired and running, no reading shown yet; place
        checked,           // the last reading and when it was taken; place
        away,              // away from the home network; place
        placeUnsure,       // cannot tell whether this computer is at home; place
        notSetUp,          // not paired
        settingUp,         // a finished pairing is being stored
        removing,          // the removal from the account is under way
        waitingForYes,     // the engine waits for the person to confirm the place
        waitingForNetwork, // after a wake, waiting for the network
        paused,            // paused by the person, by sleep or on a low battery
        removed,           // removed from the account
        unavailable,       // the service paused monitoring
        tokenUnreadable,   // counted as paired, but the stored token cannot be read now; why
    };
    using TokenCause = SecretStoreFailure::Cause;

    MacDisplayState() = default;

    static MacDisplayState firstCheck(QString place) { return {Kind::firstCheck, std::move(place), {}, {}}; }
    static MacDisplayState checked(QString place, Date at, MonitorReading reading) {
        return {Kind::checked, std::move(place), at, std::move(reading)};
    }
    static MacDisplayState away(QString place) { return {Kind::away, std::move(place), {}, {}}; }
    static MacDisplayState placeUnsure(QString place) {
        return {Kind::placeUnsure, std::move(place), {}, {}};
    }
    static MacDisplayState notSetUp() { return {Kind::notSetUp}; }
    static MacDisplayState settingUp() { return {Kind::settingUp}; }
    static MacDisplayState removing() { return {Kind::removing}; }
    static MacDisplayState waitingForYes() { return {Kind::waitingForYes}; }
    static MacDisplayState waitingForNetwork() { return {Kind::waitingForNetwork}; }
    static MacDisplayState paused() { return {Kind::paused}; }
    static MacDisplayState removed() { return {Kind::removed}; }
    static MacDisplayState unavailable() { return {Kind::unavailable}; }
    static MacDisplayState tokenUnreadable(TokenCause cause) {
        MacDisplayState state{Kind::tokenUnreadable};
        state.m_tokenCause = cause;
        return state;
    }

    // The state of the controller and its engine, first rule that applies:
    //   1. a pairing being stored or a removal under way;
    //   2. no device token or no engine: removed while the removal notice is up, else not set up,
    //      unless the token cannot be read now and an engine runs: paused by the person, else the
    //      token is unreadable;
    //   3. paused by the person;
    //   4. by the engine's phase, and while running by its flags: away, place unsure, waiting for a
    //      yes, the last reading when both it and its time are known, else the first check.
    // The place is the place name, or the default place text when there is none (an empty name
    // stays empty).
    static MacDisplayState of(const MacDisplayInputs& inputs);

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }

    // firstCheck, checked, away and placeUnsure only.
    std::optional<QString> place() const;
    // checked only.
    std::optional<Date> at() const;
    const std::optional<MonitorReading>& reading() const { return m_reading; }
    // tokenUnreadable only.
    std::optional<TokenCause> tokenCause() const;

    bool operator==(const MacDisplayState& other) const;

private:
    MacDisplayState(Kind kind, QString place = {}, Date at = {}, std::optional<MonitorReading> reading = {})
        : m_kind(kind)
        , m_place(std::move(place))
        , m_at(at)
        , m_reading(std::move(reading)) {}

    bool hasPlace() const;

    Kind m_kind = Kind::notSetUp;
    QString m_place;
    Date m_at{};
    std::optional<MonitorReading> m_reading;
    TokenCause m_tokenCause = TokenCause::other;
};

} // namespace qv
