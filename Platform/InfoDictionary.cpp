/*
 * Typed lookups built on the one virtual `value()`. `text`, `integer` and `boolean` all go through
 * one template that turns a missing key, or a value holding another alternative, into absent. The
 * in-memory dictionary answers `value()` from a hash that `set` and `remove` change in place.
 */
#include "Platform/InfoDictionary.h"

namespace qv {

namespace {
// The alternative is checked before `std::get`, so a value of another kind reads as absent instead
// of throwing `std::bad_variant_access`.
template <typename T>
std::optional<T> valueOfKind(const InfoDictionary& dictionary, const QString& key) {
    const auto found = dictionary.value(key);
    if (!found || !std::holds_alternative<T>(*found)) {
        return std::nullopt;
    }
    return std::get<T>(*found);
}
} // namespace

std::optional<QString> InfoDictionary::text(const QString& key) const {
    return valueOfKind<QString>(*this, key);
}

std::optional<std::int64_t> InfoDictionary::integer(const QString& key) const {
    return valueOfKind<std::int64_t>(*this, key);
}

std::optional<bool> InfoDictionary::boolean(const QString& key) const {
    return valueOfKind<bool>(*this, key);
}

InMemoryInfoDictionary::InMemoryInfoDictionary(QHash<QString, InfoValue> values)
    : m_values(std::move(values)) {
}

std::optional<InfoValue> InMemoryInfoDictionary::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void InMemoryInfoDictionary::set(const QString& key, InfoValue value) {
    m_values.insert(key, std::move(value));
}

void InMemoryInfoDictionary::remove(const QString& key) {
    m_values.remove(key);
}

} // namespace qv
