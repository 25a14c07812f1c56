/*
 * Implements the typed reads of UserDefaults on top of the one virtual value(), plus a store that
 * lives only in memory. Each typed read fetches the variant once and returns it only when it holds
 * the kind asked for. number() also widens a stored integer, and the two list reads accept an
 * empty list of the other list kind. InMemoryUserDefaults locks its mutex around every touch of
 * its hash, and its writes and removals always return true.
 */
#include "Platform/UserDefaults.h"

namespace qv {

namespace {

// Shared by the reads that need an exact kind. A missing key and a value of another kind both give
// nullopt, so an int64 7 read through boolean() is absent rather than true.
template <typename T>
std::optional<T> valueOfKind(const UserDefaults& defaults, const QString& key) {
    const auto found = defaults.value(key);
    if (!found || !std::holds_alternative<T>(*found)) {
        return std::nullopt;
    }
    return std::get<T>(*found);
}

} // namespace

std::optional<bool> UserDefaults::boolean(const QString& key) const {
    return valueOfKind<bool>(*this, key);
}

std::optional<std::int64_t> UserDefaults::integer(const QString& key) const {
    return valueOfKind<std::int64_t>(*this, key);
}

// The integer alternative is checked and converted first, so a stored int64 5 reads as 5.0. A
// stored double comes back as is. An integer above 2^53 becomes the nearest double.
std::optional<double> UserDefaults::number(const QString& key) const {
    const auto found = value(key);
    if (found && std::holds_alternative<std::int64_t>(*found)) {
        return static_cast<double>(std::get<std::int64_t>(*found));
    }
    if (found && std::holds_alternative<double>(*found)) {
        return std::get<double>(*found);
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::text(const QString& key) const {
    return valueOfKind<QString>(*this, key);
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    return valueOfKind<QByteArray>(*this, key);
}

std::optional<DefaultsDate> UserDefaults::date(const QString& key) const {
    return valueOfKind<DefaultsDate>(*this, key);
}

// An empty list has no kind of its own: it reads as an empty list of either kind.
std::optional<QStringList> UserDefaults::textList(const QString& key) const {
    const auto found = value(key);
    // An empty number list is the only value of another kind accepted here. A stored empty
    // std::vector<double> reads as an empty QStringList, while a non-empty one reads as absent.
    if (found && std::holds_alternative<std::vector<double>>(*found) &&
        std::get<std::vector<double>>(*found).empty()) {
        return QStringList();
    }
    if (found && std::holds_alternative<QStringList>(*found)) {
        return std::get<QStringList>(*found);
    }
    return std::nullopt;
}

std::optional<std::vector<double>> UserDefaults::numberList(const QString& key) const {
    const auto found = value(key);
    // Mirrors textList: an empty QStringList reads as an empty number list, and a non-empty one as
    // absent.
    if (found && std::holds_alternative<QStringList>(*found) && std::get<QStringList>(*found).isEmpty()) {
        return std::vector<double>();
    }
    if (found && std::holds_alternative<std::vector<double>>(*found)) {
        return std::get<std::vector<double>>(*found);
    }
    return std::nullopt;
}

std::optional<DefaultsValue> InMemoryUserDefaults::value(const QString& key) const {
    // The lock is held for both the lookup and the copy of the found variant, so a concurrent
    // setValue or remove cannot change the entry while it is copied.
    std::lock_guard lock(m_mutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool InMemoryUserDefaults::setValue(const QString& key, const DefaultsValue& value) {
    std::lock_guard lock(m_mutex);
    // insert replaces any earlier value under the key, whatever its kind. The result is always
    // true because nothing here can fail to be kept.
    m_values.insert(key, value);
    return true;
}

bool InMemoryUserDefaults::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    // Removing a key that is not there leaves the hash unchanged and still returns true.
    m_values.remove(key);
    return true;
}

QStringList InMemoryUserDefaults::keys() const {
    std::lock_guard lock(m_mutex);
    // A copy of the keys taken under the lock, in the hash's own unspecified order. Later writes
    // do not change it.
    return m_values.keys();
}

} // namespace qv
