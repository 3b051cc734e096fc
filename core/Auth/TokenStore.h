#pragma once

#include "Auth/AuthToken.h"
#include "Foundation/LocalizedError.h"

#include <QFuture>
#include <QString>

#include <exception>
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

    // Reading off the calling thread, for a store whose reads wait on another process. The
    // defaults suit a store that reads at once: there is nothing to start, run or wait for.
    //
    // Starts reading the slot on a thread of the store's own, unless the slot is known or a read
    // runs; what that read finds answers the next `load()`.
    virtual void startReading() { }
    // A read begun by `startReading()` runs: a `load()` now would wait for it.
    virtual bool isReading() const { return false; }
    // Ends when the read begun by the last `startReading()` has ended (at once when none runs).
    // Its continuations run on the thread that watches the future.
    virtual QFuture<void> reading() const { return QtFuture::makeReadyFuture(); }
    // Why the last read begun by `startReading()` failed, until a read, a save or a clear finds
    // the slot; empty when it did not fail.
    virtual std::exception_ptr lastReadFailure() const { return {}; }
};

} // namespace tarnwhistle
