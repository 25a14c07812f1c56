// BundleSigner: writes and checks a bundle's code signature.
//
//   BundleSigner sign <bundle> <identifier> <team identifier> <Ed25519 private key, PEM file>
//   BundleSigner verify <bundle> <identifier> <team identifier> <anchor public key, hex>
//   BundleSigner public-key <Ed25519 private key, PEM file>     prints the raw public key in hex

#include "Platform/CodeSignature.h"

#include <QFile>
#include <QString>

#include <cstdio>

namespace {

// Prints the three forms to stderr and returns 64, an exit code kept apart from the 1 that a
// failed command returns.
int usage() {
    std::fputs("usage: BundleSigner sign <bundle> <identifier> <team> <key.pem>\n"
               "       BundleSigner verify <bundle> <identifier> <team> <anchor-hex>\n"
               "       BundleSigner public-key <key.pem>\n",
               stderr);
    return 64;
}

// Reports a file that cannot be opened itself, so callers only need to return 1.
std::optional<QByteArray> readKey(const char* path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "BundleSigner: cannot read %s\n", path);
        return std::nullopt;
    }
    // At most 64 KiB are read; anything beyond that is cut off before the key is parsed.
    return file.read(64 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    // public-key is the only command with a single argument, so it is handled before the check
    // that needs all four.
    if (command == "public-key" && argc == 3) {
        const auto pem = readKey(argv[2]);
        // When the file could not be read, readKey has already printed why, and the empty error
        // still leads to exit code 1.
        const auto key = pem ? qv::CodeSignature::publicKey(*pem) : std::unexpected(QString());
        if (!key) {
            std::fprintf(stderr, "BundleSigner: %s\n", qPrintable(key.error()));
            return 1;
        }
        std::printf("%s\n", key->toHex().constData());
        return 0;
    }
    // sign and verify both need the command plus four arguments; any other count, including a
    // malformed public-key, gets the usage text.
    if (argc != 6) {
        return usage();
    }
    const QString bundle = QFile::decodeName(argv[2]);
    const QString identifier = QString::fromUtf8(argv[3]);
    const QString team = QString::fromUtf8(argv[4]);
    if (command == "sign") {
        const auto pem = readKey(argv[5]);
        if (!pem) {
            return 1;
        }
        if (const auto signedBundle = qv::CodeSignature::sign(bundle, identifier, team, *pem);
            !signedBundle) {
            std::fprintf(stderr, "BundleSigner: %s\n", qPrintable(signedBundle.error()));
            return 1;
        }
        return 0;
    }
    if (command == "verify") {
        // The anchor argument is hex text turned into raw bytes for the requirement, alongside the
        // identifier and team given as UTF-8.
        const qv::CodeRequirement requirement{identifier, team, QByteArray::fromHex(argv[5])};
        if (const auto checked = qv::CodeSignature::check(bundle, requirement); !checked) {
            // The failure's status is printed as its integer value, followed by the detail text.
            std::fprintf(stderr, "BundleSigner: signature check failed (%d) %s\n",
                         static_cast<int>(checked.error().status), qPrintable(checked.error().detail));
            return 1;
        }
        std::puts("valid");
        return 0;
    }
    return usage();
}
