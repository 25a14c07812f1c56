/*
 * Reads an XML property list into a key-to-value hash. load opens the file with guards and hands
 * its bytes to parse. parse walks the top-level dictionary pair by pair and asks readValue for
 * each value. Any structural or reader error fails the whole parse with a message, which names the
 * key where one is known.
 */
#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// Reads the value element the reader stands on; returns nothing (and skips the element) for the
// kinds an information dictionary does not keep.
std::expected<std::optional<InfoValue>, QString> readValue(QXmlStreamReader& reader) {
    const auto kind = reader.name();
    if (kind == u"string") {
        return InfoValue{reader.readElementText()};
    }
    if (kind == u"integer") {
        // Surrounding spaces are allowed, so " 42 " reads as 42; "4.2" or an empty element is an
        // error.
        bool ok = false;
        const qint64 number = reader.readElementText().trimmed().toLongLong(&ok);
        if (!ok) {
            return std::unexpected(QStringLiteral("integer value is not a whole number"));
        }
        return InfoValue{std::int64_t{number}};
    }
    if (kind == u"true" || kind == u"false") {
        const bool truth = kind == u"true";
        // Boolean elements are empty, so the reader is moved past the end tag by hand.
        reader.skipCurrentElement();
        return InfoValue{truth};
    }
    reader.skipCurrentElement();
    return std::optional<InfoValue>{};
}

} // namespace

std::expected<PropertyListInfoDictionary, QString> PropertyListInfoDictionary::parse(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    PropertyListInfoDictionary dictionary;

    if (!reader.readNextStartElement() || reader.name() != u"plist") {
        return std::unexpected(QStringLiteral("not a property list"));
    }
    // Only the first element inside <plist> is read, and it must be a dictionary.
    if (!reader.readNextStartElement() || reader.name() != u"dict") {
        return std::unexpected(QStringLiteral("property list does not hold a dictionary"));
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != u"key") {
            return std::unexpected(QStringLiteral("dictionary entry without a key"));
        }
        const QString key = reader.readElementText();
        if (!reader.readNextStartElement()) {
            return std::unexpected(QStringLiteral("key '%1' has no value").arg(key));
        }
        auto value = readValue(reader);
        if (!value) {
            return std::unexpected(QStringLiteral("key '%1': %2").arg(key, value.error()));
        }
        // A repeated key keeps its last value, and a key whose last value is of a skipped kind
        // ends up absent: <key>A</key><string>x</string><key>A</key><array/> leaves no A.
        if (*value) {
            dictionary.m_values.insert(key, **value);
        } else {
            dictionary.m_values.remove(key);
        }
    }
    // readNextStartElement also returns false on a reader error, so errors are checked after the
    // loop.
    if (reader.hasError()) {
        return std::unexpected(QStringLiteral("malformed property list: %1").arg(reader.errorString()));
    }
    return dictionary;
}

std::expected<PropertyListInfoDictionary, QString> PropertyListInfoDictionary::load(const QString& path) {
    // Not through a link, and never waiting: a pipe or device at the path is refused, not read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat info {};
    // fstat looks at the open descriptor rather than the path, so the file that is checked is the
    // one that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(QStringLiteral("%1 is not a plain file").arg(path));
    }
    if (info.st_size > maximumFileSize) {
        ::close(fd);
        return std::unexpected(QStringLiteral("%1 is too large").arg(path));
    }
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor from here on.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    }
    // At most one byte more than the limit is read, however much the file has grown since fstat.
    return parse(file.read(maximumFileSize + 1));
}

std::optional<InfoValue> PropertyListInfoDictionary::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace qv
