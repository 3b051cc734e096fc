#pragma once

#include "Support/ChatPlacesFixture.h"

#include <QtTest>

#include <algorithm>
#include <functional>

namespace tarnwhistle::testing {

// Slack polls that run long, against a Slack on the loopback that limits each method per minute as
// the service does, through the model, the real clients and the real store.
struct LongPollFixture : ChatPlacesFixture {
    // A colleague's root in `channel`, `secondsAgo` before the present, with replies of a colleague
    // `replySecondsAgo` before it.
    void addSlackThread(const QString& channel, double secondsAgo, const QList<double>& replySecondsAgo)
    {
        const QString rootTS = slackTS(secondsAgo);
        const QJsonObject root
            = FakeSlackWebAPI::message(QStringLiteral("U2"), rootTS, QStringLiteral("plan?"));
        slack.history[channel].append(root);
        QJsonArray thread{root};
        for (const double replyAgo : replySecondsAgo) {
            thread.append(FakeSlackWebAPI::message(
                QStringLiteral("U2"), slackTS(replyAgo), QStringLiteral("on it"), rootTS));
        }
        slack.replies.insert(channel + QLatin1Char(':') + rootTS, thread);
    }

    // A colleague's reply mentioning the viewer, now, in the thread `rootTS` begins in `channel`;
    // returns its item's ID.
    QString addSlackReplyMention(const QString& channel, const QString& rootTS)
    {
        return addSlackMentionAt(channel, slackTS(0), rootTS);
    }

    // Gives `channel` a build bot's post and polls it once: the channel is read, and nothing is shown.
    bool readQuietChannel(AppModel& model, const QString& channel)
    {
        slack.history[channel].append(FakeSlackWebAPI::message(QStringLiteral("B1"), slackTS(600),
            QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message")));
        poll(model, NotificationSource::slack);
        return shownIDs(model).isEmpty() && !model.inbox().lastError();
    }

    // Slack alone, watching `count` customer channels ("C000", "C001", ...) instead, with
    // `threads` threads of a colleague in each, answered hours ago, that no poll has read yet.
    QStringList watchManyChannels(int count, int threads = 2)
    {
        googleChatTokens->token = std::nullopt;
        UserSettings settings;
        QStringList channels;
        for (int index = 0; index < count; ++index) {
            const QString id = QStringLiteral("C%1").arg(index, 3, 10, QLatin1Char('0'));
            channels.append(id);
            settings.slack.channels.append(monitoredChannel(id, QStringLiteral("customer-") + id));
            for (int thread = 0; thread < threads; ++thread) {
                const double ago = 7200 + 1800.0 * thread + 60.0 * index;
                addSlackThread(id, ago, {ago - 200});
            }
        }
        saveSettings(settings);
        return channels;
    }

    // The calls Slack refused for the limit, and the calls `onNthSlackCall` counted, since it set
    // Slack's handler.
    int slackRefusals = 0;
    int countedSlackCalls = 0;

    // Has Slack answer as the fake does and counts what it refuses for the limit. Each answered call
    // of `method` whose members `counts` holds for is counted; right after the `nth`, `then` runs
    // with its members, as a colleague writing just after that read.
    void onNthSlackCall(const QString& method, int nth,
        std::function<bool(const QMap<QString, QString>&)> counts,
        std::function<void(const QMap<QString, QString>&)> then)
    {
        slackServer.setHandler([this, method, nth, counts = std::move(counts), then = std::move(then)](
                                   const LoopbackHTTPServer::Request& request) {
            LoopbackHTTPServer::Reply answer = slack.handle(request);
            slackRefusals += answer.statusCode == 429 ? 1 : 0;
            if (answer.statusCode == 200 && FakeSlackWebAPI::method(request) == method) {
                const QMap<QString, QString> members = FakeSlackWebAPI::fields(request);
                if (counts(members) && ++countedSlackCalls == nth) {
                    then(members);
                }
            }
            return answer;
        });
    }

    // Whether a call's members name `channel`.
    static std::function<bool(const QMap<QString, QString>&)> inChannel(const QString& channel)
    {
        return [channel](const QMap<QString, QString>& members) {
            return members.value(QStringLiteral("channel")) == channel;
        };
    }

    // Runs the model's loops, the present moving on to each wait's end as time would, until `done`
    // or until `seconds` of the clock have passed; whether `done` came.
    bool runLoopsUntil(const std::function<bool()>& done, double seconds)
    {
        const Timestamp end = clock.now() + seconds;
        return QTest::qWaitFor(
                   [&] {
                       if (done() || clock.now() > end) {
                           return true;
                       }
                       if (const std::optional<Timestamp> deadline = clock.nextDeadline()) {
                           clock.advance(std::max(0.0, *deadline - clock.now()));
                       }
                       return false;
                   },
                   300000)
            && done();
    }

    // What the Slack requests from `first` on asked for, sorted.
    QStringList requestedSince(qsizetype first) const
    {
        QStringList asked;
        for (qsizetype index = first; index < slackServer.requests().size(); ++index) {
            asked.append(FakeSlackWebAPI::method(slackServer.requests().at(index)));
        }
        asked.sort();
        return asked;
    }
};

} // namespace tarnwhistle::testing
