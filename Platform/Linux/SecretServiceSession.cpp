/*
 * Opens a Secret Service session and wraps and unwraps secrets with it. `open` makes a fresh key
 * pair and offers its public key with the encrypted algorithm. On a reply, it agrees the shared
 * key from the service's half. Only a `NotSupported` error leads to a second request for a plain
 * session. `seal` and `reveal` then encrypt and decrypt, or pass the bytes through, depending on
 * whether a cipher was kept. The destructor sends `Close` for the session path without waiting.
 */
#include "Platform/Linux/SecretServiceSession.h"

#include <QDBusVariant>

#include <utility>

namespace qv {

namespace {

using Kind = SecretStoreFailure::Kind;

SecretStoreFailure unreadableAnswer() {
    return {Kind::Unavailable, QStringLiteral("Secret Service: an unreadable answer to OpenSession")};
}

} // namespace

SecretServiceSession::SecretServiceSession(const SecretServiceCalls& calls, QDBusObjectPath path,
                                           std::optional<SecretSessionCipher> cipher)
    : m_calls(&calls)
    , m_path(std::move(path))
    , m_cipher(std::move(cipher)) {
}

// The moved-from path is emptied so that its destructor sends no `Close`; only the new owner
// closes the session.
SecretServiceSession::SecretServiceSession(SecretServiceSession&& other) noexcept
    : m_calls(other.m_calls)
    , m_path(std::exchange(other.m_path, QDBusObjectPath()))
    , m_cipher(std::move(other.m_cipher)) {
}

SecretServiceSession::~SecretServiceSession() {
    // An empty path (moved from) or "/" names no session, so nothing is closed.
    if (!m_path.path().isEmpty() && m_path.path() != QLatin1String("/")) {
        m_calls->send(m_path.path(), QLatin1String(SecretServiceCalls::sessionInterface),
                      QStringLiteral("Close"), {});
    }
}

std::expected<SecretServiceSession, SecretStoreFailure>
SecretServiceSession::open(const SecretServiceCalls& calls, Kind otherwise) {
    const QString path = QLatin1String(SecretServiceCalls::servicePath);
    const QString interface = QLatin1String(SecretServiceCalls::serviceInterface);
    const QString method = QStringLiteral("OpenSession");
    // The key is made before any call, so failing to make one costs no bus round trip.
    auto cipher = SecretSessionCipher::create();
    if (!cipher) {
        return std::unexpected(SecretStoreFailure{
            Kind::Unavailable, QStringLiteral("Secret Service: cannot make a session key")});
    }
    // `exchange` rather than `call`: an error answer comes back as a message, so its name can be
    // checked for `NotSupported` below.
    const auto encrypted = calls.exchange(path, interface, method,
                                          {QLatin1String(SecretSessionCipher::algorithm),
                                           QVariant::fromValue(QDBusVariant(cipher->publicKey()))});
    if (!encrypted) {
        return std::unexpected(encrypted.error());
    }
    if (encrypted->type() == QDBusMessage::ReplyMessage) {
        const auto arguments = encrypted->arguments();
        if (arguments.size() < 2) {
            return std::unexpected(unreadableAnswer());
        }
        // The first argument holds the service's half of the key exchange. Anything other than a
        // byte array, or an empty session path, makes the answer unreadable.
        const auto output = qvariant_cast<QDBusVariant>(arguments.at(0)).variant();
        auto session = qvariant_cast<QDBusObjectPath>(arguments.at(1));
        if (output.metaType() != QMetaType::fromType<QByteArray>() || session.path().isEmpty()) {
            return std::unexpected(unreadableAnswer());
        }
        // Built before key agreement so that, when agreement fails, the destructor of `opened`
        // still closes the session the service has just opened.
        SecretServiceSession opened(calls, std::move(session), std::move(cipher));
        if (!opened.m_cipher->agree(output.toByteArray())) {
            return std::unexpected(SecretStoreFailure{
                Kind::Unavailable, QStringLiteral("Secret Service: no session key agreed with the service")});
        }
        return opened;
    }
    // Only a service that does not know the algorithm gets secrets in the clear; any other failure
    // stays one.
    if (encrypted->errorName() != QLatin1String("org.freedesktop.DBus.Error.NotSupported")) {
        // `failureOf` still reports `Absent` or not-answering first, and only otherwise uses the
        // kind the caller named.
        return std::unexpected(calls.failureOf(*encrypted, otherwise));
    }
    // The second request draws on what is left of the same deadline. Through `call`, its error
    // answers become failures of kind `otherwise`.
    const auto plain =
        calls.call(path, interface, method,
                   {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}, otherwise);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    const auto arguments = plain->arguments();
    // Only the session path is read; the plain answer's first argument is ignored.
    auto session = arguments.size() < 2 ? QDBusObjectPath() : qvariant_cast<QDBusObjectPath>(arguments.at(1));
    if (session.path().isEmpty()) {
        return std::unexpected(unreadableAnswer());
    }
    // Without a cipher, `isEncrypted()` is false and `seal` and `reveal` pass the bytes through
    // unchanged.
    return SecretServiceSession(calls, std::move(session), std::nullopt);
}

std::optional<SecretServiceSecret> SecretServiceSession::seal(const QByteArray& plain,
                                                              const QString& contentType) const {
    // In plain mode, parameters stay empty and the value is the bytes as given.
    SecretServiceSecret secret{m_path, {}, plain, contentType};
    if (m_cipher) {
        const auto sealed = m_cipher->seal(plain);
        if (!sealed) {
            return std::nullopt;
        }
        secret.parameters = sealed->parameters;
        secret.value = sealed->value;
    }
    return secret;
}

std::optional<QByteArray> SecretServiceSession::reveal(const SecretServiceSecret& secret) const {
    // A secret sent for another session is refused, in plain mode too.
    if (secret.session != m_path) {
        return std::nullopt;
    }
    if (!m_cipher) {
        return secret.value;
    }
    // Absent when the parameters or value do not decrypt under the agreed key.
    return m_cipher->open(secret.parameters, secret.value);
}

} // namespace qv
