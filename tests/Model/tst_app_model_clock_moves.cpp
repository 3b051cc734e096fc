#include "Model/AppModel.h"
#include "Support/ISO8601.h"

#include "Support/FakeGitHubService.h"
#include "Support/MirrorModelFixture.h"
#include "Support/WorldClock.h"

#include <QtTest>

#include <algorithm>
#include <functional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The service whose loop runs while the computer's clock moves.
enum class Service { gitHub, googleChat, mirror };

const QString repository = QStringLiteral("acme/app");

// The model's loops over the real store and clients, with GitHub, Google Chat, Slack and the relay
// on the loopback, each on the services' clock, and only the service under test signed in. Every
// call a service gets is noted on the elapsed time.
struct ClockMovesFixture : MirrorModelFixture {
    WorldClock serviceClock{clock};
    FakeGitHubService github;
    QList<MonotonicTime> calls;
    int pullRequests = 0;

    explicit ClockMovesFixture(Service service)
    {
        slack.clock = &serviceClock;
        relay.clock = &serviceClock;
        google.clock = &serviceClock;
        const auto noted = [this](auto handler) {
            return [this, handler](const LoopbackHTTPServer::Request& request) {
                calls.append(clock.monotonicNow());
                return handler(request);
            };
        };
        switch (service) {
        case Service::gitHub:
            slackTokens->token = std::nullopt;
            googleChatTokens->token = std::nullopt;
            serveGitHub(github, repository);
            github.setClock([this] { return serviceClock.now(); });
            github.setRequestObserver(
                [this](const LoopbackHTTPServer::Request&) { calls.append(clock.monotonicNow()); });
            githubTokens->token = token();
            break;
        case Service::googleChat: {
            // Its spaces are watched, not mirrored.
            slackTokens->token = std::nullopt;
            UserSettings settings = UserSettingsStore(defaults, UserSettingsStore::defaultKey).load();
            for (GoogleChatSpaceSelection& selection : settings.googleChat.spaces) {
                selection.isMirrored = false;
            }
            saveSettings(settings);
            googleServer.setHandler(noted([this](const auto& request) { return google.handle(request); }));
            break;
        }
        case Service::mirror:
            // A pass follows each Google Chat poll; Slack watches nothing of its own.
            googleServer.setHandler(noted([this](const auto& request) { return google.handle(request); }));
            break;
        }
    }

    void runLoopsFor(double seconds)
    {
        runLoopsUntil([] { return false; }, seconds);
    }

    // When each poll began: its first call after a quiet half minute.
    QList<MonotonicTime> pollStarts(MonotonicTime from) const
    {
        QList<MonotonicTime> starts;
        std::optional<MonotonicTime> previous;
        for (const MonotonicTime call : calls) {
            if (call >= from && (!previous || call - *previous > 30)) {
                starts.append(call);
            }
            previous = call;
        }
        return starts;
    }

    // The longest time between two polls from `from` on, and from the last of them to now.
    double longestGap(MonotonicTime from) const
    {
        const QList<MonotonicTime> starts = pollStarts(from);
        double longest = 0;
        MonotonicTime previous = from;
        for (const MonotonicTime start : starts) {
            longest = std::max(longest, start - previous);
            previous = start;
        }
        return std::max(longest, clock.monotonicNow() - previous);
    }

    // Something new for the service under test, dated by the services' clock; its item's ID, or
    // for the mirror the message's name.
    QString addNews(Service service)
    {
        switch (service) {
        case Service::gitHub: {
            const qint64 number = 100 + ++pullRequests;
            github.addReviewRequest(repository,
                {number, QStringLiteral("Change %1").arg(number), QStringLiteral("ann"), serviceClock.now()});
            return QStringLiteral("reviewRequested:") + repository + QLatin1Char('#')
                + QString::number(number);
        }
        case Service::googleChat: {
            const QString id = QStringLiteral("M%1").arg(++messages);
            const QString root = id + QStringLiteral("root");
            const QJsonObject reply = FakeGoogleChatService::mentioning(
                FakeGoogleChatService::replyMessage(supportSpace, root, id, QStringLiteral("users/1"),
                    ISO8601::string(serviceClock.now()), QStringLiteral("can you look?")),
                QStringLiteral("users/viewer"));
            google.addThread(supportSpace,
                FakeGoogleChatService::rootMessage(supportSpace, root, QStringLiteral("users/2"),
                    ISO8601::string(serviceClock.now() - 1), QStringLiteral("status?")),
                {reply});
            return QStringLiteral("googleChatMention:") + supportSpace + QStringLiteral("/messages/") + id;
        }
        case Service::mirror: {
            const QString id = QStringLiteral("M%1").arg(++messages);
            google.addThread(supportSpace,
                FakeGoogleChatService::rootMessage(supportSpace, id, QStringLiteral("users/1"),
                    ISO8601::string(serviceClock.now()), QStringLiteral("message ") + id));
            return supportSpace + QStringLiteral("/messages/") + id;
        }
        }
        return {};
    }

    // Whether what `addNews` made has come through: shown in the inbox, or copied into Slack.
    bool arrived(Service service, const QString& news) const
    {
        if (service == Service::mirror) {
            return posts(firstWorkspace, news) > 0;
        }
        return itemIDs(model->inbox().items()).contains(news);
    }
};

} // namespace

Q_DECLARE_METATYPE(Service)

// The computer's clock is set back or forward while the program runs (a network time correction on a
// machine whose hardware clock keeps local time, a user correcting the time): each service's loop
// goes on at its cadence, and what comes after shows as soon as it would have, once.
class AppModelClockMovesTests : public QObject {
    Q_OBJECT

private slots:
    void eachServiceGoesOnAtItsCadence_data();
    void eachServiceGoesOnAtItsCadence();
    void aHeldNoticeWaitsItsIntervalWhateverTheClockSays_data();
    void aHeldNoticeWaitsItsIntervalWhateverTheClockSays();
    void theMirrorAloneWithSlackGoesOnWhenSlackExpiresTheTokenFirst_data();
    void theMirrorAloneWithSlackGoesOnWhenSlackExpiresTheTokenFirst();
};

void AppModelClockMovesTests::eachServiceGoesOnAtItsCadence_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<double>("move");
    for (const auto& [name, service] : {std::pair{"GitHub", Service::gitHub},
             std::pair{"Google Chat", Service::googleChat}, std::pair{"the mirror", Service::mirror}}) {
        QTest::addRow("%s, the clock set back an hour", name) << service << -3600.0;
        QTest::addRow("%s, the clock set forward an hour", name) << service << 3600.0;
    }
}

// The loop runs as it does every day, then the computer's clock moves an hour while it sleeps. From
// then on its polls come at the cadence they came at before, a quarter more at most (GitHub's twice);
// something new comes through (shows in the inbox, or is copied into Slack) as soon after it was
// written as before the move, as much later at most; and nothing is announced or copied twice.
void AppModelClockMovesTests::eachServiceGoesOnAtItsCadence()
{
    QFETCH(Service, service);
    QFETCH(double, move);
    ClockMovesFixture fixture(service);
    AppModel& model = fixture.make();
    model.start();
    // Three polls at least, at the cadence the loop keeps every day.
    fixture.runLoopsUntil([&] { return fixture.pollStarts(MonotonicTime()).size() >= 4; }, 4 * 3600);
    const QList<MonotonicTime> before = fixture.pollStarts(MonotonicTime());
    QVERIFY2(before.size() >= 3, "the loop did not poll as it does every day");
    double cadence = 0;
    for (qsizetype index = 1; index < before.size(); ++index) {
        cadence = std::max(cadence, before.at(index) - before.at(index - 1));
    }
    // What comes before the move, as on every day: the first may wait for the mirror's channel.
    QList<QString> news;
    double took = 0;
    for (int round = 0; round < 2; ++round) {
        const MonotonicTime written = fixture.clock.monotonicNow();
        news.append(fixture.addNews(service));
        QVERIFY(fixture.runLoopsUntil([&] { return fixture.arrived(service, news.last()); }, 10 * cadence));
        took = fixture.clock.monotonicNow() - written;
    }
    // GitHub's rounds follow the points each one is measured to cost, which the loops' pace on this
    // machine moves: they are held to twice what they were before, which an hour's stall still
    // passes by far; the others to a quarter more.
    const double slack = service == Service::gitHub ? 2 : 1.25;
    fixture.runLoopsFor(cadence / 2);
    fixture.clock.moveWallClock(move);
    const MonotonicTime moved = fixture.clock.monotonicNow();
    for (int round = 0; round < 3; ++round) {
        const MonotonicTime written = fixture.clock.monotonicNow();
        news.append(fixture.addNews(service));
        const bool came = fixture.runLoopsUntil(
            [&] { return fixture.arrived(service, news.last()); }, slack * std::max(took, cadence));
        QVERIFY2(came,
            qPrintable(QStringLiteral("%1 not there %2 s after it was written; %3 s before the move")
                           .arg(news.last())
                           .arg(fixture.clock.monotonicNow() - written)
                           .arg(took)));
        fixture.runLoopsFor(cadence / 3);
    }
    fixture.runLoopsFor(3 * cadence);
    const double longest = fixture.longestGap(moved);
    QVERIFY2(longest <= slack * cadence,
        qPrintable(QStringLiteral("%1 s without a poll, %2 s apart before").arg(longest).arg(cadence)));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    if (service == Service::mirror) {
        for (const QString& message : news) {
            QCOMPARE(fixture.posts(firstWorkspace, message), 1);
        }
    } else {
        QCOMPARE(fixture.notifications.notAnnouncedOnce(news), QList<QString>());
    }
}

void AppModelClockMovesTests::aHeldNoticeWaitsItsIntervalWhateverTheClockSays_data()
{
    QTest::addColumn<double>("move");
    QTest::newRow("the clock set back an hour") << -3600.0;
    QTest::newRow("the clock set forward an hour") << 3600.0;
}

// Google Chat's notices are gathered and posted every 15 minutes. A mention comes and waits; the
// computer's clock moves an hour; then the user makes it every 10 minutes. The notice goes out ten
// minutes after the mention was queued, as it would have without the move: not an hour later, and
// not at once.
void AppModelClockMovesTests::aHeldNoticeWaitsItsIntervalWhateverTheClockSays()
{
    QFETCH(double, move);
    ClockMovesFixture fixture(Service::googleChat);
    UserSettings settings = UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
    settings.notificationSettings[NotificationSource::googleChat].mode
        = NotificationDeliveryMode::everyXMinutes;
    settings.notificationSettings[NotificationSource::googleChat].intervalMinutes = 15;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    model.start();
    fixture.runLoopsFor(10 * 60);
    const QString mention = fixture.addNews(Service::googleChat);
    QVERIFY(fixture.runLoopsUntil([&] { return fixture.arrived(Service::googleChat, mention); }, 5 * 60));
    const MonotonicTime queued = fixture.clock.monotonicNow();
    QCOMPARE(fixture.notifications.announcedCount(mention), 0);

    fixture.runLoopsFor(2 * 60);
    fixture.clock.moveWallClock(move);
    model.settingsModel().notificationIntervalMinutesBinding(NotificationSource::googleChat).set(10);
    AppModelFixture::settle();
    QCOMPARE(fixture.notifications.announcedCount(mention), 0);
    QVERIFY(
        fixture.runLoopsUntil([&] { return fixture.notifications.announcedCount(mention) > 0; }, 20 * 60));
    const double waited = fixture.clock.monotonicNow() - queued;
    QVERIFY2(waited >= 10 * 60 - 1 && waited <= 10 * 60 + 75,
        qPrintable(QStringLiteral("posted %1 s after it was queued").arg(waited)));
    QCOMPARE(fixture.notifications.announcedCount(mention), 1);
}

void AppModelClockMovesTests::theMirrorAloneWithSlackGoesOnWhenSlackExpiresTheTokenFirst_data()
{
    QTest::addColumn<double>("move");
    QTest::newRow("the clock set back 15 minutes") << -15 * 60.0;
    QTest::newRow("the clock set back an hour") << -3600.0;
    QTest::newRow("the clock set back six hours") << -6 * 3600.0;
}

// Only the mirror talks to Slack: Slack monitors no channel, and the Google Chat space is mirrored
// into it. Half an hour before the Slack token expires by Slack's clock, the computer's clock is set
// back: from then on the program takes the token to last that much longer than Slack does, and
// Slack (and the relay, which carries Slack's answer) refuses it as expired first. A customer's
// message that comes to Google Chat after the token has expired by Slack's clock is written into
// Slack by the first pass after it came, once, and no error is left on show.
void AppModelClockMovesTests::theMirrorAloneWithSlackGoesOnWhenSlackExpiresTheTokenFirst()
{
    QFETCH(double, move);
    ClockMovesFixture fixture(Service::mirror);
    // Granted eleven hours ago, as both clocks agree; Slack expires it twelve hours after its grant.
    constexpr double left = 3600;
    const Timestamp expiry = fixture.serviceClock.now() + left;
    fixture.slack.validTokenExpiresAt = expiry;
    fixture.slackTokens->token = AuthToken{fixture.slack.validToken, QStringLiteral("refresh-1"),
        QStringLiteral("user"), std::nullopt, fixture.clock.now() + left, std::nullopt};
    AppModel& model = fixture.make();
    // The space's channel is made, and its first message written, as on every day.
    const QString first = fixture.addNews(Service::mirror);
    fixture.poll(model);
    QCOMPARE(fixture.posts(firstWorkspace, first), 1);
    fixture.clock.advance(expiry - 30 * 60 - fixture.serviceClock.now());
    fixture.clock.moveWallClock(move);
    // The polls, each with its pass, go on every five minutes while the token lasts.
    while (fixture.serviceClock.now() < expiry - 300) {
        fixture.poll(model);
    }
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));

    // Half a minute after the token expired by Slack's clock a customer writes; a minute later the
    // next poll reads it, and its pass writes it.
    fixture.clock.advance(expiry + 30 - fixture.serviceClock.now());
    const QString message = fixture.addNews(Service::mirror);
    fixture.clock.advance(60);
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    fixture.runWorkToItsEnd();
    QVERIFY2(fixture.arrived(Service::mirror, message),
        qPrintable(message + QStringLiteral(" was not written by the first pass after it came; on show: ")
            + model.inbox().lastError().value_or(QStringLiteral("nothing"))));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    // The passes after it write nothing again, with the one renewal that the token took.
    fixture.poll(model);
    fixture.poll(model);
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(fixture.posts(firstWorkspace, first), 1);
    QCOMPARE(fixture.posts(firstWorkspace, message), 1);
    QCOMPARE(fixture.slack.grants, 1);
}

QTEST_GUILESS_MAIN(AppModelClockMovesTests)
#include "tst_app_model_clock_moves.moc"
