#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace qv {

// One value of a bundle's information dictionary. Only the kinds the program reads are kept.
using InfoValue = std::variant<QString, std::int64_t, bool>;

// The keys and values of a bundle's Info.plist. Lookups never fail: a missing key, or a value of
// another kind than the one asked for, reads as absent.
class InfoDictionary {
public:
    virtual ~InfoDictionary() = default;

    virtual std::optional<InfoValue> value(const QString& key) const = 0;

    // The value of `key` when it is text; a missing key or a value of another kind is absent.
    std::optional<QString> text(const QString& key) const;
    std::optional<std::int64_t> integer(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
};

// An information dictionary held in memory.
class InMemoryInfoDictionary : public InfoDictionary {
public:
    InMemoryInfoDictionary() = default;
    explicit InMemoryInfoDictionary(QHash<QString, InfoValue> values);

    std::optional<InfoValue> value(const QString& key) const override;
    void set(const QString& key, InfoValue value);
    void remove(const QString& key);

private:
    QHash<QString, InfoValue> m_values;
};

} // namespace qv
