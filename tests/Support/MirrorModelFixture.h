#pragma once

#include "Model/AppModel.h"
#include "Support/ISO8601.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeMirrorRelay.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"

#include <QCoroSignal>
#include <QtTest>

namespace tarnwhistle::testing {

inline const QString supportSpace = QStringLiteral("spaces/SUPPORT");
inline const QString opsSpace = QStringLiteral("spaces/OPS");
inline const QString firstWorkspace = QStringLiteral("T1");
inline const QString secondWorkspace = QStringLiteral("T2");

// A Google Chat poll, and the work that follows it (the mirror pass), to their end.
inline QCoro::Task<> pollAndItsPass(AppModel& model)
{
    QCoro::Task<> polling = model.googleChat().refresh(QStringLiteral("Google Chat poll"));
    co_await std::move(polling);
    while (model.tasks().runningTaskCount() > 0) {
        co_await qCoro(&model, &AppModel::tasksDrained);
    }
}

// Slack's own clock: this computer's, `offset` seconds off.
class OffsetClock final : public Clock {
public:
    explicit OffsetClock(const Clock& base)
        : m_base(base)
    {
    }

    double offset = 0;

    Timestamp now() const override { return m_base.now() + offset; }
    MonotonicTime monotonicNow() const override { return m_base.monotonicNow(); }
    QCoro::Task<bool> sleep(double, std::stop_token) override { co_return true; }

private:
    const Clock& m_base;
};

// The model over the real store and clients, with Slack, Google Chat and the mirror relay on the
// loopback: signed in to both, the monitored spaces are mirrored into the Slack workspace signed
// in. The relay writes into the fake Slack, which dates the messages by its own clock.
struct MirrorModelFixture : AppModelFixture {
    LoopbackHTTPServer slackServer;
    FakeSlackWebAPI slack;
    LoopbackHTTPServer googleServer;
    FakeGoogleChatService google;
    LoopbackHTTPServer relayServer;
    FakeMirrorRelay relay;
    OffsetClock slackClock{clock};
    // The spaces monitored and mirrored, by name and display name.
    QMap<QString, QString> spaces{{supportSpace, QStringLiteral("Customer Support")}};
    int messages = 0;

    MirrorModelFixture()
    {
        if (!slackServer.start() || !googleServer.start() || !relayServer.start()) {
            qFatal("a loopback server did not start");
        }
        slackServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        slack.mirrorRelay = &relay;
        relay.slack = &slack;
        // Slack's tokens expire, and its methods are limited, by Slack's own clock.
        slack.clock = &slackClock;
        relay.clock = &slackClock;
        google.serve(googleServer);
        relayServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return relay.handle(request); });
        endpoints.slack = slackServer.baseURL();
        const QUrl googleBase = googleServer.baseURL();
        endpoints.googleChat = {googleBase, googleBase, googleBase, googleBase};
        endpoints.mirrorRelay = relayServer.url(QStringLiteral("/v1/slack-mirror"));
        google.viewerBySpace.insert(supportSpace, QStringLiteral("users/viewer"));
        google.viewerBySpace.insert(opsSpace, QStringLiteral("users/viewer"));
        useWorkspace(firstWorkspace);
        signIn();
    }

    // Slack and the relay sign the Slack token in to `workspace`, each workspace with a token of its
    // own.
    void useWorkspace(const QString& workspace)
    {
        slack.validToken = QStringLiteral("xoxp-") + workspace;
        slack.renewedToken = slack.validToken + QStringLiteral("-renewed");
        slack.validTokenExpiresAt = std::nullopt;
        slack.teamID = workspace;
        relay.workspaceID = workspace;
    }

    // Signed in to both services with the spaces mirrored (again, after a sign-out or a reset).
    void signIn()
    {
        slackTokens->token = token(slack.validToken);
        googleChatTokens->token = token(QStringLiteral("ya29.google"));
        UserSettings settings;
        for (auto space = spaces.cbegin(); space != spaces.cend(); ++space) {
            settings.googleChat.spaces.append(GoogleChatSpaceSelection{
                GoogleChatSpace{space.key(), space.value(), QStringLiteral("SPACE"), true, std::nullopt},
                true, true});
        }
        if (model) {
            model->settingsModel().changeSettings(
                [&settings](UserSettings& current) { current.googleChat = settings.googleChat; });
        } else {
            saveSettings(settings);
        }
    }

    // A new thread of `author` in `space` a minute ago; returns its message's name.
    QString addMessage(const QString& space = supportSpace, const QString& author = QStringLiteral("users/1"))
    {
        const QString id = QStringLiteral("M%1").arg(++messages);
        google.addThread(space,
            FakeGoogleChatService::rootMessage(
                space, id, author, ISO8601::string(clock.now() - 60), QStringLiteral("message ") + id));
        return space + QStringLiteral("/messages/") + id;
    }

    // A reply of `author` a minute ago in the thread that the message named `root` began; returns
    // its name.
    QString addReply(const QString& root, const QString& author = QStringLiteral("users/1"))
    {
        const QString space = root.section(QLatin1Char('/'), 0, 1);
        const QString rootID = root.section(QLatin1Char('/'), 3);
        const QString id = QStringLiteral("M%1").arg(++messages);
        const QJsonObject reply = FakeGoogleChatService::replyMessage(
            space, rootID, id, author, ISO8601::string(clock.now() - 60), QStringLiteral("reply ") + id);
        google.historyBySpace[space].append(reply);
        google.threadMessages[FakeGoogleChatService::threadName(space, rootID)].append(reply);
        return space + QStringLiteral("/messages/") + id;
    }

    // A Google Chat poll, and after it the mirror pass into the workspace Slack is signed in to.
    void poll(AppModel& model)
    {
        clock.advance(300);
        awaitTask(model.slack().loadAccountIfNeeded());
        awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
        runWorkToItsEnd();
    }

    // The same poll and pass left to run in the background; the flag turns true once both have
    // ended.
    std::shared_ptr<bool> pollInBackground(AppModel& model)
    {
        clock.advance(300);
        awaitTask(model.slack().loadAccountIfNeeded());
        return runInBackground(pollAndItsPass(model));
    }

    // A poll (or its pass) during which the program quits once `reached` holds; the model of the
    // program started again.
    AppModel& quitDuringAPoll(AppModel& model, const std::function<bool()>& reached)
    {
        const std::shared_ptr<bool> done = pollInBackground(model);
        if (!QTest::qWaitFor(reached)) {
            qFatal("the poll did not get there");
        }
        shutDown();
        if (!*done) {
            qFatal("the poll outlived the quit");
        }
        return make();
    }

    // The relay holds the answer of every request from now on.
    void holdRelayAnswers()
    {
        relay.heldOperations = {QStringLiteral("conversation_info"), QStringLiteral("create_public_channel"),
            QStringLiteral("set_topic"), QStringLiteral("post_message"), QStringLiteral("update_message")};
    }

    // The answers the relay held go out, and it holds no more.
    void answerHeldRelayRequests()
    {
        relay.heldOperations.clear();
        relayServer.answerHeldRequests(
            [this](const LoopbackHTTPServer::Request& request) { return relay.heldAnswer(request); });
    }

    // The copies of the message named `message` posted into `workspace`.
    QList<FakeMirrorRelay::Message> copies(const QString& workspace, const QString& message) const
    {
        QList<FakeMirrorRelay::Message> found;
        for (const FakeMirrorRelay::Message& posted : relay.messages) {
            if (relay.channels.value(posted.channelID).workspaceID == workspace
                && posted.metadata.value(QStringLiteral("google_message_id")).toString() == message) {
                found.append(posted);
            }
        }
        return found;
    }

    // How often the message named `message` was posted into `workspace`.
    int posts(const QString& workspace, const QString& message) const
    {
        return int(copies(workspace, message).size());
    }

    int channels(const QString& workspace) const
    {
        int count = 0;
        for (const FakeMirrorRelay::Channel& channel : relay.channels) {
            count += channel.workspaceID == workspace ? 1 : 0;
        }
        return count;
    }
};

} // namespace tarnwhistle::testing
