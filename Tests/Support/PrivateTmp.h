#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qv::test {

// The shared /tmp may be written by everyone, so the install helper and the program use nothing
// below it. Tests that run them give them a /tmp of their own instead: inside a mount namespace of
// the test's, an empty folder that only root may change, with the folders the processes there need
// (the test's own folder, the build tree, a bus or X server socket folder) mounted back at their
// paths. Wherever the clone lives, under /tmp too, those stay visible.
class PrivateTmp {
public:
    PrivateTmp() = delete;

    // The folders among `needed` that lie below /tmp, as real paths, without those inside another
    // one of them; folders elsewhere stay visible anyway and are left out.
    static QStringList keptFolders(const QStringList& needed);

    // Shell commands, for `sh` run as root in a mount namespace of its own whose mounts do not
    // propagate back, that put the private /tmp in place with `needed` kept (see keptFolders). They
    // use /opt as the place to build it in, so /opt is to be mounted afresh afterwards. A failure
    // ends the shell with status `failureStatus`.
    static QByteArray commands(const QStringList& needed, int failureStatus);

    // `text` as one word for `sh`.
    static QByteArray shellQuoted(const QString& text);
};

} // namespace qv::test
