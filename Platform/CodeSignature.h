#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace qv {

// What a signed bundle must satisfy: signed by the key of the anchor, for this bundle identifier
// and this team.
struct CodeRequirement {
    QString identifier;
    QString teamIdentifier;
    QByteArray anchorPublicKey; // raw Ed25519 public key, 32 bytes
};

// The bundle's code signature: "Contents/_CodeSignature/CodeResources" lists the bundle
// identifier, the team identifier and every entry below the bundle: each file (SHA-256, size and
// whether it is executable), each folder and each symbolic link (its target); "CodeResources.sig" is an
// Ed25519 signature of that manifest's bytes. An entry added, removed, changed in kind, contents,
// target or executable bit fails the check.
class CodeSignature {
public:
    // Why a check failed. The numbers appear in messages.
    enum class Status : int {
        unreadable = 1,        // no bundle folder at the path
        badRequirement = 2,    // the requirement is not usable (no identifier, team or 32-byte key)
        notSigned = 3,         // no manifest or signature file, or not plain files
        badSignature = 4,      // the signature does not verify with the anchor's key
        malformedManifest = 5, // the signed manifest cannot be read
        wrongIdentifier = 6,   // another bundle identifier
        wrongTeam = 7,         // another team identifier
        fileChanged = 8,       // a file's contents, size or executable bit differ, or an entry changed kind
        fileMissing = 9,       // a listed file or link is gone
        fileAdded = 10,        // a file or folder that is not listed
        linkRefused = 11,      // a symbolic link that is not listed as such, or points elsewhere
        unsupportedItem = 12,  // a device, pipe or socket inside the bundle
    };

    struct Failure {
        Status status;
        QString detail; // which item, for logs
    };

    static QString manifestPath(const QString& bundle);
    static QString signaturePath(const QString& bundle);

    // Checks the bundle at `bundle` against `requirement`.
    static std::expected<void, Failure> check(const QString& bundle, const CodeRequirement& requirement);

    // The check without reading the files' contents: the signature, the names and every entry's
    // kind, size, executable bit and link target. It reads the manifest and the bundle's folders
    // only, so it stays quick on slow media; `check` reads everything.
    static std::expected<void, Failure> checkListing(const QString& bundle,
                                                     const CodeRequirement& requirement);

    // Writes the manifest of the bundle as it is now and signs it with the Ed25519 private key in
    // PEM form. Replaces an earlier signature.
    static std::expected<void, QString> sign(const QString& bundle, const QString& identifier,
                                             const QString& teamIdentifier, const QByteArray& privateKeyPem);

    // A new Ed25519 private key in PEM form.
    static std::expected<QByteArray, QString> makePrivateKey();

    // The raw public key of an Ed25519 private key in PEM form.
    static std::expected<QByteArray, QString> publicKey(const QByteArray& privateKeyPem);

private:
    static std::expected<void, Failure> verify(const QString& bundle, const CodeRequirement& requirement,
                                               bool readContents);
};

} // namespace qv
