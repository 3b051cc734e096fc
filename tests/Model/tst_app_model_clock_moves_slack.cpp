#include "Support/LongPollFixture.h"
#include "Support/WorldClock.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A mention a colleague writes after the clock moved, in a channel or in a reply to a thread of it,
// just after a poll read the channel; with what the pane said then, and when it showed.
struct LateMention {
    QString channel;
    bool reply = false;
    QString id;
    MonotonicTime postedAt;
    double said = 0;
    std::optional<MonotonicTime> shownAt;
};

// The model's loops polling `channels` monitored channels of a Slack that keeps the world's clock,
// answers each call in 0.1 to 2 s, limits each method per minute and expires tokens. The computer's
// clock is `offFromTheStart` off the world's when the program starts, and moves by `moved` once the
// polls go as they do every day, in the middle of a poll that has used Slack's minute up.
struct ClockMoveFixture : LongPollFixture {
    static constexpr double saysNothingUpTo = 75;
    static constexpr double tokenLasts = 15 * 60;

    WorldClock world{clock};
    QStringList watched;
    QString threadChannel;
    QString rootTS;
    QList<double> answerSeconds{0.1, 0.6, 2.0, 0.3, 1.2, 0.15, 0.8};
    qsizetype answers = 0;
    int refusals = 0;
    AppModel* running = nullptr;
    // Set once the polls go as they do every day: the clock moves just after the next read of
    // `moveAfter`, and a mention is written just before in `writtenBefore`'s channel.
    bool armed = false;
    double moved = 0;
    QString moveAfter;
    std::optional<MonotonicTime> movedAt;
    double saidBefore = 0;
    QString writtenBefore;
    QMap<QString, QList<MonotonicTime>> readsAfterTheMove;
    QList<LateMention> late;

    ClockMoveFixture(int channels, double offFromTheStart)
    {
        slack.clock = &world;
        clock.moveWallClock(offFromTheStart);
        watched = watchManyChannels(channels, 0);
        // A colleague's thread, answered two hours ago, which a reply comes to later.
        threadChannel = watched.at(channels / 4);
        rootTS = worldTS(7200);
        const QJsonObject root
            = FakeSlackWebAPI::message(QStringLiteral("U2"), rootTS, QStringLiteral("plan?"));
        slack.history[threadChannel].append(root);
        slack.replies.insert(threadChannel + QLatin1Char(':') + rootTS,
            QJsonArray{root,
                FakeSlackWebAPI::message(
                    QStringLiteral("U2"), worldTS(7000), QStringLiteral("on it"), rootTS)});
        // The token expires a quarter of an hour in, by Slack's clock; the program was told when by
        // its own.
        slack.validTokenExpiresAt = world.now() + tokenLasts;
        slackTokens->token = AuthToken{slack.validToken, QStringLiteral("refresh-1"), QStringLiteral("user"),
            std::nullopt, clock.now() + tokenLasts, std::nullopt};
        moveAfter = watched.at(channels - 5);
        late = {{watched.first(), false, {}, {}, 0, {}}, {threadChannel, true, {}, {}, 0, {}},
            {watched.at(channels / 2), false, {}, {}, 0, {}}, {watched.last(), false, {}, {}, 0, {}}};
        slack.elapse = [this](double seconds) { clock.advance(seconds); };
        slackServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return answer(request); });
    }

    QString worldTS(double secondsAgo) const
    {
        return QString::number((world.now() - secondsAgo).unixSeconds(), 'f', 6);
    }

    // A colleague's mention of the viewer in `channel`, or in a reply to the thread `rootTS` there,
    // dated by Slack's clock; its item's ID.
    QString postMention(const QString& channel, std::optional<QString> rootTS = std::nullopt)
    {
        return addSlackMentionAt(channel, worldTS(0), rootTS);
    }

    LoopbackHTTPServer::Reply answer(const LoopbackHTTPServer::Request& request)
    {
        slack.secondsPerAnswer = answerSeconds.at(answers++ % answerSeconds.size());
        LoopbackHTTPServer::Reply answer = slack.handle(request);
        refusals += answer.statusCode == 429 ? 1 : 0;
        if (answer.statusCode != 200
            || FakeSlackWebAPI::method(request) != QLatin1String("conversations.history")
            || !answer.body.contains("\"ok\":true")) {
            return answer;
        }
        const QString channel = FakeSlackWebAPI::fields(request).value(QStringLiteral("channel"));
        if (movedAt) {
            noteReadAfterTheMove(channel);
        } else if (armed && channel == moveAfter) {
            writtenBefore = postMention(watched.last());
            saidBefore = running->slack().messageWait();
            movedAt = clock.monotonicNow();
            clock.moveWallClock(moved);
        }
        return answer;
    }

    void noteReadAfterTheMove(const QString& channel)
    {
        readsAfterTheMove[channel].append(clock.monotonicNow());
        for (LateMention& mention : late) {
            if (mention.channel == channel && mention.id.isEmpty()) {
                mention.id = postMention(channel, mention.reply ? std::optional(rootTS) : std::nullopt);
                mention.postedAt = clock.monotonicNow();
                mention.said = running->slack().messageWait();
            }
        }
    }

    // Whether what was written before and after the move shows, noting when each late one did.
    bool allShown()
    {
        const QList<QString> shown = shownIDs(*running);
        bool all = shown.contains(writtenBefore);
        for (LateMention& mention : late) {
            if (!mention.shownAt && !mention.id.isEmpty() && shown.contains(mention.id)) {
                mention.shownAt = clock.monotonicNow();
            }
            all = all && mention.shownAt;
        }
        return all;
    }

    // The longest a monitored channel went unread from the move to `end`, and which channel it was.
    std::pair<double, QString> longestUnread(MonotonicTime end) const
    {
        std::pair<double, QString> longest{0, QString()};
        for (const QString& channel : watched) {
            QList<MonotonicTime> reads = readsAfterTheMove.value(channel);
            reads.prepend(*movedAt);
            reads.append(end);
            for (qsizetype index = 1; index < reads.size(); ++index) {
                if (reads.at(index) - reads.at(index - 1) > longest.first) {
                    longest = {reads.at(index) - reads.at(index - 1), channel};
                }
            }
        }
        return longest;
    }
};

} // namespace

// The computer's clock is set back or forward while the model's loops poll Slack on the loopback.
class AppModelClockMovesSlackTests : public QObject {
    Q_OBJECT

private slots:
    void slackGoesOnWhenTheComputersClockMoves_data();
    void slackGoesOnWhenTheComputersClockMoves();
};

void AppModelClockMovesSlackTests::slackGoesOnWhenTheComputersClockMoves_data()
{
    QTest::addColumn<int>("channels");
    // How far the computer's clock is from Slack's when the program starts, and how far it is moved
    // once the polls go as they do every day.
    QTest::addColumn<double>("offFromTheStart");
    QTest::addColumn<double>("moved");
    QTest::newRow("set back an hour, 30 channels") << 30 << 0.0 << -3600.0;
    QTest::newRow("set back an hour, 60 channels") << 60 << 0.0 << -3600.0;
    QTest::newRow("set forward an hour, 30 channels") << 30 << 0.0 << 3600.0;
    QTest::newRow("set forward an hour, 60 channels") << 60 << 0.0 << 3600.0;
    QTest::newRow("an hour behind from the start, 30 channels") << 30 << -3600.0 << 0.0;
    QTest::newRow("an hour behind from the start, 60 channels") << 60 << -3600.0 << 0.0;
}

// Once the polls go as they do every day and a mention was shown, the computer's clock moves in the
// middle of a poll, just after a mention was written in a channel the poll has still to read. From
// then on every channel goes on being read at the cadence the pane says, and mentions written after
// the move, in a channel and in a reply to a thread, each just after a poll read its channel, show
// within what the pane says (or a minute and a quarter where it says nothing), within a quarter.
// The mention written before the move shows too, nothing is announced twice, the token that expires
// meanwhile on Slack's clock is renewed, and Slack refuses no call.
void AppModelClockMovesSlackTests::slackGoesOnWhenTheComputersClockMoves()
{
    QFETCH(int, channels);
    QFETCH(double, offFromTheStart);
    QFETCH(double, moved);
    ClockMoveFixture fixture(channels, offFromTheStart);
    fixture.moved = moved;
    AppModel& model = fixture.make();
    fixture.running = &model;
    model.start();
    fixture.runLoopsUntil([] { return false; }, 4 * 60);
    const QString shownBefore = fixture.postMention(fixture.watched.at(1));
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.shownIDs(model).contains(shownBefore); }, 10 * 60));
    fixture.runLoopsUntil([] { return false; }, 4 * 60);
    fixture.armed = true;
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.movedAt.has_value(); }, 10 * 60));

    const bool shown = fixture.runLoopsUntil([&] { return fixture.allShown(); }, 20 * 60);
    // The channels' reads over ten minutes after the move at least.
    const MonotonicTime movedAt = *fixture.movedAt;
    fixture.runLoopsUntil([&] { return fixture.clock.monotonicNow() - movedAt >= 10 * 60; }, 20 * 60);
    const QString before = QStringLiteral("; the pane said %1 s before the move").arg(fixture.saidBefore);
    const double bound = std::max(fixture.saidBefore, fixture.saysNothingUpTo) * 1.25;
    for (const LateMention& mention : fixture.late) {
        QVERIFY2(
            !mention.id.isEmpty(), qPrintable(mention.channel + QStringLiteral(" was not read") + before));
        QVERIFY2(mention.shownAt, qPrintable(mention.id + QStringLiteral(" was not shown") + before));
        const double waited = *mention.shownAt - mention.postedAt;
        const QString seen = QStringLiteral("%1 shown after %2 s, the pane said %3 s")
                                 .arg(mention.id)
                                 .arg(waited)
                                 .arg(mention.said);
        QVERIFY2(waited <= std::max(mention.said, fixture.saysNothingUpTo) * 1.25, qPrintable(seen));
        QVERIFY2(waited <= bound, qPrintable(seen + before));
        // Each poll reads the first channel first: a mention written just after that read waits a
        // whole round, which is what the pane says where it says something.
        if (mention.channel == fixture.watched.first() && mention.said > fixture.saysNothingUpTo) {
            QVERIFY2(std::abs(mention.said - waited) <= waited / 4, qPrintable(seen));
        }
    }
    QVERIFY2(shown, qPrintable(fixture.writtenBefore + QStringLiteral(" was not shown")));
    const auto [unread, channel] = fixture.longestUnread(fixture.clock.monotonicNow());
    QVERIFY2(
        unread <= bound, qPrintable(QStringLiteral("%1 went %2 s unread").arg(channel).arg(unread) + before));
    const QList<QString> announced = fixture.notifications.announcedIDs();
    QCOMPARE(fixture.notifications.notAnnouncedOnce(announced), QList<QString>());
    QCOMPARE(fixture.notifications.announcedCount(shownBefore), 1);
    QVERIFY2(!model.inbox().lastError(), qPrintable(fixture.error(model)));
    QCOMPARE(fixture.refusals, 0);
    QVERIFY(fixture.slack.grants >= 1);
}

QTEST_GUILESS_MAIN(AppModelClockMovesSlackTests)
#include "tst_app_model_clock_moves_slack.moc"
