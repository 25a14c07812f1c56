#pragma once

#include <QString>

#include <expected>

namespace qv {

// Text for systemd unit files.
class SystemdUnitText {
public:
    SystemdUnitText() = delete;

    // An absolute program path written as the first word of an ExecStart= line: in double quotes,
    // with "\" and '"' escaped and "%" doubled, so spaces and quotes survive and no specifier is
    // expanded. Refused, with the reason: a path that is not absolute, or that holds a line break or
    // another control character, or "$" (which systemd would treat as a variable in the program's
    // name).
    static std::expected<QString, QString> programWord(const QString& path);
};

} // namespace qv
