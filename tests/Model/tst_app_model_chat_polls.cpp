/*
 * Polls Slack and Google Chat through a complete AppModel against fake services on loopback
 * servers, and checks what reaches the store, the inbox, the notifications, the status texts and
 * the error line. ChatModelFixture ties three servers to their fakes and saves settings with one
 * channel and one space. A test scripts the fakes or the settings, calls make(), then polls
 * through refresh() or lets the model's own loops do it after start(). Time is the fixture's
 * clock, moved by hand, and the expected status texts are built from it. To act in the middle of a
 * poll, a test holds a reply at the server and releases it later. A smaller group feeds short
 * issue texts straight to the diagnostics functions.
 */
#include "Cache/SQLiteNotificationStore.h"
#include "Model/AppModel.h"
#include "Model/SourceDiagnostics.h"
#include "Slack/SlackClassifier.h"
#include "Support/ISO8601.h"

#include "Support/AppModelFixture.h"
#include "Support/FakeGitHubService.h"
#include "Support/FakeMirrorRelay.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/GoogleChatTestSupport.h"
#include "Support/LoopbackHTTPServer.h"

#include <QLocale>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// These IDs are shared by the default settings, the fakes' data and the expectations. Some
// literals further down repeat them, such as "T1:C1:" in stored thread IDs and "spaces/SUPPORT" in
// the hand-written space list, and have to change along with them.
const QString supportChannel = QStringLiteral("C1");
const QString supportSpace = QStringLiteral("spaces/SUPPORT");
const QString opsSpace = QStringLiteral("spaces/OPS");
const QString salesSpace = QStringLiteral("spaces/SALES");
// Looked up directly in the defaults after a reset, to show that no saved settings are left under
// it.
const QString settingsKey = QStringLiteral("Tarnwhistle.UserSettings");

// The name goes in without the "#" that items and error lines show in front of it: "support" is
// reported as "#support". In the customer mode a message from UEXT comes out as a
// slackCustomerThread item, which most Slack expectations here count on.
SlackChannelSelection monitoredChannel(const QString& id, const QString& name)
{
    return SlackChannelSelection{
        SlackChannel{id, name, false, false}, true, SlackChannelMode::customerChannel};
}

// Monitored and mirrored are separate flags. This helper always sets the first, so a test that
// wants a space mirrored but not monitored clears isMonitored on the result.
GoogleChatSpaceSelection monitoredSpace(const QString& name, const QString& displayName, bool mirrored)
{
    return GoogleChatSpaceSelection{
        GoogleChatSpace{name, displayName, QStringLiteral("SPACE"), true, std::nullopt}, true, mirrored};
}

// The model over the real store and clients, with Slack, Google Chat and the mirror relay on the
// loopback. Slack is signed in with one monitored customer channel; Google Chat is signed in
// with one monitored space, which `monitorGoogleChat` makes mirrored on request.
struct ChatModelFixture : AppModelFixture {
    // Each service is a pair: the server speaks HTTP and keeps the requests it received, the fake
    // decides the answers. Tests script failures on the fake and count or hold requests on the
    // server.
    LoopbackHTTPServer slackServer;
    FakeSlackWebAPI slack;
    LoopbackHTTPServer googleServer;
    FakeGoogleChatService google;
    LoopbackHTTPServer relayServer;
    FakeMirrorRelay relay;

    // The model is not built here. Until a test calls make() it can still change endpoints,
    // tokens, settings and stored items, and the model then starts from the changed ones.
    ChatModelFixture()
    {
        // A failed QTest check would only leave the constructor, and the test would go on without
        // its servers; qFatal ends the run instead.
        if (!slackServer.start() || !googleServer.start() || !relayServer.start()) {
            qFatal("a loopback server did not start");
        }
        // The handlers capture this, so the fixture must stay at the address where it was built
        // for as long as its servers can be asked.
        slackServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        googleServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return google.handle(request); });
        relayServer.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return relay.handle(request); });
        endpoints.slack = slackServer.baseURL();
        const QUrl googleBase = googleServer.baseURL();
        // All four Google base URLs lead to the same server, so googleServer.requests() counts
        // every Google call, whichever base it is made to.
        endpoints.googleChat = {googleBase, googleBase, googleBase, googleBase};
        endpoints.mirrorRelay = relayServer.url(QStringLiteral("/v1/slack-mirror"));
        // The relay writes with the Slack sign-in, into the workspace Slack says it is.
        relay.validToken = slack.validToken;
        relay.workspaceID = QStringLiteral("T1");
        // The Slack token has to be the one the fake accepts as valid. The test that signs in
        // again after a logout stores these same two values once more.
        slackTokens->token = token(slack.validToken);
        googleChatTokens->token = token(QStringLiteral("ya29.google"));
        // The teams differ on purpose: UEXT belongs to T2, while U2 belongs to T1, the signed-in
        // workspace. That makes a message from UEXT a waiting customer and a reply from U2 the
        // team's answer that resolves the thread.
        slack.users.insert(
            QStringLiteral("UEXT"), FakeSlackWebAPI::user("UEXT", QStringLiteral("T2"), "dana"));
        slack.users.insert(QStringLiteral("U2"), FakeSlackWebAPI::user("U2", QStringLiteral("T1"), "lee"));
        // Membership is known for these two spaces only. A test that monitors another one, such as
        // salesSpace, has to add the viewer itself.
        google.viewerBySpace.insert(supportSpace, QStringLiteral("users/viewer"));
        google.viewerBySpace.insert(opsSpace, QStringLiteral("users/viewer"));
        // Neither source is mirrored by default, so a Google Chat poll sends the relay nothing
        // unless the test asks for mirroring.
        monitor({monitoredChannel(supportChannel, QStringLiteral("support"))},
            {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), false)});
    }

    // Replaces the saved settings as a whole: it starts from a default UserSettings, so
    // repositories or anything else saved before are lost. An empty list leaves that source with
    // nothing to poll. The tests call it before make(); on a running model they go through
    // settingsModel() instead.
    void monitor(QList<SlackChannelSelection> channels, QList<GoogleChatSpaceSelection> spaces)
    {
        UserSettings settings;
        settings.slack.channels = std::move(channels);
        settings.googleChat.spaces = std::move(spaces);
        saveSettings(settings);
    }

    // A Slack ts of `secondsAgo` before the present.
    QString slackTS(double secondsAgo) const
    {
        // The fixed format with six decimals yields a full ts such as 1797156518.360294.
        // QString::number's default format would shorten that to 1.79716e+09, and threads could no
        // longer be told apart by it. The result counts from the clock at the time of the call, so
        // the same argument gives another ts once the clock has moved.
        return QString::number((clock.now() - secondsAgo).unixSeconds(), 'f', 6);
    }

    // Counts from the fixture's clock as well: messages meant to be recent after a long advance
    // must be built after that advance.
    QString googleTime(double secondsAgo) const { return ISO8601::string(clock.now() - secondsAgo); }

    // A thread in Slack: its root in the channel's history, root and replies in its replies.
    void addSlackThread(
        const QString& channel, const QJsonObject& root, const QList<QJsonObject>& replies = {})
    {
        // The root's ts identifies the thread in both places, so calling this again with the same
        // root updates the thread rather than adding a second one.
        const QString ts = root.value(QStringLiteral("ts")).toString();
        QJsonObject parent = root;
        // Slack marks a root message with a thread_ts equal to its own ts only once the thread has
        // replies. Without replies the root stays a plain message.
        if (!replies.isEmpty()) {
            parent.insert(QStringLiteral("thread_ts"), ts);
        }
        QJsonArray& history = slack.history[channel];
        // Removes the root left by an earlier call for the same thread. Otherwise, once a reply is
        // added, the history would hold the message twice, the first time without its thread_ts.
        for (qsizetype index = 0; index < history.size(); ++index) {
            if (history.at(index).toObject().value(QStringLiteral("ts")).toString() == ts) {
                history.removeAt(index);
                // A ts occurs at most once when roots are added through this method, so the search
                // can end here, before the removal has shifted the indexes under the loop.
                break;
            }
        }
        history.append(parent);
        // The root leads the list of replies, as in Slack's own answer to conversations.replies.
        // The list is stored under channel and ts, for example "C1:1797156518.360294", and
        // replaces what an earlier call stored there.
        QJsonArray thread{parent};
        for (const QJsonObject& reply : replies) {
            thread.append(reply);
        }
        slack.replies.insert(channel + QLatin1Char(':') + ts, thread);
    }

    QString statusTime() const
    {
        // Formats the clock's current time, so it must be called while the clock still stands
        // where the poll ended. The short format usually has no seconds, which is why tests that
        // tell two updates apart advance the clock by at least a minute.
        return QLocale().toString(clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
    }

    // Opens the store anew and so sees what was written to it, independently of what the model's
    // inbox currently shows.
    QList<NotificationItem> storedItems(NotificationSource source)
    {
        QList<NotificationItem> result;
        for (const NotificationItem& item : openStore()->loadItems(true)) {
            if (item.source == source) {
                result.append(item);
            }
        }
        return result;
    }

    // Starts a Slack poll that waits at the channel history read; the flag it returns turns true
    // when the poll has ended.
    std::shared_ptr<bool> startHeldSlackPoll(AppModel& model)
    {
        // Calls before the history read are still answered, so the poll gets that far on its own.
        // Callers wait until heldRequestCount() is 1 before they act; earlier than that, the poll
        // might not have reached Slack at all.
        slack.heldMethods.insert(QStringLiteral("conversations.history"));
        return runInBackground(model.slack().refresh(QStringLiteral("Slack poll")));
    }

    // Makes the next polls of `source` fail: as a whole (the sign-in no longer holds) or by
    // skipping the monitored channel's or space's history. Returns how the error line begins.
    QString breakSource(NotificationSource source, bool wholePoll)
    {
        // The two ways of failing reach the user differently: a refused sign-in check ends the
        // poll with a single error, while a refused history is counted as a skipped call and the
        // poll still completes.
        if (source == NotificationSource::slack) {
            if (wholePoll) {
                slack.failingMethods.insert(QStringLiteral("auth.test"), QStringLiteral("token_revoked"));
                return QStringLiteral("Slack returned token_revoked.");
            }
            // Refuses the history of every channel. The text returned below says 1 call in 1
            // channel, so it fits settings with a single monitored channel named support.
            slack.failingMethods.insert(
                QStringLiteral("conversations.history"), QStringLiteral("not_in_channel"));
            return QStringLiteral("Slack skipped 1 API call in 1 channel:\n#support: ");
        }
        if (wholePoll) {
            google.userInfoFailure = 403;
            return QStringLiteral("Google Chat returned HTTP 403: ");
        }
        // Only this one space fails, and the returned text names it by its display name rather
        // than by its ID.
        google.failingHistories.insert(supportSpace);
        return QStringLiteral("Google Chat skipped 1 API call in 1 space:\nCustomer Support: ");
    }

    // Clears every method failure of Slack, or both kinds of Google failure, including ones the
    // test set by itself. Held methods and missing channels are left as they are.
    void repairSource(NotificationSource source)
    {
        if (source == NotificationSource::slack) {
            slack.failingMethods.clear();
            return;
        }
        google.userInfoFailure.reset();
        google.failingHistories.clear();
    }

    // A customer waiting in the monitored channel and in the monitored space, so that a clean
    // poll of either source brings a new item and delivers it.
    void addWaitingCustomers()
    {
        addSlackThread(supportChannel, FakeSlackWebAPI::message(QStringLiteral("UEXT"), slackTS(600)));
        google.addThread(supportSpace,
            FakeGoogleChatService::rootMessage(
                supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"), googleTime(600)));
    }

    // Returns once the poll has ended, so the caller can check its results at once. Whatever is
    // not Slack is polled as Google Chat; the tests pass no third source.
    static void poll(AppModel& model, NotificationSource source)
    {
        if (source == NotificationSource::slack) {
            awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));
        } else {
            awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
        }
    }

    // Answers the Slack calls held so far as Slack would answer them now.
    void releaseHeldSlackCalls()
    {
        // The holding has to be lifted first: slack.handle() answers the waiting requests below
        // and would otherwise hold them again. Later history reads are answered straight away too.
        slack.heldMethods.clear();
        slackServer.answerHeldRequests(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
    }
};

// Issues written as "place ID|place name|thread|message", "-" for no thread, and optionally
// "|thread title".
struct IssueText {
    // An absent thread means the issue concerns the whole place. An empty but present one still
    // means a thread, and a row of the issue table depends on that difference.
    QString placeID;
    QString placeName;
    std::optional<QString> thread;
    QString message;
    std::optional<QString> threadTitle;
};

// Needs at least four parts, as at() does not accept an index past the end; a fifth becomes the
// title. "C1|#general|-|m" gives no thread, "C1|#general||m" gives an empty one, and
// "C1|#support|1.5|m|Hi" gives thread 1.5 with the title Hi. A text can't contain the separator
// itself.
QList<IssueText> parsedIssues(const QStringList& texts)
{
    QList<IssueText> issues;
    for (const QString& text : texts) {
        const QStringList parts = text.split(QLatin1Char('|'));
        issues.append({parts.at(0), parts.at(1),
            parts.at(2) == QLatin1String("-") ? std::nullopt : std::optional<QString>(parts.at(2)),
            parts.at(3), parts.size() > 4 ? std::optional<QString>(parts.at(4)) : std::nullopt});
    }
    return issues;
}

// Fills in the issues alone and leaves the rest of the input at its defaults, as if the scan had
// returned no threads. A test that needs channel summaries appends them afterwards.
SlackPollInput slackInput(const QStringList& issueTexts)
{
    SlackPollInput input;
    for (const IssueText& issue : parsedIssues(issueTexts)) {
        input.issues.append({issue.placeID, issue.placeName, issue.thread, issue.message, issue.threadTitle});
    }
    return input;
}

// The same for Google Chat, whose input is a type of its own; the parsing is shared so that both
// sources read the same notation.
GoogleChatPollInput googleChatInput(const QStringList& issueTexts)
{
    GoogleChatPollInput input;
    for (const IssueText& issue : parsedIssues(issueTexts)) {
        input.issues.append({issue.placeID, issue.placeName, issue.thread, issue.message, issue.threadTitle});
    }
    return input;
}

// Accounts for the functions called without a model; tests with a model get theirs from the fake
// services.
const SlackAccount slackAccount{
    QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("UME"), QStringLiteral("me")};
const GoogleChatAccount googleChatAccount{QStringLiteral("viewer@example.com"), std::nullopt, std::nullopt};

// A missing error becomes "(none)", so a failed check prints something readable, and a comparison
// with the start of an expected error fails instead of reading an empty optional.
QString shownError(const AppModel& model)
{
    return model.inbox().lastError().value_or(QStringLiteral("(none)"));
}

} // namespace

// The Slack and Google Chat polls through the model, the real clients and the real store against
// the services on the loopback: what they store, announce, dismiss and report, the mirror pass,
// a reset in the middle of a poll, and the texts that describe a scan's problems.
class AppModelChatPollTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of their declaration, and a slot ending in _data fills
    // the table for the test it is named after. Each test that needs a model builds its own
    // ChatModelFixture, so nothing carries over from one to the next.
    void slackThreadIsStoredAnnouncedOnceAndResolved();
    void slackStatusTexts_data();
    void slackStatusTexts();
    void vanishedSlackChannelIsDroppedWithoutAnIssue();
    void failingSlackServiceKeepsTheInbox();
    void secondSlackPollWhileBusyDoesNothingAndTheCursorKeepsOtherKinds();
    void resetDuringADelayedSlackScan();
    void slackPollNeedsAMonitoredChannelAndReportsAMissingSignIn();
    void monitoringAChannelWakesTheWaitingSlackLoop();
    void aSlackSignOutIsReportedOnceByTheLoop();
    void theLoopClearsTheWarningOnceTheNetworkIsBack();
    void aSourceTheKeyringDidNotAnswerForIsPolledOnceItDoes_data();
    void aSourceTheKeyringDidNotAnswerForIsPolledOnceItDoes();

    void googleChatThreadIsStoredAnnouncedOnceAndCompletesTheAccount();
    void googleChatPollMirrorsIntoTheRelay_data();
    void googleChatPollMirrorsIntoTheRelay();
    void googleChatMirrorFindsTheSlackAccountItself();
    void resetDuringTheMirrorPass();
    void aMirroredSpaceIsPostedWholeAndOnce_data();
    void aMirroredSpaceIsPostedWholeAndOnce();
    void failingGoogleChatServiceKeepsTheInbox();

    void inboxStatusFollowsTheLatestPoll();

    void aPollWhoseEveryCallFailedUpdatesNothing_data();
    void aPollWhoseEveryCallFailedUpdatesNothing();
    void aFailingSourceKeepsItsErrorWhicheverPollsLast_data();
    void aFailingSourceKeepsItsErrorWhicheverPollsLast();
    void twoFailingSourcesShowTheLaterUntilItRecovers_data();
    void twoFailingSourcesShowTheLaterUntilItRecovers();
    void aGitHubPollLeavesAChatErrorStanding_data();
    void aGitHubPollLeavesAChatErrorStanding();
    void signingOutAndResettingTakeTheErrorsAlong();
    void aSourceWithNothingLeftToPollDropsItsError_data();
    void aSourceWithNothingLeftToPollDropsItsError();

    void skippedThreadsAreNamedByTheirFirstMessage_data();
    void skippedThreadsAreNamedByTheirFirstMessage();
    void issueLinesAndSummaries_data();
    void issueLinesAndSummaries();
    void diagnosticDetails();
    void pausedSpacesText();
};

// Follows one thread through three polls a minute apart: the first stores and announces it, the
// second finds it unchanged, and the third finds a colleague's answer and takes it away again.
void AppModelChatPollTests::slackThreadIsStoredAnnouncedOnceAndResolved()
{
    ChatModelFixture fixture;
    const QJsonObject root = FakeSlackWebAPI::message(
        QStringLiteral("UEXT"), fixture.slackTS(600), QStringLiteral("Is the API down?"));
    fixture.addSlackThread(supportChannel, root);
    AppModel& model = fixture.make();
    awaitTask(model.slack().refresh(QStringLiteral("Manual Slack poll")));

    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.slack().account().value().teamID, QStringLiteral("T1"));
    QCOMPARE(model.inbox().items().size(), 1);
    const NotificationItem item = model.inbox().items().first();
    QCOMPARE(item.kind, NotificationKind::slackCustomerThread);
    QVERIFY(item.isUnread);
    // The number of batches is the number of times something was announced. It stays at 1 to the
    // end of the test: neither the unchanged thread nor its resolution makes a new announcement.
    QCOMPARE(fixture.notifications.batches.size(), 1);
    // The text handed to refresh() becomes the head of the status, followed by the time the poll
    // ended and the number of threads it checked.
    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Manual Slack poll at ") + fixture.statusTime() + QStringLiteral("; checked 1"));
    QVERIFY(!model.slack().isRefreshing());
    // The cursor of this kind takes the time of the newest item, not the time of the poll.
    QCOMPARE(fixture.openStore()->loadCursor().lastSeenByKind.value(NotificationKind::slackCustomerThread),
        item.updatedAt);

    // The same thread again: nothing new to say.
    fixture.clock.advance(60);
    awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));
    QCOMPARE(model.inbox().items().size(), 1);
    QCOMPARE(fixture.notifications.batches.size(), 1);

    // Somebody of the team answered: the item is resolved, withdrawn and counted in the status.
    fixture.clock.advance(60);
    // The root object was built once and keeps its ts, so it still names the same thread. If the
    // test began at time t, the root lies at t - 600 and the reply, with the clock now at t + 120,
    // at t + 90, after the root.
    fixture.addSlackThread(supportChannel, root,
        {FakeSlackWebAPI::message(QStringLiteral("U2"), fixture.slackTS(30), QStringLiteral("Looking"),
            root.value(QStringLiteral("ts")).toString())});
    awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QVERIFY(model.inbox().items().isEmpty());
    // The withdrawal names exactly this item, and it is looked for among all removals rather than
    // at a fixed position.
    QVERIFY(fixture.notifications.removals.contains(QSet<QString>{item.id}));
    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Slack poll at ") + fixture.statusTime() + QStringLiteral("; checked 1, resolved 1"));
    QCOMPARE(fixture.notifications.batches.size(), 1);
}

// Empty strings mark the clean row: no failure to set up, no addition to the status and no error
// expected.
void AppModelChatPollTests::slackStatusTexts_data()
{
    QTest::addColumn<QString>("failingHistory");
    QTest::addColumn<QString>("statusTail");
    QTest::addColumn<QString>("error");
    QTest::newRow("clean scan") << QString() << QString() << QString();
    // The two texts word the same skip differently: the status says "1 calls in 1 channels" for
    // any number, while the error line uses the singular. Both wordings are checked as they stand.
    QTest::newRow("history refused") << QStringLiteral("not_in_channel")
                                     << QStringLiteral(", skipped 1 calls in 1 channels")
                                     << QStringLiteral("Slack skipped 1 API call in 1 channel:\n#support: ");
}

void AppModelChatPollTests::slackStatusTexts()
{
    QFETCH(QString, failingHistory);
    QFETCH(QString, statusTail);
    QFETCH(QString, error);
    ChatModelFixture fixture;
    if (!failingHistory.isEmpty()) {
        fixture.slack.failingMethods.insert(QStringLiteral("conversations.history"), failingHistory);
    }
    AppModel& model = fixture.make();
    awaitTask(model.slack().refresh(QStringLiteral("Customer waiting refresh")));

    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Customer waiting refresh at ") + fixture.statusTime() + QStringLiteral("; checked 0")
            + statusTail);
    // Without an error the diagnostics still say something: one sentence that no threads were
    // returned, with no list of issues after it.
    if (error.isEmpty()) {
        QVERIFY(!model.inbox().lastError());
        QCOMPARE(model.slack().lastDiagnosticDetails(),
            QStringLiteral("No Slack threads were returned for the monitored channels in the current "
                           "lookback window."));
        return;
    }
    // What follows "#support: " is the reason for the refusal. Its wording is left open here, but
    // the length check demands that there is one.
    const QString shown = model.inbox().lastError().value_or(QString());
    QVERIFY2(shown.startsWith(error) && shown.size() > error.size(), qPrintable(shown));
    // The blank line before "Issues:" shows that the issues come after some other text instead of
    // replacing it.
    QVERIFY2(model.slack().lastDiagnosticDetails().contains(QStringLiteral("\n\nIssues:\n#support: ")),
        qPrintable(model.slack().lastDiagnosticDetails()));
}

// A channel Slack no longer knows is treated differently from one that refuses its history: it
// leaves the settings, and neither the error line nor the status counts it as skipped.
void AppModelChatPollTests::vanishedSlackChannelIsDroppedWithoutAnIssue()
{
    ChatModelFixture fixture;
    fixture.monitor({monitoredChannel(supportChannel, QStringLiteral("support")),
                        monitoredChannel(QStringLiteral("C9"), QStringLiteral("gone"))},
        {});
    fixture.slack.missingChannels.insert(QStringLiteral("C9"));
    fixture.addSlackThread(
        supportChannel, FakeSlackWebAPI::message(QStringLiteral("UEXT"), fixture.slackTS(600)));
    AppModel& model = fixture.make();
    awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));

    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Slack poll at ") + fixture.statusTime() + QStringLiteral("; checked 1"));
    // Only the vanished channel goes. The one that answered stays monitored, and its thread still
    // arrives with this same poll.
    QCOMPARE(model.settingsModel().settings().slack.channels.size(), 1);
    QCOMPARE(model.settingsModel().settings().slack.channels.first().id(), supportChannel);
    // Saved, so the next launch does not look for it again.
    QCOMPARE(UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load().slack.channels,
        model.settingsModel().settings().slack.channels);
    QCOMPARE(model.inbox().items().size(), 1);
}

// A failure of the sign-in check ends the whole poll, and it has to leave the stored items and the
// cursor exactly as they were.
void AppModelChatPollTests::failingSlackServiceKeepsTheInbox()
{
    ChatModelFixture fixture;
    // Written to the store before make(), so the model finds it when it starts and the failed poll
    // has something it could lose.
    fixture.openStore()->upsertItems({NotificationItem::make(QStringLiteral("kept"),
        NotificationSource::slack, NotificationKind::slackMention, QStringLiteral("C1"),
        QStringLiteral("#support"), QString(), QStringLiteral("Kept"), QStringLiteral("Detail"), std::nullopt,
        QStringLiteral("T1:C1:1.0"), std::nullopt, fixture.clock.now() - 10)});
    fixture.slack.failingMethods.insert(QStringLiteral("auth.test"), QStringLiteral("invalid_auth"));
    const PollCursor cursorBefore = fixture.openStore()->loadCursor();
    AppModel& model = fixture.make();
    awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));

    QCOMPARE(model.slack().lastBackfillStatus(), QStringLiteral("Slack poll failed"));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Slack poll failed"));
    const QString error = model.inbox().lastError().value_or(QString());
    QVERIFY2(error.contains(QStringLiteral("Slack")), qPrintable(error));
    // When the whole poll fails there are no threads to describe, so the diagnostics repeat the
    // error line word for word.
    QCOMPARE(model.slack().lastDiagnosticDetails(), error);
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{QStringLiteral("kept")});
    QVERIFY(!model.slack().account());
    QVERIFY(!model.slack().isRefreshing());
    // If the cursor moved although nothing was read, the next poll could count messages from the
    // time of the failure as seen.
    QCOMPARE(fixture.openStore()->loadCursor(), cursorBefore);
}

// Covers two overlaps at once: a second refresh of the same source while the first is waiting, and
// another source saving the shared cursor in that time.
void AppModelChatPollTests::secondSlackPollWhileBusyDoesNothingAndTheCursorKeepsOtherKinds()
{
    ChatModelFixture fixture;
    fixture.addSlackThread(
        supportChannel, FakeSlackWebAPI::message(QStringLiteral("UEXT"), fixture.slackTS(600)));
    AppModel& model = fixture.make();
    const std::shared_ptr<bool> done = fixture.startHeldSlackPoll(model);
    QTRY_COMPARE(fixture.slackServer.heldRequestCount(), 1);
    QVERIFY(model.slack().isRefreshing());
    // Counted while the first poll is held, so that any further request can only come from the
    // second refresh.
    const qsizetype asked = fixture.slackServer.requests().size();

    // The task ends although the first poll is still waiting for Slack, which shows that the
    // second refresh neither queues behind it nor waits for it. It leaves no status either.
    awaitTask(model.slack().refresh(QStringLiteral("Manual Slack poll")));
    AppModelFixture::settle();
    QCOMPARE(fixture.slackServer.requests().size(), asked);
    QCOMPARE(model.slack().lastBackfillStatus(), QStringLiteral("No Slack poll yet"));

    // Another source's poll saves the cursor while this one waits for Slack.
    const Timestamp gitHubSeen = fixture.clock.now() - 5;
    {
        // The block lets go of this second store before the held poll continues and writes to the
        // same database.
        auto store = fixture.openStore();
        PollCursor cursor = store->loadCursor();
        cursor.lastSeenByKind.insert(NotificationKind::reviewRequested, gitHubSeen);
        store->saveCursor(cursor);
    }
    fixture.releaseHeldSlackCalls();
    QTRY_VERIFY(*done);
    QVERIFY(!model.slack().isRefreshing());
    QCOMPARE(model.inbox().items().size(), 1);
    const PollCursor saved = fixture.openStore()->loadCursor();
    // The held poll had started before this value was saved. Had it written back a cursor loaded
    // at its start, the GitHub time would be lost, so each poll may change only the kinds of its
    // own source.
    QCOMPARE(saved.lastSeenByKind.value(NotificationKind::reviewRequested), gitHubSeen);
    QCOMPARE(saved.lastSeenByKind.value(NotificationKind::slackCustomerThread),
        model.inbox().items().first().updatedAt);
    // The clock has not moved since the poll began, so the time of the last success is exactly the
    // present.
    QCOMPARE(saved.lastSuccessfulPollAt, std::optional<Timestamp>(fixture.clock.now()));
}

// The reset falls while the history read is waiting, so the scan finishes only after its model has
// been emptied. Its late result must not reach the store, the inbox, the status or the
// notifications.
void AppModelChatPollTests::resetDuringADelayedSlackScan()
{
    ChatModelFixture fixture;
    fixture.addSlackThread(
        supportChannel, FakeSlackWebAPI::message(QStringLiteral("UEXT"), fixture.slackTS(600)));
    AppModel& model = fixture.make();
    const std::shared_ptr<bool> done = fixture.startHeldSlackPoll(model);
    QTRY_COMPARE(fixture.slackServer.heldRequestCount(), 1);

    model.resetToDefaults();
    // The model counts as idle at once, without waiting for the held request to be answered.
    QVERIFY(!model.slack().isRefreshing());
    fixture.releaseHeldSlackCalls();
    QTRY_VERIFY(*done);
    // Gives whatever still follows the finished task a chance to run. Checked too early, a late
    // write would go unnoticed.
    AppModelFixture::settle();

    // The scan came back to a reset model: nothing of it is kept or reported.
    QVERIFY(fixture.storedItems(NotificationSource::slack).isEmpty());
    QVERIFY(model.inbox().items().isEmpty());
    QVERIFY(!fixture.defaults->data(settingsKey));
    // The reset signs out everywhere: the tokens of all three services go, not only that of the
    // source being polled.
    QVERIFY(!fixture.slackTokens->token);
    QVERIFY(!fixture.googleChatTokens->token);
    QVERIFY(!fixture.githubTokens->token);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset to defaults"));
    QCOMPARE(model.slack().lastBackfillStatus(), QStringLiteral("No Slack poll yet"));
    QVERIFY(!model.slack().account());
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!model.slack().isRefreshing());
    QVERIFY(fixture.notifications.batches.isEmpty());
}

// The two cases differ in whether there is anything to poll. Without a channel the poll ends in
// silence; with a channel but without a token it runs and reports a failure.
void AppModelChatPollTests::slackPollNeedsAMonitoredChannelAndReportsAMissingSignIn()
{
    {
        // Nothing monitored: no request, no status.
        ChatModelFixture fixture;
        fixture.monitor({}, {});
        AppModel& model = fixture.make();
        awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));
        QVERIFY(fixture.slackServer.requests().isEmpty());
        QCOMPARE(model.slack().lastBackfillStatus(), QStringLiteral("No Slack poll yet"));
    }
    {
        // A registration but no token and no account known: the poll runs and says why it failed.
        ChatModelFixture fixture;
        fixture.slackTokens->token.reset();
        AppModel& model = fixture.make();
        awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));
        QCOMPARE(model.slack().lastBackfillStatus(), QStringLiteral("Slack poll failed"));
        // The sentence stands alone in the error line, with no "skipped" summary around it, since
        // the poll failed before it read any channel.
        QCOMPARE(
            model.inbox().lastError(), std::optional<QString>(QStringLiteral("Sign in to Slack first.")));
        QVERIFY(!model.slack().isRefreshing());
    }
}

// A loop with nothing to poll waits for a change of settings and not for a timer. Ticking the
// first channel has to wake it.
void AppModelChatPollTests::monitoringAChannelWakesTheWaitingSlackLoop()
{
    ChatModelFixture fixture;
    fixture.monitor({}, {});
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    // Signed in to Slack and Google Chat, nothing watched, GitHub not signed in: every loop waits
    // for its source, with no timer.
    QTRY_COMPARE(model.polls().waitingLoopCount(), 4);
    // The start-up's own Slack work (the account, then a poll of nothing) is over too.
    QTRY_VERIFY(model.slack().account().has_value());
    AppModelFixture::settle();
    // No sleeper and no sleep ever requested: with nothing to watch, the loops set no timer that
    // would wake the program in vain.
    QCOMPARE(fixture.clock.sleeperCount(), 0);
    QVERIFY(fixture.clock.requestedSleeps().isEmpty());

    model.settingsModel().setSlackChannel(
        SlackChannel{supportChannel, QStringLiteral("support"), false, false}, true);
    AppModelFixture::settle();
    // One loop of the four has left its wait. It asks for a sleep of 60 seconds before it polls,
    // so ticking several channels in a row does not start a poll for each tick.
    QCOMPARE(model.polls().waitingLoopCount(), 3);
    QCOMPARE(fixture.clock.requestedSleeps(), QList<double>{60});
    QCOMPARE(model.slack().lastBackfillStatus(), QStringLiteral("No Slack poll yet"));

    // Exactly the length of the sleep, which ends it and lets the first poll begin.
    fixture.clock.advance(60);
    QTRY_VERIFY(model.slack().lastBackfillStatus().startsWith(QStringLiteral("Slack poll at ")));
    QVERIFY(!model.inbox().lastError());
    // And sleeps again before the next one.
    QTRY_COMPARE(fixture.clock.sleeperCount(), 1);
}

// Signing out does not stop the sleeping loop. It wakes when due, finds no token, reports that
// once and then waits like the loops that have nothing to poll.
void AppModelChatPollTests::aSlackSignOutIsReportedOnceByTheLoop()
{
    ChatModelFixture fixture;
    fixture.monitor({monitoredChannel(supportChannel, QStringLiteral("support"))}, {});
    AppModel& model = fixture.make();
    model.start();
    QTRY_VERIFY(model.slack().lastBackfillStatus().startsWith(QStringLiteral("Slack startup poll at ")));
    // Only Slack has something to poll.
    QTRY_COMPARE(model.polls().waitingLoopCount(), 3);
    // The single sleeper is the Slack loop between two polls; the other three loops are waiting.
    QCOMPARE(fixture.clock.sleeperCount(), 1);

    // Signed out while the loop sleeps: its poll at the due time says what is missing, once.
    model.slack().logout();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
    fixture.clock.advance(60);
    QTRY_COMPARE(model.slack().lastBackfillStatus(), QStringLiteral("Slack poll failed"));
    QCOMPARE(model.inbox().lastError(), std::optional<QString>(QStringLiteral("Sign in to Slack first.")));
    // With the failure reported, the Slack loop joins the others: all four wait and no timer is
    // running.
    QTRY_COMPARE(model.polls().waitingLoopCount(), 4);
    QCOMPARE(fixture.clock.sleeperCount(), 0);

    // Then the loop waits for a sign-in: nothing is polled, and what another action shows next
    // stays.
    model.inbox().setStatusMessage(QStringLiteral("Cache cleared"));
    const qsizetype requests = fixture.slackServer.requests().size();
    // An hour covers 60 of the loop's usual 60-second intervals. A loop that still polled would
    // show up in the number of requests or replace the message set above.
    fixture.clock.advance(3600);
    AppModelFixture::settle();
    QCOMPARE(fixture.slackServer.requests().size(), requests);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Cache cleared"));
    QCOMPARE(fixture.clock.sleeperCount(), 0);
}

// With the network down the start-up's poll skips every channel; once the network is back, the
// loop's next poll reads them all and the warning goes, without a manual refresh.
void AppModelChatPollTests::theLoopClearsTheWarningOnceTheNetworkIsBack()
{
    ChatModelFixture fixture;
    fixture.monitor({monitoredChannel(supportChannel, QStringLiteral("support")),
                        monitoredChannel(QStringLiteral("C2"), QStringLiteral("general")),
                        monitoredChannel(QStringLiteral("C3"), QStringLiteral("ops"))},
        {});
    // Read by the handler at each request, so changing it later brings the network back without
    // replacing the handler.
    bool networkDown = true;
    fixture.slackServer.setHandler([&](const LoopbackHTTPServer::Request& request) {
        // The sign-in check is let through on purpose. If it failed as well, the poll would fail
        // as a whole instead of skipping its channels one by one.
        if (networkDown && FakeSlackWebAPI::method(request) != QLatin1String("auth.test")) {
            // The connection is closed without an answer, which the client sees as a network
            // failure and not as an error reported by Slack.
            return LoopbackHTTPServer::Reply::closing();
        }
        return fixture.slack.handle(request);
    });
    AppModel& model = fixture.make();
    model.start();
    // The transport's pauses between attempts and the loop's sleeps pass as the clock moves on.
    const auto runUntil = [&](const std::function<bool()>& done) {
        // Each round waits 10 real milliseconds for the sockets and then moves the clock by one
        // second, up to 600 seconds. The clock moves only while the condition is unmet, so it
        // still shows the minute of the poll when statusTime() is compared afterwards.
        for (int second = 0; second < 600 && !done(); ++second) {
            QTest::qWait(10);
            if (!done()) {
                fixture.clock.advance(1);
            }
        }
        return done();
    };
    QVERIFY(runUntil([&] {
        return model.slack().lastBackfillStatus().startsWith(QStringLiteral("Slack startup poll at "));
    }));
    // Three channels with one history read each make three skipped calls; the repeated attempts at
    // the same call are not counted separately.
    QVERIFY2(shownError(model).startsWith(QStringLiteral("Slack skipped 3 API calls in 3 channels:\n")),
        qPrintable(shownError(model)));

    networkDown = false;
    // The start-up's status begins with "Slack startup poll at ", which does not match this text,
    // so only a poll made by the loop can end the wait.
    QVERIFY(runUntil(
        [&] { return model.slack().lastBackfillStatus().startsWith(QStringLiteral("Slack poll at ")); }));
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Slack poll at ") + fixture.statusTime() + QStringLiteral("; checked 0"));
}

// Besides the item and its single announcement, this checks that the poll completes the account:
// the email address and the viewer's user ID are both known afterwards.
void AppModelChatPollTests::googleChatThreadIsStoredAnnouncedOnceAndCompletesTheAccount()
{
    ChatModelFixture fixture;
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"),
            fixture.googleTime(600), QStringLiteral("Is the API down?")));
    AppModel& model = fixture.make();
    awaitTask(model.googleChat().refresh(QStringLiteral("Manual Google Chat poll")));

    // No mirror without Slack, no problem: the error line is absent, not empty.
    QVERIFY2(!model.inbox().lastError().has_value(),
        qPrintable(model.inbox().lastError().value_or(QStringLiteral("''"))));
    QCOMPARE(model.inbox().items().size(), 1);
    const NotificationItem item = model.inbox().items().first();
    QCOMPARE(item.kind, NotificationKind::googleChatCustomerThread);
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(model.googleChat().lastBackfillStatus(),
        QStringLiteral("Manual Google Chat poll at ") + fixture.statusTime() + QStringLiteral("; checked 1"));
    QVERIFY(!model.googleChat().lastDiagnosticDetails().isEmpty());
    QVERIFY(!model.googleChat().isRefreshing());
    const GoogleChatAccount account = model.googleChat().account().value();
    QCOMPARE(account.email, fixture.google.email);
    QCOMPARE(account.userID, std::optional<QString>(QStringLiteral("users/viewer")));
    // The space is not mirrored, so the relay is not contacted at all.
    QVERIFY(fixture.relayServer.requests().isEmpty());

    // Known now: the next poll asks for no membership and announces nothing again.
    fixture.google.viewerBySpace.clear();
    fixture.clock.advance(60);
    // No space has a viewer any more, so a poll that asked for the membership again would run into
    // a failure. The absent error shows that the user ID found by the first poll is reused.
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    QVERIFY2(!model.inbox().lastError(), qPrintable(model.inbox().lastError().value_or(QString())));
    QCOMPARE(model.inbox().items().size(), 1);
    QCOMPARE(fixture.notifications.batches.size(), 1);
}

void AppModelChatPollTests::googleChatPollMirrorsIntoTheRelay_data()
{
    QTest::addColumn<bool>("relayFails");
    QTest::addColumn<bool>("historyFails");
    QTest::newRow("mirrored") << false << false;
    QTest::newRow("relay refuses") << true << false;
    QTest::newRow("relay refuses and a history fails") << true << true;
}

// The mirror pass comes after the poll and must not spoil it: whether or not the relay accepts
// anything, the thread is stored and the status counts it. Only the error line and the diagnostics
// tell what the relay did.
void AppModelChatPollTests::googleChatPollMirrorsIntoTheRelay()
{
    QFETCH(bool, relayFails);
    QFETCH(bool, historyFails);
    ChatModelFixture fixture;
    // The mirrored space is scanned; the other is mirrored but not monitored, so never mirrored.
    // A third is monitored only, and its history may fail.
    GoogleChatSpaceSelection unmonitored = monitoredSpace(opsSpace, QStringLiteral("Ops"), true);
    // The thread added to this space below must then appear neither in the inbox nor in the relay,
    // although its mirrored flag is set.
    unmonitored.isMonitored = false;
    fixture.monitor({},
        {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), true), unmonitored,
            monitoredSpace(salesSpace, QStringLiteral("Sales"), false)});
    fixture.google.viewerBySpace.insert(salesSpace, QStringLiteral("users/viewer"));
    if (historyFails) {
        fixture.google.failingHistories.insert(salesSpace);
    }
    fixture.google.peopleNames.insert(QStringLiteral("people/1"), QStringLiteral("Ada Lovelace"));
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"),
            fixture.googleTime(600), QStringLiteral("Is the API down?")));
    fixture.google.addThread(opsSpace,
        FakeGoogleChatService::rootMessage(
            opsSpace, QStringLiteral("T2"), QStringLiteral("users/1"), fixture.googleTime(600)));
    if (relayFails) {
        fixture.relay.failures.insert(0, LoopbackHTTPServer::Reply::text(503, "relay down"));
    }
    AppModel& model = fixture.make();
    // Loads the Slack account beforehand, so the mirror already knows its workspace. Another test
    // covers the case in which the mirror has to find it out.
    awaitTask(model.slack().loadAccountIfNeeded());
    QVERIFY(model.slack().account());
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    // The pass follows the poll.
    fixture.runWorkToItsEnd();

    // Whatever the mirror did, the thread is in the inbox.
    QCOMPARE(model.inbox().items().size(), 1);
    QCOMPARE(model.inbox().items().first().kind, NotificationKind::googleChatCustomerThread);
    const QString status
        = QStringLiteral("Google Chat poll at ") + fixture.statusTime() + QStringLiteral("; checked 1");
    if (!relayFails) {
        QVERIFY2(!model.inbox().lastError().has_value(),
            qPrintable(model.inbox().lastError().value_or(QStringLiteral("''"))));
        QCOMPARE(model.googleChat().lastBackfillStatus(), status);
        // One message in one channel: the thread in Ops is left out because that space is not
        // monitored, and Sales is not mirrored.
        QCOMPARE(fixture.relay.messages.size(), 1);
        QVERIFY(fixture.relay.messages.first().text.contains(QStringLiteral("Is the API down?")));
        QCOMPARE(fixture.relay.channels.size(), 1);
        QVERIFY(fixture.relay.channels.first().name.startsWith(QStringLiteral("ext-google-chat-")));
        QVERIFY(fixture.relay.everyMessageWriteFollowsACheck());
        return;
    }
    QVERIFY(fixture.relay.messages.isEmpty());
    const QString error = model.inbox().lastError().value_or(QString());
    // The paused space is named as the user knows it.
    const QString pausedLine = QStringLiteral("Customer Support: ");
    const QString details = model.googleChat().lastDiagnosticDetails();
    if (!historyFails) {
        QCOMPARE(model.googleChat().lastBackfillStatus(), status);
        // A single line naming the space, without a summary above it, because the scan itself
        // skipped nothing.
        QVERIFY2(error.startsWith(pausedLine) && !error.contains(QLatin1Char('\n')), qPrintable(error));
        QVERIFY2(details.endsWith(QStringLiteral("\n\n") + error), qPrintable(details));
        return;
    }
    QCOMPARE(
        model.googleChat().lastBackfillStatus(), status + QStringLiteral(", skipped 1 calls in 1 spaces"));
    // The scan's summary, then the paused space on the line after it.
    const QStringList lines = error.split(QLatin1Char('\n'));
    // The three lines are the scan's summary, the Sales issue and the paused space. Both failures
    // show together; neither displaces the other.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("Google Chat skipped 1 API call in 1 space:"));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Sales: ")), qPrintable(error));
    QVERIFY2(lines.at(2).startsWith(pausedLine), qPrintable(error));
    // In the diagnostics the scan's issue stands under its heading, while the paused space follows
    // after a blank line, as it is not an issue of the scan.
    QVERIFY2(details.contains(
                 QStringLiteral("\n\nIssues:\n") + lines.at(1) + QStringLiteral("\n\n") + lines.at(2)),
        qPrintable(details));
}

// The mirror pass outlives the poll that started it, so a reset can fall between the two. The test
// stops the pass at its first request to the relay, resets the model and then lets the request be
// answered.
void AppModelChatPollTests::resetDuringTheMirrorPass()
{
    ChatModelFixture fixture;
    fixture.monitor({}, {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), true)});
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(
            supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"), fixture.googleTime(600)));
    AppModel& model = fixture.make();
    awaitTask(model.slack().loadAccountIfNeeded());
    fixture.relayServer.setHandler(
        [](const LoopbackHTTPServer::Request&) { return LoopbackHTTPServer::Reply::held(); });
    const std::shared_ptr<bool> done
        = runInBackground(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    QTRY_COMPARE(fixture.relayServer.heldRequestCount(), 1);
    // The poll stored its thread and ended before the pass began: the pass holds up nothing.
    QVERIFY(*done);
    QVERIFY(!model.googleChat().isRefreshing());
    QCOMPARE(fixture.storedItems(NotificationSource::googleChat).size(), 1);

    // One request is already with the relay. From here on the count must not grow, even though
    // that request still gets its answer.
    const qsizetype requestsBefore = fixture.relayServer.requests().size();
    model.resetToDefaults();
    // The normal handler is put back before the held request is answered. A pass that went on
    // regardless would then have its next requests answered and recorded, and the check below
    // would catch it.
    fixture.relayServer.setHandler(
        [&fixture](const LoopbackHTTPServer::Request& request) { return fixture.relay.handle(request); });
    fixture.relayServer.answerHeldRequests(
        [&fixture](const LoopbackHTTPServer::Request& request) { return fixture.relay.handle(request); });
    fixture.runWorkToItsEnd();

    // The pass asked nothing more after the reset, and nothing of what the poll stored is left.
    QCOMPARE(fixture.relayServer.requests().size(), requestsBefore);
    QVERIFY(fixture.relay.messages.isEmpty());
    QVERIFY(fixture.storedItems(NotificationSource::googleChat).isEmpty());
    QVERIFY(!model.googleChat().account());
    QCOMPARE(model.googleChat().lastBackfillStatus(), QStringLiteral("No Google Chat poll yet"));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Reset to defaults"));
    QVERIFY(!model.inbox().lastError());
    QVERIFY(!model.googleChat().isRefreshing());
}

// The two rows make the mirror catch up in width and in depth: many threads of one message each,
// then one thread with many replies.
void AppModelChatPollTests::aMirroredSpaceIsPostedWholeAndOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("replies");
    QTest::newRow("150 messages while the program was off") << 150 << 0;
    QTest::newRow("a thread of 120 replies") << 1 << 120;
}

// What came into a mirrored space while the program was off reaches Slack whole, each message once,
// and a long thread's replies go under its own first message.
void AppModelChatPollTests::aMirroredSpaceIsPostedWholeAndOnce()
{
    QFETCH(int, threads);
    QFETCH(int, replies);
    ChatModelFixture fixture;
    fixture.monitor({}, {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), true)});
    // Sent and mirrored while the program runs, so the space has a point from which the mirror
    // continues after the pause.
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(supportSpace, QStringLiteral("T0"), QStringLiteral("users/1"),
            fixture.googleTime(600), QStringLiteral("message before")));
    // A pointer and not a reference, because shutDown() ends this model and a second make()
    // provides another one later.
    AppModel* model = &fixture.make();
    awaitTask(model->slack().loadAccountIfNeeded());
    awaitTask(model->googleChat().refresh(QStringLiteral("Google Chat poll")));
    // refresh() ends before the mirror pass does, so the relay's messages can only be counted once
    // the remaining work has run to its end.
    fixture.runWorkToItsEnd();
    QCOMPARE(fixture.relay.messages.size(), 1);

    fixture.shutDown();
    // The clock moves on by a day before the new messages are built, since their times count back
    // from the present.
    fixture.clock.advance(86400);
    for (int thread = 0; thread < threads; ++thread) {
        const QString id = QStringLiteral("T%1").arg(thread + 1);
        // Puts 30 seconds between messages and ends 90 seconds before the present. With 150
        // threads and no replies the roots lie from 4560 down to 90 seconds ago. With one thread
        // of 120 replies the root lies 3690 seconds ago and the last reply at 3690 - 3600 = 90.
        const double rootAgo = 60 + 30.0 * (threads - thread) + 30.0 * replies;
        QList<QJsonObject> answers;
        for (int reply = 0; reply < replies; ++reply) {
            answers.append(FakeGoogleChatService::replyMessage(supportSpace, id,
                id + QStringLiteral("R%1").arg(reply), QStringLiteral("users/2"),
                fixture.googleTime(rootAgo - 30.0 * (reply + 1)), QStringLiteral("reply %1").arg(reply)));
        }
        fixture.google.addThread(supportSpace,
            FakeGoogleChatService::rootMessage(supportSpace, id, QStringLiteral("users/1"),
                fixture.googleTime(rootAgo), QStringLiteral("message %1").arg(thread)),
            answers);
    }
    model = &fixture.make();
    awaitTask(model->slack().loadAccountIfNeeded());
    awaitTask(model->googleChat().refresh(QStringLiteral("Google Chat poll")));
    fixture.runWorkToItsEnd();
    QVERIFY2(!model->inbox().lastError(), qPrintable(model->inbox().lastError().value_or(QString())));
    // The 1 is the message from before the pause. The rows give 1 + 150 * 1 = 151 and 1 + 1 * 121
    // = 122.
    const qsizetype expected = 1 + threads * (1 + replies);
    QCOMPARE(fixture.relay.messages.size(), expected);
    QSet<QString> texts;
    for (const FakeMirrorRelay::Message& message : std::as_const(fixture.relay.messages)) {
        texts.insert(message.text);
    }
    // Each message has a text of its own, so as many different texts as messages means that none
    // was posted twice, and with the count above also that none is absent.
    QCOMPARE(texts.size(), expected);
    if (replies > 0) {
        // Index 0 is the message from before the pause, so the long thread's root comes at index 1
        // and its replies from index 2 on. The root must carry no thread, and each reply must
        // point at the ts the relay gave that root.
        const FakeMirrorRelay::Message& root = fixture.relay.messages.at(1);
        QVERIFY2(root.text.contains(QStringLiteral("message 0")), qPrintable(root.text));
        QCOMPARE(root.threadTS, std::nullopt);
        for (const FakeMirrorRelay::Message& reply : fixture.relay.messages.mid(2)) {
            QCOMPARE(reply.threadTS, std::optional<QString>(root.ts));
        }
    }

    // A further poll finds nothing new in the space, and the number of posted messages stays the
    // same.
    awaitTask(model->googleChat().refresh(QStringLiteral("Google Chat poll")));
    fixture.runWorkToItsEnd();
    QCOMPARE(fixture.relay.messages.size(), expected);
}

void AppModelChatPollTests::googleChatMirrorFindsTheSlackAccountItself()
{
    ChatModelFixture fixture;
    fixture.monitor({}, {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), true)});
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(
            supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"), fixture.googleTime(600)));
    AppModel& model = fixture.make();
    // A Slack token but no Slack account known yet, and no Slack channel watched: the mirror asks
    // Slack which workspace it writes into, once, and writes the thread.
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    fixture.runWorkToItsEnd();
    QVERIFY(!model.inbox().lastError().has_value());
    QCOMPARE(model.inbox().items().size(), 1);
    QCOMPARE(model.slack().account()->teamID, QStringLiteral("T1"));
    QCOMPARE(fixture.relay.messages.size(), 1);
    // Counts the sign-in checks among all requests Slack has received so far, so a second lookup
    // of the account would show even if it changed nothing else.
    const auto authTests = [&fixture] {
        qsizetype count = 0;
        for (const LoopbackHTTPServer::Request& request : fixture.slackServer.requests()) {
            count += request.path() == QLatin1StringView("/api/auth.test") ? 1 : 0;
        }
        return count;
    };
    QCOMPARE(authTests(), 1);
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    fixture.runWorkToItsEnd();
    // Still one after the second poll: the account found by the first mirror pass is kept and not
    // asked for again.
    QCOMPARE(authTests(), 1);
    QCOMPARE(fixture.relay.messages.size(), 1);
}

// The Google Chat counterpart of a failed Slack sign-in check. The refusal of the user information
// ends the poll before the thread waiting in the space can reach the inbox.
void AppModelChatPollTests::failingGoogleChatServiceKeepsTheInbox()
{
    ChatModelFixture fixture;
    fixture.google.userInfoFailure = 403;
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(
            supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"), fixture.googleTime(600)));
    AppModel& model = fixture.make();
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));

    QCOMPARE(model.googleChat().lastBackfillStatus(), QStringLiteral("Google Chat poll failed"));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat poll failed"));
    const QString error = model.inbox().lastError().value_or(QString());
    QVERIFY2(
        error.contains(QStringLiteral("403")) || error.contains(QStringLiteral("Google")), qPrintable(error));
    QCOMPARE(model.googleChat().lastDiagnosticDetails(), error);
    QVERIFY(model.inbox().items().isEmpty());
    QVERIFY(!model.googleChat().account());
    QVERIFY(!model.googleChat().isRefreshing());
}

// The inbox's status line after the space list was loaded, and then after each poll of another
// source: each poll replaces what the one before it left.
void AppModelChatPollTests::inboxStatusFollowsTheLatestPoll()
{
    ChatModelFixture fixture;
    // Answers the list of spaces by hand and passes every other request on to the fake, so the
    // polls after it work as usual.
    fixture.googleServer.setHandler([&fixture](const LoopbackHTTPServer::Request& request) {
        if (request.path() == QLatin1StringView("/v1/spaces")) {
            return LoopbackHTTPServer::Reply::json(200,
                R"({"spaces":[{"name":"spaces/SUPPORT","displayName":"Customer Support","spaceType":"SPACE"}]})");
        }
        return fixture.google.handle(request);
    });
    fixture.google.addThread(supportSpace,
        FakeGoogleChatService::rootMessage(
            supportSpace, QStringLiteral("T1"), QStringLiteral("users/1"), fixture.googleTime(600)));
    AppModel& model = fixture.make();
    awaitTask(model.googleChat().loadSpaces());
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Google Chat spaces updated"));

    fixture.clock.advance(60);
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat startup poll")));
    // Two texts with different owners: this one belongs to Google Chat and keeps the name and
    // count of the poll, while the inbox's line only says when it was last updated.
    QCOMPARE(model.googleChat().lastBackfillStatus(),
        QStringLiteral("Google Chat startup poll at ") + fixture.statusTime()
            + QStringLiteral("; checked 1"));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Updated ") + fixture.statusTime());

    fixture.clock.advance(60);
    awaitTask(model.slack().refresh(QStringLiteral("Slack poll")));
    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Slack poll at ") + fixture.statusTime() + QStringLiteral("; checked 0"));
    // Kept as text because the clock moves on. After the GitHub poll the line must still show this
    // earlier time and not the one then current.
    const QString slackUpdated = QStringLiteral("Updated ") + fixture.statusTime();
    QCOMPARE(model.inbox().statusMessage(), slackUpdated);

    // GitHub is not signed in, but the other sources are: its poll reloads the inbox, which holds
    // nothing new, so the line still says when the inbox was last updated.
    fixture.clock.advance(60);
    awaitTask(model.github().refresh(false));
    QCOMPARE(model.inbox().statusMessage(), slackUpdated);

    fixture.clock.advance(60);
    awaitTask(model.googleChat().refresh(QStringLiteral("Google Chat poll")));
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Updated ") + fixture.statusTime());
}

void AppModelChatPollTests::aPollWhoseEveryCallFailedUpdatesNothing_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::newRow("Slack") << NotificationSource::slack;
    QTest::newRow("Google Chat") << NotificationSource::googleChat;
}

// "Updated" and a time say when something was last updated: a poll whose every call failed (the
// network down) does not move the time, and neither does a GitHub poll without a sign-in that
// found nothing new in the store. The next poll that reads something does.
void AppModelChatPollTests::aPollWhoseEveryCallFailedUpdatesNothing()
{
    // The same steps serve both sources; two places are monitored so that "every call failed" can
    // be told apart from "one of two failed".
    QFETCH(NotificationSource, source);
    ChatModelFixture fixture;
    fixture.monitor({monitoredChannel(supportChannel, QStringLiteral("support")),
                        monitoredChannel(QStringLiteral("C2"), QStringLiteral("general"))},
        {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), false),
            monitoredSpace(opsSpace, QStringLiteral("Operations"), false)});
    AppModel& model = fixture.make();
    ChatModelFixture::poll(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    const QString updated = QStringLiteral("Updated ") + fixture.statusTime();
    QCOMPARE(model.inbox().statusMessage(), updated);

    // Every call of the next poll fails.
    if (source == NotificationSource::slack) {
        fixture.slack.failingMethods.insert(
            QStringLiteral("conversations.history"), QStringLiteral("fatal_error"));
    } else {
        fixture.google.failingHistories = {supportSpace, opsSpace};
    }
    // Two minutes are enough to change the short time text. A poll that wrongly updated the line
    // would therefore be visible.
    fixture.clock.advance(120);
    ChatModelFixture::poll(model, source);
    // The text stops after "in 2 " so that it fits both sources, one of which goes on with
    // channels and the other with spaces.
    QVERIFY2(shownError(model).contains(QStringLiteral(" skipped 2 API calls in 2 ")),
        qPrintable(shownError(model)));
    QCOMPARE(model.inbox().statusMessage(), updated);
    fixture.clock.advance(120);
    awaitTask(model.github().refresh(false));
    QCOMPARE(model.inbox().statusMessage(), updated);

    // One call gets through: that updates the inbox.
    if (source == NotificationSource::slack) {
        fixture.slack.failingMethods.clear();
        // The second channel is now reported as missing, so the only history actually read is that
        // of the support channel. One channel that answers is enough to count as an update.
        fixture.slack.missingChannels.insert(QStringLiteral("C2"));
    } else {
        fixture.google.failingHistories = {opsSpace};
    }
    fixture.clock.advance(120);
    ChatModelFixture::poll(model, source);
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Updated ") + fixture.statusTime());
    // Guards the comparison above: had the time text not changed since the first poll, that
    // comparison would hold without proving anything.
    QVERIFY(model.inbox().statusMessage() != updated);
}

void AppModelChatPollTests::aFailingSourceKeepsItsErrorWhicheverPollsLast_data()
{
    QTest::addColumn<NotificationSource>("failing");
    QTest::addColumn<bool>("wholePoll");
    QTest::addColumn<bool>("failingPollsFirst");
    // Combines both sources, both ways of failing and both orders into eight rows, named for
    // example "Slack fails, polled first".
    for (const NotificationSource failing : {NotificationSource::slack, NotificationSource::googleChat}) {
        for (const bool wholePoll : {true, false}) {
            for (const bool failingPollsFirst : {true, false}) {
                QTest::addRow("%s %s, polled %s", qPrintable(displayName(failing)),
                    wholePoll ? "fails" : "skips a call", failingPollsFirst ? "first" : "last")
                    << failing << wholePoll << failingPollsFirst;
            }
        }
    }
}

// One source fails and the other polls cleanly, delivering a new item on the way: the failure
// stays in the error line whichever of the two polled last, until the failing source itself
// gets through.
void AppModelChatPollTests::aFailingSourceKeepsItsErrorWhicheverPollsLast()
{
    QFETCH(NotificationSource, failing);
    QFETCH(bool, wholePoll);
    QFETCH(bool, failingPollsFirst);
    const NotificationSource clean
        = failing == NotificationSource::slack ? NotificationSource::googleChat : NotificationSource::slack;
    ChatModelFixture fixture;
    // Both sources have a customer waiting, but the broken one can't read its own. The clean one
    // brings an item, and a successful delivery is one of the things that might wrongly clear the
    // error.
    fixture.addWaitingCustomers();
    const QString errorStart = fixture.breakSource(failing, wholePoll);
    AppModel& model = fixture.make();

    for (const NotificationSource source :
        failingPollsFirst ? QList{failing, clean} : QList{clean, failing}) {
        ChatModelFixture::poll(model, source);
    }
    QVERIFY2(shownError(model).startsWith(errorStart), qPrintable(shownError(model)));
    // The clean source's item was announced, and the delivery's success did not clear the line.
    QCOMPARE(model.inbox().items().size(), 1);
    QCOMPARE(model.inbox().items().first().source, clean);
    QCOMPARE(fixture.notifications.batches.size(), 1);
    QCOMPARE(model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 1 real notification"));

    // Another clean poll of the other source changes nothing of it.
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, clean);
    QVERIFY2(shownError(model).startsWith(errorStart), qPrintable(shownError(model)));

    fixture.repairSource(failing);
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, failing);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    // The second item belongs to the repaired source: the message that waited through the failure
    // arrives with its first good poll.
    QCOMPARE(model.inbox().items().size(), 2);
}

void AppModelChatPollTests::twoFailingSourcesShowTheLaterUntilItRecovers_data()
{
    QTest::addColumn<NotificationSource>("earlier");
    QTest::addColumn<bool>("wholePoll");
    QTest::newRow("Slack, then Google Chat fail") << NotificationSource::slack << true;
    QTest::newRow("Google Chat, then Slack fail") << NotificationSource::googleChat << true;
    QTest::newRow("Slack, then Google Chat skip a call") << NotificationSource::slack << false;
    QTest::newRow("Google Chat, then Slack skip a call") << NotificationSource::googleChat << false;
}

// Both sources fail: the line shows the later failure; once that source recovers, the earlier
// one's error, still standing, comes back; once that one recovers too, the line is clear.
void AppModelChatPollTests::twoFailingSourcesShowTheLaterUntilItRecovers()
{
    QFETCH(NotificationSource, earlier);
    QFETCH(bool, wholePoll);
    const NotificationSource later
        = earlier == NotificationSource::slack ? NotificationSource::googleChat : NotificationSource::slack;
    ChatModelFixture fixture;
    fixture.addWaitingCustomers();
    const QString earlierStart = fixture.breakSource(earlier, wholePoll);
    const QString laterStart = fixture.breakSource(later, wholePoll);
    AppModel& model = fixture.make();

    ChatModelFixture::poll(model, earlier);
    // The whole error is kept, not just its beginning, because the very same text has to return
    // once the later failure is gone.
    const std::optional<QString> earlierError = model.inbox().lastError();
    QVERIFY2(shownError(model).startsWith(earlierStart), qPrintable(shownError(model)));
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, later);
    QVERIFY2(shownError(model).startsWith(laterStart), qPrintable(shownError(model)));

    fixture.repairSource(later);
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, later);
    // The later source's recovery takes only its own error away. The earlier source has not polled
    // since, so its error comes back from what the model remembered.
    QCOMPARE(model.inbox().lastError(), earlierError);
    // The recovered source's new item was delivered meanwhile; the line did not follow that.
    QCOMPARE(fixture.notifications.batches.size(), 1);

    fixture.repairSource(earlier);
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, earlier);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
}

void AppModelChatPollTests::aGitHubPollLeavesAChatErrorStanding_data()
{
    QTest::addColumn<bool>("gitHubSignedIn");
    QTest::newRow("GitHub signed in") << true;
    QTest::newRow("GitHub not signed in") << false;
}

// The GitHub poll clears the error line as it begins, but only of what GitHub said: Slack's
// failure stands through it. A GitHub failure in turn stands through Slack's recovery.
void AppModelChatPollTests::aGitHubPollLeavesAChatErrorStanding()
{
    QFETCH(bool, gitHubSignedIn);
    ChatModelFixture fixture;
    FakeGitHubService github;
    QVERIFY(github.start());
    if (gitHubSignedIn) {
        fixture.endpoints.gitHubAPI = github.baseURL();
        fixture.endpoints.gitHubWeb = github.baseURL();
        github.setRepositories({QStringLiteral("acme/app")});
        fixture.githubTokens->token = AppModelFixture::token();
        // Loads the fixture's settings and adds the repository to them. Going through monitor()
        // would drop the repository, and starting from empty settings would drop the Slack channel
        // that this test lets fail.
        UserSettings settings = UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
        RepositorySelection selection;
        selection.repository = GitHubRepository::fromFullName(QStringLiteral("acme/app"), false);
        selection.isMonitored = true;
        settings.repositories = {selection};
        fixture.saveSettings(settings);
    }
    const QString slackStart = fixture.breakSource(NotificationSource::slack, true);
    AppModel& model = fixture.make();
    ChatModelFixture::poll(model, NotificationSource::slack);
    // Kept for an exact comparison: the GitHub poll must leave the line as it was and not merely
    // leave some Slack error in it.
    const std::optional<QString> slackError = model.inbox().lastError();
    QVERIFY2(shownError(model).startsWith(slackStart), qPrintable(shownError(model)));

    fixture.clock.advance(60);
    awaitTask(model.github().refresh());
    // Signed in, GitHub's poll updated the inbox; without a sign-in it updated nothing, and the
    // line keeps saying that Slack's poll failed.
    QCOMPARE(model.inbox().statusMessage(),
        gitHubSignedIn ? QStringLiteral("Updated ") + fixture.statusTime()
                       : QStringLiteral("Slack poll failed"));
    QCOMPARE(model.inbox().lastError(), slackError);
    if (!gitHubSignedIn) {
        return;
    }

    // Both parts of the GitHub poll are made to fail with the same answer, so the expected error
    // does not depend on which of them is reported.
    github.setStateScopeFailure(500, R"({"message":"Server Error"})");
    github.setConversationsScopeFailure(500, R"({"message":"Server Error"})");
    fixture.clock.advance(60);
    awaitTask(model.github().refresh());
    const QString gitHubError = QStringLiteral("GitHub API returned HTTP 500: Server Error");
    QCOMPARE(shownError(model), gitHubError);

    fixture.repairSource(NotificationSource::slack);
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, NotificationSource::slack);
    // The status proves that Slack's poll went through cleanly, which makes the next check
    // meaningful: the line still shows GitHub's failure.
    QCOMPARE(model.slack().lastBackfillStatus(),
        QStringLiteral("Slack poll at ") + fixture.statusTime() + QStringLiteral("; checked 0"));
    QCOMPARE(shownError(model), gitHubError);

    github.clearScopeFailures();
    fixture.clock.advance(60);
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
}

// A source signed out of no longer stands on its failure; a reset forgets every failure, so that
// the next clean poll does not bring one back.
void AppModelChatPollTests::signingOutAndResettingTakeTheErrorsAlong()
{
    ChatModelFixture fixture;
    // Neither source is repaired in this test, so errors can only disappear through the logouts
    // and the reset.
    const QString googleStart = fixture.breakSource(NotificationSource::googleChat, true);
    const QString slackStart = fixture.breakSource(NotificationSource::slack, true);
    AppModel& model = fixture.make();
    ChatModelFixture::poll(model, NotificationSource::googleChat);
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, NotificationSource::slack);
    QVERIFY2(shownError(model).startsWith(slackStart), qPrintable(shownError(model)));

    // Slack polled last, so its error covered Google Chat's. Signing out of Slack removes it and
    // uncovers the other; signing out of Google Chat then leaves the line clear.
    model.slack().logout();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
    QVERIFY2(shownError(model).startsWith(googleStart), qPrintable(shownError(model)));
    model.googleChat().logout();
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));

    // Both failing again, then a reset: nothing of them comes back with the next poll.
    fixture.slackTokens->token = AppModelFixture::token(fixture.slack.validToken);
    fixture.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.google"));
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, NotificationSource::googleChat);
    // Slack again polls after Google Chat, so its error is the one shown while Google Chat's
    // stands behind it. The reset has to forget both, not only the visible one.
    ChatModelFixture::poll(model, NotificationSource::slack);
    QVERIFY2(shownError(model).startsWith(slackStart), qPrintable(shownError(model)));
    model.resetToDefaults();
    QVERIFY(!model.inbox().lastError());
    // After the reset no source is signed in, and a GitHub poll refreshes the error line without
    // failing by itself. An error that was still remembered would come back here.
    awaitTask(model.github().refresh());
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
}

void AppModelChatPollTests::aSourceWithNothingLeftToPollDropsItsError_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("wholePoll");
    QTest::addColumn<bool>("otherFailsToo");
    // Eight rows again: either source, failing as a whole or by a skipped call, with the other
    // source in order or failing too.
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        for (const bool wholePoll : {true, false}) {
            for (const bool otherFailsToo : {false, true}) {
                QTest::addRow("%s %s%s", qPrintable(displayName(source)),
                    wholePoll ? "fails" : "skips a call", otherFailsToo ? ", the other fails too" : "")
                    << source << wholePoll << otherFailsToo;
            }
        }
    }
}

// The user unticks the last channel or space of a failing source: its error goes with it, and the
// poll that finds nothing to poll does not keep it; what the other source stands on stays.
void AppModelChatPollTests::aSourceWithNothingLeftToPollDropsItsError()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, wholePoll);
    QFETCH(bool, otherFailsToo);
    const NotificationSource other
        = source == NotificationSource::slack ? NotificationSource::googleChat : NotificationSource::slack;
    ChatModelFixture fixture;
    const QString otherStart = otherFailsToo ? fixture.breakSource(other, true) : QString();
    const QString errorStart = fixture.breakSource(source, wholePoll);
    AppModel& model = fixture.make();
    // The other source polls first, so that the error of the source under test is the later one
    // and the one shown.
    if (otherFailsToo) {
        ChatModelFixture::poll(model, other);
        fixture.clock.advance(60);
    }
    ChatModelFixture::poll(model, source);
    QVERIFY2(shownError(model).startsWith(errorStart), qPrintable(shownError(model)));

    if (source == NotificationSource::slack) {
        model.settingsModel().setSlackChannel(
            SlackChannel{supportChannel, QStringLiteral("support"), false, false}, false);
    } else {
        model.settingsModel().setGoogleChatSpace(
            GoogleChatSpace{supportSpace, QStringLiteral("Customer Support"), QStringLiteral("SPACE"), true,
                std::nullopt},
            false);
    }
    // Both counts are taken after the last place was unticked. The next poll must send nothing,
    // since otherwise a clean answer and not the empty selection might have cleared the error.
    const qsizetype slackRequests = fixture.slackServer.requests().size();
    const qsizetype googleRequests = fixture.googleServer.requests().size();
    fixture.clock.advance(60);
    ChatModelFixture::poll(model, source);
    QCOMPARE(fixture.slackServer.requests().size(), slackRequests);
    QCOMPARE(fixture.googleServer.requests().size(), googleRequests);
    if (otherFailsToo) {
        QVERIFY2(shownError(model).startsWith(otherStart), qPrintable(shownError(model)));
    } else {
        QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    }
    // Nothing of it comes back with the other source's next poll.
    fixture.repairSource(other);
    // The other source polls cleanly this time and takes its own error away. If the unticked
    // source's error had only been covered, it would show now.
    ChatModelFixture::poll(model, other);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
}

void AppModelChatPollTests::skippedThreadsAreNamedByTheirFirstMessage_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("heldOpenByTheInbox");
    QTest::newRow("a Slack thread in the window") << NotificationSource::slack << false;
    QTest::newRow("a Slack thread the inbox holds open") << NotificationSource::slack << true;
    QTest::newRow("a Google Chat thread in the window") << NotificationSource::googleChat << false;
    QTest::newRow("a Google Chat thread the inbox holds open") << NotificationSource::googleChat << true;
}

// A thread whose replies could not be read is named in the error line and the diagnostics by its
// first message, as the user knows it: from the history when the scan read its start, else from
// the inbox's item about it. Never by the service's identifier of it.
void AppModelChatPollTests::skippedThreadsAreNamedByTheirFirstMessage()
{
    // The two cases differ in where the title can come from. In the window, the history holds the
    // first message; held open by the inbox, the thread is five days old and absent from the
    // fake's history, so only the stored item knows its title.
    QFETCH(NotificationSource, source);
    QFETCH(bool, heldOpenByTheInbox);
    ChatModelFixture fixture;
    const QString title = QStringLiteral("Is the refund API down for everyone?");
    QString identifier;
    QString place;
    if (source == NotificationSource::slack) {
        fixture.monitor({monitoredChannel(supportChannel, QStringLiteral("support"))}, {});
        identifier = fixture.slackTS(heldOpenByTheInbox ? 5 * 86400 : 600);
        place = QStringLiteral("#support");
        // Refuses the replies of every thread, while the history still answers. The poll therefore
        // completes and reports one skipped call for the thread.
        fixture.slack.failingMethods.insert(
            QStringLiteral("conversations.replies"), QStringLiteral("thread_not_found"));
        if (heldOpenByTheInbox) {
            fixture.openStore()->upsertItems(
                {NotificationItem::make(QStringLiteral("slackCustomerThread:T1:C1:") + identifier,
                    NotificationSource::slack, NotificationKind::slackCustomerThread, supportChannel,
                    QStringLiteral("#support"), supportChannel, title,
                    QStringLiteral("dana started a customer thread"), QStringLiteral("dana"),
                    QStringLiteral("T1:C1:") + identifier, std::nullopt, fixture.clock.now() - 5 * 86400)});
        } else {
            // Answered, the thread is read to its replies.
            fixture.addSlackThread(supportChannel,
                FakeSlackWebAPI::message(QStringLiteral("UEXT"), identifier, title),
                {FakeSlackWebAPI::message(
                    QStringLiteral("UEXT"), fixture.slackTS(590), QStringLiteral("anyone?"), identifier)});
        }
    } else {
        fixture.monitor({}, {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), false)});
        const QString root = QStringLiteral("R1");
        // For Google Chat the identifier is the thread's full resource name, which is what must
        // not show up in the texts.
        identifier = FakeGoogleChatService::threadName(supportSpace, root);
        place = QStringLiteral("Customer Support");
        fixture.google.failingThreads.insert(identifier);
        if (heldOpenByTheInbox) {
            fixture.openStore()->upsertItems({NotificationItem::make(
                QStringLiteral("googleChatCustomerThread:") + identifier, NotificationSource::googleChat,
                NotificationKind::googleChatCustomerThread, supportSpace, QStringLiteral("Customer Support"),
                supportSpace, title, QStringLiteral("Ann started a Google Chat thread"),
                QStringLiteral("Ann"), identifier, std::nullopt, fixture.clock.now() - 5 * 86400)});
        } else {
            fixture.google.addThread(supportSpace,
                FakeGoogleChatService::rootMessage(
                    supportSpace, root, QStringLiteral("users/1"), fixture.googleTime(600), title));
        }
    }
    AppModel& model = fixture.make();
    ChatModelFixture::poll(model, source);

    // The title is short enough to appear whole between the quotation marks; the shortening of
    // longer ones is covered by the table of issue lines.
    const QString named
        = place + QStringLiteral(", thread \u201CIs the refund API down for everyone?\u201D: ");
    const QString shown = shownError(model);
    // The line break in front shows that the thread's issue starts a line of its own below the
    // summary.
    QVERIFY2(shown.contains(QStringLiteral("\n") + named), qPrintable(shown));
    QVERIFY2(!shown.contains(identifier), qPrintable(shown));
    const QString details = source == NotificationSource::slack ? model.slack().lastDiagnosticDetails()
                                                                : model.googleChat().lastDiagnosticDetails();
    QVERIFY2(details.contains(named), qPrintable(details));
    QVERIFY2(!details.contains(identifier), qPrintable(details));
}

// The rows are written in the short issue notation. The lines column expects what the line
// functions return, and the summary column a heading followed by those same lines.
void AppModelChatPollTests::issueLinesAndSummaries_data()
{
    QTest::addColumn<bool>("slack");
    QTest::addColumn<QStringList>("issues");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("summary");

    QTest::newRow("no issues") << true << QStringList() << QStringList() << QString();
    QTest::newRow("one Slack issue without a thread")
        << true << QStringList{"C1|#general|-|m"} << QStringList{"#general: m"}
        << "Slack skipped 1 API call in 1 channel:\n#general: m";
    // A thread is named by its first message, never by the service's identifier of it.
    QTest::newRow("a thread whose first message is not known")
        << true << QStringList{"C1|#general|1797156518.360294|m"} << QStringList{"#general, a thread: m"}
        << "Slack skipped 1 API call in 1 channel:\n#general, a thread: m";
    QTest::newRow("an empty thread value still names a thread")
        << true << QStringList{"C1|#general||m"} << QStringList{"#general, a thread: m"}
        << "Slack skipped 1 API call in 1 channel:\n#general, a thread: m";
    QTest::newRow("a Slack thread by its first message")
        << true << QStringList{"C1|#support|1797156518.360294|m|Is the API down?"}
        << QStringList{"#support, thread \u201CIs the API down?\u201D: m"}
        << "Slack skipped 1 API call in 1 channel:\n#support, thread \u201CIs the API down?\u201D: m";
    // Only the first line of the message counts. Leading blanks go, the three blanks after "to"
    // become one, and the cut falls between words: 39 characters are kept, up to "since", followed
    // by an ellipsis.
    QTest::newRow("a long first message, shortened to its first line")
        << true
        << QStringList{"C1|#support|1.5|m|  Deploys to   production are failing since this morning, "
                       "can someone look?\nMore detail here"}
        << QStringList{"#support, thread \u201CDeploys to production are failing since\u2026\u201D: m"}
        << "Slack skipped 1 API call in 1 channel:\n"
           "#support, thread \u201CDeploys to production are failing since\u2026\u201D: m";
    QTest::newRow("a first message of blanks names no title")
        << true << QStringList{"C1|#support|1.5|m| \n "} << QStringList{"#support, a thread: m"}
        << "Slack skipped 1 API call in 1 channel:\n#support, a thread: m";
    // Calls and places are counted separately: two issues that share a space make "2 API calls in
    // 1 space".
    QTest::newRow("two Google Chat issues in one space")
        << false << QStringList{"spaces/S|Support|-|No access", "spaces/S|Support|spaces/S/threads/T|broke"}
        << QStringList{"Support: No access", "Support, a thread: broke"}
        << "Google Chat skipped 2 API calls in 1 space:\nSupport: No access\nSupport, a thread: broke";
    // The emoji takes two UTF-16 units in a QString; it has to come through in one piece.
    QTest::newRow("a Google Chat thread by its first message")
        << false << QStringList{"spaces/S|Support|spaces/S/threads/T|broke|Printer on fire \U0001F525"}
        << QStringList{"Support, thread \u201CPrinter on fire \U0001F525\u201D: broke"}
        << "Google Chat skipped 1 API call in 1 space:\nSupport, thread \u201CPrinter on fire "
           "\U0001F525\u201D: broke";
    QTest::newRow("two Google Chat spaces")
        << false << QStringList{"spaces/A|A|-|x", "spaces/B|B|-|y"} << QStringList{"A: x", "B: y"}
        << "Google Chat skipped 2 API calls in 2 spaces:\nA: x\nB: y";

    // Fifteen issues over three channels, the last three in a channel of their own.
    QStringList fifteen;
    QStringList shown;
    for (int index = 1; index <= 15; ++index) {
        // Issues 1 to 12 alternate between C2 for odd and C1 for even numbers, and 13 to 15 fall
        // in C3. All issues of C3 lie past the twelve that are listed, so the summary reaches "3
        // channels" only if it counts the hidden ones as well.
        const QString channel = index > 12 ? QStringLiteral("C3") : QStringLiteral("C%1").arg(1 + index % 2);
        fifteen.append(channel + QStringLiteral("|#c|-|e%1").arg(index));
        // Twelve issues are listed; the other three are summed up in the closing line, "and 3
        // more".
        if (index <= 12) {
            shown.append(QStringLiteral("#c: e%1").arg(index));
        }
    }
    shown.append(QStringLiteral("and 3 more"));
    QTest::newRow("fifteen Slack issues")
        << true << fifteen << shown << "Slack skipped 15 API calls in 3 channels:\n" + shown.join('\n');
}

void AppModelChatPollTests::issueLinesAndSummaries()
{
    QFETCH(bool, slack);
    QFETCH(QStringList, issues);
    QFETCH(QStringList, lines);
    QFETCH(QString, summary);
    // An empty summary in the table stands for no summary at all: without issues the functions
    // return nothing, not an empty text.
    const std::optional<QString> expectedSummary
        = summary.isEmpty() ? std::nullopt : std::optional<QString>(summary);
    if (slack) {
        QCOMPARE(slackIssueLines(slackInput(issues)), lines);
        QCOMPARE(slackIssueSummary(slackInput(issues)), expectedSummary);
    } else {
        QCOMPARE(googleChatIssueLines(googleChatInput(issues)), lines);
        QCOMPARE(googleChatIssueSummary(googleChatInput(issues)), expectedSummary);
    }
}

void AppModelChatPollTests::diagnosticDetails()
{
    const QString slackSentence = QStringLiteral(
        "No Slack threads were returned for the monitored channels in the current lookback window.");
    const QString googleSentence = QStringLiteral(
        "No Google Chat threads were returned for the monitored spaces in the current lookback window.");
    QCOMPARE(slackDiagnosticDetails(SlackPollInput(), slackAccount), slackSentence);
    QCOMPARE(googleChatDiagnosticDetails(GoogleChatPollInput(), googleChatAccount), googleSentence);
    QCOMPARE(
        googleChatDiagnosticDetails(googleChatInput({"spaces/S|Support|-|No access"}), googleChatAccount),
        googleSentence + QStringLiteral("\n\nIssues:\nSupport: No access"));

    // The classifier's lines, a blank line, then the issues, each on its own line.
    SlackPollInput input = slackInput({"C1|#support|-|a", "C1|#support|1.5|b"});
    // One summary is enough to give the classifier something to describe, so the sentence about no
    // threads is not used here.
    input.channelSummaries.append(
        {QStringLiteral("C1"), QStringLiteral("#support"), SlackChannelMode::customerChannel, 4, 2, 2});
    // The classifier's own lines serve as the expectation. The test thus fixes how they are joined
    // with the issues and leaves their wording to the classifier.
    const QStringList classifierLines = SlackClassifier().diagnosticLines(input, slackAccount);
    // With no lines the comparison below would no longer show anything about the joining.
    QVERIFY(!classifierLines.isEmpty());
    QCOMPARE(slackDiagnosticDetails(input, slackAccount),
        classifierLines.join('\n') + QStringLiteral("\n\nIssues:\n#support: a\n#support, a thread: b"));
}

void AppModelChatPollTests::pausedSpacesText()
{
    QCOMPARE(pausedMirrorSpacesText({}), std::nullopt);
    // B is written before A, but the expected text lists A first: the lines are sorted and do not
    // follow the order in which they are given.
    const QMap<QString, QString> paused{{QStringLiteral("spaces/B"), QStringLiteral("archived")},
        {QStringLiteral("spaces/A"), QStringLiteral("private channel")}};
    QCOMPARE(pausedMirrorSpacesText(paused),
        std::optional<QString>(QStringLiteral("spaces/A: private channel\nspaces/B: archived")));
    // The order follows the name shown, not the ID: "Billing" sorts before "spaces/A", although
    // its ID spaces/B sorts after it. A space without a label keeps its ID.
    const QMap<QString, QString> labels{{QStringLiteral("spaces/B"), QStringLiteral("Billing")}};
    QCOMPARE(pausedMirrorSpacesText(paused, labels),
        std::optional<QString>(QStringLiteral("Billing: archived\nspaces/A: private channel")));
}

namespace {

// The loops, by what they poll.
enum class PollLoop { github, slack, googleChat, environments };

} // namespace

void AppModelChatPollTests::aSourceTheKeyringDidNotAnswerForIsPolledOnceItDoes_data()
{
    QTest::addColumn<PollLoop>("loop");
    QTest::addColumn<bool>("unlockAnnounced");
    const QList<std::pair<const char*, PollLoop>> loops{{"GitHub", PollLoop::github},
        {"Slack", PollLoop::slack}, {"Google Chat", PollLoop::googleChat},
        {"environments", PollLoop::environments}};
    // Each loop gets two rows: one in which only the clock leads to the next reading of the token,
    // and one in which the keyring announces the unlock.
    for (const auto& [name, loop] : loops) {
        QTest::addRow("%s, read again after its back-off", name) << loop << false;
        QTest::addRow("%s, read again at the unlock", name) << loop << true;
    }
}

// At login the keyring may not answer yet, or be locked, when the start-up reads the tokens. The
// source watched is then polled by its loop as soon as its token can be read, with nobody
// signing in again, changing a setting or restarting; at once when the keyring says that it was
// unlocked.
void AppModelChatPollTests::aSourceTheKeyringDidNotAnswerForIsPolledOnceItDoes()
{
    QFETCH(PollLoop, loop);
    QFETCH(bool, unlockAnnounced);
    ChatModelFixture fixture;
    FakeGitHubService github;
    QVERIFY(github.start());
    fixture.endpoints.gitHubAPI = github.baseURL();
    fixture.endpoints.gitHubWeb = github.baseURL();
    const QString repository = QStringLiteral("acme/app");
    github.setRepositories({repository});
    github.setEnvironments(repository, {QStringLiteral("production")});

    // Only the source of the row is watched; its slot does not answer.
    UserSettings settings;
    RepositorySelection selection;
    selection.repository = GitHubRepository::fromFullName(repository, false);
    selection.isMonitored = true;
    // The matrix of environments is polled by a loop of its own, with the GitHub token. In its row
    // the GitHub loop and this one are both active.
    selection.monitorsEnvironments = loop == PollLoop::environments;
    settings.repositories = {selection};
    if (loop == PollLoop::slack) {
        settings.slack.channels = {monitoredChannel(supportChannel, QStringLiteral("support"))};
    }
    if (loop == PollLoop::googleChat) {
        settings.googleChat.spaces
            = {monitoredSpace(supportSpace, QStringLiteral("Customer Support"), false)};
    }
    fixture.saveSettings(settings);
    const bool gitHub = loop == PollLoop::github || loop == PollLoop::environments;
    // The repository is in the settings in every row, but GitHub gets a token only in its own two.
    // In the chat rows it stays signed out, and its loop waits.
    if (gitHub) {
        fixture.githubTokens->token = AppModelFixture::token();
    }
    MemoryTokenStore& slot = gitHub ? *fixture.githubTokens
        : loop == PollLoop::slack   ? *fixture.slackTokens
                                    : *fixture.googleChatTokens;
    // The token is in the slot but can't be read. That differs from being signed out: a loop that
    // finds no token waits for a sign-in, while here it has to keep trying.
    slot.failLoading = true;

    const auto requests = [&] {
        switch (loop) {
        case PollLoop::github:
            return github.requestCount();
        case PollLoop::slack:
            return fixture.slackServer.requests().size();
        case PollLoop::googleChat:
            return fixture.googleServer.requests().size();
        case PollLoop::environments:
            break;
        }
        // The GitHub loop talks to the same service, so for the environments only the requests for
        // environments are counted.
        return qsizetype(github.requestTargets().filter(QStringLiteral("/environments")).size());
    };

    AppModel& model = fixture.make();
    // The loops that read the slot: the environment matrix's slot is GitHub's.
    const qsizetype readingLoops = loop == PollLoop::environments ? 2 : 1;
    // Tells the attempts apart by the length of the sleep asked for: 5 seconds after the first
    // failed reading, 10 after the second.
    const auto retriesOf
        = [&fixture](double seconds) { return fixture.clock.requestedSleeps().count(seconds); };
    // The start-up is through once its own poll of the source has failed (the GitHub loop begins
    // only then): from here on only the loop polls.
    const auto startUpIsThrough = [&] {
        // For the chat sources the failed status of the start-up's poll marks the moment. GitHub
        // has no such text here, so the first back-off of each loop that reads its slot is taken
        // instead.
        switch (loop) {
        case PollLoop::slack:
            return model.slack().lastBackfillStatus() == QStringLiteral("Slack poll failed");
        case PollLoop::googleChat:
            return model.googleChat().lastBackfillStatus() == QStringLiteral("Google Chat poll failed");
        case PollLoop::github:
        case PollLoop::environments:
            break;
        }
        return retriesOf(5) == readingLoops;
    };

    model.start();
    // The start-up's polls could not read the token: nothing was asked of the service, and the
    // loop reads the slot again after a few seconds, then after longer.
    QTRY_VERIFY2(startUpIsThrough() && retriesOf(5) == readingLoops,
        qPrintable(QDebug::toString(fixture.clock.requestedSleeps())));
    QCOMPARE(requests(), 0);
    // Ends the first back-off while the slot still fails, so the loops read it once more, fail
    // again and ask for the longer sleep.
    fixture.clock.advance(5);
    QTRY_COMPARE(retriesOf(10), readingLoops);
    QCOMPARE(requests(), 0);

    // The keyring is unlocked: the next read finds the token, and the source is polled.
    slot.failLoading = false;
    // In the announced case the clock stays where it is, so the 10-second sleep can't run out, and
    // the poll that follows can only come from the signal. In the other case the clock moves by
    // exactly that sleep.
    if (unlockAnnounced) {
        emit fixture.keyring.keyringMayHaveChanged();
    } else {
        fixture.clock.advance(10);
    }
    QTRY_VERIFY(requests() > 0);
    // The failure to read the token had left an error; it goes only once a poll of the source has
    // succeeded, which may take longer than the first request.
    QTRY_VERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    if (loop == PollLoop::github) {
        QTRY_VERIFY2(model.inbox().statusMessage().startsWith(QStringLiteral("Updated ")),
            qPrintable(model.inbox().statusMessage()));
    }
}

// The servers and the model need an event loop but no display, so a plain core application is
// enough. The .moc include has to follow because a class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(AppModelChatPollTests)
#include "tst_app_model_chat_polls.moc"
