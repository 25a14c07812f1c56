#pragma once

#include "Platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <mutex>
#include <optional>

namespace qv {

// User defaults kept in one JSON file: an object whose members are the keys. Booleans, integers,
// doubles, text and lists are plain JSON values (a double is always written with a fraction or an
// exponent, so it reads back as a double); data is {"data": base64 text} and a date is
// {"date": milliseconds since 1970}. Members of any other form read as absent and are kept as
// they are when the file is written again.
//
// Every write replaces the whole file atomically. Before each read and write the file is looked at
// again, and reloaded when another process replaced it (two copies of the program run side by
// side during a hand-over); a write holds a lock beside the file while it reads, changes and
// replaces it, so two writers never lose each other's keys.
class JsonFileUserDefaults : public UserDefaults {
public:
    // Files larger than this are not read (the store starts empty and keeps the file aside on the
    // next write).
    static constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

    // $XDG_CONFIG_HOME/Quorvale/user-defaults.json (XDG_CONFIG_HOME defaults to ~/.config).
    static QString standardPath();

    explicit JsonFileUserDefaults(QString path);

    std::optional<DefaultsValue> value(const QString& key) const override;
    bool setValue(const QString& key, const DefaultsValue& value) override;
    bool remove(const QString& key) override;

    QString path() const { return m_path; }

    // What identifies one version of the file on disk.
    struct FileStamp {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        long long modifiedSeconds = 0;
        long long modifiedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };

private:
    // Call with m_mutex held.
    void reloadIfChanged() const;
    std::optional<FileStamp> stampOnDisk() const;
    bool change(const QString& key, const std::optional<DefaultsValue>& value);

    QString m_path;
    mutable std::mutex m_mutex;
    mutable nlohmann::ordered_json m_document = nlohmann::ordered_json::object();
    // The file the document was loaded from or written to; absent when there was none.
    mutable std::optional<FileStamp> m_loaded;
    mutable bool m_everLoaded = false;
    // The file on disk could not be read as defaults; it is kept aside before the next write.
    mutable bool m_damaged = false;
};

} // namespace qv
