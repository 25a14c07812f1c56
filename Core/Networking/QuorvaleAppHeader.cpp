/*
 * Builds the identification header value from the bundle's version and build strings. `value`
 * caches one result for the main bundle. `valueFor` fixes the platform to "mac" and passes both
 * strings to `make`. `make` trims only spaces and tabs. A bad version refuses the whole value,
 * while a bad build only drops the build suffix.
 */
#include "Core/Networking/QuorvaleAppHeader.h"

#include "Platform/MainBundle.h"

namespace qv {

namespace {

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

// Line breaks are kept: a version ending in a line break is no version.
QString trimmedOfSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) {
        ++begin;
    }
    // The second loop stops at `begin`, so an all-blank string gives an empty result instead of
    // crossing indices.
    while (end > begin && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isAsciiDigits(QStringView text) {
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

const std::optional<QString>& QuorvaleAppHeader::value() {
    static const std::optional<QString> header = valueFor(MainBundle::infoDictionary());
    return header;
}

std::optional<QString> QuorvaleAppHeader::valueFor(const InfoDictionary& info) {
    return make(QStringLiteral("mac"), info.text(QStringLiteral("CFBundleShortVersionString")),
                info.text(QStringLiteral("CFBundleVersion")));
}

std::optional<QString> QuorvaleAppHeader::make(const QString& platform, const std::optional<QString>& version,
                                               const std::optional<QString>& build) {
    if (!version) {
        return std::nullopt;
    }
    const QString trimmedVersion = trimmedOfSpacesAndTabs(*version);
    if (!isVersion(trimmedVersion)) {
        return std::nullopt;
    }
    // Example: version " 2.4.1\t" with build "317" gives "mac/2.4.1 (317)"; the same version with
    // build "317a" gives just "mac/2.4.1".
    QString header = platform + u'/' + trimmedVersion;
    if (build) {
        const QString trimmedBuild = trimmedOfSpacesAndTabs(*build);
        if (!trimmedBuild.isEmpty() && trimmedBuild.size() <= 9 && isAsciiDigits(trimmedBuild)) {
            header += QStringLiteral(" (") + trimmedBuild + u')';
        }
    }
    return header;
}

bool QuorvaleAppHeader::isVersion(QStringView text) {
    // KeepEmptyParts turns "2..1" or "2.4." into a list with an empty group, which the loop
    // rejects; an empty text yields one empty group and is rejected too.
    const auto groups = text.split(u'.', Qt::KeepEmptyParts);
    if (groups.isEmpty() || groups.size() > 4) {
        return false;
    }
    for (const QStringView group : groups) {
        if (group.isEmpty() || group.size() > 6 || !isAsciiDigits(group)) {
            return false;
        }
    }
    return true;
}

} // namespace qv
