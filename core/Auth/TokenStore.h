#pragma once

#include "Auth/AuthToken.h"
#include "Foundation/LocalizedError.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// Failures the keychain store detects itself. JSON and file-system failures reach the caller
// as their own errors.
class TokenStoreError : public LocalizedError {
public:
    enum class Kind { keychainStatus, encodingFailed, decodingFailed };

    // `detail` is the Secret Service's own explanation, shown after the status when known.
    static TokenStoreError keychainStatus(qint32 status, QString detail = {})
    {
        return {Kind::keychainStatus, status, std::move(detail)};
    }
    static TokenStoreError encodingFailed() { return {Kind::encodingFailed, 0, {}}; }
    static TokenStoreError decodingFailed() { return {Kind::decodingFailed, 0, {}}; }

    Kind kind() const { return m_kind; }
    qint32 status() const { return m_status; }
    const QString& detail() const { return m_detail; }

    QString errorDescription() const override;

private:
    TokenStoreError(Kind kind, qint32 status, QString detail)
        : m_kind(kind)
        , m_status(status)
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    qint32 m_status;
    QString m_detail;
};

// One credential slot holding at most one token.
class TokenStore {
public:
    virtual ~TokenStore() = default;

    // The stored token, or nothing when the slot is empty.
    virtual std::optional<AuthToken> load() = 0;
    // Replaces whatever the slot held.
    virtual void save(const AuthToken& token) = 0;
    // Empties the slot; an empty slot is no failure.
    virtual void clear() = 0;
};

} // namespace tarnwhistle
