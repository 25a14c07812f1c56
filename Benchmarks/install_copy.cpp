// Installing a 50 MB bundle of many files with the install engine (copy into a staging folder,
// full signature check, download-mark removal, swap into place) against copying the same tree with
// `cp -a`, in the same run on the same file system. The last line gives the ratio of the medians.
// Beside it: the helper's caller check (signature and listing only) against the whole signature
// check of the same bundle.

#include "MacMonitor/Installer/InstallFolders.h"
#include "MacMonitor/Sources/Install/MacInstallFiles.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Platform/CodeSignature.h"
#include "Platform/DownloadMarks.h"
#include "Platform/FileTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace qv;

namespace {

// Seven rounds is an odd count, so `median` takes the fourth of the sorted times directly rather
// than averaging two.
constexpr int kRounds = 7;
constexpr qint64 kTotalBytes = 50LL * 1024 * 1024;

// Takes the list by value, so sorting leaves the caller's list in its measured order. An odd count
// returns the middle value; an even count averages the two middle ones, so for 6 values it returns
// the mean of indexes 2 and 3.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// A bundle of about 50 MB: a few large files (the programs and libraries) and 1,500 small ones
// (resources, translations) in nested folders, with some links.
bool makeBundle(const QString& bundle) {
    QRandomGenerator random(42);
    // Creates the parent folders first, then writes `size` bytes in blocks of at most 1 MiB. Each
    // block is refilled with random words before it is written, and the last write is cut to what
    // is left. A 4 MiB library takes four full blocks; an 18,175-byte file takes one block of that
    // size.
    const auto write = [&](const QString& path, qint64 size) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        QByteArray block(static_cast<qsizetype>(std::min<qint64>(size, 1 << 20)), Qt::Uninitialized);
        for (qint64 left = size; left > 0; left -= block.size()) {
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block.constData(), std::min<qint64>(left, block.size()));
        }
        return true;
    };
    // Each step runs only while `ok` still holds, so the first failure skips everything after it
    // and `makeBundle` returns false.
    bool ok = QDir().mkpath(bundle + QStringLiteral("/Contents"));
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    ok = ok && info.open(QIODevice::WriteOnly) &&
         info.write(
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
             "<string>com.Quorvale.Orlenta.MacMonitor</string><key>CFBundleVersion</key><string>9</string>"
             "<key>CFBundleExecutable</key><string>QuorvaleMonitor</string></dict></plist>") > 0;
    info.close();
    qint64 written = 0;
    // Six 4 MiB libraries make up 24 MiB of the 50 MiB total.
    for (int i = 0; i < 6 && ok; ++i) {
        const qint64 size = 4LL * 1024 * 1024;
        ok = write(bundle + QStringLiteral("/Contents/Frameworks/lib%1.so").arg(i), size);
        written += size;
    }
    // The remaining 26 MiB is shared among the small files with integer division: 27,262,976 /
    // 1500 gives 18,175 bytes each. `i / 50` spreads them over 30 folders of 50 files.
    const qint64 small = (kTotalBytes - written) / 1500;
    for (int i = 0; i < 1500 && ok; ++i) {
        ok = write(bundle + QStringLiteral("/Contents/Resources/set%1/item%2.dat").arg(i / 50).arg(i), small);
    }
    // Ten relative symbolic links, each resolving from Resources to Frameworks/lib0.so. Together
    // with the Info.plist and the files above, this makes the 1,517 entries named in the result
    // line.
    for (int i = 0; i < 10 && ok; ++i) {
        ok = QFile::link(QStringLiteral("../Frameworks/lib0.so"),
                         bundle + QStringLiteral("/Contents/Resources/link%1.so").arg(i));
    }
    return ok;
}

// Flushes dirty pages before a timed step, so that step does not pay for write-back left by the
// removal or by the step before it.
void flushToDisk() {
    QProcess::execute(QStringLiteral("sync"), {});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    const QString source = root.path() + QStringLiteral("/source/") + MacInstallPlan::appFileName();
    const auto key = CodeSignature::makePrivateKey();
    const QString identifier = MacInstallPlan::appBundleID();
    const QString team = QStringLiteral("BENCH");
    // The checks short-circuit, so the bundle is signed only once it has been written in full.
    if (!root.isValid() || !key || !makeBundle(source) ||
        !CodeSignature::sign(source, identifier, team, *key)) {
        std::fprintf(stderr, "cannot make the bundle\n");
        return 1;
    }
    // The requirement pairs the identifier and team with the public half of the signing key; both
    // checks below compare the bundle against it.
    const CodeRequirement requirement{identifier, team, *CodeSignature::publicKey(*key)};
    const QString folder = root.path() + QStringLiteral("/Applications");
    const QString copyTarget = root.path() + QStringLiteral("/copy");
    QDir().mkpath(folder);

    QList<double> installMs;
    QList<double> copyMs;
    // Each round first removes the previous install and copy, so both sides write into places that
    // no longer exist.
    for (int round = 0; round < kRounds; ++round) {
        FileTree::remove(folder + u'/' + MacInstallPlan::appFileName());
        FileTree::remove(copyTarget);
        flushToDisk();

        // The helper's own file operations, through folders checked from the temporary folder down.
        const auto checked = std::make_shared<InstallFolders>(
            CheckedFolder::Walk{static_cast<unsigned>(::getuid()), root.path()});
        // Passes a point in time 40 seconds after the round starts, and the folder files of the
        // temporary root with a callback that does nothing.
        MacInstallFiles files({folder}, source, MacInstallFiles::Clock::now() + std::chrono::seconds(40),
                              checked->files(root.path(), [](const QString&) {}));
        // Hooks the full signature check into the install. A failure becomes an error carrying the
        // check's numeric status.
        files.checkSignature = [&](const QString& bundle) -> MacInstallFiles::Status {
            if (const auto checked = CodeSignature::check(bundle, requirement); !checked) {
                return std::unexpected(
                    QStringLiteral("signature check failed (%1)").arg(int(checked.error().status)));
            }
            return {};
        };
        files.clearDownloadMark = [](const QString& bundle) { DownloadMarks::clear(bundle); };
        QElapsedTimer timer;
        timer.start();
        // Only `run()` is timed; building the folder object and the hooks falls outside the
        // measurement.
        const auto result = files.run();
        installMs << timer.nsecsElapsed() / 1e6;
        if (!result) {
            std::fprintf(stderr, "install failed: %s\n", qPrintable(errorText(result.error())));
            return 1;
        }
        // Not timed, so the copy does not start with the install's unwritten data still pending.
        flushToDisk();

        timer.restart();
        // `copyTarget` no longer exists at this point, so `cp -a` creates it as a copy of the
        // bundle. The timing includes starting the `cp` process.
        const int status =
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), source, copyTarget});
        copyMs << timer.nsecsElapsed() / 1e6;
        if (status != 0) {
            std::fprintf(stderr, "cp -a failed\n");
            return 1;
        }
        std::printf("round %d: install %.1f ms, cp -a %.1f ms\n", round + 1, installMs.last(), copyMs.last());
    }
    QList<double> listingMs;
    QList<double> wholeMs;
    // Both checks run on the same signed source in each round, listing first, so each is measured
    // under the same conditions.
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const bool listed = CodeSignature::checkListing(source, requirement).has_value();
        listingMs << timer.nsecsElapsed() / 1e6;
        timer.restart();
        const bool whole = CodeSignature::check(source, requirement).has_value();
        wholeMs << timer.nsecsElapsed() / 1e6;
        if (!listed || !whole) {
            std::fprintf(stderr, "signature check failed\n");
            return 1;
        }
    }
    std::printf("median: caller check (listing) %.1f ms, whole check %.1f ms\n", median(listingMs),
                median(wholeMs));
    const double install = median(installMs);
    const double copy = median(copyMs);
    std::printf("median: install %.1f ms, cp -a %.1f ms (50 MB, 1,517 files)\n", install, copy);
    // A ratio above 1 means the install took longer than the plain copy.
    std::printf("install vs cp -a: %.2fx\n", install / copy);
    return 0;
}
