// The application's footprint while it monitors: the real program, installed, paired with the
// stand-in monitoring service over TLS and taking its readings once a minute, sampled from /proc for
// ten minutes next to a minimal Qt Widgets tray program (a tray icon and a one-minute timer) started
// in the same run, in the same surroundings and under the same platform plugin: a desktop of the
// run's own with a system tray (Xvfb and trayer) where the machine has them, offscreen otherwise.
//   app_footprint [--minutes M]   (default 10; fractions allowed for a quick look)
// Resident memory is VmRSS at the end of the run (the proportional share, PSS, beside it); CPU is
// utime + stime; wakeups are the context switches, voluntary and involuntary, of all the process's
// threads (threads that start during the run count from zero; a thread that ends between two
// samples loses at most its last second).

#include "Tests/Support/EndToEndRig.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/RealProgramsLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qv::test::EndToEndRig;
using qv::test::spinFor;
using qv::test::spinUntil;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a "Name:   value ..." line of a /proc status file.
std::optional<qint64> statusField(const QByteArray& status, const QByteArray& name) {
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':')) {
            bool ok = false;
            const qint64 value = line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
            if (ok) {
                return value;
            }
        }
    }
    return std::nullopt;
}

// One process followed over the run: its memory, CPU time and the context switches of its threads.
class ProcessSampler {
public:
    explicit ProcessSampler(qint64 pid)
        : m_pid(pid) {}

    bool alive() const { return !readAll(path(QStringLiteral("stat"))).isEmpty(); }

    // Takes one sample; the first one is the start of the measured window.
    void sample() {
        const QByteArray stat = readAll(path(QStringLiteral("stat")));
        if (stat.isEmpty()) {
            return;
        }
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
        const qint64 rssKiB = statusField(readAll(path(QStringLiteral("status"))), "VmRSS").value_or(0);
        const QStringList threads =
            QDir(path(QStringLiteral("task"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& thread : threads) {
            const QByteArray status = readAll(path(QStringLiteral("task/%1/status").arg(thread)));
            const auto voluntary = statusField(status, "voluntary_ctxt_switches");
            const auto involuntary = statusField(status, "nonvoluntary_ctxt_switches");
            if (!voluntary || !involuntary) {
                continue;
            }
            const qint64 now = *voluntary + *involuntary;
            const auto seen = m_threadSwitches.constFind(thread);
            if (seen != m_threadSwitches.cend()) {
                m_switches += now - *seen;
                m_perThread[m_threadNames.value(thread)] += now - *seen;
            } else if (m_started) {
                // A thread started during the run: all its switches happened in the window.
                m_switches += now;
                m_threadNames.insert(thread,
                                     readAll(path(QStringLiteral("task/%1/comm").arg(thread))).trimmed());
                m_perThread[m_threadNames.value(thread)] += now;
            }
            if (!m_threadNames.contains(thread)) {
                m_threadNames.insert(thread,
                                     readAll(path(QStringLiteral("task/%1/comm").arg(thread))).trimmed());
            }
            m_threadSwitches.insert(thread, now);
        }
        if (!m_started) {
            m_started = true;
            m_firstTicks = ticks;
            m_firstRssKiB = rssKiB;
        }
        m_lastTicks = ticks;
        m_lastRssKiB = rssKiB;
        m_threadCount = threads.size();
    }

    double rssMiB() const { return m_lastRssKiB / 1024.0; }
    // The proportional share now: pages shared with other processes (libraries above all) count in
    // part. Absent when the process is gone.
    std::optional<double> pssMiB() const {
        const auto pss = statusField(readAll(path(QStringLiteral("smaps_rollup"))), "Pss");
        return pss ? std::optional<double>(*pss / 1024.0) : std::nullopt;
    }
    double firstRssMiB() const { return m_firstRssKiB / 1024.0; }
    double cpuMs() const {
        return (m_lastTicks - m_firstTicks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    qint64 switches() const { return m_switches; }
    qsizetype threadCount() const { return m_threadCount; }
    // Context switches in the window by thread name, most first.
    QList<std::pair<QByteArray, qint64>> switchesByThread() const {
        QList<std::pair<QByteArray, qint64>> list;
        for (auto it = m_perThread.cbegin(); it != m_perThread.cend(); ++it) {
            list.append({it.key(), it.value()});
        }
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return list;
    }

private:
    QString path(const QString& entry) const { return QStringLiteral("/proc/%1/%2").arg(m_pid).arg(entry); }

    qint64 m_pid;
    bool m_started = false;
    qint64 m_firstTicks = 0;
    qint64 m_lastTicks = 0;
    qint64 m_firstRssKiB = 0;
    qint64 m_lastRssKiB = 0;
    qint64 m_switches = 0;
    qsizetype m_threadCount = 0;
    QHash<QString, qint64> m_threadSwitches;
    QHash<QString, QByteArray> m_threadNames;
    QHash<QByteArray, qint64> m_perThread;
};

int fail(const char* why, EndToEndRig* rig = nullptr) {
    std::fprintf(stderr, "app_footprint: %s\n", why);
    if (rig) {
        std::fprintf(stderr, "--- the program's output ---\n%s\n", rig->log().constData());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    double minutes = 10.0;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--minutes") == 0 && index + 1 < argc) {
            minutes = std::atof(argv[++index]);
        }
    }
    if (minutes <= 0) {
        return fail("--minutes needs a positive number");
    }

    // Copies of the program in tests run at the same time elsewhere on the machine would take this
    // run's program for one of theirs (and the other way round): the run takes turns with them.
    if (auto held = qv::test::RealProgramsLock::hold("app_footprint"); !held) {
        return fail(qPrintable(held.error()));
    }

    auto made = EndToEndRig::create();
    if (!made) {
        std::printf("app_footprint: cannot run here: %s\n", made.error().toUtf8().constData());
        return 0;
    }
    EndToEndRig& rig = **made;
    // On a desktop with a tray, as a person runs them; offscreen there is no tray, and the program
    // shows its panel as a window instead while the minimal program shows nothing.
    if (auto desktop = rig.startDesktop(); !desktop) {
        std::fprintf(stderr,
                     "app_footprint: no desktop with a tray (%s); both programs run offscreen, where the "
                     "program shows its panel as a window\n",
                     desktop.error().toUtf8().constData());
    }

    // Installed and paired, as a person runs it: the build-tree copy installs itself, the installed
    // copy is started again by the run, the pairing code is entered on the service.
    const qint64 buildCopy =
        rig.launch(EndToEndRig::developmentExecutable(), {QStringLiteral("--qv-install-now")});
    if (buildCopy == 0 || !spinUntil([&] { return rig.installedCopy().has_value(); }, 60s)) {
        return fail("the development copy did not install itself", &rig);
    }
    spinUntil([&] { return rig.hasEnded(buildCopy); }, 20s);
    rig.endProgram();
    const qint64 app = rig.launch(rig.installedExecutable());
    const auto device = rig.approveNextCode(30s);
    if (!device ||
        !spinUntil([&] { return rig.standIn().service().storedReadingCount(device->monitorId) > 0; }, 90s)) {
        return fail("the program did not pair and send a reading", &rig);
    }
    const qint64 minimal = rig.launch(QStringLiteral(QV_MINIMAL_TRAY_APP));
    if (minimal == 0) {
        return fail("the minimal tray app did not start");
    }
    // Both settle before the window opens.
    spinFor(5s);

    ProcessSampler appSampler(app);
    ProcessSampler minimalSampler(minimal);
    appSampler.sample();
    minimalSampler.sample();
    const int readingsBefore = rig.standIn().service().storedReadingCount(device->monitorId);
    std::printf("app_footprint: measuring %.1f min; app pid %lld (RSS %.1f MiB), minimal tray app pid %lld "
                "(RSS %.1f MiB)\n",
                minutes, static_cast<long long>(app), appSampler.firstRssMiB(),
                static_cast<long long>(minimal), minimalSampler.firstRssMiB());
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    const qint64 window = static_cast<qint64>(minutes * 60'000);
    while (clock.elapsed() < window) {
        spinFor(std::chrono::milliseconds(std::min<qint64>(1000, window - clock.elapsed())));
        appSampler.sample();
        minimalSampler.sample();
        if (!appSampler.alive() || !minimalSampler.alive()) {
            return fail("a program ended during the run", &rig);
        }
    }
    const double measured = clock.elapsed() / 60'000.0;
    const int readings = rig.standIn().service().storedReadingCount(device->monitorId) - readingsBefore;

    for (const auto& [name, sampler] : {std::pair<const char*, const ProcessSampler*>{"app", &appSampler},
                                        {"minimal tray app", &minimalSampler}}) {
        std::printf(
            "%s: RSS %.1f -> %.1f MiB (PSS %.1f MiB), CPU %.1f ms/min, %lld context switches in %.1f min, "
            "%lld threads\n",
            name, sampler->firstRssMiB(), sampler->rssMiB(), sampler->pssMiB().value_or(0.0),
            sampler->cpuMs() / measured, static_cast<long long>(sampler->switches()), measured,
            static_cast<long long>(sampler->threadCount()));
        for (const auto& [thread, count] : sampler->switchesByThread()) {
            std::printf("  thread %-16s %8.1f switches/min\n", thread.constData(), count / measured);
        }
    }
    std::printf("readings received by the service during the run: %d\n", readings);
    std::printf("idle app: RSS %.1f MiB (%.2fx minimal tray app), CPU %.1f ms/min, wakeups %.0f/min (minimal "
                "%.0f/min)\n",
                appSampler.rssMiB(), appSampler.rssMiB() / minimalSampler.rssMiB(),
                appSampler.cpuMs() / measured, appSampler.switches() / measured,
                minimalSampler.switches() / measured);
    return 0;
}
