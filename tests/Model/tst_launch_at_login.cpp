/*
 * Checks when the launch-at-login controller registers or unregisters a login item, using an
 * in-memory item in place of the system's. Each test seeds the item with a status, calls enable()
 * or disable(), then reads back the item's call counters and status. The two table-driven tests
 * cover the five statuses in both directions, and the last test checks that a refused change
 * surfaces as an exception and leaves the status alone.
 */
#include "Model/LaunchAtLoginController.h"
#include "Support/InMemoryLoginItem.h"

#include <QTest>

using namespace tarnwhistle;
using tarnwhistle::testing::InMemoryLoginItem;

// QTest columns and QFETCH carry values by meta type, so this stands at global scope, ahead of the
// first use of the enum as a column.
Q_DECLARE_METATYPE(tarnwhistle::LoginItemStatus)

class LaunchAtLoginTests : public QObject {
    Q_OBJECT

private slots:
    void enableRegistersOnlyWhenNotAlreadyOn_data()
    {
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<bool>("registers");
        QTest::newRow("not registered") << LoginItemStatus::notRegistered << true;
        QTest::newRow("not found") << LoginItemStatus::notFound << true;
        // An unrecognised answer counts as off here and as on in the disable table, so either
        // request still reaches the system.
        QTest::newRow("unknown answer") << LoginItemStatus::other << true;
        QTest::newRow("already enabled") << LoginItemStatus::enabled << false;
        // The user has yet to allow it; registering again would not help and could reset that.
        QTest::newRow("waiting for approval") << LoginItemStatus::requiresApproval << false;
    }
    void enableRegistersOnlyWhenNotAlreadyOn()
    {
        QFETCH(LoginItemStatus, status);
        QFETCH(bool, registers);
        InMemoryLoginItem item(status);
        // The temporary controller is gone after this statement; the checks below read what it did
        // to the item.
        LaunchAtLoginController(item).enable();
        QCOMPARE(item.registerCalls, registers ? 1 : 0);
        QCOMPARE(item.unregisterCalls, 0);
        QCOMPARE(item.status(), registers ? LoginItemStatus::enabled : status);
    }

    void disableUnregistersWhateverIsRegistered_data()
    {
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<bool>("unregisters");
        QTest::newRow("enabled") << LoginItemStatus::enabled << true;
        QTest::newRow("waiting for approval") << LoginItemStatus::requiresApproval << true;
        QTest::newRow("unknown answer") << LoginItemStatus::other << true;
        QTest::newRow("not registered") << LoginItemStatus::notRegistered << false;
        QTest::newRow("not found") << LoginItemStatus::notFound << false;
    }
    void disableUnregistersWhateverIsRegistered()
    {
        QFETCH(LoginItemStatus, status);
        QFETCH(bool, unregisters);
        InMemoryLoginItem item(status);
        LaunchAtLoginController(item).disable();
        QCOMPARE(item.unregisterCalls, unregisters ? 1 : 0);
        QCOMPARE(item.registerCalls, 0);
        QCOMPARE(item.status(), unregisters ? LoginItemStatus::notRegistered : status);
    }

    void refusalReachesTheCallerWithTheSystemsWords()
    {
        InMemoryLoginItem item(LoginItemStatus::notRegistered);
        // Stays set for the rest of the test, so it refuses the later disable() as well.
        item.refusal = QStringLiteral("Operation not permitted");
        LaunchAtLoginController controller(item);
        try {
            controller.enable();
            // If enable() swallowed the refusal, the status check below would still pass; only
            // this line would notice.
            QFAIL("a refused registration must throw");
        } catch (const LoginItemError& error) {
            QCOMPARE(error.errorDescription(), QStringLiteral("Operation not permitted"));
        }
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);

        // Set directly because registering is refused; from notRegistered, disable() would not
        // call the item and nothing would throw.
        item.setStatus(LoginItemStatus::enabled);
        QVERIFY_THROWS_EXCEPTION(LoginItemError, controller.disable());
        QCOMPARE(item.status(), LoginItemStatus::enabled);
    }
};

QTEST_GUILESS_MAIN(LaunchAtLoginTests)
#include "tst_launch_at_login.moc"
