#pragma once

#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"
#include "Support/ISO8601.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"

#include <QtTest>

#include <memory>

namespace tarnwhistle::testing {

// Slack: the channel that fails and the one that brings a later mention meanwhile.
inline const QString failingChannel = QStringLiteral("C2");
inline const QString answeringChannel = QStringLiteral("C1");
// Google Chat: two direct-message spaces and two spaces, a failing and an answering one of each.
inline const QString failingDirectSpace = QStringLiteral("spaces/DM1");
inline const QString answeringDirectSpace = QStringLiteral("spaces/DM2");
inline const QString failingSpace = QStringLiteral("spaces/SUPPORT");
inline const QString answeringSpace = QStringLiteral("spaces/OPS");

inline SlackChannelSelection monitoredChannel(const QString& id, const QString& name)
{
    return SlackChannelSelection{
        SlackChannel{id, name, false, false}, true, SlackChannelMode::customerChannel};
}

inline GoogleChatSpaceSelection monitoredSpace(const QString& name, const QString& type)
{
    return GoogleChatSpaceSelection{
        GoogleChatSpace{name, name.mid(7), type, true, std::nullopt}, true, false};
}

// The model over the real store and clients, with Slack and Google Chat on the loopback, both
// signed in. Slack monitors two customer channels; Google Chat two direct-message spaces and two
// spaces. Every poll moves the clock on first.
struct ChatPlacesFixture : AppModelFixture {
    LoopbackHTTPServer slackServer;
    FakeSlackWebAPI slack;
    LoopbackHTTPServer googleServer;
    FakeGoogleChatService google;
    // While set, Google's answers wait until `releaseHeldCalls`, as a slow Google keeps them.
    bool holdGoogle = false;

    ChatPlacesFixture()
    {
        if (!slackServer.start() || !googleServer.start()) {
            qFatal("a loopback server did not start");
        }
        slackServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        googleServer.setHandler([this](const LoopbackHTTPServer::Request& request) {
            return holdGoogle ? LoopbackHTTPServer::Reply::held() : google.handle(request);
        });
        // Slack limits each method per minute as the service does.
        slack.clock = &clock;
        endpoints.slack = slackServer.baseURL();
        const QUrl googleBase = googleServer.baseURL();
        endpoints.googleChat = {googleBase, googleBase, googleBase, googleBase};
        slack.users.insert(QStringLiteral("U2"), FakeSlackWebAPI::user("U2", QStringLiteral("T1"), "lee"));
        slack.users.insert(QStringLiteral("UME"), FakeSlackWebAPI::user("UME", QStringLiteral("T1"), "me"));
        for (const QString& space :
            {failingDirectSpace, answeringDirectSpace, failingSpace, answeringSpace}) {
            google.viewerBySpace.insert(space, QStringLiteral("users/viewer"));
        }
        signIn();
    }

    // Signed in to both services, watching the places above (again, after a reset).
    void signIn()
    {
        slackTokens->token = token(slack.validToken);
        googleChatTokens->token = token(QStringLiteral("ya29.google"));
        UserSettings settings;
        settings.slack.channels = {monitoredChannel(answeringChannel, QStringLiteral("general")),
            monitoredChannel(failingChannel, QStringLiteral("support"))};
        const QString direct = QStringLiteral("DIRECT_MESSAGE");
        const QString space = QStringLiteral("SPACE");
        settings.googleChat.spaces
            = {monitoredSpace(answeringDirectSpace, direct), monitoredSpace(failingDirectSpace, direct),
                monitoredSpace(answeringSpace, space), monitoredSpace(failingSpace, space)};
        saveSettings(settings);
    }

    // Slack's message time of `secondsAgo` before the present.
    QString slackTS(double secondsAgo) const
    {
        return QString::number((clock.now() - secondsAgo).unixSeconds(), 'f', 6);
    }

    // A message of a colleague in `channel`, `secondsAgo` before the present, that mentions the
    // viewer; returns its item's ID.
    QString addSlackMention(const QString& channel, double secondsAgo)
    {
        return addSlackMentionAt(channel, slackTS(secondsAgo));
    }
    // The same at Slack's message time `ts`, or in a reply to the thread `rootTS` begins there.
    QString addSlackMentionAt(
        const QString& channel, const QString& ts, const std::optional<QString>& rootTS = std::nullopt)
    {
        const QJsonObject message = FakeSlackWebAPI::message(
            QStringLiteral("U2"), ts, QStringLiteral("<@UME> can you look?"), rootTS);
        if (rootTS) {
            slack.replies[channel + QLatin1Char(':') + *rootTS].append(message);
        } else {
            slack.history[channel].append(message);
            slack.replies.insert(channel + QLatin1Char(':') + ts, QJsonArray{message});
        }
        return QStringLiteral("slackMention:T1:") + channel + QLatin1Char(':') + ts;
    }

    QString googleTime(double secondsAgo) const { return ISO8601::string(clock.now() - secondsAgo); }

    // A message in `space`, `secondsAgo` before the present, that makes an item of `kind`: a direct
    // message from somebody, or a mention of the viewer in the answer to somebody else's thread.
    // Returns the item's ID.
    QString addGoogleItem(NotificationKind kind, const QString& space, const QString& id, double secondsAgo)
    {
        if (kind == NotificationKind::googleChatDirectMessage) {
            google.addThread(space,
                FakeGoogleChatService::rootMessage(space, id, QStringLiteral("users/1"),
                    googleTime(secondsAgo), QStringLiteral("are you there?")));
            return QStringLiteral("googleChatDirectMessage:") + space;
        }
        const QString root = id + QStringLiteral("root");
        QJsonObject reply = FakeGoogleChatService::replyMessage(space, root, id, QStringLiteral("users/1"),
            googleTime(secondsAgo), QStringLiteral("can you look?"));
        reply = FakeGoogleChatService::mentioning(reply, QStringLiteral("users/viewer"));
        google.addThread(space,
            FakeGoogleChatService::rootMessage(space, root, QStringLiteral("users/2"),
                googleTime(secondsAgo + 60), QStringLiteral("status?")),
            {reply});
        return QStringLiteral("googleChatMention:") + space + QStringLiteral("/messages/") + id;
    }

    // The place that fails in `oweAPlace`, the item it hides and the later one another place brings.
    struct OwedPlace {
        QString place;
        QString hiddenID;
        QString laterID;
    };

    // One poll of `source` in which one place fails while another brings a later item of the same
    // kind, which moves the cursor past the failing place's item: a Slack mention, a Google Chat
    // direct message. The failure stays until `repair`.
    OwedPlace oweAPlace(AppModel& model, NotificationSource source)
    {
        OwedPlace owed;
        if (source == NotificationSource::slack) {
            owed.place = failingChannel;
            owed.hiddenID = addSlackMention(failingChannel, 600);
            owed.laterID = addSlackMention(answeringChannel, 60);
            slack.failingChannelCalls.insert(
                QStringLiteral("conversations.history:") + failingChannel, QStringLiteral("internal_error"));
        } else {
            const NotificationKind kind = NotificationKind::googleChatDirectMessage;
            owed.place = failingDirectSpace;
            owed.hiddenID = addGoogleItem(kind, failingDirectSpace, QStringLiteral("M1"), 600);
            owed.laterID = addGoogleItem(kind, answeringDirectSpace, QStringLiteral("M2"), 60);
            google.failingHistories.insert(failingDirectSpace);
        }
        poll(model, source);
        return owed;
    }

    void repair()
    {
        slack.failingMethods.clear();
        slack.failingChannelCalls.clear();
        google.failingHistories.clear();
        google.failingThreads.clear();
    }

    // A poll of `source`, five minutes after the last; the present moves past every wait it meets
    // (a rate limit's), as time would. It must end within `realMilliseconds`.
    void poll(AppModel& model, NotificationSource source, int realMilliseconds = 60000)
    {
        clock.advance(300);
        runToItsEnd(source == NotificationSource::slack
                ? model.slack().refresh(QStringLiteral("Slack poll"))
                : model.googleChat().refresh(QStringLiteral("Google Chat poll")),
            realMilliseconds);
    }

    // Starts a poll of `source` whose first read is held; the flag turns true once the poll ended.
    std::shared_ptr<bool> startHeldPoll(AppModel& model, NotificationSource source)
    {
        clock.advance(300);
        if (source == NotificationSource::slack) {
            slack.heldMethods.insert(QStringLiteral("conversations.history"));
            const std::shared_ptr<bool> done
                = runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
            if (!QTest::qWaitFor([this] { return slackServer.heldRequestCount() > 0; })) {
                qFatal("the Slack poll did not reach its held call");
            }
            return done;
        }
        holdGoogle = true;
        const std::shared_ptr<bool> done
            = runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
        if (!QTest::qWaitFor([this] { return googleServer.heldRequestCount() > 0; })) {
            qFatal("the Google Chat poll did not reach its held call");
        }
        return done;
    }

    // Answers what was held as the services would answer now, and answers from now on.
    void releaseHeldCalls()
    {
        slack.heldMethods.clear();
        holdGoogle = false;
        slackServer.answerHeldRequests(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        googleServer.answerHeldRequests(
            [this](const LoopbackHTTPServer::Request& request) { return google.handle(request); });
    }

    OwedChatPlaces owedPlaces(NotificationSource source) { return openStore()->loadOwedChatPlaces(source); }

    // The database refuses what `sql` names, as a full disk would; `name` takes the refusal back.
    void refuse(const QString& name, const QString& sql)
    {
        SQLiteDatabase::openFile(databasePath)
            .execute(QStringLiteral("CREATE TRIGGER ") + name + QLatin1Char(' ') + sql
                + QStringLiteral(" BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    void stopRefusing(const QString& name)
    {
        SQLiteDatabase::openFile(databasePath).execute(QStringLiteral("DROP TRIGGER ") + name);
    }

    // The program quits for a while and starts again.
    AppModel& restartAfter(double seconds)
    {
        shutDown();
        clock.advance(seconds);
        return make();
    }

    QList<QString> shownIDs(const AppModel& model) const { return itemIDs(model.inbox().items()); }
    QString error(const AppModel& model) const { return model.inbox().lastError().value_or(QString()); }
};

inline QString chatSourceName(NotificationSource source)
{
    return source == NotificationSource::slack ? QStringLiteral("Slack") : QStringLiteral("Google Chat");
}

} // namespace tarnwhistle::testing
