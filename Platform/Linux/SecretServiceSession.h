#pragma once

#include "Platform/Linux/SecretServiceCalls.h"
#include "Platform/Linux/SecretServiceSecret.h"
#include "Platform/Linux/SecretSessionCipher.h"

#include <QDBusObjectPath>

#include <expected>
#include <optional>

namespace qv {

// A session with the Secret Service, the envelope secrets cross the bus in: encrypted
// ("dh-ietf1024-sha256-aes128-cbc-pkcs7"), or plain only when the service answers that it does not
// support that algorithm. Closed at the service when this object ends.
class SecretServiceSession {
public:
    // Opens a session through `calls`, which must outlive it. A failure is of the kind `otherwise`
    // unless the bus says the service is absent or the limit has passed.
    static std::expected<SecretServiceSession, SecretStoreFailure> open(const SecretServiceCalls& calls,
                                                                        SecretStoreFailure::Kind otherwise);

    SecretServiceSession(SecretServiceSession&& other) noexcept;
    SecretServiceSession& operator=(SecretServiceSession&&) = delete;
    ~SecretServiceSession();

    const QDBusObjectPath& path() const { return m_path; }
    bool isEncrypted() const { return m_cipher.has_value(); }

    // `plain` as a secret for this session; absent when it cannot be encrypted.
    std::optional<SecretServiceSecret> seal(const QByteArray& plain, const QString& contentType) const;
    // The bytes of a secret sent for this session; absent when it is not one (another session, or a
    // value that does not decrypt).
    std::optional<QByteArray> reveal(const SecretServiceSecret& secret) const;

private:
    SecretServiceSession(const SecretServiceCalls& calls, QDBusObjectPath path,
                         std::optional<SecretSessionCipher> cipher);

    const SecretServiceCalls* m_calls;
    QDBusObjectPath m_path;
    std::optional<SecretSessionCipher> m_cipher;
};

} // namespace qv
