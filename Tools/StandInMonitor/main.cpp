// Stand-in for the application executable (see CMakeLists.txt).
//
//   QuorvaleMonitor --stand-in-call open|install|eject [source path]
//       asks the helper of its own bundle and prints the reply's wire form on one line.
//   QuorvaleMonitor [arguments...]
//       when QV_STANDIN_RECORD_DIR is set, writes its arguments (one per line) to <dir>/<pid>;
//       then runs until SIGTERM (ignored when QV_STANDIN_IGNORE_TERM is set), at most 120 s.

#include "MacMonitor/Sources/Install/MacInstallHelperConnection.h"
#include "Platform/MainBundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

QCoro::Task<int> call(QStringList arguments) {
    const QString helper =
        qv::MacInstallHelperConnection::helperExecutable(qv::MainBundle::path().value_or(QString()));
    const QString operation = arguments.value(2);
    QString line;
    if (operation == u"open") {
        const auto path = co_await qv::MacInstallHelperConnection::openInstalledIfCurrent(helper);
        line = QString::fromUtf8(qv::MacInstallHelping::encodeOpenReply(path));
    } else if (operation == u"install") {
        const auto reply = co_await qv::MacInstallHelperConnection::install(helper);
        line = QString::fromUtf8(qv::MacInstallHelping::encodeInstallReply(reply));
    } else if (operation == u"eject") {
        const bool ejected = co_await qv::MacInstallHelperConnection::eject(helper, arguments.value(3));
        line = QString::fromUtf8(qv::MacInstallHelping::encodeEjectReply(ejected));
    } else {
        co_return 64;
    }
    std::printf("%s\n", line.toUtf8().constData());
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.value(1) == u"--stand-in-call") {
        // The call's answer is the exit status of the loop, and so of the process.
        QTimer::singleShot(0, &application, [arguments] {
            [](QStringList arguments) -> QCoro::Task<> {
                QCoreApplication::exit(co_await call(std::move(arguments)));
            }(arguments);
        });
        return application.exec();
    }

    const QString recordDir = qEnvironmentVariable("QV_STANDIN_RECORD_DIR");
    if (!recordDir.isEmpty()) {
        QSaveFile record(recordDir + u'/' + QString::number(::getpid()));
        if (record.open(QIODevice::WriteOnly)) {
            record.write(arguments.mid(1).join(u'\n').toUtf8());
            record.commit();
        }
    }
    sigset_t quit;
    sigemptyset(&quit);
    if (qEnvironmentVariableIsEmpty("QV_STANDIN_IGNORE_TERM")) {
        sigaddset(&quit, SIGTERM);
    } else {
        std::signal(SIGTERM, SIG_IGN);
    }
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    const timespec limit{120, 0};
    sigtimedwait(&quit, nullptr, &limit);
    return 0;
}
