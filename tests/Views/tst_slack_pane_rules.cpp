/*
 * Checks the pure decision and wording functions behind the Slack settings pane, without any
 * widgets. A method whose name ends in _data fills a table, and Qt Test then runs the method of
 * the same name once for each row, which fetches its columns by name. The remaining tests need no
 * table and compare a few results directly. The small builders and constant channels at the top
 * supply the input; they are never modified, so no test depends on another having run.
 */
#include "Views/SlackPaneRules.h"

#include <QtTest>

#include <limits>

using namespace tarnwhistle;

namespace {

// The flags are taken as shared, then private, while SlackChannel is filled as private, then
// shared. Both are bool, so the compiler accepts a swapped pair: channel(id, name, true) means a
// public channel that is shared.
SlackChannel channel(const QString& id, const QString& name, bool isShared = false, bool isPrivate = false)
{
    return SlackChannel{id, name, isPrivate, isShared};
}

SlackChannelSelection selected(
    const SlackChannel& channel, bool monitored, SlackChannelMode mode = SlackChannelMode::customerChannel)
{
    return SlackChannelSelection{channel, monitored, mode};
}

// Keeps the order of the list, so comparing the result checks sorting as well as filtering.
// displayName() puts a # before the name, which is why the expected lists read #Alpha and not
// Alpha.
QStringList displayNames(const QList<SlackChannel>& channels)
{
    QStringList names;
    for (const SlackChannel& entry : channels) {
        names.append(entry.displayName());
    }
    return names;
}

// Gamma and beta are shared and alpha is not, so the Slack Connect filter has one channel to drop.
// In ID order the names run Alpha, gamma, beta, so a result left unsorted differs from one sorted
// by name.
const SlackChannel alphaChannel = channel(QStringLiteral("C1"), QStringLiteral("Alpha"));
const SlackChannel gammaChannel = channel(QStringLiteral("C2"), QStringLiteral("gamma"), true);
const SlackChannel betaChannel = channel(QStringLiteral("C3"), QStringLiteral("beta"), true);
const SlackChannel spaced = channel(QStringLiteral("C4"), QStringLiteral("team chat"));

} // namespace

using ChannelList = QList<SlackChannel>;
using SelectionList = QList<SlackChannelSelection>;

class SlackPaneRulesTests : public QObject {
    Q_OBJECT

private slots:
    // The rows cover all four combinations. An account settles the state by itself; the token
    // counts only where there is no account, and then gives connected and not signedIn.
    void connectionState_data()
    {
        QTest::addColumn<bool>("hasAccount");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<ChatConnectionState>("expected");
        QTest::newRow("account and token") << true << true << ChatConnectionState::signedIn;
        // The account is what the model last knew; it wins even when the token just went.
        QTest::newRow("account without token") << true << false << ChatConnectionState::signedIn;
        QTest::newRow("token, account not yet known") << false << true << ChatConnectionState::connected;
        QTest::newRow("neither") << false << false << ChatConnectionState::notConnected;
    }
    void connectionState()
    {
        QFETCH(bool, hasAccount);
        QFETCH(bool, hasToken);
        QFETCH(ChatConnectionState, expected);
        QCOMPARE(SlackPaneRules::connectionState(hasAccount, hasToken), expected);
    }

    // The rows fix an order of precedence: a pending page gives waitingForBrowser, otherwise a
    // running sign-in gives completing, otherwise an error gives failed, and idle is what remains.
    // Whether the error shows is decided apart from the phase, so a row can be waiting and show an
    // error at once.
    void signInPhase_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("loggingIn");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<ChatSignInPhase>("expected");
        QTest::addColumn<bool>("showsError");
        QTest::newRow("waiting beats everything")
            << true << true << false << ChatSignInPhase::waitingForBrowser << false;
        // A receiver failure ends the sign-in but leaves the page to open: still waiting, and why
        // the receiver failed shows beside it.
        QTest::newRow("pending after a failure")
            << true << false << true << ChatSignInPhase::waitingForBrowser << true;
        QTest::newRow("pending without sign-in")
            << true << false << false << ChatSignInPhase::waitingForBrowser << false;
        QTest::newRow("completing") << false << true << false << ChatSignInPhase::completing << false;
        QTest::newRow("failed") << false << false << true << ChatSignInPhase::failed << true;
        QTest::newRow("idle") << false << false << false << ChatSignInPhase::idle << false;
    }
    void signInPhase()
    {
        QFETCH(bool, pending);
        QFETCH(bool, loggingIn);
        QFETCH(bool, hasError);
        QFETCH(ChatSignInPhase, expected);
        QFETCH(bool, showsError);
        QCOMPARE(SlackPaneRules::signInPhase(pending, loggingIn, hasError), expected);
        // The pending flag is not passed here, so a page that is still on offer cannot hide the
        // reason for a failure.
        QCOMPARE(SlackPaneRules::showsSignInError(loggingIn, hasError), showsError);
    }

    // Both captions follow busy alone, while a button is enabled just when it is ready and not
    // busy. The rows cover both flags completely.
    void buttons_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("connectText");
        QTest::addColumn<bool>("connectEnabled");
        QTest::addColumn<QString>("pollText");
        QTest::addColumn<bool>("pollEnabled");
        // `ready`: the OAuth registration is usable for connecting, a token is stored for polling.
        QTest::newRow("idle, ready") << false << true << "Connect Slack" << true << "Poll Slack" << true;
        QTest::newRow("idle, not ready")
            << false << false << "Connect Slack" << false << "Poll Slack" << false;
        QTest::newRow("busy, ready") << true << true << "Waiting..." << false << "Polling..." << false;
        QTest::newRow("busy, not ready") << true << false << "Waiting..." << false << "Polling..." << false;
    }
    void buttons()
    {
        QFETCH(bool, busy);
        QFETCH(bool, ready);
        QFETCH(QString, connectText);
        QFETCH(bool, connectEnabled);
        QFETCH(QString, pollText);
        QFETCH(bool, pollEnabled);
        QCOMPARE(SlackPaneRules::connectButtonText(busy), connectText);
        // Here busy comes first, but busyButtonEnabled() below takes it last. Both parameters are
        // bool, so a swap would compile; the row with busy false and ready true would then expect
        // an enabled button and get a disabled one.
        QCOMPARE(SlackPaneRules::connectButtonEnabled(busy, ready), connectEnabled);
        QCOMPARE(SlackPaneRules::pollButtonText(busy), pollText);
        QCOMPARE(SlackPaneRules::busyButtonEnabled(ready, busy), pollEnabled);
    }

    // A missing name falls back to the ID, so an account with neither name reads U1 in T1 and not
    // as blank text.
    void accountTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("userName");
        QTest::addColumn<std::optional<QString>>("teamName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("workspace");
        QTest::newRow("names") << std::optional<QString>(QStringLiteral("ada"))
                               << std::optional<QString>(QStringLiteral("Acme")) << "ada"
                               << "Acme";
        QTest::newRow("ids") << std::optional<QString>() << std::optional<QString>() << "U1"
                             << "T1";
    }
    void accountTexts()
    {
        QFETCH(std::optional<QString>, userName);
        QFETCH(std::optional<QString>, teamName);
        QFETCH(QString, user);
        QFETCH(QString, workspace);
        // Filled by position: team ID, team name, user ID, user name. The IDs are set for both
        // rows, so the first row also shows that a name wins over its ID.
        const SlackAccount account{QStringLiteral("T1"), teamName, QStringLiteral("U1"), userName};
        QCOMPARE(SlackPaneRules::accountUserText(account), user);
        QCOMPARE(SlackPaneRules::accountWorkspaceText(account), workspace);
    }

    // Seconds are divided by 86400 and cut toward zero: 216000 is 2.5 days and reads 2, and
    // -129600 is -1.5 days and reads -1, where rounding down would give -2. The unit stays plural
    // even for 1.
    void lookbackDaysText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one day") << 86400.0 << "1 days";
        QTest::newRow("seven days") << 604800.0 << "7 days";
        QTest::newRow("two and a half days cut") << 216000.0 << "2 days";
        QTest::newRow("just under a day") << 86399.0 << "0 days";
        QTest::newRow("negative cut toward zero") << -129600.0 << "-1 days";
        QTest::newRow("beyond the slider") << 30.0 * 86400 << "30 days";
        // A count of days that fits no 64-bit integer reads as a question mark. The range has to
        // be tested before the conversion, because casting infinity, NaN or a value such as 1e300
        // / 86400 to an integer is undefined in C++.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "? days";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "? days";
        QTest::newRow("too many days for 64 bits") << 1e300 << "? days";
        QTest::newRow("too few days for 64 bits") << -1e300 << "? days";
    }
    void lookbackDaysText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(SlackPaneRules::lookbackDaysText(seconds), expected);
    }

    // The name is stored without its #, and the caption adds one. An empty name is replaced by
    // customer-questions, so the sentence never names a bare #.
    void teamChannelCaption_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        const QString tail = QStringLiteral(
            " for posts from anyone except you, then clears the item once someone else replies.");
        QTest::newRow("stored name") << "support"
                                     << QStringLiteral("Team channel mode watches #support") + tail;
        QTest::newRow("empty names the default")
            << "" << QStringLiteral("Team channel mode watches #customer-questions") + tail;
    }
    void teamChannelCaption()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(SlackPaneRules::teamChannelCaption(stored), expected);
    }

    // Nothing is said for no channels or for waits up to 75 seconds. Above that the wait is
    // rounded to half minutes: 76 s is 1.27 minutes and reads one and a half, 100 s is 1.67 and
    // reads the same, 136 s is 2.27 and reads two and a half. At 632 s, or 10.5 minutes, the
    // figure is a whole 11.
    void channelReadCadenceText_data()
    {
        QTest::addColumn<qsizetype>("monitored");
        QTest::addColumn<double>("wait");
        QTest::addColumn<QString>("expected");
        // Builds the expected sentence and adds the note on the limit just when asked. The wait
        // goes through fromUtf8 because the half sign takes two bytes in UTF-8, which a Latin-1
        // reading would turn into two characters.
        const auto says = [](qsizetype channels, const char* wait, bool limit) {
            return QStringLiteral(
                "A message in one of the %1 monitored channels can take up to about %2 to show.%3")
                .arg(channels)
                .arg(QString::fromUtf8(wait))
                .arg(limit ? QStringLiteral(" Slack allows about 50 channel reads a minute.") : QString());
        };
        QTest::newRow("none") << qsizetype(0) << 180.0 << QString();
        QTest::newRow("a minute's reads, a quiet minute") << qsizetype(50) << 65.0 << QString();
        QTest::newRow("a minute and a quarter") << qsizetype(30) << 75.0 << QString();
        QTest::newRow("just over") << qsizetype(30) << 76.0 << says(30, "1\u00bd minutes", false);
        QTest::newRow("a slow link") << qsizetype(30) << 184.0 << says(30, "3 minutes", false);
        QTest::newRow("45 at 0.8 s") << qsizetype(45) << 100.0 << says(45, "1\u00bd minutes", false);
        // The note on the limit follows the number of channels and not the wait: 30 channels at
        // 184 s go without it, while 51 channels at 180 s carry it.
        QTest::newRow("one more than a minute's reads")
            << qsizetype(51) << 180.0 << says(51, "3 minutes", true);
        QTest::newRow("between half minutes") << qsizetype(60) << 136.0 << says(60, "2\u00bd minutes", true);
        QTest::newRow("ten minutes and more") << qsizetype(250) << 632.0 << says(250, "11 minutes", true);
        // Ordered comparisons with NaN are false, so a rule that only asks whether the wait is at
        // most 75 would let NaN through to the rounding. It needs a test of its own.
        QTest::newRow("no figure") << qsizetype(60) << qQNaN() << QString();
    }
    void channelReadCadenceText()
    {
        QFETCH(qsizetype, monitored);
        QFETCH(double, wait);
        QFETCH(QString, expected);
        // A missing caption comes back as std::nullopt, and value_or turns it into the empty
        // string that the table uses for "says nothing".
        QCOMPARE(SlackPaneRules::channelReadCadenceText(monitored, wait).value_or(QString()), expected);
    }

    void channelDetail_data()
    {
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<bool>("isShared");
        QTest::addColumn<QString>("expected");
        QTest::newRow("public") << false << false << "Public";
        QTest::newRow("private") << true << false << "Private";
        QTest::newRow("public shared") << false << true << QStringLiteral("Public \u00B7 Slack Connect");
        QTest::newRow("private shared") << true << true << QStringLiteral("Private \u00B7 Slack Connect");
    }
    void channelDetail()
    {
        QFETCH(bool, isPrivate);
        QFETCH(bool, isShared);
        QFETCH(QString, expected);
        // The columns run private, shared, but channel() takes shared first, hence the crossed
        // order of the last two arguments.
        QCOMPARE(SlackPaneRules::channelDetail(
                     channel(QStringLiteral("C"), QStringLiteral("x"), isShared, isPrivate)),
            expected);
    }

    // Each row gives the loaded channels, the saved selections, the search text and the Slack
    // Connect flag, then the names in the order they must appear: monitored channels ahead of the
    // others, and by name within each group.
    void filteredChannels_data()
    {
        QTest::addColumn<ChannelList>("available");
        QTest::addColumn<SelectionList>("selections");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("connectOnly");
        QTest::addColumn<QStringList>("expected");

        const ChannelList three{alphaChannel, gammaChannel, betaChannel};
        const SelectionList betaMonitored{selected(betaChannel, true)};
        QTest::newRow("monitored first, then by name ignoring case")
            << three << betaMonitored << "" << false << QStringList{"#beta", "#Alpha", "#gamma"};
        QTest::newRow("an unmonitored selection does not lift a channel")
            << three << SelectionList{selected(gammaChannel, false)} << "" << false
            << QStringList{"#Alpha", "#beta", "#gamma"};
        QTest::newRow("blank search lists everything")
            << three << betaMonitored << "   " << false << QStringList{"#beta", "#Alpha", "#gamma"};
        QTest::newRow("search ignores case")
            << three << SelectionList{} << "ALP" << false << QStringList{"#Alpha"};
        // The text is looked for anywhere in the name and not just at its start. A search of
        // blanks alone, as in an earlier row, counts as no search.
        QTest::newRow("search counts a leading blank") << ChannelList{alphaChannel, spaced} << SelectionList{}
                                                       << " chat" << false << QStringList{"#team chat"};
        QTest::newRow("Slack Connect only")
            << three << SelectionList{} << "" << true << QStringList{"#beta", "#gamma"};
        // The letter a occurs in all three names, so here the shared flag alone drops Alpha. In
        // the next row "gam" drops beta as well.
        QTest::newRow("search and Slack Connect together")
            << three << SelectionList{} << "a" << true << QStringList{"#beta", "#gamma"};
        QTest::newRow("search and Slack Connect narrow to one")
            << three << SelectionList{} << "gam" << true << QStringList{"#gamma"};
        // Before any channel load the saved channels stand in, whether monitored or not.
        QTest::newRow("saved channels before a load")
            << ChannelList{} << SelectionList{selected(gammaChannel, false), selected(alphaChannel, true)}
            << "" << false << QStringList{"#Alpha", "#gamma"};
        // Once channels have been loaded, a saved channel that is not among them is left out, even
        // a monitored one such as gamma here.
        QTest::newRow("a load replaces the saved channels")
            << ChannelList{betaChannel} << SelectionList{selected(gammaChannel, true)} << "" << false
            << QStringList{"#beta"};
        QTest::newRow("nothing at all") << ChannelList{} << SelectionList{} << "" << false << QStringList{};
    }
    void filteredChannels()
    {
        QFETCH(ChannelList, available);
        QFETCH(SelectionList, selections);
        QFETCH(QString, search);
        QFETCH(bool, connectOnly);
        QFETCH(QStringList, expected);
        QCOMPARE(displayNames(SlackPaneRules::filteredChannels(available, selections, search, connectOnly)),
            expected);
    }

    // "ops" and "OPS" are equal when case is ignored, so the sort has to be stable to leave C10
    // before C11. A comparison that minds case would put "OPS" first, as capitals precede small
    // letters in code order.
    void filteredChannelsKeepOrderOfEqualNames()
    {
        // Two channels that compare alike keep the order they came in.
        const SlackChannel first = channel(QStringLiteral("C10"), QStringLiteral("ops"));
        const SlackChannel second = channel(QStringLiteral("C11"), QStringLiteral("OPS"));
        const QList<SlackChannel> result
            = SlackPaneRules::filteredChannels({first, second, alphaChannel}, {}, QString(), false);
        // The extra parentheses keep the commas of the braced list from being read as separators
        // between the macro's arguments.
        QCOMPARE(result, (QList<SlackChannel>{alphaChannel, first, second}));
    }

    // All three entries carry the name "a", so only the ID can tell them apart, and CA and ca are
    // different IDs. CA appears twice, first monitored and then not: the first match wins, so the
    // entry at index 1 comes back and the channel counts as monitored.
    void selectionIsFoundByExactID()
    {
        const SlackChannel upper = channel(QStringLiteral("CA"), QStringLiteral("a"));
        const SlackChannel lower = channel(QStringLiteral("ca"), QStringLiteral("a"));
        const QList<SlackChannelSelection> selections{selected(lower, false),
            selected(upper, true, SlackChannelMode::customerQuestions), selected(upper, false)};
        QCOMPARE(SlackPaneRules::selection(upper, selections), selections.at(1));
        QVERIFY(SlackPaneRules::isMonitored(upper, selections));
        QVERIFY(!SlackPaneRules::isMonitored(lower, selections));
        QCOMPARE(SlackPaneRules::selection(alphaChannel, selections), std::nullopt);
    }

    void slackBucketsKeepSnapshotOrder()
    {
        RateLimitSnapshot snapshot;
        // The plain slack bucket and the slack:history one are picked, the other three are not.
        // slack:history comes first here, so a result sorted by name would turn the two around and
        // fail.
        for (const char* resource : {"slack:history", "core", "googleChat", "slack", "search"}) {
            RateLimitBucket bucket;
            bucket.resource = QString::fromLatin1(resource);
            snapshot.buckets.append(bucket);
        }
        QStringList resources;
        for (const RateLimitBucket& bucket : ChatPaneRules::bucketsOf(snapshot, NotificationSource::slack)) {
            resources.append(bucket.resource);
        }
        QCOMPARE(resources, (QStringList{"slack:history", "slack"}));
    }

    void modeHelpTexts()
    {
        const QString customer = behaviorDescription(SlackChannelMode::customerChannel);
        const QString team = behaviorDescription(SlackChannelMode::customerQuestions);
        // A channel without a selection gets the help for customerChannel.
        QCOMPARE(SlackPaneRules::modePickerHelp(std::nullopt), customer);
        QCOMPARE(
            SlackPaneRules::modePickerHelp(selected(alphaChannel, true, SlackChannelMode::customerQuestions)),
            team);
        // The texts are written out in full and not built from behaviorDescription(), so a change
        // of its wording fails here. Users read customerQuestions as "Team channel".
        QCOMPARE(SlackPaneRules::modesHelpText(),
            QStringLiteral(
                "Customer channel: Creates a notification when an external Slack Connect customer "
                "starts a top-level thread. Clears it when someone from your workspace replies.\n\n"
                "Team channel: Creates a notification when anyone except you posts in the team "
                "channel. Clears it when a different person replies."));
        QCOMPARE(SlackPaneRules::monitoredCountText(3), QStringLiteral("3 monitored"));
    }
};

// These rules need no widgets, so a QCoreApplication is enough and no display is required. The
// .moc include below has to stay, because a Q_OBJECT class defined in a .cpp file gets its
// generated code from there.
QTEST_GUILESS_MAIN(SlackPaneRulesTests)
#include "tst_slack_pane_rules.moc"
