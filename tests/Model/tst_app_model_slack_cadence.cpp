#include "Support/LongPollFixture.h"

#include <QtTest>

#include <cmath>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// What the Slack pane says of how long a message in a monitored channel can wait before it shows,
// held against how long one does, through the model's own loops against a Slack on the loopback
// that answers slowly or at once and limits each method per minute as the service does.
class AppModelSlackCadenceTests : public QObject {
    Q_OBJECT

private slots:
    void theSlackPaneSaysHowLongAMessageWaits_data();
    void theSlackPaneSaysHowLongAMessageWaits();
    void whatThePaneSaysFollowsTheChannelsNotAFailure_data();
    void whatThePaneSaysFollowsTheChannelsNotAFailure();
};

void AppModelSlackCadenceTests::theSlackPaneSaysHowLongAMessageWaits_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("answerSeconds");
    // A mention posted in the channel, or a reply mentioning the viewer in one of its threads.
    QTest::addColumn<bool>("reply");
    // Whether the pane says something: only where a message can wait more than a minute and a
    // quarter.
    QTest::addColumn<bool>("says");
    QTest::newRow("5 channels") << 5 << 0.1 << false << false;
    QTest::newRow("30 channels, a reply") << 30 << 0.2 << true << false;
    QTest::newRow("50 channels") << 50 << 0.1 << false << false;
    QTest::newRow("45 channels at 0.8 s") << 45 << 0.8 << false << true;
    QTest::newRow("51 channels, a reply") << 51 << 0.1 << true << true;
    QTest::newRow("60 channels") << 60 << 0.15 << false << true;
    QTest::newRow("60 channels, a reply") << 60 << 0.2 << true << true;
    QTest::newRow("30 channels on a slow link") << 30 << 2.0 << false << true;
    QTest::newRow("30 channels on a slow link, a reply") << 30 << 2.0 << true << true;
}

// The program runs with `channels` monitored customer channels, Slack answering each call after
// `answerSeconds` and each method no more often than its limit allows. Once the polls go on as they
// do every day, a colleague mentions the viewer in the channel each poll reads first, just after a
// poll read it: in the channel, or in a reply to one of its threads. What the Slack pane says of
// how long a message can wait is how long the mention waited, within a quarter; it says nothing
// only where the mention showed within a minute and a quarter. Slack refuses no call.
void AppModelSlackCadenceTests::theSlackPaneSaysHowLongAMessageWaits()
{
    QFETCH(int, channels);
    QFETCH(double, answerSeconds);
    QFETCH(bool, reply);
    QFETCH(bool, says);
    constexpr double saysNothingUpTo = 75;
    LongPollFixture fixture;
    // The thread the reply goes to: a colleague's, answered two hours ago, in the first channel; the
    // other channels are quiet.
    const QString channel = fixture.watchManyChannels(channels, 0).first();
    const QString rootTS = fixture.slackTS(7200);
    fixture.addSlackThread(channel, 7200, {7000});
    fixture.slack.secondsPerAnswer = answerSeconds;
    fixture.slack.elapse = [&fixture](double seconds) { fixture.clock.advance(seconds); };
    // The mention comes just after the polls' third read of the channel, once two polls went as they
    // do every day.
    QString mention;
    Timestamp postedAt;
    fixture.onNthSlackCall(QStringLiteral("conversations.history"), 3, LongPollFixture::inChannel(channel),
        [&](const QMap<QString, QString>&) {
            postedAt = fixture.clock.now();
            if (reply) {
                mention = fixture.addSlackReplyMention(channel, rootTS);
            } else {
                mention = fixture.addSlackMention(channel, 0);
            }
        });

    AppModel& model = fixture.make();
    model.start();
    QVERIFY(fixture.runLoopsUntil([&] { return !mention.isEmpty(); }, 20 * 60));
    const double said = model.slack().messageWait();
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.shownIDs(model).contains(mention); }, 20 * 60));
    const double waited = fixture.clock.now() - postedAt;
    const QString seen
        = QStringLiteral("the pane's figure %1 s, the mention shown after %2 s").arg(said).arg(waited);
    QVERIFY2((said > saysNothingUpTo) == says, qPrintable(seen));
    if (says) {
        QVERIFY2(std::abs(said - waited) <= waited / 4, qPrintable(seen));
    } else {
        QVERIFY2(waited <= saysNothingUpTo, qPrintable(seen));
    }
    QCOMPARE(fixture.slackRefusals, 0);
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelSlackCadenceTests::whatThePaneSaysFollowsTheChannelsNotAFailure_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("answerSeconds");
    // What happens once the polls go as they do every day.
    QTest::addColumn<QString>("then");
    // How long a message can wait before and right after it, and a few polls after it.
    QTest::addColumn<double>("before");
    QTest::addColumn<double>("rightAfter");
    QTest::addColumn<double>("later");
    QTest::newRow("a channel fails for ten minutes")
        << 30 << 0.1 << QStringLiteral("failure") << 64.0 << 64.0 << 64.0;
    QTest::newRow("the user monitors one channel more")
        << 50 << 0.1 << QStringLiteral("tick") << 70.0 << 180.0 << 180.0;
    QTest::newRow("the computer sleeps for an hour")
        << 30 << 0.1 << QStringLiteral("asleep") << 64.0 << 64.0 << 64.0;
    QTest::newRow("the user signs out of Slack on a slow link")
        << 30 << 2.0 << QStringLiteral("sign-out") << 184.0 << 60.0 << 60.0;
}

// The polls go as they do every day, and what the pane says of how long a message can wait
// follows: a channel whose reads fail for ten minutes is no slower cadence (the failure is the
// error line's), and neither is an hour the computer slept; a channel more monitored takes what reading at
// Slack's limit makes of it at once, and what the polls measure after; a sign-out leaves nothing measured of
// the account.
void AppModelSlackCadenceTests::whatThePaneSaysFollowsTheChannelsNotAFailure()
{
    QFETCH(int, channels);
    QFETCH(double, answerSeconds);
    QFETCH(QString, then);
    QFETCH(double, before);
    QFETCH(double, rightAfter);
    QFETCH(double, later);
    LongPollFixture fixture;
    const QStringList watched = fixture.watchManyChannels(channels, 0);
    fixture.slack.secondsPerAnswer = answerSeconds;
    fixture.slack.elapse = [&fixture](double seconds) { fixture.clock.advance(seconds); };
    AppModel& model = fixture.make();
    model.start();
    // Within a quarter, as the pane is to be: a failure or an hour asleep taken for the cadence would
    // make it many times longer.
    const auto near
        = [](double figure, double expected) { return std::abs(figure - expected) <= expected / 4; };
    const auto said
        = [&] { return QStringLiteral("the pane's figure %1 s").arg(model.slack().messageWait()); };
    fixture.runLoopsUntil([] { return false; }, 8 * 60);
    QVERIFY2(near(model.slack().messageWait(), before), qPrintable(said()));

    const QString failing = QStringLiteral("conversations.history:") + watched.at(channels / 2);
    if (then == QLatin1String("failure")) {
        fixture.slack.failingChannelCalls.insert(failing, QStringLiteral("internal_error"));
        fixture.runLoopsUntil([] { return false; }, 10 * 60);
        QVERIFY(model.inbox().lastError());
        fixture.slack.failingChannelCalls.clear();
    } else if (then == QLatin1String("asleep")) {
        // The loop's minute ends an hour late.
        fixture.clock.setNow(fixture.clock.now() + 3600);
    } else if (then == QLatin1String("tick")) {
        model.settingsModel().setSlackChannel(
            SlackChannel{QStringLiteral("C999"), QStringLiteral("one-more"), false, false}, true);
    } else {
        model.slack().logout();
    }
    QVERIFY2(near(model.slack().messageWait(), rightAfter), qPrintable(said()));
    if (then == QLatin1String("sign-out")) {
        // Signed out, the loop waits for a sign-in with no timer.
        fixture.clock.advance(8 * 60);
        fixture.settle();
    } else {
        fixture.runLoopsUntil([] { return false; }, 8 * 60);
    }
    QVERIFY2(near(model.slack().messageWait(), later), qPrintable(said()));
}

QTEST_GUILESS_MAIN(AppModelSlackCadenceTests)
#include "tst_app_model_slack_cadence.moc"
