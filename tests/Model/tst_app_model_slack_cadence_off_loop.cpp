#include "Support/AwaitTask.h"
#include "Support/LongPollFixture.h"

#include <QtTest>

#include <cmath>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The pane says nothing of a wait up to a minute and a quarter.
constexpr double saysNothingUpTo = 75;

// What is wrong with the figures the pane showed while a message waited `waited` seconds: each is to
// be within a quarter of it, or say nothing where the message showed within a minute and a quarter.
// With `atMost`, the message is only to show within what each says, and a quarter.
QString untrueFigures(const QList<double>& said, double waited, bool atMost = false)
{
    QStringList untrue;
    for (const double figure : said) {
        const bool near = atMost ? waited <= figure * 5 / 4 : std::abs(figure - waited) <= waited / 4;
        const bool nothingSaid = figure <= saysNothingUpTo && waited <= saysNothingUpTo;
        if (!near && !nothingSaid && !untrue.contains(QString::number(figure))) {
            untrue.append(QString::number(figure));
        }
    }
    return untrue.isEmpty() ? QString()
                            : QStringLiteral("the pane's figures %1 s, the message shown after %2 s")
                                  .arg(untrue.join(QStringLiteral(", ")))
                                  .arg(waited);
}

// The program starts polling `channels` as on any day; over the weekend the computer sleeps, and on
// Monday the loop's sleep ends with four threads answered in each channel, the newest an hour ago.
// False when the polls before the weekend did not go through.
bool pollUntilMonday(LongPollFixture& fixture, AppModel& model, const QStringList& channels)
{
    model.start();
    fixture.runLoopsUntil([] { return false; }, 8 * 60);
    if (!fixture.runLoopsUntil([&] { return !model.slack().isRefreshing(); }, 20 * 60)
        || model.inbox().lastError()) {
        return false;
    }
    fixture.clock.setNow(fixture.clock.now() + 60 * 3600);
    for (const QString& channel : channels) {
        for (int thread = 0; thread < 4; ++thread) {
            const double ago = 3600 + 600.0 * thread;
            fixture.addSlackThread(channel, ago, {ago - 60});
        }
    }
    return true;
}

} // namespace

// What the Slack pane says of how long a message in a monitored channel can wait, held against how
// long one does where a poll runs apart from the loop's minute: a Refresh right after a poll, and a
// Monday's catch-up that reads the weekend's threads for minutes, against a Slack on the loopback
// that limits each method per minute as the service does.
class AppModelSlackCadenceOffLoopTests : public QObject {
    Q_OBJECT

private slots:
    void aRefreshRightAfterAPollIsNoSlowerCadence_data();
    void aRefreshRightAfterAPollIsNoSlowerCadence();
    void aCatchUpShowsWhatComesMeanwhileWithinWhatThePaneSays_data();
    void aCatchUpShowsWhatComesMeanwhileWithinWhatThePaneSays();
    void aReplyPastTheCatchUpsPageIsOwedThroughARestart_data();
    void aReplyPastTheCatchUpsPageIsOwedThroughARestart();
};

void AppModelSlackCadenceOffLoopTests::aRefreshRightAfterAPollIsNoSlowerCadence_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("20 channels") << 20;
    QTest::newRow("35 channels") << 35;
    QTest::newRow("45 channels") << 45;
    QTest::newRow("50 channels") << 50;
    QTest::newRow("60 channels") << 60;
}

// The loop polls `channels` monitored channels as it does every day; right after a poll ends the user
// clicks Refresh, whose reads wait for Slack's limit the poll spent. Just after the Refresh reads the
// first channel, a colleague mentions the viewer there: the next poll shows it. Every figure the pane
// shows while the mention waits is how long it waited, within a quarter, or nothing where it showed
// within a minute and a quarter. Slack refuses no call.
void AppModelSlackCadenceOffLoopTests::aRefreshRightAfterAPollIsNoSlowerCadence()
{
    QFETCH(int, channels);
    LongPollFixture fixture;
    const QString channel = fixture.watchManyChannels(channels, 0).first();
    fixture.slack.secondsPerAnswer = 0.2;
    fixture.slack.elapse = [&fixture](double seconds) { fixture.clock.advance(seconds); };
    // The mention comes just after the Refresh's read of the channel, the fourth after the loop's
    // three polls.
    QString mention;
    Timestamp postedAt;
    fixture.onNthSlackCall(QStringLiteral("conversations.history"), 4, LongPollFixture::inChannel(channel),
        [&](const QMap<QString, QString>&) {
            postedAt = fixture.clock.now();
            mention = fixture.addSlackMention(channel, 0);
        });

    AppModel& model = fixture.make();
    model.start();
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.countedSlackCalls == 3; }, 20 * 60));
    QVERIFY(fixture.runLoopsUntil([&] { return !model.slack().isRefreshing(); }, 20 * 60));
    // The loop sleeps its minute; the Refresh runs beside it, and the present moves on only while it
    // waits for Slack's limit too, never while its calls are under way.
    const qsizetype loopAlone = fixture.clock.sleeperCount();
    const std::shared_ptr<bool> refreshed
        = runInBackground(model.slack().refresh(QStringLiteral("Manual Slack poll")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const std::optional<Timestamp> deadline = fixture.clock.nextDeadline();
            if (!*refreshed && deadline && fixture.clock.sleeperCount() > loopAlone) {
                fixture.clock.advance(std::max(0.0, *deadline - fixture.clock.now()));
            }
            return *refreshed;
        },
        300000));
    // What the pane says from the Refresh's end until the mention shows.
    QList<double> said;
    QVERIFY(fixture.runLoopsUntil(
        [&] {
            if (fixture.shownIDs(model).contains(mention)) {
                return true;
            }
            said.append(model.slack().messageWait());
            return false;
        },
        20 * 60));
    const QString untrue = untrueFigures(said, fixture.clock.now() - postedAt);
    QVERIFY2(untrue.isEmpty(), qPrintable(untrue));
    QCOMPARE(fixture.slackRefusals, 0);
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelSlackCadenceOffLoopTests::aCatchUpShowsWhatComesMeanwhileWithinWhatThePaneSays_data()
{
    // A reply mentioning the viewer in a thread the catch-up read already, or a mention posted in a
    // channel.
    QTest::addColumn<bool>("reply");
    QTest::newRow("a reply in a thread the catch-up read") << true;
    QTest::newRow("a new mention in a channel") << false;
}

// The program polls 60 monitored channels; over the weekend the computer sleeps, and on Monday the
// poll catches up with four threads answered in each channel, which takes Slack's limit several
// minutes to read. Once it has read 60 of them, a colleague mentions the viewer: in a reply to the
// thread it read last, or in a channel. The mention shows within what the pane says while it waits,
// and a quarter. Slack refuses no call, and the mention is announced once.
void AppModelSlackCadenceOffLoopTests::aCatchUpShowsWhatComesMeanwhileWithinWhatThePaneSays()
{
    QFETCH(bool, reply);
    LongPollFixture fixture;
    const QStringList channels = fixture.watchManyChannels(60, 0);
    fixture.slack.secondsPerAnswer = 0.1;
    fixture.slack.elapse = [&fixture](double seconds) { fixture.clock.advance(seconds); };
    // Once the catch-up has read 60 threads, the mention comes.
    bool monday = false;
    QString mention;
    Timestamp postedAt;
    fixture.onNthSlackCall(
        QStringLiteral("conversations.replies"), 60, [&](const QMap<QString, QString>&) { return monday; },
        [&](const QMap<QString, QString>& members) {
            postedAt = fixture.clock.now();
            const QString channel = members.value(QStringLiteral("channel"));
            if (reply) {
                const QString rootTS = members.value(QStringLiteral("ts"));
                mention = fixture.addSlackReplyMention(channel, rootTS);
            } else {
                mention = fixture.addSlackMention(channels.at(channels.indexOf(channel) / 2), 0);
            }
        });

    AppModel& model = fixture.make();
    QVERIFY2(pollUntilMonday(fixture, model, channels), qPrintable(fixture.error(model)));
    monday = true;
    QList<double> said;
    QVERIFY(fixture.runLoopsUntil(
        [&] {
            if (!mention.isEmpty()) {
                said.append(model.slack().messageWait());
            }
            return fixture.shownIDs(model).contains(mention);
        },
        30 * 60));
    const QString untrue = untrueFigures(said, fixture.clock.now() - postedAt, true);
    QVERIFY2(untrue.isEmpty(), qPrintable(untrue));
    QCOMPARE(fixture.slackRefusals, 0);
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelSlackCadenceOffLoopTests::aReplyPastTheCatchUpsPageIsOwedThroughARestart_data()
{
    // The messages that come in the channel after the reply, and whether the catch-up shows the reply.
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<bool>("shownByTheCatchUp");
    QTest::newRow("the thread on the last message of a page") << 0 << true;
    QTest::newRow("the thread one past a page") << 1 << false;
}

// The same Monday catch-up of 60 channels, the first of them busy: a build bot posted 998 times
// after its oldest thread began. Right after the catch-up read that thread, a colleague answers in
// it mentioning the viewer, and more posts may come. The catch-up's reads of the newest messages
// reach back one page: to the thread when it is on that page, and the reply shows within what the
// pane says; past it, the thread stays owed, nothing recording its reply as read. Either way the
// program quits after the catch-up and starts again a minute on: an owed reply shows within what the
// pane says from then, and the reply is announced once. No call is refused.
void AppModelSlackCadenceOffLoopTests::aReplyPastTheCatchUpsPageIsOwedThroughARestart()
{
    QFETCH(int, meanwhile);
    QFETCH(bool, shownByTheCatchUp);
    LongPollFixture fixture;
    const QStringList channels = fixture.watchManyChannels(60, 0);
    const QString busy = channels.first();
    fixture.slack.secondsPerAnswer = 0.1;
    fixture.slack.elapse = [&fixture](double seconds) { fixture.clock.advance(seconds); };
    const auto botPost = [&fixture](double secondsAgo) {
        return FakeSlackWebAPI::message(QStringLiteral("B1"), fixture.slackTS(secondsAgo),
            QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message"));
    };
    bool monday = false;
    QString rootTS;
    QString mention;
    Timestamp postedAt;
    fixture.onNthSlackCall(
        QStringLiteral("conversations.replies"), 1,
        [&](const QMap<QString, QString>& members) {
            return monday && members.value(QStringLiteral("channel")) == busy
                && members.value(QStringLiteral("ts")) == rootTS;
        },
        [&](const QMap<QString, QString>&) {
            postedAt = fixture.clock.now();
            mention = fixture.addSlackReplyMention(busy, rootTS);
            for (int post = 0; post < meanwhile; ++post) {
                fixture.slack.history[busy].append(botPost(-0.001 * (post + 1)));
            }
        });

    AppModel& model = fixture.make();
    QVERIFY2(pollUntilMonday(fixture, model, channels), qPrintable(fixture.error(model)));
    // The busy channel's oldest thread of the weekend.
    rootTS = fixture.slackTS(3600);
    for (int post = 0; post < 998; ++post) {
        fixture.slack.history[busy].append(botPost(3500 - 3.5 * post));
    }
    monday = true;
    QList<double> said;
    std::optional<Timestamp> shownAt;
    QVERIFY(fixture.runLoopsUntil([&] { return !mention.isEmpty(); }, 10 * 60));
    QVERIFY(fixture.runLoopsUntil(
        [&] {
            if (!shownAt && fixture.shownIDs(model).contains(mention)) {
                shownAt = fixture.clock.now();
            }
            if (!shownAt) {
                said.append(model.slack().messageWait());
            }
            return !model.slack().isRefreshing();
        },
        30 * 60));
    QCOMPARE(shownAt.has_value(), shownByTheCatchUp);
    if (shownAt) {
        const QString untrue = untrueFigures(said, *shownAt - postedAt, true);
        QVERIFY2(untrue.isEmpty(), qPrintable(untrue));
    }

    AppModel& restarted = fixture.restartAfter(60);
    const Timestamp startedAt = fixture.clock.now();
    restarted.start();
    QList<double> saidAfter;
    QVERIFY(fixture.runLoopsUntil(
        [&] {
            saidAfter.append(restarted.slack().messageWait());
            return fixture.shownIDs(restarted).contains(mention);
        },
        10 * 60));
    // Owed since before the restart, it shows within what the pane says from the start.
    const QString untrueAfter = untrueFigures(saidAfter, fixture.clock.now() - startedAt, true);
    QVERIFY2(untrueAfter.isEmpty(), qPrintable(untrueAfter));
    QVERIFY2(!restarted.inbox().lastError(), qPrintable(fixture.error(restarted)));
    QCOMPARE(fixture.slackRefusals, 0);
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

QTEST_GUILESS_MAIN(AppModelSlackCadenceOffLoopTests)
#include "tst_app_model_slack_cadence_off_loop.moc"
