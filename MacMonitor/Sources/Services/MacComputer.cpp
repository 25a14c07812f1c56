/*
 * Chooses the computer name given when pairing, trying the pretty host name, then the host name,
 * then "Mac", each passed through clipped, and reads the application's short version string from
 * an info dictionary.
 */
#include "MacMonitor/Sources/Services/MacComputer.h"

#include "Platform/MainBundle.h"

#include <QTextBoundaryFinder>

namespace qv {

// The live hostnamed source; the overload accepts any ComputerName.
QString MacComputer::name() {
    HostnamedComputerName source;
    return name(source);
}

QString MacComputer::name(ComputerName& source) {
    // A name that is only white space counts as absent, so the next source is tried.
    if (auto pretty = source.prettyName(); pretty && !pretty->trimmed().isEmpty()) {
        return clipped(*pretty);
    }
    if (auto host = source.hostName(); host && !host->trimmed().isEmpty()) {
        return clipped(*host);
    }
    return clipped(QStringLiteral("Mac"));
}

QString MacComputer::clipped(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("Mac");
    }
    // Counts grapheme boundaries, not code units. With 70 graphemes, the text is cut at the 60th
    // boundary; with 60 or fewer, it is returned whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == maximumNameLength) {
            return trimmed.left(graphemes.position());
        }
    }
    return trimmed;
}

std::optional<QString> MacComputer::appVersion() {
    return appVersion(MainBundle::infoDictionary());
}

std::optional<QString> MacComputer::appVersion(const InfoDictionary& info) {
    return info.text(QStringLiteral("CFBundleShortVersionString"));
}

} // namespace qv
