#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace qv {

// The encryption of a Secret Service session opened with "dh-ietf1024-sha256-aes128-cbc-pkcs7":
// a Diffie-Hellman key agreement in the 1024-bit MODP group of RFC 2409 (generator 2), an AES-128
// key drawn from the shared value with HKDF-SHA256 (no salt, no info), and each secret sealed with
// AES-128-CBC and PKCS#7 padding under a fresh random 16-byte IV, which travels as the secret's
// parameters. The private key and the derived key stay in this object and are wiped with it.
class SecretSessionCipher {
public:
    static constexpr auto algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // A fresh key pair; absent when the crypto library cannot make one.
    static std::optional<SecretSessionCipher> create();

    SecretSessionCipher(SecretSessionCipher&&) noexcept;
    SecretSessionCipher& operator=(SecretSessionCipher&&) noexcept;
    ~SecretSessionCipher();

    // This side's public value, big-endian, to send when opening the session.
    QByteArray publicKey() const;
    // Derives the session key from the service's public value; false when that value is not a
    // valid public value of the group.
    bool agree(const QByteArray& peerPublicKey);

    struct Sealed {
        QByteArray parameters; // the IV
        QByteArray value;
    };
    // Needs an agreed key.
    std::optional<Sealed> seal(const QByteArray& plain) const;
    // Absent when the parameters are not an IV, or the value does not decrypt under the key.
    std::optional<QByteArray> open(const QByteArray& parameters, const QByteArray& value) const;

private:
    struct Keys;
    explicit SecretSessionCipher(std::unique_ptr<Keys> keys);

    std::unique_ptr<Keys> m_keys;
};

} // namespace qv
