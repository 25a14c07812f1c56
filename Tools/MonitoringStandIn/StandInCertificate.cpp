#include "Tools/MonitoringStandIn/StandInCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <memory>

namespace qv::standin {

namespace {

// Turns a free function given as a template argument into a stateless deleter, so each OpenSSL
// type gets its own unique_ptr alias.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};

using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// The pointer BIO_get_mem_data gives belongs to the BIO; the QByteArray copy must be taken before
// the BIO is freed.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

bool addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // A null extension, as when the value text cannot be parsed, fails here too.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

} // namespace

std::expected<StandInCertificate, QString> StandInCertificate::make(const QStringList& extraAddresses,
                                                                    std::chrono::hours lifetime) {
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) {
        return std::unexpected(QStringLiteral("could not make a key"));
    }
    CertificatePointer certificate(X509_new());
    if (!certificate) {
        return std::unexpected(QStringLiteral("could not make a certificate"));
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return std::unexpected(QStringLiteral("no random serial number"));
    }
    // Clearing the top bit keeps the 16-byte serial below 2^127, so it is always a positive
    // integer.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Deleter<BN_free>> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    // Version value 2 means an X.509 v3 certificate, which the extensions below need.
    X509_set_version(certificate.get(), 2);
    BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get()));
    // Starts an hour in the past so a client whose clock runs a little behind still accepts it;
    // with the default lifetime it ends 48 hours after now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                    static_cast<long>(std::chrono::seconds(lifetime).count()));
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quorvale stand-in"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject: the certificate signs and names itself.
    X509_set_issuer_name(certificate.get(), name);
    QByteArray alternativeNames = QByteArrayLiteral("IP:127.0.0.1,DNS:localhost");
    for (const QString& address : extraAddresses) {
        alternativeNames += ",IP:" + address.toLatin1();
    }
    // CA:TRUE with keyCertSign lets a client load this certificate as its trusted authority and
    // then verify the server presenting the same certificate.
    if (!addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !addExtension(certificate.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(certificate.get(), NID_subject_alt_name, alternativeNames.constData())) {
        return std::unexpected(QStringLiteral("could not add the certificate's extensions"));
    }
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        return std::unexpected(QStringLiteral("could not sign the certificate"));
    }

    BioPointer certificateBio(BIO_new(BIO_s_mem()));
    BioPointer keyBio(BIO_new(BIO_s_mem()));
    if (!certificateBio || !keyBio || PEM_write_bio_X509(certificateBio.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(QStringLiteral("could not write the certificate"));
    }
    return StandInCertificate{bioBytes(certificateBio.get()), bioBytes(keyBio.get())};
}

std::expected<StandInCertificate, QString> StandInCertificate::keptIn(const QString& folder) {
    const QDir dir(folder);
    const QString certificatePath = dir.filePath(QStringLiteral("certificate.pem"));
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    // Both files must open; if only one does, a new pair is made and both are overwritten.
    if (certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
        StandInCertificate kept{certificateFile.readAll(), keyFile.readAll()};
        const QSslCertificate certificate(kept.certificatePem, QSsl::Pem);
        // The key is read as EC only, so a kept key of another type counts as unreadable and the
        // pair is replaced.
        const QSslKey key(kept.privateKeyPem, QSsl::Ec, QSsl::Pem);
        if (!certificate.isNull() && !key.isNull() &&
            certificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(1)) {
            return kept;
        }
    }
    auto made = make({}, std::chrono::hours(365 * 24));
    if (!made) {
        return made;
    }
    // The folder is made only after the certificate, so a failed make leaves nothing on disk.
    if (!QDir().mkpath(folder)) {
        return std::unexpected(QStringLiteral("could not make %1").arg(folder));
    }
    // Made anew with its permissions, so the key is never readable by others, not even briefly.
    const auto save = [](const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
        // Removing first lets NewOnly create the file with the given permissions instead of
        // keeping an old file's; should the file reappear in between, the open fails rather than
        // writing into it.
        QFile::remove(path);
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions) &&
               file.write(bytes) == bytes.size() && file.flush();
    };
    // The key is written first; if the certificate write then fails, the next run finds no
    // readable pair and makes both again.
    if (!save(keyPath, made->privateKeyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !save(certificatePath, made->certificatePem,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                  QFileDevice::ReadOther)) {
        return std::unexpected(QStringLiteral("could not write the certificate into %1").arg(folder));
    }
    return made;
}

} // namespace qv::standin
