/*
 * Signs bundles and checks their signatures: an Ed25519 signature over a JSON manifest that lists
 * every item below the bundle with its kind and, for files, size, executable bit and SHA-256.
 * `sign` lists and hashes the items and writes the manifest and signature under
 * Contents/_CodeSignature. `verify` checks the signature against the required public key first,
 * then the manifest's identifiers, then compares the bundle's listing with the manifest and, for
 * `check` only, the hashes. Items are listed through folder descriptors without following links,
 * so a link is recorded by its target text.
 */
#include "Platform/CodeSignature.h"

#include "Platform/Linux/FolderListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScopeGuard>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

const QString manifestRelative = QStringLiteral("Contents/_CodeSignature/CodeResources");
const QString signatureRelative = QStringLiteral("Contents/_CodeSignature/CodeResources.sig");
// The folder that holds the signature is made by signing, so it is not an entry of the manifest.
const QString signatureFolderRelative = QStringLiteral("Contents/_CodeSignature");
// A manifest larger than this is read as no manifest at all.
constexpr qint64 maximumManifestSize = 64 * 1024 * 1024;
// Ed25519 signatures are 64 bytes long.
constexpr qsizetype signatureSize = 64;

// One entry of a bundle's listing; `other` stands for devices, pipes and sockets, which signing
// and checking both refuse.
struct Item {
    enum Kind { file, folder, link, other } kind = other;
    QString path; // relative to the bundle
    bool executable = false;
    qint64 size = 0;
    QByteArray linkTarget;
    QByteArray sha256; // filled in for files
};

using Failure = CodeSignature::Failure;
using Status = CodeSignature::Status;

// Lists every item below the bundle without following links, leaving out the signature files.
bool listItems(int dir, const QString& prefix, std::vector<Item>& items) {
    const auto names = FolderListing::names(dir);
    if (!names) {
        return false;
    }
    bool ok = true;
    for (const QByteArray& name : *names) {
        const QString relative = prefix + QFile::decodeName(name);
        struct stat info {};
        if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes a folder replaced by a link between fstatat and this open fail to
            // open.
            const int child =
                ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                break;
            }
            if (relative != signatureFolderRelative) {
                Item folder;
                folder.kind = Item::folder;
                folder.path = relative;
                items.push_back(std::move(folder));
            }
            ok = listItems(child, relative + u'/', items);
            ::close(child);
            if (!ok) {
                break;
            }
            continue;
        }
        if (relative == manifestRelative || relative == signatureRelative) {
            continue;
        }
        Item item;
        item.path = relative;
        if (S_ISREG(info.st_mode)) {
            item.kind = Item::file;
            item.executable = (info.st_mode & 0111) != 0;
            item.size = info.st_size;
        } else if (S_ISLNK(info.st_mode)) {
            item.kind = Item::link;
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = ::readlinkat(dir, name.constData(), target.data(), target.size() - 1);
            if (length < 0) {
                ok = false;
                break;
            }
            item.linkTarget = QByteArray(target.data(), length);
        }
        items.push_back(std::move(item));
    }
    return ok;
}

// Returns the digest as lowercase hex, the form the manifest stores. O_NONBLOCK keeps an open of a
// pipe in a file's place from waiting, and the fstat check then refuses it.
std::optional<QByteArray> sha256Of(int bundleDir, const QString& relative) {
    const int fd = ::openat(bundleDir, QFile::encodeName(relative).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 18);
    while (ok) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read cut by a signal is retried; zero ends the file and a negative result fails the
        // hash.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

// Hashes every file in `items` on a few threads. False when a file could not be read.
bool hashFiles(int bundleDir, std::vector<Item>& items) {
    std::vector<Item*> files;
    for (Item& item : items) {
        if (item.kind == Item::file) {
            files.push_back(&item);
        }
    }
    std::atomic<size_t> next = 0;
    std::atomic<bool> ok = true;
    const auto work = [&] {
        for (size_t i = next++; i < files.size() && ok; i = next++) {
            auto digest = sha256Of(bundleDir, files[i]->path);
            if (!digest) {
                ok = false;
                return;
            }
            files[i]->sha256 = std::move(*digest);
        }
    };
    const size_t threads =
        std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()), files.size()});
    std::vector<std::thread> workers;
    for (size_t i = 1; i < threads; ++i) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return ok;
}

// Any item that is neither a file nor a folder is written as a link, so `other` items must be
// refused before this. QJsonObject keeps its keys sorted, so the bytes do not depend on listing
// order.
QByteArray manifestBytes(const QString& identifier, const QString& team, const std::vector<Item>& items) {
    QJsonObject files;
    for (const Item& item : items) {
        if (item.kind == Item::file) {
            files.insert(item.path, QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(item.sha256)},
                                                {QStringLiteral("size"), item.size},
                                                {QStringLiteral("executable"), item.executable}});
        } else if (item.kind == Item::folder) {
            files.insert(item.path, QJsonObject{{QStringLiteral("folder"), true}});
        } else {
            files.insert(item.path,
                         QJsonObject{{QStringLiteral("symlink"), QFile::decodeName(item.linkTarget)}});
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("identifier"), identifier},
                                     {QStringLiteral("teamIdentifier"), team},
                                     {QStringLiteral("files"), files}})
        .toJson(QJsonDocument::Indented);
}

// Reads a plain file (not through a link, never waiting on a pipe) of at most `limit` bytes.
std::optional<QByteArray> readPlainFile(const QString& path, qint64 limit) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    QFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.read(limit + 1);
}

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A key that parses but is not Ed25519 is dropped, so callers see one failure for both cases.
PrivateKey readPrivateKey(const QByteArray& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), BIO_free);
    PrivateKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                   EVP_PKEY_free);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        key.reset();
    }
    return key;
}

} // namespace

QString CodeSignature::manifestPath(const QString& bundle) {
    return bundle + u'/' + manifestRelative;
}

QString CodeSignature::signaturePath(const QString& bundle) {
    return bundle + u'/' + signatureRelative;
}

std::expected<void, Failure> CodeSignature::check(const QString& bundle, const CodeRequirement& requirement) {
    return verify(bundle, requirement, true);
}

std::expected<void, Failure> CodeSignature::checkListing(const QString& bundle,
                                                         const CodeRequirement& requirement) {
    return verify(bundle, requirement, false);
}

// Steps run from cheapest to dearest: requirement, signature, identifiers, listing, and the hashes
// only with `readContents`; the first failing step decides the status.
std::expected<void, Failure> CodeSignature::verify(const QString& bundle, const CodeRequirement& requirement,
                                                   bool readContents) {
    const int bundleDir =
        ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (bundleDir < 0) {
        return std::unexpected(Failure{Status::unreadable, bundle});
    }
    const auto closeDir = qScopeGuard([bundleDir] { ::close(bundleDir); });
    // The anchor is a raw Ed25519 public key, which is 32 bytes.
    if (requirement.identifier.isEmpty() || requirement.teamIdentifier.isEmpty() ||
        requirement.anchorPublicKey.size() != 32) {
        return std::unexpected(Failure{Status::badRequirement, {}});
    }
    const auto manifest = readPlainFile(manifestPath(bundle), maximumManifestSize);
    const auto signature = readPlainFile(signaturePath(bundle), signatureSize);
    // A missing, oversized or non-plain manifest or signature reads as not signed and is reported
    // against the manifest's path.
    if (!manifest || !signature) {
        return std::unexpected(Failure{Status::notSigned, manifestRelative});
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> anchor(
        EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<const unsigned char*>(requirement.anchorPublicKey.constData()), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!anchor || !context) {
        return std::unexpected(Failure{Status::badRequirement, {}});
    }
    // The manifest bytes are verified exactly as read, before parsing, so only a signed manifest
    // is ever parsed.
    if (signature->size() != signatureSize ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, anchor.get()) != 1 ||
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                         static_cast<size_t>(signature->size()),
                         reinterpret_cast<const unsigned char*>(manifest->constData()),
                         static_cast<size_t>(manifest->size())) != 1) {
        return std::unexpected(Failure{Status::badSignature, signatureRelative});
    }

    QJsonParseError parseError{};
    const QJsonObject object = QJsonDocument::fromJson(*manifest, &parseError).object();
    const QJsonValue listed = object.value(QStringLiteral("files"));
    if (parseError.error != QJsonParseError::NoError || !listed.isObject()) {
        return std::unexpected(Failure{Status::malformedManifest, manifestRelative});
    }
    // The identifiers sit inside the signed manifest, so a bundle signed for another identifier or
    // team fails here despite a good signature.
    if (object.value(QStringLiteral("identifier")).toString() != requirement.identifier) {
        return std::unexpected(Failure{Status::wrongIdentifier, {}});
    }
    if (object.value(QStringLiteral("teamIdentifier")).toString() != requirement.teamIdentifier) {
        return std::unexpected(Failure{Status::wrongTeam, {}});
    }

    std::vector<Item> items;
    if (!listItems(bundleDir, {}, items)) {
        return std::unexpected(Failure{Status::unreadable, bundle});
    }
    const QJsonObject files = listed.toObject();
    // Each item on disk needs an entry of its kind: folders carry `folder: true`, files must not
    // and need size, executable bit and hash text. Unlisted links fail as refused links, other
    // unlisted items as added files.
    for (const Item& item : items) {
        const QJsonValue entry = files.value(item.path);
        if (item.kind == Item::other) {
            return std::unexpected(Failure{Status::unsupportedItem, item.path});
        }
        if (!entry.isObject()) {
            return std::unexpected(
                Failure{item.kind == Item::link ? Status::linkRefused : Status::fileAdded, item.path});
        }
        const QJsonObject expected = entry.toObject();
        const bool listedAsFolder = expected.value(QStringLiteral("folder")).toBool();
        if (item.kind == Item::link) {
            const QJsonValue target = expected.value(QStringLiteral("symlink"));
            if (!target.isString() || QFile::encodeName(target.toString()) != item.linkTarget) {
                return std::unexpected(Failure{Status::linkRefused, item.path});
            }
        } else if (item.kind == Item::folder) {
            if (!listedAsFolder) {
                return std::unexpected(Failure{Status::fileChanged, item.path});
            }
        } else if (listedAsFolder || !expected.value(QStringLiteral("sha256")).isString() ||
                   expected.value(QStringLiteral("executable")).toBool() != item.executable ||
                   expected.value(QStringLiteral("size")).toInteger(-1) != item.size) {
            return std::unexpected(Failure{Status::fileChanged, item.path});
        }
    }
    // Every item was found in the manifest and paths are unique, so differing counts mean the
    // manifest lists items that are gone: 3 items against 4 entries give fileMissing.
    if (static_cast<qsizetype>(items.size()) != files.size()) {
        return std::unexpected(Failure{Status::fileMissing, {}});
    }
    if (!readContents) {
        return {};
    }
    // A file that cannot be read counts as changed, with no path named.
    if (!hashFiles(bundleDir, items)) {
        return std::unexpected(Failure{Status::fileChanged, {}});
    }
    // The manifest stores hex text; its Latin-1 bytes compare directly with the hex digest.
    for (const Item& item : items) {
        if (item.kind == Item::file &&
            files.value(item.path).toObject().value(QStringLiteral("sha256")).toString().toLatin1() !=
                item.sha256) {
            return std::unexpected(Failure{Status::fileChanged, item.path});
        }
    }
    return {};
}

std::expected<void, QString> CodeSignature::sign(const QString& bundle, const QString& identifier,
                                                 const QString& teamIdentifier,
                                                 const QByteArray& privateKeyPem) {
    const PrivateKey key = readPrivateKey(privateKeyPem);
    if (!key) {
        return std::unexpected(QStringLiteral("the signing key is not an Ed25519 private key"));
    }
    const int bundleDir = ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (bundleDir < 0) {
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(bundle));
    }
    const auto closeDir = qScopeGuard([bundleDir] { ::close(bundleDir); });
    std::vector<Item> items;
    if (!listItems(bundleDir, {}, items)) {
        return std::unexpected(QStringLiteral("cannot list %1").arg(bundle));
    }
    for (const Item& item : items) {
        if (item.kind == Item::other) {
            return std::unexpected(QStringLiteral("%1 is not a file, folder or link").arg(item.path));
        }
    }
    if (!hashFiles(bundleDir, items)) {
        return std::unexpected(QStringLiteral("cannot read the files of %1").arg(bundle));
    }
    const QByteArray manifest = manifestBytes(identifier, teamIdentifier, items);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The buffer is filled in place; any length other than 64 afterwards is a failure.
    QByteArray signature(signatureSize, '\0');
    size_t length = static_cast<size_t>(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(manifest.constData()),
                       static_cast<size_t>(manifest.size())) != 1 ||
        length != static_cast<size_t>(signatureSize)) {
        return std::unexpected(QStringLiteral("signing failed"));
    }
    // Manifest first, then signature; QSaveFile replaces each file only on commit.
    for (const auto& [path, bytes] :
         {std::pair{manifestPath(bundle), manifest}, std::pair{signaturePath(bundle), signature}}) {
        QSaveFile file(path);
        // mkpath makes Contents/_CodeSignature when missing; the listing skips that folder, so
        // making it after the manifest was built changes nothing the manifest covers.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
            file.write(bytes) != bytes.size() || !file.commit()) {
            return std::unexpected(QStringLiteral("cannot write %1").arg(path));
        }
    }
    return {};
}

std::expected<QByteArray, QString> CodeSignature::makePrivateKey() {
    PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(QStringLiteral("cannot make an Ed25519 key"));
    }
    // BIO_get_mem_data points into the BIO's own memory; the QByteArray copies the PEM text before
    // the BIO is freed.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

std::expected<QByteArray, QString> CodeSignature::publicKey(const QByteArray& privateKeyPem) {
    const PrivateKey key = readPrivateKey(privateKeyPem);
    // The raw public key is the 32-byte form `verify` requires of a requirement's anchor key.
    QByteArray raw(32, '\0');
    size_t length = static_cast<size_t>(raw.size());
    if (!key ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != 32) {
        return std::unexpected(QStringLiteral("the key is not an Ed25519 private key"));
    }
    return raw;
}

} // namespace qv
