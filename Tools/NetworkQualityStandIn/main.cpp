#include "Tools/NetworkQualityStandIn/NetworkQualityStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTextStream>

#include <cstdio>

using qv::standin::NetworkQualityStandIn;

// Runs the stand-in network-quality service until it is stopped. Prints the configuration
// address on its first line of output; with --tls, writes its certificate to the file named by
// --certificate-file before that line.
int main(int argc, char** argv) {
    // The application object must exist before the parser processes it, and its event loop is what
    // later serves connections.
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in network-quality service"));
    parser.addHelpOption();
    // The default of "0" reaches `listen` unchanged, so the system picks a free port.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption downloadOption(
        QStringLiteral("download"),
        QStringLiteral(
            "Download answer: ranged, ignore-range, small, not-found, server-error, stall, truncated."),
        QStringLiteral("answer"), QStringLiteral("ranged"));
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Configuration answer: normal, missing-upload, empty-upload, version-text, not-json, "
                       "server-error, stall, file-urls."),
        QStringLiteral("answer"), QStringLiteral("normal"));
    const QCommandLineOption uploadOption(QStringLiteral("upload"),
                                          QStringLiteral("Upload answer: ok, created, server-error, stall."),
                                          QStringLiteral("answer"), QStringLiteral("ok"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("IPv4 address to listen on (default 127.0.0.1)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption tlsOption(
        QStringLiteral("tls"), QStringLiteral("Speak TLS with a fresh certificate naming the address."));
    const QCommandLineOption certificateOption(
        QStringLiteral("certificate-file"),
        QStringLiteral("Where to write the certificate (PEM) with --tls."), QStringLiteral("path"));
    parser.addOptions({portOption, downloadOption, configOption, uploadOption, addressOption, tlsOption,
                       certificateOption});
    // On --help, or on an option it does not know, this prints and ends the process itself.
    parser.process(application);

    NetworkQualityStandIn::Faults faults;
    using C = NetworkQualityStandIn::ConfigAnswer;
    using D = NetworkQualityStandIn::DownloadAnswer;
    using U = NetworkQualityStandIn::UploadAnswer;
    const QString config = parser.value(configOption);
    const QString download = parser.value(downloadOption);
    const QString upload = parser.value(uploadOption);
    // Command-line names map onto the enumerations. Only the answers listed here can be chosen,
    // and "stall" for downloads means `stallAfterBytes`.
    const std::pair<const char*, C> configs[] = {{"normal", C::normal},
                                                 {"missing-upload", C::missingUploadKey},
                                                 {"empty-upload", C::emptyUploadURL},
                                                 {"version-text", C::versionAsText},
                                                 {"not-json", C::notJSON},
                                                 {"server-error", C::serverError},
                                                 {"stall", C::stall},
                                                 {"file-urls", C::fileURLs}};
    const std::pair<const char*, D> downloads[] = {
        {"ranged", D::ranged},      {"ignore-range", D::ignoreRange}, {"small", D::small},
        {"not-found", D::notFound}, {"server-error", D::serverError}, {"stall", D::stallAfterBytes},
        {"truncated", D::truncated}};
    const std::pair<const char*, U> uploads[] = {
        {"ok", U::ok}, {"created", U::created}, {"server-error", U::serverError}, {"stall", U::stall}};
    // Each flag records whether its name matched an entry. The defaults given to the options are
    // entries themselves, so leaving an option out always matches.
    bool configKnown = false;
    bool downloadKnown = false;
    bool uploadKnown = false;
    // The whole table is scanned; its names are distinct, so at most one entry matches.
    for (const auto& [name, value] : configs) {
        if (config == QLatin1String(name)) {
            faults.config = value;
            configKnown = true;
        }
    }
    for (const auto& [name, value] : downloads) {
        if (download == QLatin1String(name)) {
            faults.download = value;
            downloadKnown = true;
        }
    }
    for (const auto& [name, value] : uploads) {
        if (upload == QLatin1String(name)) {
            faults.upload = value;
            uploadKnown = true;
        }
    }
    if (!configKnown || !downloadKnown || !uploadKnown) {
        std::fprintf(stderr, "unknown answer; see --help\n");
        return 2;
    }

    bool portOk = false;
    // `toUInt` fails on text that is not a number, which includes a negative number. The upper
    // bound is checked because the cast to quint16 would wrap: 65536 would become 0 and silently
    // pick any port.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "invalid port\n");
        return 2;
    }
    // Text that does not parse gives an address whose protocol is not IPv4, so it is rejected here
    // along with any IPv6 address.
    const QHostAddress address(parser.value(addressOption));
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        std::fprintf(stderr, "invalid address\n");
        return 2;
    }
    const bool tls = parser.isSet(tlsOption);
    NetworkQualityStandIn server;
    // Faults are set before listening, so the very first request already sees them.
    server.setFaults(faults);
    if (!server.listen(address, static_cast<quint16>(port), tls)) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", qPrintable(address.toString()), port);
        return 1;
    }
    // A certificate file named without --tls is ignored. The file is written before the address is
    // printed, so whoever reads the first line can rely on the file already being there.
    if (tls && parser.isSet(certificateOption)) {
        QFile file(parser.value(certificateOption));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(server.certificatePem()) < 0) {
            std::fprintf(stderr, "cannot write the certificate\n");
            return 1;
        }
    }
    // `Qt::endl` flushes, so a parent reading through a pipe gets the address at once rather than
    // when a buffer fills.
    QTextStream(stdout) << server.configURL().toString() << Qt::endl;
    // The server lives on this thread, so the event loop started here is what serves every
    // connection.
    return application.exec();
}
