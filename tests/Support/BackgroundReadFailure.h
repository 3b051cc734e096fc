#pragma once

#include "Auth/KeychainTokenStore.h"

#include <QString>
#include <QTest>

namespace tarnwhistle::testing {

// Reads `store` in the background and waits for the read. Empty when it failed as an unreadable
// keyring fails: with the keyring's status and its explanation, kept as the store's last failure,
// and a load after it fails too; otherwise what went differently.
inline QString checkBackgroundReadFails(KeychainTokenStore& store)
{
    store.startReading();
    if (!QTest::qWaitFor([&store] { return store.reading().isFinished(); })) {
        return QStringLiteral("the read did not end");
    }
    if (store.isReading()) {
        return QStringLiteral("the store still says it reads");
    }
    const std::exception_ptr failure = store.lastReadFailure();
    if (!failure) {
        return QStringLiteral("the read did not fail");
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TokenStoreError& error) {
        if (error.kind() != TokenStoreError::Kind::keychainStatus) {
            return QStringLiteral("the read failed otherwise: ") + error.errorDescription();
        }
        if (error.detail().isEmpty()) {
            return QStringLiteral("the failure gives no reason: ") + error.errorDescription();
        }
    } catch (...) {
        return QStringLiteral("the read failed with something other than a keyring error");
    }
    try {
        store.load();
    } catch (const TokenStoreError&) {
        return {};
    }
    return QStringLiteral("a load after the failed read did not fail");
}

} // namespace tarnwhistle::testing
