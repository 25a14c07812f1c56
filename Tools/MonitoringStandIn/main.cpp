// Runs the stand-in monitoring service by hand:
//   monitoring-stand-in [--port N] [--tls] [--certificate-dir DIR [--fresh]] [--page-port N]
//                       [--refuse-power]
// It prints its base address (and, with --tls, the file of its certificate, which a client trusts),
// then serves until interrupted. A pairing code is entered on the person's page (GET / on either
// port; with --page-port also over plain HTTP) or by typing "approve CODE" on standard input.
// With --certificate-dir the service keeps its devices, pairings and the readings and events its
// page shows in that folder ("service-state.json"), so a later run knows the computers paired
// before; --fresh deletes that file first.
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in monitoring service on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS."));
    const QCommandLineOption powerOption(QStringLiteral("refuse-power"),
                                         QStringLiteral("Refuse bodies with a power state (400)."));
    const QCommandLineOption certificateOption(
        QStringLiteral("certificate-dir"),
        QStringLiteral("Keep the TLS certificate and key, and the devices, pairings, readings and events "
                       "the service knows, in this folder between runs."),
        QStringLiteral("dir"));
    const QCommandLineOption freshOption(
        QStringLiteral("fresh"),
        QStringLiteral("Forget the devices, pairings, readings and events kept in the folder."));
    const QCommandLineOption pageOption(
        QStringLiteral("page-port"), QStringLiteral("Also serve the person's page over HTTP on this port."),
        QStringLiteral("port"));
    parser.addOptions({portOption, tlsOption, powerOption, certificateOption, freshOption, pageOption});
    parser.process(application);

    qv::standin::MonitoringStandIn::Options options;
    options.tls = parser.isSet(tlsOption);
    options.port = static_cast<quint16>(parser.value(portOption).toUInt());
    options.certificateDir = parser.value(certificateOption);
    if (!options.certificateDir.isEmpty()) {
        options.stateFile = QDir(options.certificateDir).filePath(QStringLiteral("service-state.json"));
        options.freshState = parser.isSet(freshOption);
    } else if (parser.isSet(freshOption)) {
        std::fprintf(stderr, "--fresh needs --certificate-dir, the folder of the kept state\n");
        return 2;
    }
    if (parser.isSet(pageOption)) {
        options.pagePort = static_cast<quint16>(parser.value(pageOption).toUInt());
    }
    qv::standin::MonitoringStandIn standIn(options);
    if (auto started = standIn.start(); !started) {
        std::fprintf(stderr, "could not start: %s\n", qPrintable(started.error()));
        return 1;
    }
    standIn.service().setRefusesPower(parser.isSet(powerOption));

    QTextStream out(stdout);
    for (const QString& note : standIn.notes()) {
        out << "note: " << note << Qt::endl;
    }
    out << "base URL: " << standIn.baseUrl().toString() << Qt::endl;
    if (options.tls && !options.certificateDir.isEmpty()) {
        out << "certificate: " << QDir(options.certificateDir).filePath(QStringLiteral("certificate.pem"))
            << Qt::endl;
    } else if (options.tls) {
        const QString path =
            QDir::temp().filePath(QStringLiteral("monitoring-stand-in-%1.pem").arg(standIn.port()));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(standIn.certificatePem());
            out << "certificate: " << path << Qt::endl;
        }
    }

    QUrl page = standIn.origin();
    if (standIn.pagePort() != 0) {
        page.setScheme(QStringLiteral("http"));
        page.setPort(standIn.pagePort());
    }
    page.setPath(QStringLiteral("/"));
    if (!options.stateFile.isEmpty()) {
        out << "state: " << options.stateFile << Qt::endl;
    }
    out << "page: " << page.toString() << Qt::endl;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        QString line;
        if (!in.readLineInto(&line)) {
            input.setEnabled(false);
            return;
        }
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() == 2 && words[0] == QStringLiteral("approve")) {
            out << (standIn.service().approvePairing(words[1]).has_value()
                        ? "approved"
                        : "no waiting pairing with that code")
                << Qt::endl;
        } else if (!line.trimmed().isEmpty()) {
            out << "commands: approve CODE" << Qt::endl;
        }
    });
    return application.exec();
}
