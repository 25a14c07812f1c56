/*
 * Runs the Linux platform layer against real files: tree copies and moves, the checked-folder
 * walk, ownership checks, the Trash, download marks, loop disk images, the detached launcher and
 * the running-copy probe. Most tests build a tree under a QTemporaryDir, change one thing, and
 * compare the outcome with test::treeContents. Tests that need another account run only as root
 * and drop to that account in a forked child, which reports through its exit status. Two tests run
 * their body in a forked child under a seccomp filter built by whenArgument and run by
 * underFilter, so that a chosen system call fails or traps, and the child sends its failures back
 * as text over a pipe.
 */
#include "Platform/BundleLauncher.h"
#include "Platform/CheckedFolder.h"
#include "Platform/CodeSignature.h"
#include "Platform/DetachedProcess.h"
#include "Platform/DiskImages.h"
#include "Platform/DownloadMarks.h"
#include "Platform/FileTree.h"
#include "Platform/Linux/PropertyListInfoDictionary.h"
#include "Platform/RunningCopies.h"
#include "Platform/Trash.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

// Turns a QString path into the byte form the POSIX calls take, using Qt's file-name encoding, so
// that names with spaces, quotes or line breaks reach the system calls as bytes.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The descriptors this process has open.
int openDescriptors() {
    // Counts the entries of /proc/self/fd and returns -1 when the listing cannot be opened. The
    // count also includes the extra entries the listing itself brings, the same in every call, so
    // the tests only compare two counts.
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) {
        return -1;
    }
    int count = 0;
    while (::readdir(listing)) {
        ++count;
    }
    ::closedir(listing);
    return count;
}

// Runs `body` in a forked child whose system calls go through the seccomp `filter` first, and
// returns what `body` reported (empty when all held). Without seccomp here: no value.
std::optional<QString> underFilter(std::vector<sock_filter> filter, const std::function<QString()>& body) {
    // The pipe is close-on-exec. The child writes its report into report[1] and the parent reads
    // it from report[0].
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return QStringLiteral("no pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // The instruction count is a 16-bit field. filter is held by value in this frame, so its
        // data stays alive through the prctl call.
        const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        // PR_SET_NO_NEW_PRIVS comes first because without it a process lacking admin rights may
        // not install a filter. Exit code 3 marks that seccomp could not be set up, and the parent
        // turns that into an empty optional so the caller skips rather than fails.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(3);
        }
        // body runs with the filter in force. Its text goes out in one write, and a short write
        // exits with 1, which the parent reports as a failed child.
        const QByteArray text = body().toUtf8();
        const bool sent =
            ::write(report[1], text.constData(), static_cast<size_t>(text.size())) == text.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    // The loop reads until end of file, which comes only because the parent closed its write end
    // just above and the child's end closes when it exits; with a write end still open the read
    // would wait.
    QByteArray text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, got);
    }
    ::close(report[0]);
    int status = 0;
    // A child ended by a signal, for example SIGSYS from a trap that has no handler, is reported
    // here as an abnormal end, not as a skip.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return QStringLiteral("the child did not end normally");
    }
    // Status 3 comes only from the failed prctl in the child, so it means no seccomp here, not a
    // failed check.
    if (WEXITSTATUS(status) == 3) {
        return std::nullopt;
    }
    // Status 0 means the whole report arrived, and its text is empty when every check held; any
    // other status becomes a fixed failure message.
    return WEXITSTATUS(status) == 0 ? QString::fromUtf8(text) : QStringLiteral("the child failed");
}

// A seccomp filter that gives `action` to the x86-64 system call `number` when its argument
// `argument` (its low 32 bits) has `value` (or, with `anyBit`, any bit of it), and lets every other
// call pass.
std::vector<sock_filter> whenArgument(int number, int argument, unsigned value, unsigned action,
                                      bool anyBit = false) {
    // Each system-call argument fills a 64-bit slot in seccomp_data.args, so argument 4 starts 32
    // bytes past args. A 32-bit load at that offset reads the low half on little-endian x86-64.
    const auto argumentAt = static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * argument);
    // Jump offsets count from the next instruction. A call from another architecture jumps 4 ahead
    // to ALLOW, and another call number jumps 2 ahead to ALLOW. Otherwise the argument is loaded:
    // a match, or with BPF_JSET any shared bit, skips the ALLOW and returns action. For example,
    // renameat2 with RENAME_NOREPLACE|RENAME_WHITEOUT still matches when anyBit is set.
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentAt),
        BPF_JUMP(BPF_JMP | (anyBit ? BPF_JSET : BPF_JEQ) | BPF_K, value, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, action),
    };
}

// Copies a tree holding an executable, a name with quotes and a line break, an absolute link that
// leaves the tree and a relative link to a folder. The copy must match byte for byte, keep mode
// 0750 and keep each link as a link.
TEST(InstallPlatform, TreeCopyKeepsLinksAndModesAndRefusesOddItems) {
    QTemporaryDir root;
    const QString from = root.path() + QStringLiteral("/from");
    ASSERT_TRUE(test::writeFile(from + QStringLiteral("/bin/tool"), "#!/bin/sh\n"));
    ASSERT_TRUE(test::writeFile(from + QStringLiteral("/name with \"quotes\"\nand a break"), "x"));
    ASSERT_EQ(::chmod(native(from + QStringLiteral("/bin/tool")).constData(), 0750), 0);
    // This link leads outside the tree. The copy must recreate it as a link, and the removal at
    // the end must not go through it, as the final check on /etc/hostname shows.
    ASSERT_EQ(::symlink("/etc/hostname", native(from + QStringLiteral("/outside")).constData()), 0);
    ASSERT_EQ(::symlink("bin", native(from + QStringLiteral("/folder-link")).constData()), 0);

    ASSERT_TRUE(FileTree::copy(from, root.path() + QStringLiteral("/to")));

    EXPECT_EQ(test::treeContents(root.path() + QStringLiteral("/to")), test::treeContents(from));
    struct stat info {};
    ASSERT_EQ(::stat(native(root.path() + QStringLiteral("/to/bin/tool")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    ASSERT_EQ(::lstat(native(root.path() + QStringLiteral("/to/outside")).constData(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // Copying onto an existing target must fail, and a FIFO anywhere in the source makes the whole
    // copy fail.
    EXPECT_FALSE(FileTree::copy(from, root.path() + QStringLiteral("/to"))) << "the target exists";
    ASSERT_EQ(::mkfifo(native(from + QStringLiteral("/pipe")).constData(), 0600), 0);
    EXPECT_FALSE(FileTree::copy(from, root.path() + QStringLiteral("/again")));

    // Removing the copy deletes the links themselves and leaves their targets.
    EXPECT_TRUE(FileTree::remove(root.path() + QStringLiteral("/to")));
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/to")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc/hostname")));
}

// Where the file system has no no-replace rename, a move checks for the target and then renames.
// Both steps go through the checked folders' descriptors: here both folders are swapped for others
// at the moment the no-replace rename is refused, and the item still moves between the folders that
// were checked. The check still keeps an existing target.
TEST(InstallPlatform, MoveWithoutNoReplaceStaysInTheCheckedFolders) {
#if defined(__x86_64__)
    QTemporaryDir scratch;
    const QString top = scratch.path();
    ASSERT_TRUE(test::writeFile(top + QStringLiteral("/from/item"), "started here"));
    ASSERT_TRUE(test::writeFile(top + QStringLiteral("/from-swapped-in/item"), "swapped in"));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/to")));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/to-swapped-in")));
    // Opens each folder through the checked walk, with top as the walk's top. It uses EXPECT
    // because an ASSERT cannot return a value from a lambda.
    const auto checked = [&top](const char* name) {
        auto folder = CheckedFolder::open(top + u'/' + QString::fromUtf8(name), {::getuid(), top});
        EXPECT_TRUE(folder.has_value()) << folder.error().toStdString();
        return folder;
    };
    const auto from = checked("from");
    const auto to = checked("to");
    const auto swappedIn = checked("from-swapped-in");
    ASSERT_TRUE(from && to && swappedIn);
    // Static because the SIGSYS handler is a captureless lambda used as a plain function and can
    // reach only static data. Rows 0 and 2 move the real folder aside to "-started", and rows 1
    // and 3 then move the "-swapped-in" folder into its path. Once the rows have run, "from" holds
    // the swapped-in item and "to" is the empty swapped-in folder.
    static QByteArray swaps[4][2];
    for (const auto& [index, name] : {std::pair{0, "from"}, std::pair{1, "to"}}) {
        const QByteArray folder = native(top + u'/' + QString::fromUtf8(name));
        swaps[2 * index][0] = folder;
        swaps[2 * index][1] = folder + "-started";
        swaps[2 * index + 1][0] = folder + "-swapped-in";
        swaps[2 * index + 1][1] = folder;
    }
    // The first refused rename swaps the folders, then every no-replace rename is refused.
    static volatile sig_atomic_t swapped;
    // Reset before each run, since the static lives as long as the test process.
    swapped = 0;
    // Runs in place of the trapped renameat2. On the first trap it does the four renames with raw
    // renameat, which the filter lets through and which is safe to call in a signal handler. On
    // every trap it sets the call's result to -ENOSYS, so the caller sees no-replace rename as
    // unsupported.
    const auto refuseAndSwap = [](int, siginfo_t*, void* context) {
        if (!swapped) {
            swapped = 1;
            for (const auto& swap : swaps) {
                ::syscall(SYS_renameat, AT_FDCWD, swap[0].constData(), AT_FDCWD, swap[1].constData());
            }
        }
        // With SECCOMP_RET_TRAP the kernel skips the call and raises SIGSYS, and whatever the
        // handler leaves in RAX becomes the call's return value.
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
    };

    // Traps renameat2 only when argument 4, the flags, has the RENAME_NOREPLACE bit, so the raw
    // renameat calls in the handler run normally.
    const auto report = underFilter(
        whenArgument(SYS_renameat2, 4, RENAME_NOREPLACE, SECCOMP_RET_TRAP, true), [&]() -> QString {
            // The handler is installed inside the child, after the filter, so the parent never
            // meets SIGSYS.
            struct sigaction onTrap {};
            onTrap.sa_sigaction = refuseAndSwap;
            onTrap.sa_flags = SA_SIGINFO;
            if (::sigaction(SIGSYS, &onTrap, nullptr) != 0) {
                return QStringLiteral("no SIGSYS handler");
            }
            QStringList failures;
            // This move must succeed and land between the folders checked before the swap, not the
            // ones now at their paths.
            if (auto moved = FileTree::move(*from, QStringLiteral("item"), *to, QStringLiteral("item"));
                !moved) {
                failures << moved.error();
            }
            // Guards against a hollow pass: if renameat2 was never trapped, no swap happened and
            // the move proves nothing.
            if (!swapped) {
                failures << QStringLiteral("the no-replace rename was not refused");
            }
            // The folder swapped in at the source's path, into the checked target that holds the
            // item now.
            if (FileTree::move(*swappedIn, QStringLiteral("item"), *to, QStringLiteral("item"))) {
                // Here the source is the swapped-in folder and the target already holds item, so
                // the fallback's existence check must refuse the move.
                failures << QStringLiteral("an existing target was replaced");
            }
            return failures.join(u'\n');
        });
    // No value means prctl refused the filter in the child.
    if (!report) {
        GTEST_SKIP() << "no seccomp filters here";
    }
    EXPECT_EQ(*report, QString());
    // The started item now sits in to-started, the checked target renamed aside, and from/ keeps
    // only the swapped-in item. The two empty folders do not show in the listing.
    EXPECT_EQ(test::treeContents(top),
              (QMap<QString, QByteArray>{{QStringLiteral("from/item"), "swapped in"},
                                         {QStringLiteral("to-started/item"), "started here"}}));
#else
    // REG_RAX exists only in the x86-64 ucontext.
    GTEST_SKIP() << "the trap handler sets the x86-64 result register";
#endif
}

// An archive unpacked by root keeps whatever modes it carried; an installed copy gets only the
// executable bit from them.
TEST(InstallPlatform, InstalledCopyModesComeFromTheExecutableBitOnly) {
    QTemporaryDir root;
    const QString from = root.path() + QStringLiteral("/from");
    // Each item gives its mode before the copy and the mode the installed copy must have: 0755
    // when any execute bit was set, otherwise 0644. Set-id, sticky and group or other write bits
    // never survive; for example, 02750 becomes 0755 and 0600 becomes 0644.
    const struct {
        const char* path;
        mode_t mode;
        mode_t installed;
    } items[] = {
        {"world-writable", 0666, 0644}, {"set-uid tool", 04777, 0755}, {"set-gid", 02750, 0755},
        {"private", 0600, 0644},        {"group tool", 0710, 0755},    {"sticky folder/f", 0644, 0644},
    };
    for (const auto& item : items) {
        ASSERT_TRUE(test::writeFile(from + u'/' + QString::fromUtf8(item.path), "x"));
        ASSERT_EQ(::chmod(native(from + u'/' + QString::fromUtf8(item.path)).constData(), item.mode), 0);
    }
    // The folder modes are set after the files because writeFile makes the folders. The sticky
    // 01777 and the set-gid 02777 must still come out as 0755.
    ASSERT_EQ(::chmod(native(from + QStringLiteral("/sticky folder")).constData(), 01777), 0);
    ASSERT_EQ(::chmod(native(from).constData(), 02777), 0);

    const QString to = root.path() + QStringLiteral("/to");
    ASSERT_TRUE(FileTree::copy(from, to, FileTree::Modes::installed));

    struct stat info {};
    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        ASSERT_EQ(::lstat(native(to + u'/' + QString::fromUtf8(item.path)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, item.installed);
    }
    for (const QString& folder : {to, to + QStringLiteral("/sticky folder")}) {
        ASSERT_EQ(::lstat(native(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
    }
    EXPECT_EQ(test::treeContents(to), test::treeContents(from));
    // Walks from root.path() as the running account, so the ownership check sees a copy made
    // entirely by this process.
    const auto folder = CheckedFolder::open(root.path(), {::getuid(), root.path()});
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    EXPECT_TRUE(FileTree::checkOwnership(*folder, QStringLiteral("to")))
        << "a fresh copy passes the ownership check";
}

TEST(InstallPlatform, OwnershipCheckRefusesWhatOthersCouldChange) {
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Applications");
    const QString bundle = folder + QStringLiteral("/App.app");
    const auto path = [&](const char* relative) {
        return native(bundle + u'/' + QString::fromUtf8(relative));
    };
    // Each case starts from a fresh bundle owned by account 1234, with its folders at 0755 and its
    // file at 0644. It applies one change and says whether the ownership check must still pass. A
    // link inside and a root-owned file pass. Write access for others, set-id or sticky bits,
    // another account's items and a bundle that is itself a link all fail.
    const struct {
        const char* name;
        std::function<bool()> change;
        bool passes;
    } cases[] = {
        {"as installed", [] { return true; }, true},
        {"a link inside", [&] { return ::symlink("/etc/passwd", path("Contents/link")) == 0; }, true},
        {"owned by root", [&] { return ::chown(path("Contents/file").constData(), 0, 0) == 0; }, true},
        {"world-writable file", [&] { return ::chmod(path("Contents/file"), 0646) == 0; }, false},
        {"group-writable folder", [&] { return ::chmod(path("Contents"), 0775) == 0; }, false},
        {"set-uid file", [&] { return ::chmod(path("Contents/file"), 04755) == 0; }, false},
        {"sticky folder", [&] { return ::chmod(path("Contents"), 01755) == 0; }, false},
        {"file of another account", [&] { return ::lchown(path("Contents/file"), 4321, 4321) == 0; }, false},
        {"bundle of another account", [&] { return ::chown(native(bundle).constData(), 4321, 4321) == 0; },
         false},
        {"world-writable Applications folder", [&] { return ::chmod(native(folder).constData(), 0777) == 0; },
         false},
        {"bundle is a link",
         [&] {
             // Replaces the bundle folder with a link to an empty folder; the link is made after
             // the ownership steps below, so it belongs to root.
             return QDir(bundle).removeRecursively() &&
                    QDir().mkpath(root.path() + QStringLiteral("/elsewhere")) &&
                    ::symlink(native(root.path() + QStringLiteral("/elsewhere")).constData(),
                              native(bundle)) == 0;
         },
         false},
    };
    // Changing owners needs root, so the whole table runs only as root.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to hand items to other accounts";
    }
    const unsigned uid = 1234;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The OR accepts the first round, when the Applications folder does not exist yet.
        ASSERT_TRUE(QDir(folder).removeRecursively() || !QFileInfo::exists(folder));
        ASSERT_TRUE(test::writeFile(bundle + QStringLiteral("/Contents/file"), "x"));
        for (const QString& item : {folder, bundle, bundle + QStringLiteral("/Contents")}) {
            ASSERT_EQ(::chmod(native(item).constData(), 0755), 0);
        }
        ASSERT_EQ(::chmod(path("Contents/file"), 0644), 0);
        // Owners are set after the modes, so the Applications folder and every item of the bundle
        // belong to the account being checked before the case's change.
        for (const QByteArray& item :
             {native(folder), native(bundle), path("Contents"), path("Contents/file")}) {
            ASSERT_EQ(::chown(item.constData(), uid, uid), 0);
        }
        ASSERT_TRUE(c.change());
        // A refused walk, such as the world-writable Applications folder, counts as a failed check
        // carrying the walk's error, so one expectation judges both layers.
        const auto walked = CheckedFolder::open(folder, {uid, root.path()});
        const auto checked = walked ? FileTree::checkOwnership(*walked, QStringLiteral("App.app"))
                                    : std::expected<void, QString>(std::unexpect, walked.error());
        EXPECT_EQ(checked.has_value(), c.passes) << (checked ? std::string() : checked.error().toStdString());
    }
}

// The walk from the top folder to a folder: every folder on the way must be one that only the
// account and root may change; a link is followed only when the account or root made it, and its
// target is walked the same way.
TEST(InstallPlatform, FolderWalkRefusesWhatOthersCouldChange) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to hand folders to other accounts";
    }
    QTemporaryDir scratch;
    const QString top = scratch.path();
    const auto at = [&](const char* relative) { return native(top + u'/' + QString::fromUtf8(relative)); };
    const unsigned uid = 1234;
    // Each case changes a fresh a/b/c tree, then expects either a walk that passes or an error
    // that starts with the top followed by refusal. create lets the walk make missing folders, and
    // path picks the folder to walk.
    const struct {
        const char* name;
        std::function<bool()> change;
        const char* refusal; // the start of the error after the top, or null when the walk passes
        bool create = false;
        const char* path = "a/b/c";
    } cases[] = {
        {"as made", [] { return true; }, nullptr},
        {"a folder of the account", [&] { return ::chown(at("a"), uid, uid) == 0; }, nullptr},
        {"group-writable on the way", [&] { return ::chmod(at("a"), 0775) == 0; }, "/a may be changed"},
        {"sticky and world-writable on the way", [&] { return ::chmod(at("a/b"), 01777) == 0; },
         "/a/b may be changed"},
        {"another account's folder on the way", [&] { return ::chown(at("a"), 4321, 4321) == 0; },
         "/a may be changed"},
        {"the folder itself writable by others", [&] { return ::chmod(at("a/b/c"), 0757) == 0; },
         "/a/b/c may be changed"},
        {"the top writable by others", [&] { return ::chmod(native(top).constData(), 0777) == 0; },
         " may be changed"},
        {"a link the account made to a safe folder",
         [&] {
             // Moves b to d at the top and puts a relative link in its place. lchown sets the
             // owner of the link itself, and that owner decides whether the walk may follow it.
             return std::rename(at("a/b"), at("d")) == 0 && ::symlink("../d", at("a/b")) == 0 &&
                    ::lchown(at("a/b"), uid, uid) == 0;
         },
         nullptr},
        {"a link another account made",
         [&] {
             return std::rename(at("a/b"), at("d")) == 0 && ::symlink("../d", at("a/b")) == 0 &&
                    ::lchown(at("a/b"), 4321, 4321) == 0;
         },
         "/a/b may be changed"},
        {"a link to a folder others may change",
         [&] {
             // The link here is root's own, so the link passes and the walk is refused at its
             // target d instead.
             return std::rename(at("a/b"), at("d")) == 0 && ::chmod(at("d"), 0777) == 0 &&
                    ::symlink("../d", at("a/b")) == 0;
         },
         "/d may be changed"},
        {"a link that leaves the top", [&] { return ::symlink("/", at("a/b/c/e")) == 0; },
         "/a/b/c/e leads outside", false, "a/b/c/e"},
        {"a link loop",
         [&] {
             // A link named b that points at b: resolving it fails with ELOOP, and the error
             // carries that text after the path.
             return QDir(top + QStringLiteral("/a/b")).removeRecursively() && ::symlink("b", at("a/b")) == 0;
         },
         "/a/b: Too many levels"},
        {"a file on the way",
         [&] {
             return QDir(top + QStringLiteral("/a/b")).removeRecursively() &&
                    test::writeFile(top + QStringLiteral("/a/b"), "x");
         },
         "/a/b is not a folder"},
        {"a missing folder", [&] { return QDir(top + QStringLiteral("/a/b")).removeRecursively(); },
         "/a/b: No such file"},
        {"a missing folder, made", [&] { return QDir(top + QStringLiteral("/a/b")).removeRecursively(); },
         nullptr, true},
    };
    // umask(0) returns the previous mask, and the scope guard puts it back however the test ends.
    const mode_t umask = ::umask(0);
    const auto restore = qScopeGuard([&] { ::umask(umask); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The top is reset to 0755 first because one case opens it to 0777.
        ASSERT_EQ(::chmod(native(top).constData(), 0755), 0);
        // d goes too, because the link cases leave it behind.
        for (const char* item : {"a", "d"}) {
            ASSERT_TRUE(QDir(top + u'/' + QString::fromUtf8(item)).removeRecursively());
        }
        ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/a/b/c")));
        for (const char* item : {"a", "a/b", "a/b/c"}) {
            ASSERT_EQ(::chmod(at(item), 0755), 0);
        }
        ASSERT_TRUE(c.change());
        // Folders made by the walk get 0755 whatever the umask says.
        ::umask(c.create ? 077 : 022);
        const QString path = top + u'/' + QString::fromUtf8(c.path);
        // The walk runs as account 1234 from top, and the third field lets it make missing
        // folders.
        const auto walked = CheckedFolder::open(path, {uid, top, c.create});
        if (!c.refusal) {
            ASSERT_TRUE(walked.has_value()) << walked.error().toStdString();
            struct stat info {};
            // A passing walk must hold a descriptor to the very folder at path, with the same
            // inode and mode 0755; in the made case the umask was 077.
            ASSERT_EQ(::fstat(walked->descriptor(), &info), 0);
            struct stat expected {};
            ASSERT_EQ(::stat(native(path).constData(), &expected), 0);
            EXPECT_EQ(info.st_ino, expected.st_ino);
            EXPECT_EQ(info.st_mode & 07777, 0755u);
        } else {
            ASSERT_FALSE(walked.has_value());
            // Refusals are matched by their start only, so the system's error text after it may
            // vary.
            EXPECT_TRUE(walked.error().startsWith(top + QString::fromUtf8(c.refusal)))
                << walked.error().toStdString();
        }
    }

    // From the real top: the shared, sticky /tmp is writable by everyone, so nothing below it is
    // safe for the walk.
    struct stat shared {};
    // Runs only when /tmp is world-writable.
    if (::stat("/tmp", &shared) == 0 && (shared.st_mode & 02) != 0) {
        // With no top given, the walk starts at the file system root, and its refusal must name
        // /tmp.
        const auto below = CheckedFolder::open(top, {::getuid()});
        ASSERT_FALSE(below.has_value());
        EXPECT_EQ(below.error(), QStringLiteral("/tmp may be changed by others"));
    }
}

// Once checked, a folder is used through its descriptor: swapping another folder (or a link) into
// its path afterwards changes where nothing goes.
TEST(InstallPlatform, CheckedFolderIsUsedWhereItWasCheckedAfterASwap) {
    QTemporaryDir scratch;
    const QString top = scratch.path();
    const QString folder = top + QStringLiteral("/Applications");
    const QString elsewhere = top + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(test::writeFile(top + QStringLiteral("/bundle/file"), "x"));
    ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/old/file"), "old"));
    // Checked while the path still names the real folder. Every step below goes through checked,
    // not through the path.
    const auto checked = CheckedFolder::open(folder, {::getuid(), top});
    ASSERT_TRUE(checked.has_value()) << checked.error().toStdString();

    // The checked folder moves to checked/, and a link to elsewhere takes its path, so any step
    // that went by path would land in elsewhere.
    ASSERT_EQ(std::rename(native(folder).constData(), native(top + QStringLiteral("/checked")).constData()),
              0);
    ASSERT_EQ(::symlink("elsewhere", native(folder).constData()), 0);

    EXPECT_TRUE(checked->isWritable());
    ASSERT_TRUE(FileTree::copy(top + QStringLiteral("/bundle"), *checked, QStringLiteral("staged"),
                               FileTree::Modes::installed));
    // The true flag makes staging below the checked folder when it is missing.
    const auto staging = checked->child(QStringLiteral("staging"), true);
    ASSERT_TRUE(staging.has_value()) << staging.error().toStdString();
    // old moves into staging as backup, then staged becomes App.app. The next move must fail
    // because App.app now exists.
    ASSERT_TRUE(FileTree::move(*checked, QStringLiteral("old"), *staging, QStringLiteral("backup")));
    ASSERT_TRUE(FileTree::move(*checked, QStringLiteral("staged"), *checked, QStringLiteral("App.app")));
    EXPECT_FALSE(FileTree::move(*staging, QStringLiteral("backup"), *checked, QStringLiteral("App.app")))
        << "the target exists";
    // anchored turns a relative name into a path that still reaches the checked folder after the
    // swap, as this exists check shows.
    EXPECT_TRUE(QFileInfo::exists(checked->anchored(QStringLiteral("App.app/file"))));
    // Removing staging takes backup, the old bundle, with it, which is why checked/ ends up
    // holding only App.app.
    ASSERT_TRUE(FileTree::remove(*checked, QStringLiteral("staging")));

    EXPECT_EQ(test::treeContents(top + QStringLiteral("/checked")),
              (QMap<QString, QByteArray>{{QStringLiteral("App.app/file"), "x"}}));
    EXPECT_TRUE(test::treeContents(elsewhere).isEmpty());

    // A child below the checked folder is never reached through a link.
    ASSERT_EQ(::symlink("../elsewhere", native(top + QStringLiteral("/checked/link")).constData()), 0);
    // A link directly below the checked folder is refused both as a child and by the ownership
    // check.
    EXPECT_FALSE(checked->child(QStringLiteral("link")).has_value());
    EXPECT_FALSE(FileTree::checkOwnership(*checked, QStringLiteral("link")).has_value());
}

// A folder whose listing cannot be read fails what needed it, and leaves no descriptor open:
// here every listing fails (the C library cannot mark its descriptor close-on-exec).
TEST(InstallPlatform, FailedFolderListingLeavesNoDescriptorOpen) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    QTemporaryDir scratch;
    const QString top = scratch.path();
    const QString bundle = top + QStringLiteral("/App.app");
    ASSERT_TRUE(test::makeBundle(bundle, QStringLiteral("a.b"), QStringLiteral("1")));
    // A bundle is signed with a fresh key and checked once without the filter, so that the
    // signature check fails under the filter only because of the filter.
    const auto key = CodeSignature::makePrivateKey();
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(CodeSignature::sign(bundle, QStringLiteral("a.b"), QStringLiteral("T"), *key));
    const CodeRequirement requirement{QStringLiteral("a.b"), QStringLiteral("T"),
                                      *CodeSignature::publicKey(*key)};
    ASSERT_TRUE(CodeSignature::check(bundle, requirement).has_value());
    const auto folder = CheckedFolder::open(top, {::getuid(), top});
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();

    const struct {
        const char* name;
        std::function<bool()> run; // true when it worked
    } cases[] = {
        {"copy",
         [&] {
             return FileTree::copy(bundle, *folder, QStringLiteral("copy"), FileTree::Modes::kept)
                 .has_value();
         }},
        {"ownership check",
         [&] { return FileTree::checkOwnership(*folder, QStringLiteral("App.app")).has_value(); }},
        {"removal", [&] { return FileTree::remove(*folder, QStringLiteral("App.app")).has_value(); }},
        {"signature check", [&] { return CodeSignature::check(bundle, requirement).has_value(); }},
    };
    // Argument 1 of fcntl is the command, so only F_SETFD calls fail, with EPERM, while other
    // fcntl commands work. Each case must then report failure and leave the descriptor count as it
    // was.
    const auto report =
        underFilter(whenArgument(SYS_fcntl, 1, F_SETFD, SECCOMP_RET_ERRNO | EPERM), [&]() -> QString {
            QStringList failures;
            for (const auto& c : cases) {
                // Any change in the count across one case is reported together with its size.
                const int before = openDescriptors();
                if (c.run()) {
                    failures << QStringLiteral("%1 worked without a listing").arg(QString::fromUtf8(c.name));
                }
                if (openDescriptors() != before) {
                    failures << QStringLiteral("%1 left %2 descriptors open")
                                    .arg(QString::fromUtf8(c.name))
                                    .arg(openDescriptors() - before);
                }
            }
            return failures.join(u'\n');
        });
    if (!report) {
        GTEST_SKIP() << "no seccomp filters here";
    }
    EXPECT_EQ(*report, QString());
    // The failed removal must leave the bundle in place.
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Info.plist")));
}

// A pipe at the path of an Info.plist would block a plain open for ever; it is refused at once, as
// is a link.
TEST(InstallPlatform, InfoPlistMustBeAPlainFileNotALinkOrPipe) {
    QTemporaryDir root;
    const QString plist = root.path() + QStringLiteral("/Info.plist");
    // A FIFO at the plist path must be refused at once.
    ASSERT_EQ(::mkfifo(native(plist).constData(), 0600), 0);
    EXPECT_FALSE(PropertyListInfoDictionary::load(plist));
    ASSERT_TRUE(QFile::remove(plist));
    ASSERT_TRUE(test::writeFile(root.path() + QStringLiteral("/real.plist"),
                                test::infoPlist(QStringLiteral("a.b"), QStringLiteral("1"))));
    EXPECT_TRUE(PropertyListInfoDictionary::load(root.path() + QStringLiteral("/real.plist")));
    // A link to the plist that just loaded is refused even though its target is valid.
    ASSERT_EQ(::symlink("real.plist", native(plist).constData()), 0);
    EXPECT_FALSE(PropertyListInfoDictionary::load(plist));
}

// Root never trashes (its trash would follow whatever $HOME names); an account trashes only into
// its own home trash, with the record the desktop's Trash reads, and never through a link.
TEST(InstallPlatform, TrashIsTheAccountsOwnHomeTrashAndNeverRoots) {
    QTemporaryDir root;
    ASSERT_TRUE(test::writeFile(root.path() + QStringLiteral("/item/file"), "x"));
    // As root, moveToTrash must refuse and leave the item where it is.
    if (::geteuid() == 0) {
        const auto folder = CheckedFolder::open(root.path(), {0, root.path()});
        ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
        EXPECT_FALSE(Trash::moveToTrash(*folder, QStringLiteral("item"), *folder));
        EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/item/file")));
    } else {
        GTEST_SKIP() << "needs root to act as another account";
    }

    // As another account, in a forked child: its home and items in a folder it may use.
    constexpr uid_t account = 4321;
    const QString home = root.path() + QStringLiteral("/home");
    const QString apps = home + QStringLiteral("/Applications");
    // The temporary folder is opened to 0755 so the account can pass through it after dropping
    // root.
    ASSERT_EQ(::chmod(native(root.path()).constData(), 0755), 0);
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Old.app/file"), "old"));
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Again.app/file"), "again"));
    // The home tree, made by root, is handed to the account as a whole with chown -R.
    ASSERT_EQ(std::system(("chown -R 4321:4321 '" + native(home) + "'").constData()), 0);
    // Forks, drops to the account, opens the item's folder and the home through the checked walk,
    // and trashes the item by name. The group goes first because after setuid the process may no
    // longer change it. The exit status carries the result back.
    const auto asAccount = [&](const QString& item) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool dropped = ::setgid(account) == 0 && ::setuid(account) == 0;
            const auto folder = CheckedFolder::open(QFileInfo(item).path(), {account, root.path()});
            const auto homeFolder = CheckedFolder::open(home, {account, root.path()});
            ::_exit(dropped && folder && homeFolder &&
                            Trash::moveToTrash(*folder, QFileInfo(item).fileName(), *homeFolder)
                        ? 0
                        : 1);
        }
        int status = 0;
        // Any abnormal end or nonzero status counts as a refusal.
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(asAccount(apps + QStringLiteral("/Old.app")));
    const QString trash = home + QStringLiteral("/.local/share/Trash");
    EXPECT_EQ(test::treeContents(trash + QStringLiteral("/files/Old.app")),
              (QMap<QString, QByteArray>{{QStringLiteral("file"), "old"}}));
    QFile record(trash + QStringLiteral("/info/Old.app.trashinfo"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray text = record.readAll();
    // The record's Path is the original path, percent-encoded with slashes kept, followed by a
    // line break.
    EXPECT_TRUE(text.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(apps, "/") + "/Old.app\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\nDeletionDate=")) << text.toStdString();

    // A second item of the same name gets a name of its own.
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Old.app/file"), "new"));
    // The new file was written by root, so the tree is handed back to the account before trashing.
    ASSERT_EQ(std::system(("chown -R 4321:4321 '" + native(apps) + "'").constData()), 0);
    // files/Old.app is already taken, so this item and its record both get the name "Old.app 2".
    ASSERT_TRUE(asAccount(apps + QStringLiteral("/Old.app")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/files/Old.app 2/file")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/Old.app 2.trashinfo")));

    // The trash's folder swapped for a link to somewhere else: refused, the item stays.
    ASSERT_TRUE(QDir(trash).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/elsewhere")));
    ASSERT_EQ(
        ::symlink(native(root.path() + QStringLiteral("/elsewhere")).constData(), native(trash).constData()),
        0);
    // The trash path is now root's link to a folder outside the home. The move fails and neither
    // side changes.
    EXPECT_FALSE(asAccount(apps + QStringLiteral("/Again.app")));
    EXPECT_TRUE(QFileInfo::exists(apps + QStringLiteral("/Again.app/file")));
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/elsewhere")).isEmpty());
}

// Sets the xdg origin and referrer attributes on the bundle, a file inside it and a file reached
// only through a link. clear must remove them from the first two and leave the link target's
// attributes.
TEST(InstallPlatform, DownloadMarksGoWithoutFollowingLinks) {
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString bundle = root.path() + QStringLiteral("/A.app");
    const QString inner = bundle + QStringLiteral("/Contents/file");
    const QString target = outside.path() + QStringLiteral("/kept");
    ASSERT_TRUE(test::writeFile(inner, "x"));
    ASSERT_TRUE(test::writeFile(target, "y"));
    ASSERT_EQ(
        ::symlink(native(target).constData(), native(bundle + QStringLiteral("/Contents/link")).constData()),
        0);
    for (const QString& path : {bundle, inner, target}) {
        for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"}) {
            // 9 is the length of the value written. A file system without user attributes skips
            // the test.
            if (::setxattr(native(path).constData(), name, "https://x", 9, 0) != 0) {
                GTEST_SKIP() << "this file system keeps no user extended attributes";
            }
        }
    }

    DownloadMarks::clear(bundle);

    for (const QString& path : {bundle, inner}) {
        EXPECT_LT(::getxattr(native(path).constData(), "user.xdg.origin.url", nullptr, 0), 0);
        EXPECT_LT(::getxattr(native(path).constData(), "user.xdg.referrer.url", nullptr, 0), 0);
    }
    EXPECT_EQ(::getxattr(native(target).constData(), "user.xdg.origin.url", nullptr, 0), 9)
        << "behind a link";
}

TEST(InstallPlatform, LoopDiskImagesReadTheMountTableAndDetachThroughTheTool) {
    QTemporaryDir root;
    const QString volume = root.path() + QStringLiteral("/media/Quorvale \"Disk\"");
    ASSERT_TRUE(QDir().mkpath(volume + QStringLiteral("/A.app")));
    // The mount table writes a space in a path as \040, so the volume is written the same way.
    const QByteArray escapedVolume = native(volume).replace(' ', "\\040");
    const QString sysBlock = root.path() + QStringLiteral("/sys");
    // Only loop7 gets a backing_file entry under the fake sys folder.
    ASSERT_TRUE(test::writeFile(sysBlock + QStringLiteral("/loop7/loop/backing_file"), "/home/a/Q.img\n"));
    const QString table = root.path() + QStringLiteral("/mountinfo");
    // The table holds the root ext4 mount, the loop7 volume, a loop8 mount with no sys entry and a
    // vfat USB mount. Of these, mountPoints must return only the loop7 volume.
    ASSERT_TRUE(test::writeFile(table, "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                                       "40 22 7:7 / " +
                                           escapedVolume +
                                           " ro,nosuid shared:9 - iso9660 /dev/loop7 ro\n"
                                           "41 22 7:8 / /media/gone ro - iso9660 /dev/loop8 ro\n"
                                           "42 22 0:5 / /media/usb ro - vfat /dev/sdb1 ro\n"));
    const QString record = root.path() + QStringLiteral("/calls");
    const QString tool = root.path() + QStringLiteral("/udisksctl");
    // The fake tool appends its arguments to calls and exits 1 while a busy file exists, otherwise
    // 0.
    ASSERT_TRUE(test::writeFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + native(record) +
                                          "\"\n[ -e \"" + native(root.path()) +
                                          "/busy\" ] && exit 1\nexit 0\n"));
    ASSERT_EQ(::chmod(native(tool).constData(), 0755), 0);
    LoopDiskImages images(tool, table, sysBlock);

    EXPECT_EQ(images.mountPoints(), QSet<QString>{volume});
    const auto onImage = images.volumeOf(volume + QStringLiteral("/A.app"));
    ASSERT_TRUE(onImage.has_value());
    EXPECT_EQ(onImage->mountPoint, volume);
    EXPECT_TRUE(onImage->readOnly);
    // A path on no image resolves to the root mount, which is read-write.
    const auto elsewhere = images.volumeOf(root.path());
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(elsewhere->mountPoint, QStringLiteral("/"));
    EXPECT_FALSE(elsewhere->readOnly);

    // detach returns the tool's status: 0 here after an unmount and then a loop-delete of
    // /dev/loop7, 1 once busy exists, and -1 when the tool cannot be run.
    EXPECT_EQ(images.detach(volume), 0);
    EXPECT_EQ(
        test::treeContents(root.path()).value(QStringLiteral("calls")),
        "unmount -b /dev/loop7 --no-user-interaction\nloop-delete -b /dev/loop7 --no-user-interaction\n");
    ASSERT_TRUE(test::writeFile(root.path() + QStringLiteral("/busy"), ""));
    EXPECT_EQ(images.detach(volume), 1);
    EXPECT_EQ(LoopDiskImages(root.path() + QStringLiteral("/no-tool"), table, sysBlock).detach(volume), -1);
}

TEST(InstallPlatform, LauncherStartsDetachedAndReportsStartFailures) {
    QTemporaryDir root;
    // The name with quotes and a space checks that the path reaches the program intact.
    const QString bundle = root.path() + QStringLiteral("/B \"x\".app");
    const QString output = root.path() + QStringLiteral("/out");
    ASSERT_TRUE(
        test::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                        test::infoPlist(QStringLiteral("id"), QStringLiteral("1"), QStringLiteral("run"))));
    // Writes its arguments, its session and parent, and whether it inherited descriptor 50.
    ASSERT_TRUE(test::writeFile(bundle + QStringLiteral("/Contents/MacOS/run"),
                                "#!/bin/sh\n{ printf '%s\\n' \"$@\"; ps -o sid= -o ppid= -p $$; [ -e "
                                "/proc/$$/fd/50 ] && echo leaked || echo clean; } > \"" +
                                    native(output) + ".tmp\"\nmv \"" + native(output) + ".tmp\" \"" +
                                    native(output) + "\"\n"));
    ASSERT_EQ(::chmod(native(bundle + QStringLiteral("/Contents/MacOS/run")).constData(), 0755), 0);

    // A descriptor this process leaves open across exec.
    ASSERT_EQ(::dup2(STDERR_FILENO, 50), 50);
    DetachedBundleLauncher launcher;
    const auto opened =
        launcher.open(bundle, {QStringLiteral("--qv-installed"), QStringLiteral("a b\n\"c\"")});
    ::close(50);
    ASSERT_TRUE(opened);
    // Polls up to 100 times at 20 ms, about 2 s, for the output, which the script moves into place
    // only once it is complete.
    for (int i = 0; i < 100 && !QFileInfo::exists(output); ++i) {
        QThread::msleep(20);
    }
    const QList<QByteArray> lines = test::treeContents(root.path()).value(QStringLiteral("out")).split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "--qv-installed");
    // The second argument spans two output lines because it holds a line break.
    EXPECT_EQ(lines[1] + '\n' + lines[2], "a b\n\"c\"");
    const QList<QByteArray> sessionAndParent = lines[3].simplified().split(' ');
    ASSERT_EQ(sessionAndParent.size(), 2);
    // A session id other than ours and a parent other than this process show that the program was
    // started detached.
    EXPECT_NE(sessionAndParent[0].toLongLong(), static_cast<qint64>(::getsid(0)));
    EXPECT_NE(sessionAndParent[1].toLongLong(), static_cast<qint64>(::getpid()));
    EXPECT_EQ(lines[4], "clean");

    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/Contents/MacOS/run")));
    // A missing executable is reported as the errno ENOENT.
    EXPECT_EQ(launcher.open(bundle, {}), std::unexpected(ENOENT));
}

TEST(InstallPlatform, RunningCopiesCountZombiesAsEnded) {
    ProcRunningCopies copies;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child waits in pause until a signal ends it, and stays a zombie until waitpid collects
    // it.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(copies.isRunning(child));
    copies.terminate(child);
    // Waits up to 200 times at 10 ms for the terminated child to stop counting as running.
    for (int i = 0; i < 200 && copies.isRunning(child); ++i) {
        QThread::msleep(10);
    }
    EXPECT_FALSE(copies.isRunning(child)) << "ended, though not yet collected";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(copies.isRunning(child));
    // pid 1 exists but belongs to another user, and it must still count as running.
    EXPECT_TRUE(copies.isRunning(1)) << "another user's or an unsignalable process still runs";
}

} // namespace
} // namespace qv
