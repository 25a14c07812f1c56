/*
 * Turns an absolute program path into a single double-quoted word for a systemd unit line, and
 * refuses paths it will not quote.
 */
#include "Platform/SystemdUnitText.h"

namespace qv {

std::expected<QString, QString> SystemdUnitText::programWord(const QString& path) {
    if (!path.startsWith(u'/')) {
        return std::unexpected(QStringLiteral("the program path is not absolute: ") + path);
    }
    QString word = QStringLiteral("\"");
    for (const QChar character : path) {
        const char16_t unit = character.unicode();
        // Control characters are refused rather than escaped, since a line break would end the
        // unit line.
        if (unit < 0x20 || unit == 0x7f) {
            return std::unexpected(
                QStringLiteral("the program path holds a line break or control character"));
        }
        // Backslashes and quotes are escaped for the quoting, and '%' is doubled so systemd reads
        // it literally instead of as a specifier: /opt/50% becomes "/opt/50%%".
        switch (unit) {
        case u'$':
            return std::unexpected(QStringLiteral("the program path holds a \"$\": ") + path);
        case u'\\':
            word += QStringLiteral("\\\\");
            break;
        case u'"':
            word += QStringLiteral("\\\"");
            break;
        case u'%':
            word += QStringLiteral("%%");
            break;
        default:
            word += character;
        }
    }
    word += u'"';
    return word;
}

} // namespace qv
