/*
 * Builds signed update feeds for tests. A test signs the bytes of an update file with a fresh key,
 * puts the signature into an item with `appcastItemXML`, and wraps one or more items with
 * `appcastXML`. The matching public key lets the code under test check the result.
 */
#pragma once

#include "Linux/Ed25519PublicKey.h"
#include "Platform/Appcast.h"

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tarnwhistle::testing {

// An Ed25519 key pair made for one test, signing as the release process signs update files.
class TestSigningKey {
public:
    TestSigningKey()
        : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free)
    {
        if (!m_key) {
            throw std::runtime_error("could not make an Ed25519 key");
        }
    }

    QByteArray publicKeyBytes() const
    {
        // The buffer is sized beforehand because OpenSSL writes into it; `length` tells it how
        // much room there is.
        QByteArray bytes(Ed25519PublicKey::keyLength, '\0');
        size_t length = size_t(bytes.size());
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length);
        return bytes;
    }

    Ed25519PublicKey publicKey() const { return *Ed25519PublicKey::fromRawBytes(publicKeyBytes()); }

    QByteArray sign(const QByteArray& message) const
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
            EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(Ed25519PublicKey::signatureLength, '\0');
        size_t length = size_t(signature.size());
        // No digest is named because Ed25519 does its own hashing, and the message is passed whole
        // in one call because OpenSSL offers no piecewise signing for it.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
            || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
                != 1) {
            throw std::runtime_error("could not sign");
        }
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

// One <item> of a feed as the release process writes it.
inline QByteArray appcastItemXML(const QString& version, const QString& build, const QString& fileURL,
    qint64 length, const QByteArray& signature, const QString& link = {})
{
    QString xml = QStringLiteral("<item><title>Tarnwhistle %1</title>").arg(version);
    // An empty link or build leaves its element out altogether, rather than writing an empty one.
    if (!link.isEmpty()) {
        xml += QStringLiteral("<link>%1</link>").arg(link);
    }
    xml += QStringLiteral("<tw:version>%1</tw:version>").arg(version);
    if (!build.isEmpty()) {
        xml += QStringLiteral("<tw:build>%1</tw:build>").arg(build);
    }
    // The length and signature are taken as given and not checked against any file, so a test can
    // also describe a mismatch.
    xml += QStringLiteral(
        R"(<enclosure url="%1" length="%2" type="application/vnd.appimage" tw:signature="%3"/></item>)")
               .arg(fileURL)
               .arg(length)
               .arg(QString::fromLatin1(signature.toBase64()));
    return xml.toUtf8();
}

inline QByteArray appcastXML(const QByteArray& items)
{
    // Binds the `tw` prefix the items use to `appcastNamespace`. The items are inserted as they
    // are, so several can be passed joined together.
    return QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>)"
                      R"(<rss version="2.0" xmlns:tw=")")
        + appcastNamespace.toUtf8() + QByteArray(R"("><channel><title>Tarnwhistle</title>)") + items
        + QByteArray("</channel></rss>");
}

} // namespace tarnwhistle::testing
