// What the stand-in service keeps between runs: one JSON file, replaced whole after each change.
#include "Tools/MonitoringStandIn/StandInService.h"

#include "Platform/PrivateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qv::standin {

namespace {

using Json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// Written as "version"; loadState refuses any file whose version is not exactly this number, so a
// change to the file's layout has to raise it.
constexpr int kStateVersion = 1;
// Far above what the bounds below let the file grow to with any number of devices a person pairs.
constexpr qint64 kMaximumStateSize = 64 * 1024 * 1024;
// As many readings as a client keeps waiting to be sent, so a resent one still counts as a duplicate.
constexpr std::size_t kKeptReadingTimes = 3000;
// Only the newest this many events of each device are written; older ones are dropped at save time
// and stay in memory until then.
constexpr qsizetype kKeptEvents = 100;
// A pairing is kept this long after its code ran out, so a late poll still gets its answer.
constexpr auto kPairingKeptAfterExpiry = std::chrono::hours(24);

// Times are stored as whole milliseconds since the epoch. duration_cast truncates, so a time read
// back through timeOf can be up to a millisecond earlier than the one saved.
std::int64_t millisecondsOf(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

TimePoint timeOf(std::int64_t milliseconds) {
    return TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(milliseconds)));
}

// QString::toStdString gives UTF-8, which is the encoding nlohmann's dump expects in strings.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// The text at `key`; throws (as any mistyped or missing value does) when it is not text.
QString textAt(const Json& object, const char* key) {
    return QString::fromStdString(object.at(key).get<std::string>());
}

// A SHA-256 at `key`, written as hexadecimal.
QByteArray hashAt(const Json& object, const char* key) {
    // Only the decoded length is checked. Anything that does not decode to exactly 32 bytes
    // throws, and loadState turns that into an unreadable-file error.
    const QByteArray hash = QByteArray::fromHex(QByteArray::fromStdString(object.at(key).get<std::string>()));
    if (hash.size() != 32) {
        throw std::invalid_argument(std::string(key) + " is not a SHA-256");
    }
    return hash;
}

// Indexed by the integer value of Pairing::Stage, both when writing and, through stageOf, when
// reading back. The order of these names is therefore what ties each stage to its text.
const char* stageName(int stage) {
    static const char* const names[] = {"waiting", "approved", "collected"};
    return names[stage];
}

// Linear search over the three names. Any other text throws, which makes the whole file
// unreadable.
int stageOf(const QString& name) {
    for (int stage = 0; stage < 3; ++stage) {
        if (name == QLatin1String(stageName(stage))) {
            return stage;
        }
    }
    throw std::invalid_argument("unknown pairing stage");
}

// Each entry keeps its receive time in milliseconds, the monitor id and the JSON body as it was
// received.
Json receivedJson(const std::deque<StandInService::Received>& list) {
    Json entries = Json::array();
    for (const StandInService::Received& received : list) {
        entries.push_back(Json{{"receivedAt", millisecondsOf(received.at)},
                               {"monitorId", utf8(received.monitorId)},
                               {"body", received.body}});
    }
    return entries;
}

std::deque<StandInService::Received> receivedFrom(const Json& entries) {
    std::deque<StandInService::Received> list;
    for (const Json& entry : entries) {
        // At most the first 50 entries in the file are loaded; the rest are ignored.
        if (list.size() == 50) {
            break;
        }
        list.push_back(StandInService::Received{timeOf(entry.at("receivedAt").get<std::int64_t>()),
                                                textAt(entry, "monitorId"),
                                                nlohmann::json(entry.at("body"))});
    }
    return list;
}

// The number of a monitor id "mon_N", or 0.
int monitorNumber(const QString& monitorId) {
    // toInt gives 0 for text that is not a number, so "mon_12" → 12 and "mon_x" → 0. The number
    // orders devices in the file and sets nextMonitor on load.
    return monitorId.startsWith(QStringLiteral("mon_")) ? monitorId.mid(4).toInt() : 0;
}

} // namespace

// Points the service at a state file and loads it under the lock. A read that returns no contents
// leaves the current state and is not an error. A file that fails to read or parse is renamed
// aside, so later saves do not overwrite it, and a note tells the caller. The path is refused only
// when that rename also fails, and m_statePath then stays unchanged.
std::expected<QStringList, QString> StandInService::keepStateIn(const QString& path) {
    std::lock_guard lock(m_mutex);
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        return std::unexpected(QStringLiteral("could not make the folder %1").arg(folder));
    }
    PrivateFile::removeLeftovers(path);
    QStringList notes;
    const auto kept = PrivateFile::read(path, kMaximumStateSize);
    std::optional<QString> unreadable;
    if (!kept) {
        unreadable = kept.error();
    } else if (*kept) {
        if (auto loaded = loadState(**kept); !loaded) {
            unreadable = loaded.error();
        }
    }
    if (unreadable) {
        // The suffix is the current UTC time to the second, so failures in different seconds get
        // distinct names.
        const QString aside =
            path + QStringLiteral(".unreadable-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // ::rename sets errno, which supplies the reason in the error message when the move fails.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
            return std::unexpected(
                QStringLiteral("the kept state %1 cannot be read (%2) nor moved aside (%3); move it away, "
                               "or start afresh")
                    .arg(path, *unreadable, QString::fromLocal8Bit(std::strerror(errno))));
        }
        notes.append(QStringLiteral("the kept state %1 could not be read (%2); it was moved to %3 and the "
                                    "service starts afresh")
                         .arg(path, *unreadable, aside));
    }
    // Set only after any loading, so saveState does nothing until a path has been accepted.
    m_statePath = path;
    return notes;
}

// Replaces the whole file after each change and does nothing before keepStateIn has succeeded. A
// failure is printed only when the previous save worked, so a lasting failure prints once instead
// of on every change; the next success re-arms the message.
void StandInService::saveState() {
    if (m_statePath.isEmpty()) {
        return;
    }
    const auto written = PrivateFile::writeAtomically(m_statePath, stateBytes());
    if (!written && m_stateSaved) {
        std::fprintf(stderr, "could not keep the service's state: %s\n", qPrintable(written.error()));
    }
    m_stateSaved = written.has_value();
}

QByteArray StandInService::stateBytes() const {
    QStringList monitorIds = m_devices.keys();
    // Devices are ordered by their mon_ number so the file keeps a steady order. Ids with the same
    // number (for example any id without "mon_", which all give 0) have no fixed relative order,
    // because std::sort is not stable.
    std::sort(monitorIds.begin(), monitorIds.end(), [](const QString& left, const QString& right) {
        return monitorNumber(left) < monitorNumber(right);
    });
    Json devices = Json::array();
    for (const QString& monitorId : monitorIds) {
        const Device& device = m_devices[monitorId];
        // The set is copied and sorted so that the newest kKeptReadingTimes survive. For example,
        // with 3005 times, the 5 smallest are erased.
        std::vector<std::int64_t> times(device.readingTimes.cbegin(), device.readingTimes.cend());
        std::sort(times.begin(), times.end());
        if (times.size() > kKeptReadingTimes) {
            times.erase(times.begin(), times.end() - kKeptReadingTimes);
        }
        Json events = Json::array();
        for (const QString& event :
             device.events.mid(std::max<qsizetype>(0, device.events.size() - kKeptEvents))) {
            events.push_back(utf8(event));
        }
        Json entry{{"monitorId", utf8(device.monitorId)},
                   {"name", utf8(device.name)},
                   {"state", utf8(device.state)},
                   {"removed", device.removed},
                   {"tokenSha256", device.tokenHash.toHex().toStdString()},
                   {"readingTimes", times},
                   {"events", events}};
        if (device.placeName) {
            entry["placeName"] = utf8(*device.placeName);
        }
        devices.push_back(std::move(entry));
    }

    // Pairings whose code ran out more than 24 hours ago, by the service clock, are left out of
    // the file but are not removed from memory.
    const TimePoint oldestKept = m_clock() - kPairingKeptAfterExpiry;
    Json pairings = Json::array();
    for (const Pairing& pairing : m_pairings) {
        if (pairing.expiresAt < oldestKept) {
            continue;
        }
        Json entry{{"pairingId", utf8(pairing.pairingId)},
                   {"code", utf8(pairing.code)},
                   {"deviceSecretSha256", pairing.deviceSecretHash.toHex().toStdString()},
                   {"name", utf8(pairing.name)},
                   {"expiresAt", millisecondsOf(pairing.expiresAt)},
                   {"stage", stageName(static_cast<int>(pairing.stage))},
                   {"monitorId", utf8(pairing.monitorId)}};
        // Handed out by the next poll, so kept as it is until then (the file is its owner's only).
        if (pairing.stage == Pairing::Stage::approved) {
            entry["monitorToken"] = utf8(pairing.token);
        }
        pairings.push_back(std::move(entry));
    }

    // nextMonitor is saved even though loadState also derives it from the device ids; on load the
    // larger of the two wins.
    const Json state{{"version", kStateVersion},
                     {"nextMonitor", m_nextMonitor},
                     {"latestPairingId", utf8(m_latestPairingId)},
                     {"devices", devices},
                     {"pairings", pairings},
                     {"lastReadings", receivedJson(m_lastReadings)},
                     {"lastEvents", receivedJson(m_lastEvents)}};
    // Indented by one space per level; the text is UTF-8.
    const std::string text = state.dump(1);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Builds devices, tokens and pairings in locals and moves them into the members only after
// everything has parsed, so a bad file leaves those members untouched. Parsing with exceptions off
// yields a discarded value for bad JSON, which the is_object test rejects.
std::expected<void, QString> StandInService::loadState(const QByteArray& bytes) {
    const Json state = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!state.is_object()) {
        return std::unexpected(QStringLiteral("not JSON"));
    }
    if (!state.contains("version") || state["version"] != kStateVersion) {
        return std::unexpected(QStringLiteral("not a state of this version of the service"));
    }
    QHash<QString, Device> devices;
    QHash<QByteArray, QString> tokens;
    QHash<QString, Pairing> pairings;
    int nextMonitor = 1;
    try {
        // Any missing or mistyped field throws from at or get and ends in the catch below.
        for (const Json& entry : state.at("devices")) {
            Device device;
            device.monitorId = textAt(entry, "monitorId");
            device.name = textAt(entry, "name");
            if (entry.contains("placeName")) {
                device.placeName = textAt(entry, "placeName");
            }
            device.state = textAt(entry, "state");
            device.removed = entry.at("removed").get<bool>();
            device.tokenHash = hashAt(entry, "tokenSha256");
            for (const Json& time : entry.at("readingTimes")) {
                device.readingTimes.insert(time.get<std::int64_t>());
            }
            for (const Json& event : entry.at("events")) {
                device.events.append(QString::fromStdString(event.get<std::string>()));
            }
            // Rejects an empty id, a repeated id, or a token hash already used by another device,
            // since m_tokens maps each hash back to exactly one device.
            if (device.monitorId.isEmpty() || devices.contains(device.monitorId) ||
                tokens.contains(device.tokenHash)) {
                return std::unexpected(QStringLiteral("a device is named twice or not at all"));
            }
            // For example, devices mon_3 and mon_7 give 8. The stored nextMonitor can only raise
            // this value, never lower it.
            nextMonitor = std::max(nextMonitor, monitorNumber(device.monitorId) + 1);
            tokens.insert(device.tokenHash, device.monitorId);
            devices.insert(device.monitorId, std::move(device));
        }
        for (const Json& entry : state.at("pairings")) {
            Pairing pairing;
            pairing.pairingId = textAt(entry, "pairingId");
            pairing.code = textAt(entry, "code");
            pairing.deviceSecretHash = hashAt(entry, "deviceSecretSha256");
            pairing.name = textAt(entry, "name");
            pairing.expiresAt = timeOf(entry.at("expiresAt").get<std::int64_t>());
            pairing.stage = static_cast<Pairing::Stage>(stageOf(textAt(entry, "stage")));
            pairing.monitorId = textAt(entry, "monitorId");
            if (pairing.stage == Pairing::Stage::approved) {
                pairing.token = textAt(entry, "monitorToken");
            }
            // Approved and collected pairings must name a loaded device; waiting ones are not
            // checked.
            if (pairing.stage != Pairing::Stage::waiting && !devices.contains(pairing.monitorId)) {
                return std::unexpected(QStringLiteral("a pairing names a device that is not there"));
            }
            pairings.insert(pairing.pairingId, std::move(pairing));
        }
        nextMonitor = std::max(nextMonitor, state.at("nextMonitor").get<int>());
        m_latestPairingId = textAt(state, "latestPairingId");
        m_lastReadings = receivedFrom(state.at("lastReadings"));
        m_lastEvents = receivedFrom(state.at("lastEvents"));
    } catch (const std::exception& error) {
        // These three members are assigned directly inside the try. A throw after the first of
        // them was set would leave them mixed, so all three are cleared.
        m_latestPairingId.clear();
        m_lastReadings.clear();
        m_lastEvents.clear();
        return std::unexpected(QString::fromLocal8Bit(error.what()));
    }
    m_devices = std::move(devices);
    m_tokens = std::move(tokens);
    m_pairings = std::move(pairings);
    m_nextMonitor = nextMonitor;
    return {};
}

} // namespace qv::standin
