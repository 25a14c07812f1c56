#pragma once

#include "Platform/InfoDictionary.h"

#include <QByteArray>

#include <expected>

namespace qv {

// An information dictionary read from an XML property list (a bundle's Contents/Info.plist).
// Text, integer and boolean values of the top-level dictionary are kept; values of any other kind
// (real, date, data, array, dictionary) are skipped and so read as absent.
class PropertyListInfoDictionary : public InfoDictionary {
public:
    // Files larger than this are refused rather than read.
    static constexpr qint64 maximumFileSize = 1024 * 1024;

    static std::expected<PropertyListInfoDictionary, QString> parse(const QByteArray& xml);
    static std::expected<PropertyListInfoDictionary, QString> load(const QString& path);

    std::optional<InfoValue> value(const QString& key) const override;

private:
    QHash<QString, InfoValue> m_values;
};

} // namespace qv
