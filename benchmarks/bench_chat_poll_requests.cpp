// What the chat polls ask of Slack and Google Chat, through the model, the real clients and the
// real store, against the tests' Slack and Google Chat on the loopback: Slack limits each method
// per minute and answers 429 with Retry-After as the service does, and a wait for it runs on the
// test clock. 20 Slack channels and 20 Google Chat spaces hold 100 answered threads each in the
// look-back window. Printed, for both services: the requests of a quiet poll (nothing new since the
// last one), and of the catch-up after a weekend off (60 hours: in each place 100 posts of a build
// bot, 30 new threads of two answers, 10 older threads answered again, one of them mentioning the
// user), poll after poll until a poll finds nothing more to catch up, with the minutes the polls
// spent waiting out Slack's limits; then the quiet poll again.
// For the catch-up, also how long after its start the user was told of the mentions (the newest one
// of each place), of the last item announced, and when everything was read and stored: the seconds
// the polls waited out the services' limits on the test clock, plus the seconds they took on this
// computer (the loopback, the store, the judging). The tests' Google answers without a per-minute
// quota here, so its figures are this computer's time alone. For Slack, also how long after a
// colleague's mention posted one minute into the catch-up the user was told of it, and the time
// everything took against the least that Slack's limit on the thread reads alone allows for as many
// reads.
#include "Model/AppModel.h"
#include "Models/ChatReadMarks.h"

#include "Support/ChatPlacesFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

constexpr int placeCount = 20;
constexpr int threadsPerPlace = 100;
constexpr double weekend = 60 * 3600.0;

QString channelID(int index)
{
    return QStringLiteral("C%1").arg(index, 2, 10, QLatin1Char('0'));
}

QString spaceName(int index)
{
    return QStringLiteral("spaces/S%1").arg(index, 2, 10, QLatin1Char('0'));
}

struct Scene : ChatPlacesFixture {
    Scene()
    {
        // A colleague mentions the user in the first channel once the catch-up has run a minute.
        slackServer.setHandler([this](const LoopbackHTTPServer::Request& request) {
            if (timing && lateMention && lateMention->id.isEmpty()
                && clock.now() >= timing->clockStart + 60) {
                const QString ts = slackTS(0);
                slack.history[channelID(0)].append(FakeSlackWebAPI::message(
                    QStringLiteral("U2"), ts, QStringLiteral("<@UME> urgent, please look")));
                lateMention->id = QStringLiteral("slackMention:T1:") + channelID(0) + QLatin1Char(':') + ts;
                lateMention->postedAt = timing->now(clock.now());
            }
            return slack.handle(request);
        });
        UserSettings settings;
        for (int place = 0; place < placeCount; ++place) {
            settings.slack.channels.append(
                monitoredChannel(channelID(place), QStringLiteral("team%1").arg(place)));
            settings.googleChat.spaces.append(monitoredSpace(spaceName(place), QStringLiteral("SPACE")));
            google.viewerBySpace.insert(spaceName(place), QStringLiteral("users/viewer"));
            for (int thread = 0; thread < threadsPerPlace; ++thread) {
                const double ago = 7200 + 60.0 * thread;
                addSlackThread(channelID(place), QStringLiteral("T%1").arg(thread), ago, {ago - 30});
                addGoogleThread(spaceName(place), QStringLiteral("T%1").arg(thread), ago, {ago - 30});
            }
        }
        saveSettings(settings);
    }

    void addSlackThread(
        const QString& channel, const QString& id, double secondsAgo, const QList<double>& answers)
    {
        const QString rootTS = slackTS(secondsAgo);
        const QJsonObject root
            = FakeSlackWebAPI::message(QStringLiteral("U2"), rootTS, QStringLiteral("plan?"));
        slack.history[channel].append(root);
        slack.replies.insert(channel + QLatin1Char(':') + rootTS, QJsonArray{root});
        slackRoots[channel + QLatin1Char(':') + id] = rootTS;
        for (const double answer : answers) {
            addSlackAnswer(channel, rootTS, answer, false);
        }
    }

    void addSlackAnswer(const QString& channel, const QString& rootTS, double secondsAgo, bool mentions)
    {
        slack.replies[channel + QLatin1Char(':') + rootTS].append(
            FakeSlackWebAPI::message(QStringLiteral("U2"), slackTS(secondsAgo),
                mentions ? QStringLiteral("<@UME> over to you") : QStringLiteral("on it"), rootTS));
    }

    void addGoogleThread(
        const QString& space, const QString& id, double secondsAgo, const QList<double>& answers)
    {
        google.addThread(space,
            FakeGoogleChatService::rootMessage(space, id, QStringLiteral("users/2"), googleTime(secondsAgo)));
        for (const double answer : answers) {
            addGoogleAnswer(space, id, secondsAgo - answer, answer, false);
        }
    }

    void addGoogleAnswer(
        const QString& space, const QString& rootID, double tag, double secondsAgo, bool mentions)
    {
        QJsonObject reply = FakeGoogleChatService::replyMessage(space, rootID,
            rootID + QStringLiteral("a%1").arg(static_cast<qint64>(tag * 1000)), QStringLiteral("users/1"),
            googleTime(secondsAgo));
        if (mentions) {
            reply = FakeGoogleChatService::mentioning(reply, QStringLiteral("users/viewer"));
        }
        google.threadMessages[FakeGoogleChatService::threadName(space, rootID)].append(reply);
        google.historyBySpace[space].append(reply);
    }

    // What came in each place over the weekend, spread over its last 20 hours.
    void weekendTraffic()
    {
        for (int place = 0; place < placeCount; ++place) {
            const QString channel = channelID(place);
            const QString space = spaceName(place);
            for (int post = 0; post < 100; ++post) {
                slack.history[channel].append(
                    FakeSlackWebAPI::message(QStringLiteral("B1"), slackTS(600 + 700.0 * post),
                        QStringLiteral("build ok"), std::nullopt, QStringLiteral("bot_message")));
                google.addThread(space,
                    FakeGoogleChatService::rootMessage(space, QStringLiteral("B%1").arg(post),
                        QStringLiteral("users/viewer"), googleTime(600 + 700.0 * post)));
            }
            for (int thread = 0; thread < 30; ++thread) {
                const double ago = 1000 + 2000.0 * thread;
                addSlackThread(channel, QStringLiteral("W%1").arg(thread), ago, {ago - 100, ago - 200});
                addGoogleThread(space, QStringLiteral("W%1").arg(thread), ago, {ago - 100, ago - 200});
            }
            for (int thread = 0; thread < 10; ++thread) {
                const bool mentions = thread == 0;
                const double ago = 900 + 5000.0 * thread;
                addSlackAnswer(channel, slackRoots.value(channel + QStringLiteral(":T%1").arg(thread * 10)),
                    ago, mentions);
                addGoogleAnswer(space, QStringLiteral("T%1").arg(thread * 10), ago, ago, mentions);
            }
        }
    }

    // The requests of one poll of `source` by what they asked for, and the seconds it waited.
    struct PollCost {
        std::map<std::string, int> requests;
        int total = 0;
        double waited = 0;
    };

    // When the user was told of each item during the polls timed, in seconds since `timing` began:
    // the waits on the test clock plus the time taken here.
    struct Timing {
        Timestamp clockStart;
        QElapsedTimer worked;
        qsizetype batchesSeen = 0;
        QMap<QString, double> announcedAt;
        double finishedAt = 0;

        double now(const Timestamp clockNow) const
        {
            return (clockNow - clockStart) + static_cast<double>(worked.nsecsElapsed()) / 1e9;
        }
    };
    std::optional<Timing> timing;

    // The mention posted during the catch-up, once it was: its item's ID and when it came.
    struct LateMention {
        QString id;
        double postedAt = 0;
    };
    std::optional<LateMention> lateMention;

    void startTiming()
    {
        // The first poll moves the clock on by the five minutes between two polls first.
        timing = Timing{clock.now() + 300, QElapsedTimer(), notifications.batches.size(), {}, 0};
        timing->worked.start();
    }

    void noteAnnouncements()
    {
        if (!timing) {
            return;
        }
        for (; timing->batchesSeen < notifications.batches.size(); ++timing->batchesSeen) {
            for (const NotificationItem& item : notifications.batches.at(timing->batchesSeen).items) {
                if (!timing->announcedAt.contains(item.id)) {
                    timing->announcedAt.insert(item.id, timing->now(clock.now()));
                }
            }
        }
    }

    // A poll as the fixture's, which notes when each item was announced while it runs.
    void timedPoll(NotificationSource source)
    {
        clock.advance(300);
        const std::shared_ptr<bool> done = runInBackground(source == NotificationSource::slack
                ? model->slack().refresh(QStringLiteral("Slack poll"))
                : model->googleChat().refresh(QStringLiteral("Google Chat poll")));
        // Every request of a poll of 20 busy places is stored in the call log: a catch-up takes minutes.
        const bool ended = QTest::qWaitFor(
            [&] {
                noteAnnouncements();
                // On to the end of the first wait: the link look-ups wait beside the thread reads.
                if (const std::optional<Timestamp> deadline = clock.nextDeadline()) {
                    clock.advance(std::max(0.0, *deadline - clock.now()));
                }
                return *done;
            },
            30 * 60 * 1000);
        if (!ended) {
            qFatal("the poll did not end");
        }
        settle();
        noteAnnouncements();
        if (timing) {
            timing->finishedAt = timing->now(clock.now());
        }
    }

    PollCost pollCost(NotificationSource source)
    {
        LoopbackHTTPServer& server = source == NotificationSource::slack ? slackServer : googleServer;
        const qsizetype first = server.requests().size();
        const Timestamp start = clock.now() + 300;
        timedPoll(source);
        PollCost cost;
        cost.waited = clock.now() - start;
        for (qsizetype index = first; index < server.requests().size(); ++index) {
            const LoopbackHTTPServer::Request& request = server.requests().at(index);
            std::string asked;
            if (source == NotificationSource::slack) {
                asked = FakeSlackWebAPI::method(request).toStdString();
            } else if (request.queryItemValue(QStringLiteral("filter"))
                           .contains(QStringLiteral("thread.name"))) {
                asked = "thread listings";
            } else if (request.path().endsWith(QStringLiteral("/messages"))) {
                asked = "space listings";
            } else {
                asked = request.path().section(QLatin1Char('/'), 1, 2).toStdString();
            }
            ++cost.requests[asked];
            ++cost.total;
        }
        return cost;
    }

    bool hasBacklog(NotificationSource source)
    {
        const ChatReadMarks marks = openStore()->loadChatReadMarks(source);
        for (const ChatPlaceProgress& progress : marks.progressByPlace) {
            if (progress.backlog) {
                return true;
            }
        }
        return !openStore()->loadOwedChatPlaces(source).isEmpty();
    }

    QMap<QString, QString> slackRoots;
};

void print(const char* what, const char* service, const Scene::PollCost& cost, int polls = 1)
{
    std::printf("%s, %s: %d requests in %d poll(s), %.1f minutes waiting out rate limits\n", what, service,
        cost.total, polls, cost.waited / 60);
    for (const auto& [asked, count] : cost.requests) {
        std::printf("    %-28s %d\n", asked.c_str(), count);
    }
}

// How long after the catch-up began the user was told of its mentions (not of `late`, posted while
// it ran) and of its last item, and when it had read and stored everything; returns when the user
// was told of every place's newest mention.
double printTiming(
    const char* service, const Scene::Timing& timing, NotificationKind mention, const QString& late)
{
    double firstMention = -1;
    double everyMention = -1;
    double lastItem = -1;
    int mentions = 0;
    for (auto item = timing.announcedAt.cbegin(); item != timing.announcedAt.cend(); ++item) {
        if (item.key() == late) {
            continue;
        }
        lastItem = std::max(lastItem, item.value());
        if (item.key().startsWith(rawValue(mention) + QLatin1Char(':'))) {
            ++mentions;
            firstMention = firstMention < 0 ? item.value() : std::min(firstMention, item.value());
            everyMention = std::max(everyMention, item.value());
        }
    }
    std::printf("Catch-up after a weekend off, %s: %d items announced; seconds after the start (waits on\n"
                "    the test clock + this computer's time): first mention %.1f, the newest mention of\n"
                "    every place (%d) %.1f, last item %.1f, everything read and stored %.1f\n",
        service, static_cast<int>(timing.announcedAt.size()), firstMention, mentions, everyMention, lastItem,
        timing.finishedAt);
    return everyMention;
}

void add(Scene::PollCost& sum, const Scene::PollCost& cost)
{
    for (const auto& [asked, count] : cost.requests) {
        sum.requests[asked] += count;
    }
    sum.total += cost.total;
    sum.waited += cost.waited;
}

void chatPollRequests(benchmark::State& state)
{
    for (auto _ : state) {
        Scene scene;
        scene.make();
        const std::pair<NotificationSource, const char*> sources[]
            = {{NotificationSource::slack, "Slack"}, {NotificationSource::googleChat, "Google Chat"}};
        for (const auto& [source, name] : sources) {
            scene.pollCost(source);
            const Scene::PollCost quiet = scene.pollCost(source);
            print("Quiet poll of 20 places with 100 threads each", name, quiet);
            state.counters[std::string(name) + " quiet"] = quiet.total;
        }
        scene.shutDown();
        scene.clock.advance(weekend);
        scene.weekendTraffic();
        scene.make();
        for (const auto& [source, name] : sources) {
            const bool slack = source == NotificationSource::slack;
            Scene::PollCost catchUp;
            int polls = 0;
            scene.startTiming();
            if (slack) {
                scene.lateMention.emplace();
            }
            do {
                add(catchUp, scene.pollCost(source));
                ++polls;
            } while (scene.hasBacklog(source) && polls < 10);
            print("Catch-up after a weekend off", name, catchUp, polls);
            const NotificationKind mention
                = slack ? NotificationKind::slackMention : NotificationKind::googleChatMention;
            const QString late = slack ? scene.lateMention->id : QString();
            state.counters[std::string(name) + " newest mentions s"]
                = printTiming(name, *scene.timing, mention, late);
            const double everything = scene.timing->finishedAt;
            state.counters[std::string(name) + " everything s"] = everything;
            if (slack) {
                // Polls go on until the user was told of the mention posted while the catch-up ran.
                for (int more = 0; more < 3 && !scene.timing->announcedAt.contains(late); ++more) {
                    scene.pollCost(source);
                }
                const double told = scene.timing->announcedAt.value(late, -1) - scene.lateMention->postedAt;
                // A minute's reads go at once, the next minute's a minute later.
                const int threadReads = catchUp.requests["conversations.replies"];
                const double floor = 60.0
                    * ((threadReads - 1)
                        / scene.slack.perMinuteLimits.value(QStringLiteral("conversations.replies")));
                std::printf(
                    "Catch-up after a weekend off, Slack: a mention posted one minute into it was\n"
                    "    announced %.1f s after it was posted; everything read and stored in %.1f s,\n"
                    "    %.2f times the %.1f s Slack's limit allows its %d thread reads alone\n",
                    told, everything, everything / floor, floor, threadReads);
                state.counters["Slack mention during the catch-up s"] = told;
                state.counters["Slack everything / thread reads' floor"] = everything / floor;
                scene.lateMention.reset();
            }
            scene.timing.reset();
            const Scene::PollCost quiet = scene.pollCost(source);
            print("Quiet poll after the catch-up", name, quiet);
            state.counters[std::string(name) + " catch-up"] = catchUp.total;
        }
    }
}

} // namespace

BENCHMARK(chatPollRequests)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
