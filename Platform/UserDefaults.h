#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace qv {

// A point in time as the defaults keep it: UTC, millisecond resolution (the system's Date).
using DefaultsDate = std::chrono::sys_time<std::chrono::milliseconds>;

// One stored value. Every value keeps its kind: a value read as another kind is absent.
using DefaultsValue = std::variant<bool, std::int64_t, double, QString, QByteArray, DefaultsDate, QStringList,
                                   std::vector<double>>;

// The program's small persistent settings, by key. Reads never fail: a missing key, or a value of
// another kind than the one asked for, reads as absent. Writes report whether the value was kept for
// later runs; the value is visible to reads in this run either way. Safe to use from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> value(const QString& key) const = 0;
    virtual bool setValue(const QString& key, const DefaultsValue& value) = 0;
    // Removes the key; removing a missing key does nothing and succeeds.
    virtual bool remove(const QString& key) = 0;

    std::optional<bool> boolean(const QString& key) const;
    std::optional<std::int64_t> integer(const QString& key) const;
    // A stored integer reads as a double too: both are numbers.
    std::optional<double> number(const QString& key) const;
    std::optional<QString> text(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<DefaultsDate> date(const QString& key) const;
    // An empty list reads as an empty list of either kind.
    std::optional<QStringList> textList(const QString& key) const;
    std::optional<std::vector<double>> numberList(const QString& key) const;

    bool setBoolean(const QString& key, bool value) { return setValue(key, value); }
    bool setInteger(const QString& key, std::int64_t value) { return setValue(key, value); }
    bool setNumber(const QString& key, double value) { return setValue(key, value); }
    bool setText(const QString& key, const QString& value) { return setValue(key, value); }
    bool setData(const QString& key, const QByteArray& value) { return setValue(key, value); }
    bool setDate(const QString& key, DefaultsDate value) { return setValue(key, value); }
    bool setTextList(const QString& key, const QStringList& value) { return setValue(key, value); }
    bool setNumberList(const QString& key, const std::vector<double>& value) { return setValue(key, value); }
};

// Defaults held in memory only, for tests and for a program that must not write to disk.
class InMemoryUserDefaults : public UserDefaults {
public:
    std::optional<DefaultsValue> value(const QString& key) const override;
    bool setValue(const QString& key, const DefaultsValue& value) override;
    bool remove(const QString& key) override;

    // Every key held now.
    QStringList keys() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, DefaultsValue> m_values;
};

} // namespace qv
