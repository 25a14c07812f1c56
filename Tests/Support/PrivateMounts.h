#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::test {

// What tests that run the install helper or the program as a person does give them, inside a mount
// namespace of the test's own, so nothing is installed for the machine or into the account's real
// home, wherever the clone lives (in the home folder, below /tmp or below /opt):
// - /tmp is an empty folder that only root may change (the shared one may be written by everyone,
//   so the helper uses nothing below it), with the folders the processes there need (the test's own
//   folder, the build tree, a bus or X server socket folder) mounted back at their paths;
// - /opt, the Applications folder for every user, is a read-only folder with no bundle in it: a
//   needed folder below /opt is seen below /tmp instead (see seenAs), so a bundle built there is
//   not taken for an installed copy when it runs;
// - the password database names a private home as this account's, so the real lookup finds it.
class PrivateMounts {
public:
    PrivateMounts() = delete;

    // Where the processes inside see `path` (a needed folder, or a file or folder in one): its real
    // path, which below /opt is moved below /tmp/qv-opt ("/opt/a b/build" is seen as
    // "/tmp/qv-opt/a b/build").
    static QString seenAs(const QString& path);

    // The folders among `needed` that lie below /tmp or /opt, as real paths, without those inside
    // another one of them; folders elsewhere stay visible anyway and are left out.
    static QStringList keptFolders(const QStringList& needed);

    // The password database of this machine with this account's home folder replaced by `home`;
    // nothing when it cannot be read or names no such account.
    static std::optional<QByteArray> passwordDatabaseWithHome(const QString& home);

    // Shell commands, for `sh` run as root in a mount namespace of its own whose mounts do not
    // propagate back, that put the private /tmp (with `needed` kept, see keptFolders and seenAs),
    // the read-only /opt and the password database in the file `passwd` in place. The folders of
    // `inOpt` that lie below /opt are also seen at their own paths there, read-only: folders the
    // programs open by a path built into them (a certificate's, say), which must hold no bundle.
    // A failure ends the shell with status 96 (/tmp), 97 (/opt) or 98 (the password database).
    static QByteArray commands(const QStringList& needed, const QString& passwd,
                               const QStringList& inOpt = {});

    // `text` as one word for `sh`.
    static QByteArray shellQuoted(const QString& text);
};

} // namespace qv::test
