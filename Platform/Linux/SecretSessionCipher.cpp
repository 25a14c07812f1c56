/*
 * Carries out the session encryption declared in the header with OpenSSL. `create` builds the
 * group's parameters through `groupKey` and generates this side's key pair, and `publicKey` hands
 * out its public value. `agree` derives a shared value from the peer's value and turns it into the
 * AES key with HKDF, and `seal` and `open` then use that key. The private key, the derived key and
 * an `agreed` flag live together in `Keys` behind a unique_ptr, so moving a cipher moves them
 * along. `seal` and `open` refuse to work until `agree` has succeeded, and any failed `agree`
 * clears the flag again.
 */
#include "Platform/Linux/SecretSessionCipher.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>

namespace qv {

namespace {

// The AES-128 key and the AES block are both 16 bytes; `blockLength` also sizes the IV and the
// spare room that `seal` and `open` leave for padding.
constexpr int keyLength = 16;
constexpr int blockLength = 16;
// The group's prime is 1024 bits: the shared value is written out at this length, leading zeros
// included, as both sides of the session do.
constexpr int primeLength = 128;

// These deleters let every early return free whatever was made so far; `NumberFree` uses
// BN_clear_free, which wipes a number's digits before freeing it.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct NumberFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct ParamBuilderFree {
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using Number = std::unique_ptr<BIGNUM, NumberFree>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The group's parameters, with the public value `publicValue` when given.
Pkey groupKey(const BIGNUM* publicValue) {
    const Number prime(BN_get_rfc2409_prime_1024(nullptr));
    const Number generator(BN_new());
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree> builder(OSSL_PARAM_BLD_new());
    // Any failed allocation or push ends in an empty key; the public value is pushed only when
    // building the peer's key.
    if (!prime || !generator || !builder || BN_set_word(generator.get(), 2) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) != 1 ||
        (publicValue != nullptr &&
         OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue) != 1)) {
        return {};
    }
    // The parameter list must stay alive until EVP_PKEY_fromdata has read from it.
    const std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    const PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    // With a public value the data is imported as a public key to derive against; without one it
    // is imported as bare domain parameters to generate a pair from.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key,
                          publicValue != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS,
                          params.get()) != 1) {
        return {};
    }
    return Pkey(key);
}

} // namespace

// `agreed` is true only while the last call to `agree` has succeeded, and the destructor wipes the
// derived key.
struct SecretSessionCipher::Keys {
    Pkey own;
    std::array<unsigned char, keyLength> key{};
    bool agreed = false;

    ~Keys() { OPENSSL_cleanse(key.data(), key.size()); }
};

SecretSessionCipher::SecretSessionCipher(std::unique_ptr<Keys> keys)
    : m_keys(std::move(keys)) {
}

// These are defaulted here, where `Keys` is a complete type, because unique_ptr's deleter needs
// the full type.
SecretSessionCipher::SecretSessionCipher(SecretSessionCipher&&) noexcept = default;
SecretSessionCipher& SecretSessionCipher::operator=(SecretSessionCipher&&) noexcept = default;
SecretSessionCipher::~SecretSessionCipher() = default;

std::optional<SecretSessionCipher> SecretSessionCipher::create() {
    const Pkey group = groupKey(nullptr);
    if (!group) {
        return std::nullopt;
    }
    const PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
    EVP_PKEY* own = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &own) != 1) {
        return std::nullopt;
    }
    auto keys = std::make_unique<Keys>();
    keys->own.reset(own);
    return SecretSessionCipher(std::move(keys));
}

// BN_bn2bin writes the minimal big-endian form with no leading zeros, so the result can be shorter
// than 128 bytes; an empty array means the value could not be read.
QByteArray SecretSessionCipher::publicKey() const {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(m_keys->own.get(), OSSL_PKEY_PARAM_PUB_KEY, &raw) != 1) {
        return {};
    }
    const Number value(raw);
    QByteArray bytes(BN_num_bytes(value.get()), '\0');
    BN_bn2bin(value.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

bool SecretSessionCipher::agree(const QByteArray& peerPublicKey) {
    // The flag is cleared first, so a failed agreement leaves `seal` and `open` refusing instead
    // of using an earlier key.
    m_keys->agreed = false;
    // An empty value, or one longer than the 128-byte prime, is rejected at once; shorter values
    // are read as big-endian with implied leading zeros.
    if (peerPublicKey.isEmpty() || peerPublicKey.size() > primeLength) {
        return false;
    }
    const Number peerValue(BN_bin2bn(reinterpret_cast<const unsigned char*>(peerPublicKey.constData()),
                                     static_cast<int>(peerPublicKey.size()), nullptr));
    if (!peerValue) {
        return false;
    }
    const Pkey peer = groupKey(peerValue.get());
    // Deriving checks the peer's value (1 < y < p - 1) and pads the shared value to the prime's length.
    const PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_keys->own.get(), nullptr));
    // The padding flag makes the shared value exactly `primeLength` bytes, and the 1 passed to
    // EVP_PKEY_derive_set_peer_ex asks OpenSSL to validate the peer's key.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_dh_pad(context.get(), 1) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 1) != 1) {
        return false;
    }
    std::array<unsigned char, primeLength> shared{};
    size_t sharedLength = shared.size();
    // Any other length counts as failure, because HKDF must see all 128 bytes, leading zeros
    // included.
    const bool derived =
        EVP_PKEY_derive(context.get(), shared.data(), &sharedLength) == 1 && sharedLength == shared.size();

    bool drawn = false;
    if (derived) {
        // This is HKDF with only a digest and an input key, so no salt and no info, and it writes
        // 16 bytes straight into the stored key.
        const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
        const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> kdfContext(kdf ? EVP_KDF_CTX_new(kdf.get())
                                                                          : nullptr);
        // The array is writable because OSSL_PARAM_construct_utf8_string takes a non-const
        // pointer; a size of 0 lets OpenSSL measure the string itself.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
            OSSL_PARAM_construct_end(),
        };
        drawn = kdfContext &&
                EVP_KDF_derive(kdfContext.get(), m_keys->key.data(), m_keys->key.size(), params) == 1;
    }
    // The shared value is wiped on every path, whether or not the derivation succeeded.
    OPENSSL_cleanse(shared.data(), shared.size());
    m_keys->agreed = drawn;
    return drawn;
}

std::optional<SecretSessionCipher::Sealed> SecretSessionCipher::seal(const QByteArray& plain) const {
    if (!m_keys->agreed) {
        return std::nullopt;
    }
    Sealed sealed;
    // Each call draws a fresh random IV, which goes out as `parameters`.
    sealed.parameters = QByteArray(blockLength, '\0');
    auto* iv = reinterpret_cast<unsigned char*>(sealed.parameters.data());
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (RAND_bytes(iv, blockLength) != 1 || !context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, m_keys->key.data(), iv) != 1) {
        return std::nullopt;
    }
    // There is one spare block because PKCS#7 always adds 1 to 16 bytes: 20 plain bytes become 32,
    // and 32 become 48.
    sealed.value = QByteArray(plain.size() + blockLength, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.value.data());
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1) {
        return std::nullopt;
    }
    sealed.value.truncate(written + last);
    return sealed;
}

std::optional<QByteArray> SecretSessionCipher::open(const QByteArray& parameters,
                                                    const QByteArray& value) const {
    // Any PKCS#7 output is a nonzero multiple of 16 bytes and its IV is exactly one block, so
    // other shapes are refused before decrypting.
    if (!m_keys->agreed || parameters.size() != blockLength || value.isEmpty() ||
        value.size() % blockLength != 0) {
        return std::nullopt;
    }
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, m_keys->key.data(),
                                       reinterpret_cast<const unsigned char*>(parameters.constData())) != 1) {
        return std::nullopt;
    }
    QByteArray plain(value.size() + blockLength, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int last = 0;
    if (EVP_DecryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(value.constData()),
                          static_cast<int>(value.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1) {
        // A wrong key or a damaged value usually shows as bad padding in the final step; the
        // partly decrypted bytes are wiped before returning nothing.
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    // Truncating drops the padding: 32 decrypted bytes ending in 12 bytes of padding leave 20.
    plain.truncate(written + last);
    return plain;
}

} // namespace qv
