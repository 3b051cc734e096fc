#pragma once

#include "Auth/KeychainTokenStore.h"

#include <QString>
#include <QTest>

namespace tarnwhistle::testing {

// Whether the session's Secret Service answers; the reason when it does not. The keyring cases
// need one: scripts/test provides one on a private bus and sets TARNWHISTLE_REQUIRE_SECRET_SERVICE
// so that a missing one fails there instead of skipping. The check clears a slot nothing stores.
inline bool secretServiceReachable(QString* reason)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        *reason = QStringLiteral("no D-Bus session bus (run the tests through scripts/test)");
        return false;
    }
    try {
        KeychainTokenStore(QStringLiteral("com.tarnwhistle.app.auth.test-probe"), QStringLiteral("probe"))
            .clear();
    } catch (const TokenStoreError& error) {
        *reason = QStringLiteral("no Secret Service: ") + error.errorDescription();
        return false;
    }
    return true;
}

} // namespace tarnwhistle::testing

// Skips the test function without a Secret Service, or fails it where one is required.
#define REQUIRE_SECRET_SERVICE()                                                                             \
    do {                                                                                                     \
        QString reason;                                                                                      \
        if (!::tarnwhistle::testing::secretServiceReachable(&reason)) {                                      \
            if (qEnvironmentVariableIsSet("TARNWHISTLE_REQUIRE_SECRET_SERVICE")) {                           \
                QFAIL(qPrintable(reason));                                                                   \
            }                                                                                                \
            QSKIP(qPrintable(QStringLiteral("Keyring cases skipped: ") + reason));                           \
        }                                                                                                    \
    } while (false)
