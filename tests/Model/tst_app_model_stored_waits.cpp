#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"
#include "Support/ChatPlacesFixture.h"

#include <QtTest>

#include <algorithm>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The waits a service asked for, as the store keeps them across a quit, through the model, the real
// Slack client and the real store against Slack on the loopback.
class AppModelStoredWaitTests : public QObject {
    Q_OBJECT

private slots:
    void aWaitIsNotBelievedLongerThanSlackAskedFor_data();
    void aWaitIsNotBelievedLongerThanSlackAskedFor();
};

void AppModelStoredWaitTests::aWaitIsNotBelievedLongerThanSlackAskedFor_data()
{
    QTest::addColumn<double>("clockAhead");
    QTest::addColumn<double>("restartAfter");
    QTest::addColumn<double>("stillToWait");
    QTest::newRow("asked with the clock a day ahead, started again with the clock right")
        << 86400.0 << 600.0 << 0.0;
    QTest::newRow("asked with the clock an hour ahead, started again with the clock right")
        << 3600.0 << 10.0 << 0.0;
    QTest::newRow("asked with the clock right, started again ten seconds later") << 0.0 << 10.0 << 20.0;
}

// Slack asks the channel history to wait 30 s, and the program quits during the wait; it starts
// again `restartAfter` seconds later with the clock right. A wait asked while the clock ran ahead
// holds nothing back, and one asked with the clock right holds the history back for the rest of
// its 30 s; either way the mention made meanwhile arrives.
void AppModelStoredWaitTests::aWaitIsNotBelievedLongerThanSlackAskedFor()
{
    QFETCH(double, clockAhead);
    QFETCH(double, restartAfter);
    QFETCH(double, stillToWait);
    const QString history = QStringLiteral("conversations.history");
    ChatPlacesFixture fixture;
    const Timestamp asked = fixture.clock.now();
    fixture.clock.setNow(asked + clockAhead);
    AppModel& first = fixture.make();
    fixture.slack.rateLimitedMethods.insert(history, 30);
    const qsizetype sleepsBefore = fixture.clock.requestedSleeps().size();
    const std::shared_ptr<bool> waiting
        = runInBackground(first.slack().refresh(QStringLiteral("Slack poll")));
    QVERIFY(QTest::qWaitFor([&fixture, sleepsBefore] {
        const QList<double>& sleeps = fixture.clock.requestedSleeps();
        return std::find(sleeps.cbegin() + sleepsBefore, sleeps.cend(), 30.0) != sleeps.cend();
    }));
    fixture.shutDown();
    QVERIFY(*waiting);

    fixture.slack.rateLimitedMethods.clear();
    fixture.clock.setNow(asked + restartAfter);
    const QString mention = fixture.addSlackMention(answeringChannel, 5);
    AppModel& model = fixture.make();
    const qsizetype sleepsAtStart = fixture.clock.requestedSleeps().size();
    const std::shared_ptr<bool> done = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    if (stillToWait > 0) {
        QVERIFY(QTest::qWaitFor([&fixture, sleepsAtStart, stillToWait] {
            const QList<double>& sleeps = fixture.clock.requestedSleeps();
            return std::find(sleeps.cbegin() + sleepsAtStart, sleeps.cend(), stillToWait) != sleeps.cend();
        }));
        QVERIFY(!*done);
        fixture.clock.advance(stillToWait);
    }
    QVERIFY2(QTest::qWaitFor([&done] { return *done; }), "the poll still waits");
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    const QList<QString> shown = itemIDs(model.inbox().items());
    QVERIFY2(shown.contains(mention), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

QTEST_GUILESS_MAIN(AppModelStoredWaitTests)
#include "tst_app_model_stored_waits.moc"
