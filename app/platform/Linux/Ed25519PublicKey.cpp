#include "Ed25519PublicKey.h"

#include <openssl/evp.h>

#include <memory>

namespace tarnwhistle {

namespace {

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

// The private half stays with whoever signs releases; it is not in this repository.
const QString Ed25519PublicKey::releaseKeyBase64
    = QStringLiteral("ZFw1uORhNlgqYyOW5XDQrGRgiuUw+aBhYb0SjTz05O0=");

Ed25519PublicKey Ed25519PublicKey::releaseKey()
{
    // Built in and checked by the tests, so it always reads.
    return *fromBase64(releaseKeyBase64);
}

std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    if (text.isEmpty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text) {
        return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    // Only the canonical spelling: no stray bits in the padding characters.
    if (result.decoded.toBase64() != ascii) {
        return std::nullopt;
    }
    return result.decoded;
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromBase64(const QString& base64)
{
    if (base64.size() != 44) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = decodeStrictBase64(base64);
    return bytes ? fromRawBytes(*bytes) : std::nullopt;
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRawBytes(const QByteArray& bytes)
{
    if (bytes.size() != keyLength) {
        return std::nullopt;
    }
    return Ed25519PublicKey(bytes);
}

bool Ed25519PublicKey::verify(const QByteArray& message, const QByteArray& signature) const
{
    if (signature.size() != signatureLength) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, PKeyDeleter> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char*>(m_bytes.constData()), size_t(m_bytes.size())));
    if (!key) {
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, MDContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Ed25519 signs the message in one piece; there is no streaming form.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
               size_t(message.size()))
        == 1;
}

} // namespace tarnwhistle
