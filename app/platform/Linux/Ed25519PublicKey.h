#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The key that update files are signed with. Only its public half is built into the program.
class Ed25519PublicKey {
public:
    static constexpr qsizetype keyLength = 32;
    static constexpr qsizetype signatureLength = 64;

    // The key of the project's release signing, 32 bytes in 44 characters of Base64.
    static const QString releaseKeyBase64;
    static Ed25519PublicKey releaseKey();

    // Nothing unless `base64` is exactly 44 characters of standard Base64 naming 32 bytes.
    static std::optional<Ed25519PublicKey> fromBase64(const QString& base64);
    static std::optional<Ed25519PublicKey> fromRawBytes(const QByteArray& bytes);

    // True only when `signature` (64 bytes) signs the whole of `message` under this key.
    bool verify(const QByteArray& message, const QByteArray& signature) const;

    const QByteArray& rawBytes() const { return m_bytes; }

private:
    explicit Ed25519PublicKey(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    QByteArray m_bytes;
};

// Strict standard Base64: no white space, no URL alphabet, padding as required. Nothing for any
// other text, so a mangled signature is never half read.
std::optional<QByteArray> decodeStrictBase64(const QString& text);

} // namespace tarnwhistle
