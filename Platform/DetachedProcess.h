#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace qv {

// Starts programs that live on by themselves: in their own session, not a child of this process
// (so never left behind as a zombie), with default signal handling and no descriptor of this
// process except the ones named here.
class DetachedProcess {
public:
    struct Options {
        // Becomes the program's standard input; /dev/null when absent.
        std::optional<int> standardInput;
        // Keep this process's standard error; /dev/null otherwise.
        bool keepStandardError = false;
        // The name the program is started under (its first argument); the program's path when
        // absent.
        std::optional<QString> name;
    };

    // Starts `program` with `arguments` and this process's environment. Fails with the system's
    // error number when the program could not be started.
    static std::expected<void, int> start(const QString& program, const QStringList& arguments,
                                          const Options& options);
    static std::expected<void, int> start(const QString& program, const QStringList& arguments) {
        return start(program, arguments, Options{});
    }
};

} // namespace qv
