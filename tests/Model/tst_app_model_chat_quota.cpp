#include "Support/ChatPlacesFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

struct ChatQuotaFixture : ChatPlacesFixture {
    // `count` threads in the answering space, a minute apart, each a customer's question nobody
    // answered; every one of them is read on its own. Returns their item IDs.
    QStringList addUnansweredThreads(int count)
    {
        QStringList ids;
        for (int index = 0; index < count; ++index) {
            const QString root = QStringLiteral("Q%1").arg(index);
            google.addThread(answeringSpace,
                FakeGoogleChatService::rootMessage(answeringSpace, root, QStringLiteral("users/1"),
                    googleTime(600 + 60.0 * index), QStringLiteral("question %1").arg(index)));
            ids.append(QStringLiteral("googleChatCustomerThread:")
                + FakeGoogleChatService::threadName(answeringSpace, root));
        }
        return ids;
    }

    // Thirty such threads under a quota of twelve requests a minute: with the four spaces'
    // memberships and listings, more than three minutes' worth.
    QStringList underAQuota()
    {
        google.chatRequestsPerMinute = 12;
        google.clock = &clock;
        return addUnansweredThreads(30);
    }

    // One Google Chat poll run to its end, the clock moved on to each wait's end as the poll
    // waits, and no further: a quota renews only as time passes.
    void pollWaitingOnTheClock(AppModel& model)
    {
        clock.advance(300);
        waitOnTheClock(runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll"))));
    }

    void waitOnTheClock(const std::shared_ptr<bool>& done)
    {
        QDeadlineTimer limit(60000);
        while (!*done && !limit.hasExpired()) {
            settle();
            if (const std::optional<Timestamp> deadline = clock.nextDeadline()) {
                clock.advance(std::max(*deadline - clock.now(), 0.0));
            }
            QTest::qWait(1);
        }
        QVERIFY2(*done, "the poll did not end");
    }
};

QStringList shownIDs(const AppModel& model)
{
    QStringList ids;
    for (const NotificationItem& item : model.inbox().items()) {
        ids.append(item.id);
    }
    return ids;
}

} // namespace

// Google Chat's quota is per user and minute, and its refusals name no wait. A poll that needs
// more requests than a minute's quota waits it out and reads everything, through the model, the
// real client and the real store against a Google Chat on the loopback that keeps such a quota.
class AppModelChatQuotaTests : public QObject {
    Q_OBJECT

private slots:
    void aPollUnderAPerMinuteQuotaFinishes();
    void aSignOutInAQuotaWaitKeepsNothingOfThePoll();
};

void AppModelChatQuotaTests::aPollUnderAPerMinuteQuotaFinishes()
{
    ChatQuotaFixture fixture;
    const QStringList ids = fixture.underAQuota();
    AppModel& model = fixture.make();

    for (int poll = 0; poll < 2; ++poll) {
        const Timestamp started = fixture.clock.now();
        fixture.pollWaitingOnTheClock(model);
        QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
        const QStringList shown = shownIDs(model);
        for (const QString& id : ids) {
            QVERIFY2(shown.contains(id), qPrintable(id));
            QCOMPARE(fixture.notifications.announcedCount(id), 1);
        }
        QCOMPARE(fixture.owedPlaces(NotificationSource::googleChat), OwedChatPlaces());
        if (poll == 0) {
            // The quota did refuse, and was waited out past its minute.
            QVERIFY(fixture.google.quotaRefusals() > 0);
            QVERIFY(fixture.clock.now() - started > 300 + 60);
        }
    }
}

// A sign-out while the poll waits for the quota frees the source at once, and what the poll read
// before and after is not stored when its waits end.
void AppModelChatQuotaTests::aSignOutInAQuotaWaitKeepsNothingOfThePoll()
{
    ChatQuotaFixture fixture;
    const QStringList ids = fixture.underAQuota();
    AppModel& model = fixture.make();
    fixture.clock.advance(300);
    const std::shared_ptr<bool> done
        = runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    QVERIFY(QTest::qWaitFor(
        [&fixture] { return fixture.google.quotaRefusals() > 0 && fixture.clock.sleeperCount() > 0; }));

    model.googleChat().logout();
    QVERIFY(!model.googleChat().isRefreshing());
    fixture.waitOnTheClock(done);
    QVERIFY(!model.googleChat().isRefreshing());
    QVERIFY(model.inbox().items().isEmpty());
    const auto store = fixture.openStore();
    QVERIFY(store->loadItems(true).isEmpty());
    QVERIFY(store->loadChatReadMarks(NotificationSource::googleChat).isEmpty());
    for (const QString& id : ids) {
        QCOMPARE(fixture.notifications.announcedCount(id), 0);
    }
}

QTEST_GUILESS_MAIN(AppModelChatQuotaTests)
#include "tst_app_model_chat_quota.moc"
