/*
 * Keeps user defaults as one JSON object in a private file, caching the parsed document and
 * reading it again when the file's device, inode, size or modification time change. encode and
 * decode map each DefaultsValue type to JSON. Booleans, numbers and strings map directly, lists
 * become arrays, bytes become {"data": base64} and dates become {"date": count}. A mutex
 * serialises reads and changes. A change also takes an flock on a ".lock" file beside the
 * defaults, reloads, applies the key and writes the whole document atomically. A file that cannot
 * be read or parsed is marked damaged and renamed with ".damaged" before the next write.
 */
#include "Platform/Linux/JsonFileUserDefaults.h"

#include "Platform/PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

const char* const dataTag = "data";
const char* const dateTag = "date";

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<Json> encode(const DefaultsValue& value) {
    return std::visit(
        [](const auto& held) -> std::optional<Json> {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
                return Json(held);
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no place for these; the write is refused rather than stored as null.
                if (!std::isfinite(held)) {
                    return std::nullopt;
                }
                return Json(held);
            } else if constexpr (std::is_same_v<T, QString>) {
                return Json(utf8(held));
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                // Bytes become an object with one key, so decode can tell them from a string: the
                // bytes "hi" are stored as {"data":"aGk="}.
                return Json{{dataTag, held.toBase64().toStdString()}};
            } else if constexpr (std::is_same_v<T, DefaultsDate>) {
                // The date is stored as the raw tick count of its time since the epoch; decode
                // reads the count back as milliseconds.
                return Json{{dateTag, held.time_since_epoch().count()}};
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json list = Json::array();
                for (const auto& item : held) {
                    list.push_back(utf8(item));
                }
                return list;
            } else {
                // The remaining type is the list of numbers. One item that is not finite refuses
                // the whole value.
                Json list = Json::array();
                for (const double item : held) {
                    if (!std::isfinite(item)) {
                        return std::nullopt;
                    }
                    list.push_back(item);
                }
                return list;
            }
        },
        value);
}

std::optional<DefaultsValue> decode(const Json& json) {
    if (json.is_boolean()) {
        return DefaultsValue(json.get<bool>());
    }
    if (json.is_number_integer()) {
        // An unsigned value above INT64_MAX has no int64 form, so it is dropped rather than
        // wrapped.
        if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            return std::nullopt;
        }
        return DefaultsValue(json.get<std::int64_t>());
    }
    if (json.is_number_float()) {
        return DefaultsValue(json.get<double>());
    }
    if (json.is_string()) {
        return DefaultsValue(fromUtf8(json.get_ref<const std::string&>()));
    }
    if (json.is_array()) {
        // The element type of an empty array cannot be told, so it decodes as an empty string
        // list; an empty list of numbers therefore reads back as a string list.
        if (json.empty()) {
            return DefaultsValue(QStringList());
        }
        // The first element decides the list's type, and an element of any other type makes the
        // whole value unreadable. In a number list, integers and floats may mix, and all of them
        // become double.
        if (json.front().is_string()) {
            QStringList list;
            for (const auto& item : json) {
                if (!item.is_string()) {
                    return std::nullopt;
                }
                list << fromUtf8(item.get_ref<const std::string&>());
            }
            return DefaultsValue(list);
        }
        std::vector<double> numbers;
        for (const auto& item : json) {
            if (!item.is_number()) {
                return std::nullopt;
            }
            numbers.push_back(item.get<double>());
        }
        return DefaultsValue(std::move(numbers));
    }
    // Only an object with exactly one key can hold bytes or a date. Base64 text with any invalid
    // character is rejected.
    if (json.is_object() && json.size() == 1) {
        if (const auto found = json.find(dataTag); found != json.end() && found->is_string()) {
            const auto text = QByteArray::fromStdString(found->get_ref<const std::string&>());
            auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                return std::nullopt;
            }
            return DefaultsValue(*decoded);
        }
        // The JSON library keeps a negative integer as signed and a non-negative one as unsigned,
        // so both forms are taken here. An unsigned value above INT64_MAX is not taken.
        if (const auto found = json.find(dateTag);
            found != json.end() && found->is_number_integer() && !found->is_number_unsigned()) {
            return DefaultsValue(DefaultsDate(std::chrono::milliseconds(found->get<std::int64_t>())));
        }
        if (const auto found = json.find(dateTag); found != json.end() && found->is_number_unsigned() &&
                                                   found->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
            return DefaultsValue(DefaultsDate(std::chrono::milliseconds(found->get<std::int64_t>())));
        }
    }
    return std::nullopt;
}

// Holds an exclusive lock on the lock file beside the defaults for one read-change-write.
class WriteLock {
public:
    // Opens or creates "<path>.lock" without following a link and waits for the exclusive lock,
    // trying again when a signal interrupts the wait. Closing the descriptor in the destructor
    // releases the lock.
    explicit WriteLock(const QString& path)
        : m_fd(::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~WriteLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int m_fd;
};

// File times move in coarse steps, and a replaced file may get the inode of the one it replaced:
// a file changed within the last two seconds may look unchanged, so it is read again.
bool recentlyModified(const std::optional<JsonFileUserDefaults::FileStamp>& stamp) {
    // Without a file there is nothing to distrust. A file stamped at second 100 is read again at
    // 101, but not at 102.
    if (!stamp) {
        return false;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long age = static_cast<long long>(now.tv_sec) - stamp->modifiedSeconds;
    return age < 2;
}

} // namespace

QString JsonFileUserDefaults::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvale/user-defaults.json");
}

JsonFileUserDefaults::JsonFileUserDefaults(QString path)
    : m_path(std::move(path)) {
}

// stat follows a link at the path. Any failure, a missing file included, gives no stamp.
std::optional<JsonFileUserDefaults::FileStamp> JsonFileUserDefaults::stampOnDisk() const {
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{static_cast<unsigned long long>(info.st_dev),
                     static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
                     static_cast<long long>(info.st_mtim.tv_sec),
                     static_cast<long long>(info.st_mtim.tv_nsec)};
}

void JsonFileUserDefaults::reloadIfChanged() const {
    const auto stamp = stampOnDisk();
    // The reread is skipped only when a previous load exists, the stamp equals it and the file is
    // not too new to trust. A file that is still missing matches an earlier missing one.
    if (m_everLoaded && stamp == m_loaded && !recentlyModified(stamp)) {
        return;
    }
    // The cache is reset before reading, so any failure below leaves an empty document rather than
    // the old one.
    m_everLoaded = true;
    m_loaded = stamp;
    m_damaged = false;
    m_document = Json::object();
    if (!stamp) {
        return;
    }
    // PrivateFile::read applies maximumFileSize. Its error marks the file damaged, so the next
    // change sets the file aside.
    const auto bytes = PrivateFile::read(m_path, maximumFileSize);
    if (!bytes) {
        qWarning("user defaults: %s", qUtf8Printable(bytes.error()));
        m_damaged = true;
        return;
    }
    // An empty result from the read is taken as no stored defaults, and the file is not marked
    // damaged.
    if (!*bytes) {
        return;
    }
    // The parse throws no exception; an error gives a discarded value instead. Valid JSON that is
    // not an object, such as [1], is also taken as damaged.
    auto parsed = Json::parse((*bytes)->constBegin(), (*bytes)->constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        qWarning("user defaults: %s does not hold a JSON object; starting empty", qUtf8Printable(m_path));
        m_damaged = true;
        return;
    }
    m_document = std::move(parsed);
}

std::optional<DefaultsValue> JsonFileUserDefaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    reloadIfChanged();
    // Keys are looked up as UTF-8. A stored value that decode cannot read is reported as missing.
    const auto found = m_document.find(utf8(key));
    if (found == m_document.end()) {
        return std::nullopt;
    }
    return decode(*found);
}

bool JsonFileUserDefaults::setValue(const QString& key, const DefaultsValue& value) {
    return change(key, value);
}

bool JsonFileUserDefaults::remove(const QString& key) {
    return change(key, std::nullopt);
}

bool JsonFileUserDefaults::change(const QString& key, const std::optional<DefaultsValue>& value) {
    // Encoding happens before the lock, so a number that is not finite fails without touching the
    // file.
    std::optional<Json> encoded;
    if (value) {
        encoded = encode(*value);
        if (!encoded) {
            qWarning("user defaults: a value that is not a finite number cannot be kept");
            return false;
        }
    }
    std::lock_guard lock(m_mutex);
    const QString folder = QFileInfo(m_path).path();
    // If the folder cannot be made, the change goes only into the cached document, where it stays
    // until a reload sees the file change, and false is returned.
    if (auto made = PrivateFile::ensureDirectory(folder); !made) {
        qWarning("user defaults: %s", qUtf8Printable(made.error()));
        // Still visible to this run's reads.
        reloadIfChanged();
        if (encoded) {
            m_document[utf8(key)] = *encoded;
        } else {
            m_document.erase(utf8(key));
        }
        return false;
    }
    // The lock is taken before reloading, so the change applies to what the last writer holding
    // the same lock wrote.
    WriteLock writeLock(m_path);
    reloadIfChanged();
    if (encoded) {
        m_document[utf8(key)] = *encoded;
    } else {
        // Removing a key that is not there writes nothing and counts as success.
        if (!m_document.contains(utf8(key))) {
            return true;
        }
        m_document.erase(utf8(key));
    }
    if (m_damaged) {
        // Keep what could not be read instead of overwriting it.
        const QString aside = m_path + QStringLiteral(".damaged");
        // rename replaces any earlier ".damaged" file.
        if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) == 0) {
            qWarning("user defaults: kept the unreadable file as %s", qUtf8Printable(aside));
        }
        m_damaged = false;
    }
    // Two-space indent, keys in the order they were inserted. Invalid UTF-8 is replaced instead of
    // making the dump throw.
    const std::string text = m_document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto written = PrivateFile::writeAtomically(m_path, QByteArray::fromStdString(text)); !written) {
        qWarning("user defaults: %s", qUtf8Printable(written.error()));
        return false;
    }
    // The stamp of the file just written is remembered, so the next read parses it again only
    // while the file is under two seconds old.
    m_loaded = stampOnDisk();
    return true;
}

} // namespace qv
