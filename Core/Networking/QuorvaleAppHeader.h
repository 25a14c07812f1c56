#pragma once

#include "Platform/InfoDictionary.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace qv {

// The value of the identification header "X-Quorvale-App": "mac/2.4.1" or "mac/2.4.1 (317)".
class QuorvaleAppHeader {
public:
    QuorvaleAppHeader() = delete;

    // The running application's header value from its Info.plist, computed once on first use and
    // safe to touch first from any thread; absent means requests go without the header.
    static const std::optional<QString>& value();

    // The header value for a bundle's "CFBundleShortVersionString" and "CFBundleVersion", each
    // taken only when it is text.
    static std::optional<QString> valueFor(const InfoDictionary& info);

    // "<platform>/<version>", with " (<build>)" when the build is 1 to 9 ASCII digits. Version and
    // build are trimmed of spaces and tabs; no version, or one `isVersion` rejects, gives no value.
    static std::optional<QString> make(const QString& platform, const std::optional<QString>& version,
                                       const std::optional<QString>& build);

    // 1 to 4 groups separated by ".", each of 1 to 6 ASCII digits, and nothing else.
    static bool isVersion(QStringView text);
};

} // namespace qv
