/*
 * Tests the rules behind the settings edits by calling them directly, with no model, store or
 * event loop around them. The table tests state an input and the expected outcome per row; where a
 * rule edits settings, the test builds them from the row, lets the rule change them in place and
 * reads them back. Small helper types let one cell hold a whole group of flags, and helper
 * functions turn those into settings and back. Besides the requested change, several tests check
 * that neighbouring fields and entries stay as they were.
 */
#include "Model/SettingsRules.h"

#include "Support/GoogleChatSpaces.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tarnwhistle;
using namespace tarnwhistle::SettingsRules;
using namespace tarnwhistle::testing;

namespace {

// Names the switch a row flips, so one table can drive four different setters; the test function
// maps each value to its call.
enum class FilterSwitch { reviewRequests, drafts, approvals, viewerTriggeredApprovals };

// The four dependent switches, in this order, as one value a table row can hold.
struct Switches {
    // The rows fill these fields by position: {true, false, true, true} means everything but the
    // drafts. All four are bool, so a changed order would still compile and silently give the rows
    // another meaning.
    bool reviewRequests = false;
    bool drafts = false;
    bool approvals = false;
    bool viewerTriggeredApprovals = false;
    bool operator==(const Switches&) const = default;
};

// Sets the four switches only; the other filter fields keep their defaults.
FilterSettings filtersWith(Switches switches)
{
    FilterSettings filters;
    filters.reviewRequestsEnabled = switches.reviewRequests;
    filters.reviewRequestsIncludeDrafts = switches.drafts;
    filters.approvalRequestsEnabled = switches.approvals;
    filters.approvalRequestsOnlyForViewerTriggeredRuns = switches.viewerTriggeredApprovals;
    return filters;
}

// The way back from filtersWith. The values are listed by position, so their order has to match
// the fields of Switches.
Switches switchesOf(const FilterSettings& filters)
{
    return {filters.reviewRequestsEnabled, filters.reviewRequestsIncludeDrafts,
        filters.approvalRequestsEnabled, filters.approvalRequestsOnlyForViewerTriggeredRuns};
}

// The shared flag is off unless asked for, so tests that are not about shared channels can leave
// it out.
SlackChannel channel(const QString& id, const QString& name, bool shared = false)
{
    return SlackChannel{id, name, false, shared};
}

// A selection as a row states it: absent, or its two flags.
struct SpaceFlags {
    // Monitoring comes first and mirroring second, so {true, false} is a monitored space without a
    // mirror. No row uses {false, true}, because the rules keep a mirrored space monitored.
    bool isMonitored = false;
    bool isMirrored = false;
    bool operator==(const SpaceFlags&) const = default;
};

} // namespace

// Table cells travel through QVariant, so Qt's meta-type system has to know the column types. The
// macro specialises a Qt template and therefore stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Switches)
Q_DECLARE_METATYPE(std::optional<SpaceFlags>)
Q_DECLARE_METATYPE(std::optional<double>)

// The rules the settings edits follow, each on plain values: how typed globs and team channel
// names are read, which switches pull others along, and how a choice lands in the channel,
// space and repository lists.
class SettingsRulesTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs these by name: globs_data fills the table and globs runs once per row.
    // Renaming one without the other breaks the pair.
    void globs_data();
    void globs();

    void dependentSwitches_data();
    void dependentSwitches();

    void lookback_data();
    void lookback();

    void repositorySelections();

    void teamChannelName_data();
    void teamChannelName();
    void teamChannel_data();
    void teamChannel();
    void teamChannelModeFollowsTheName();
    void slackConnectAutoMonitor_data();
    void slackConnectAutoMonitor();
    void slackChannelSelections();

    void spaceSelections_data();
    void spaceSelections();
    void autoMonitorNewSpacesLeavesDirectMessagesAndMirroring();

    void soundNotice_data();
    void soundNotice();
};

void SettingsRulesTests::globs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QString>>("expected");
    QTest::newRow("comma, empty piece and blanks") << QStringLiteral(
        "main,,  develop") << QList<QString>{QStringLiteral("main"), QStringLiteral("develop")};
    QTest::newRow("comma, blank and line feeds")
        << QStringLiteral("main, release/*\n\n hotfix/*")
        << QList<QString>{QStringLiteral("main"), QStringLiteral("release/*"), QStringLiteral("hotfix/*")};
    QTest::newRow("only separators") << QStringLiteral(" ,\n, \n ") << QList<QString>{};
    QTest::newRow("empty") << QString() << QList<QString>{};
    // Trimming works on the ends of a piece only, so a tab in the middle stays part of the glob.
    QTest::newRow("a tab inside separates nothing")
        << QStringLiteral("main\tdevelop") << QList<QString>{QStringLiteral("main\tdevelop")};
    QTest::newRow("tabs at the ends are trimmed") << QStringLiteral(
        "\tmain\t,develop\t") << QList<QString>{QStringLiteral("main"), QStringLiteral("develop")};
    // The carriage return must leave no trace, neither at the end of main nor as a piece of its
    // own.
    QTest::newRow("Windows line ends") << QStringLiteral("main\r\nrelease/*\r\n")
                                       << QList<QString>{QStringLiteral("main"), QStringLiteral("release/*")};
    // The list is neither sorted nor stripped of repeats: b, a and b come back as three entries.
    QTest::newRow("order and duplicates stay") << QStringLiteral(
        "b,a\nb") << QList<QString>{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")};
}

void SettingsRulesTests::globs()
{
    QFETCH(QString, text);
    QFETCH(QList<QString>, expected);
    QCOMPARE(parseGlobs(text), expected);
}

// Two pairs follow the same pattern: drafts depend on review requests, and the own-runs limit
// depends on approvals. Turning the leading switch off clears its dependent, and turning the
// dependent on sets the leading one; the other two directions move a single switch. In the first
// row {true, true, true, true} becomes {false, false, true, true}, so the second pair is left
// alone.
void SettingsRulesTests::dependentSwitches_data()
{
    QTest::addColumn<Switches>("before");
    QTest::addColumn<FilterSwitch>("changed");
    QTest::addColumn<bool>("value");
    QTest::addColumn<Switches>("after");
    QTest::newRow("review requests off takes the drafts along") << Switches{true, true, true,
        true} << FilterSwitch::reviewRequests << false << Switches{false, false, true, true};
    // Only the leading switch comes on. A drafts choice cleared by an earlier switch-off is
    // therefore not brought back.
    QTest::newRow("review requests on leaves the drafts off") << Switches{false, false, true,
        true} << FilterSwitch::reviewRequests << true << Switches{true, false, true, true};
    QTest::newRow("drafts on turn review requests on") << Switches{false, false, false,
        false} << FilterSwitch::drafts << true << Switches{true, true, false, false};
    QTest::newRow("drafts off keep review requests") << Switches{true, true, false,
        false} << FilterSwitch::drafts << false << Switches{true, false, false, false};
    QTest::newRow("approvals off take the own-runs limit along") << Switches{true, false, true,
        true} << FilterSwitch::approvals << false << Switches{true, false, false, false};
    QTest::newRow("approvals on leave the limit off") << Switches{true, false, false,
        false} << FilterSwitch::approvals << true << Switches{true, false, true, false};
    QTest::newRow("own-runs limit on turns approvals on")
        << Switches{false, false, false, false} << FilterSwitch::viewerTriggeredApprovals << true
        << Switches{false, false, true, true};
    QTest::newRow("own-runs limit off keeps approvals")
        << Switches{false, false, true, true} << FilterSwitch::viewerTriggeredApprovals << false
        << Switches{false, false, true, false};
}

void SettingsRulesTests::dependentSwitches()
{
    QFETCH(Switches, before);
    QFETCH(FilterSwitch, changed);
    QFETCH(bool, value);
    QFETCH(Switches, after);
    FilterSettings filters = filtersWith(before);
    // None of the four setters has any business with this field. Its check at the end shows that
    // they edit the filters they are given and do not reset them.
    filters.branchGlobs = {QStringLiteral("kept")};
    // There is no default label, so a compiler can warn when a new FilterSwitch value has no case
    // here.
    switch (changed) {
    case FilterSwitch::reviewRequests:
        setReviewRequestsEnabled(filters, value);
        break;
    case FilterSwitch::drafts:
        setReviewRequestsIncludeDrafts(filters, value);
        break;
    case FilterSwitch::approvals:
        setApprovalRequestsEnabled(filters, value);
        break;
    case FilterSwitch::viewerTriggeredApprovals:
        setApprovalRequestsOnlyForViewerTriggeredRuns(filters, value);
        break;
    }
    QVERIFY(switchesOf(filters) == after);
    QCOMPARE(filters.branchGlobs, QList<QString>{QStringLiteral("kept")});
}

void SettingsRulesTests::lookback_data()
{
    QTest::addColumn<double>("days");
    QTest::addColumn<std::optional<double>>("seconds");
    // Days are raised to at least 1 and then multiplied by 86400: 0.25 becomes 1 and gives 86400,
    // while 1.5 stays and gives 129600.
    QTest::newRow("a quarter day is one day") << 0.25 << std::optional<double>(86400);
    QTest::newRow("one and a half days") << 1.5 << std::optional<double>(129600);
    QTest::newRow("thirty days, no upper limit") << 30.0 << std::optional<double>(2592000);
    QTest::newRow("zero") << 0.0 << std::optional<double>(86400);
    QTest::newRow("negative") << -3.0 << std::optional<double>(86400);
    // Not a number gives no value instead of the one-day minimum. Ordered comparisons with it are
    // false, so a clamp alone is no dependable way to catch it.
    QTest::newRow("not a number") << std::nan("") << std::optional<double>();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << std::optional<double>();
    // 1e306 is itself a finite number of days, but times 86400 it is 8.64e310, beyond the largest
    // double of about 1.8e308. The overflow appears only in the product.
    QTest::newRow("too large for seconds") << 1e306 << std::optional<double>();
}

void SettingsRulesTests::lookback()
{
    QFETCH(double, days);
    QFETCH(std::optional<double>, seconds);
    QCOMPARE(lookbackSeconds(days), seconds);
    if (seconds) {
        // The way back starts from the raised value: -3 days became 86400 seconds and reads back
        // as 1 day, not as the number entered.
        QCOMPARE(lookbackDays(*seconds), std::max(days, 1.0));
    }
}

void SettingsRulesTests::repositorySelections()
{
    const GitHubRepository known = GitHubRepository::fromFullName(QStringLiteral("Acme/App"), false);
    // The last two values differ from the true and the empty list a new entry gets, so an entry
    // rebuilt instead of edited would not compare equal.
    QList<RepositorySelection> selections{
        RepositorySelection{known, true, {QStringLiteral("trunk")}, false, {QStringLiteral("prod")}}};

    // Matched ignoring case; only the flag changes.
    setRepositoryMonitored(
        selections, GitHubRepository::fromFullName(QStringLiteral("acme/app"), false), false);
    // Still one entry: acme/app found Acme/App and was not added beside it.
    QCOMPARE(selections.size(), 1);
    QCOMPARE(selections.first(),
        (RepositorySelection{known, false, {QStringLiteral("trunk")}, false, {QStringLiteral("prod")}}));

    // A repository never chosen joins with the defaults, also when it is not monitored.
    const GitHubRepository fresh = GitHubRepository::fromFullName(QStringLiteral("acme/new"), true);
    setRepositoryMonitored(selections, fresh, false);
    // The new entry goes to the end, so first() below is still the one edited above.
    QCOMPARE(selections.size(), 2);
    QCOMPARE(selections.last(),
        (RepositorySelection{fresh, false, FilterSettings::defaultBranchGlobs(), true, {}}));

    // The id is compared as passed: capitals match nothing.
    QVERIFY(!updateRepositoryBranchGlobs(selections, QStringLiteral("Acme/App"), QStringLiteral("x")));
    QCOMPARE(selections.first().branchGlobs, QList<QString>{QStringLiteral("trunk")});
    // The typed text is split as globs are, and the result replaces the old list: trunk gives way
    // to main and dev.
    QVERIFY(updateRepositoryBranchGlobs(selections, QStringLiteral("acme/app"), QStringLiteral("main, dev")));
    QCOMPARE(selections.first().branchGlobs, (QList<QString>{QStringLiteral("main"), QStringLiteral("dev")}));
    // Text with nothing but separators is a valid update that empties the list; the default globs
    // are not put back.
    QVERIFY(updateRepositoryBranchGlobs(selections, QStringLiteral("acme/new"), QStringLiteral(" , ")));
    QVERIFY(selections.last().branchGlobs.isEmpty());
}

void SettingsRulesTests::teamChannelName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // Capitals survive in the stored name; case is ignored only when names are compared.
    QTest::newRow("blanks and # around")
        << QStringLiteral("  #Customer-Questions  ") << QStringLiteral("Customer-Questions");
    // The result is simply empty. Falling back to customer-questions belongs to the comparison
    // tested by teamChannel, not to the trimming.
    QTest::newRow("a single #") << QStringLiteral("#") << QString();
    // Blanks and # have to go together until neither is left at an end. Blanks first and # second,
    // once each, would stop at a blank followed by #ops.
    QTest::newRow("# and blanks mixed at both ends")
        << QStringLiteral("\n# #ops#\t") << QStringLiteral("ops");
    QTest::newRow("# inside stays") << QStringLiteral("team#1") << QStringLiteral("team#1");
}

void SettingsRulesTests::teamChannelName()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QCOMPARE(trimmedTeamChannelName(typed), stored);
}

void SettingsRulesTests::teamChannel_data()
{
    QTest::addColumn<QString>("channelName");
    QTest::addColumn<QString>("teamName");
    QTest::addColumn<bool>("isTeam");
    QTest::newRow("equal ignoring case") << QStringLiteral("Ops") << QStringLiteral("ops") << true;
    QTest::newRow("team name trimmed before comparing")
        << QStringLiteral("ops") << QStringLiteral(" #ops ") << true;
    // The # trims away to nothing, so the channel is compared with customer-questions, again
    // ignoring case.
    QTest::newRow("blank team name means customer-questions")
        << QStringLiteral("Customer-Questions") << QStringLiteral("#") << true;
    // Only the typed team name is tidied. The channel's own name is compared as it stands, so its
    // leading blank makes it another name.
    QTest::newRow("channel name is not trimmed") << QStringLiteral(" ops") << QStringLiteral("ops") << false;
    QTest::newRow("another channel") << QStringLiteral("customer-questions") << QStringLiteral("ops")
                                     << false;
}

void SettingsRulesTests::teamChannel()
{
    QFETCH(QString, channelName);
    QFETCH(QString, teamName);
    QFETCH(bool, isTeam);
    QCOMPARE(isSlackTeamChannel(channel(QStringLiteral("C1"), channelName), teamName), isTeam);
}

void SettingsRulesTests::teamChannelModeFollowsTheName()
{
    SlackSettings slack;
    slack.teamChannelName = QStringLiteral("Customer-Questions");
    // The three entries are a channel that has the team name but customer mode, one still in
    // question mode under another name, and one that needs no change.
    slack.channels = {
        SlackChannelSelection{channel(QStringLiteral("C1"), QStringLiteral("customer-questions")), false,
            SlackChannelMode::customerChannel},
        SlackChannelSelection{channel(QStringLiteral("C2"), QStringLiteral("old-team")), false,
            SlackChannelMode::customerQuestions},
        SlackChannelSelection{
            channel(QStringLiteral("C3"), QStringLiteral("client")), true, SlackChannelMode::customerChannel},
    };
    applySlackTeamChannelMode(slack);
    // Becoming the team channel also turns monitoring on; the entry started with it off.
    QCOMPARE(slack.channels.at(0).isMonitored, true);
    QCOMPARE(slack.channels.at(0).mode, SlackChannelMode::customerQuestions);
    // The former team channel returns to customer mode and keeps its monitored flag.
    QCOMPARE(slack.channels.at(1).isMonitored, false);
    QCOMPARE(slack.channels.at(1).mode, SlackChannelMode::customerChannel);
    QCOMPARE(slack.channels.at(2),
        (SlackChannelSelection{channel(QStringLiteral("C3"), QStringLiteral("client")), true,
            SlackChannelMode::customerChannel}));
}

void SettingsRulesTests::slackConnectAutoMonitor_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("monitoredBefore");
    QTest::addColumn<SlackChannelMode>("modeBefore");
    QTest::addColumn<bool>("monitoredAfter");
    QTest::addColumn<SlackChannelMode>("modeAfter");
    QTest::newRow("shared channel is monitored")
        << QStringLiteral("client") << true << false << SlackChannelMode::customerChannel << true
        << SlackChannelMode::customerChannel;
    // Monitoring is on already, so the mode is all that can change here.
    QTest::newRow("shared channel in question mode goes to customer mode")
        << QStringLiteral("client") << true << true << SlackChannelMode::customerQuestions << true
        << SlackChannelMode::customerChannel;
    // This channel carries the team name, which outranks its being shared: it is neither monitored
    // nor moved to customer mode.
    QTest::newRow("shared team channel stays")
        << QStringLiteral("Customer-Questions") << true << false << SlackChannelMode::customerQuestions
        << false << SlackChannelMode::customerQuestions;
    QTest::newRow("internal channel stays")
        << QStringLiteral("general") << false << false << SlackChannelMode::customerChannel << false
        << SlackChannelMode::customerChannel;
}

void SettingsRulesTests::slackConnectAutoMonitor()
{
    QFETCH(QString, name);
    QFETCH(bool, shared);
    QFETCH(bool, monitoredBefore);
    QFETCH(SlackChannelMode, modeBefore);
    QFETCH(bool, monitoredAfter);
    QFETCH(SlackChannelMode, modeAfter);
    SlackSettings slack;
    // An empty team name falls back to customer-questions, and that is what makes one of the rows
    // a team channel.
    slack.teamChannelName = QString();
    slack.channels
        = {SlackChannelSelection{channel(QStringLiteral("C1"), name, shared), monitoredBefore, modeBefore}};
    applySlackConnectAutoMonitor(slack);
    QCOMPARE(slack.channels.first().isMonitored, monitoredAfter);
    QCOMPARE(slack.channels.first().mode, modeAfter);
}

void SettingsRulesTests::slackChannelSelections()
{
    SlackSettings slack;
    slack.channels = {SlackChannelSelection{
        channel(QStringLiteral("C1"), QStringLiteral("ops")), true, SlackChannelMode::customerQuestions}};

    // A known channel keeps its mode; a new one joins as a customer channel, the team channel too.
    setSlackChannelMonitored(slack, channel(QStringLiteral("C1"), QStringLiteral("renamed")), false);
    // The entry is found by its id, C1, and keeps the stored name ops although the channel passed
    // in is called renamed.
    QCOMPARE(slack.channels.first(),
        (SlackChannelSelection{channel(QStringLiteral("C1"), QStringLiteral("ops")), false,
            SlackChannelMode::customerQuestions}));
    // Monitoring a channel does not look at the team name. Moving the team channel to question
    // mode is left to applySlackTeamChannelMode, a separate call.
    setSlackChannelMonitored(
        slack, channel(QStringLiteral("C2"), QStringLiteral("customer-questions")), false);
    QCOMPARE(slack.channels.last(),
        (SlackChannelSelection{channel(QStringLiteral("C2"), QStringLiteral("customer-questions")), false,
            SlackChannelMode::customerChannel}));

    // Ids are compared exactly, so c2 finds nothing: the answer is false and C2 keeps its mode.
    QVERIFY(!setSlackChannelMode(slack, QStringLiteral("c2"), SlackChannelMode::customerQuestions));
    QCOMPARE(slack.channels.last().mode, SlackChannelMode::customerChannel);
    QVERIFY(setSlackChannelMode(slack, QStringLiteral("C2"), SlackChannelMode::customerQuestions));
    QCOMPARE(slack.channels.last().mode, SlackChannelMode::customerQuestions);
}

void SettingsRulesTests::spaceSelections_data()
{
    // Chooses the rule a row calls: true for setGoogleChatSpaceMirrored, false for
    // setGoogleChatSpaceMonitored.
    QTest::addColumn<bool>("mirroring");
    QTest::addColumn<QString>("spaceType");
    QTest::addColumn<std::optional<SpaceFlags>>("before");
    QTest::addColumn<bool>("value");
    // False means that the settings must come back equal to what they were. For the mirroring rule
    // it is also the expected return value.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<std::optional<SpaceFlags>>("after");
    const QString room = QStringLiteral("SPACE");
    const QString direct = QStringLiteral("DIRECT_MESSAGE");
    using Flags = std::optional<SpaceFlags>;
    QTest::newRow("monitor an unknown space")
        << false << room << Flags() << true << true << Flags({true, false});
    QTest::newRow("an unknown space joins unmonitored too")
        << false << room << Flags() << false << true << Flags({false, false});
    // A mirror needs a monitored space, so one edit clears both flags: {true, true} becomes
    // {false, false}.
    QTest::newRow("unmonitoring a mirrored space stops the mirror")
        << false << room << Flags({true, true}) << false << true << Flags({false, false});
    QTest::newRow("monitoring keeps the mirror flag")
        << false << room << Flags({false, false}) << true << true << Flags({true, false});
    QTest::newRow("mirror an unknown space")
        << true << room << Flags() << true << true << Flags({true, true});
    QTest::newRow("an unknown space joins unmirrored and unmonitored")
        << true << room << Flags() << false << true << Flags({false, false});
    // The same tie from the other side: asking for the mirror turns monitoring on as well, from
    // {false, false} to {true, true}.
    QTest::newRow("mirroring monitors")
        << true << room << Flags({false, false}) << true << true << Flags({true, true});
    QTest::newRow("unmirroring keeps it monitored")
        << true << room << Flags({true, true}) << false << true << Flags({true, false});
    QTest::newRow("a direct message is never mirrored")
        << true << direct << Flags({true, false}) << true << false << Flags({true, false});
    // The type is recognised ignoring case. The refusal also comes without adding an entry, so the
    // space is still absent afterwards.
    QTest::newRow("an unknown direct message is not added by mirroring")
        << true << QStringLiteral("direct_message") << Flags() << true << false << Flags();
    QTest::newRow("a direct message can be monitored")
        << false << direct << Flags() << true << true << Flags({true, false});
}

void SettingsRulesTests::spaceSelections()
{
    QFETCH(bool, mirroring);
    QFETCH(QString, spaceType);
    QFETCH(std::optional<SpaceFlags>, before);
    QFETCH(bool, value);
    QFETCH(bool, changed);
    QFETCH(std::optional<SpaceFlags>, after);
    const GoogleChatSpace chosen = space(QStringLiteral("spaces/A"), spaceType);
    // A second space with both flags set stands first in the list, so a rule that edits the wrong
    // entry is noticed.
    const GoogleChatSpaceSelection other{space(QStringLiteral("spaces/B")), true, true};
    GoogleChatSettings googleChat;
    googleChat.spaces = {other};
    // With no state before, the chosen space is left out of the list, which makes it unknown to
    // the rule.
    if (before) {
        googleChat.spaces.append(GoogleChatSpaceSelection{chosen, before->isMonitored, before->isMirrored});
    }
    const GoogleChatSettings original = googleChat;

    if (mirroring) {
        QCOMPARE(setGoogleChatSpaceMirrored(googleChat, chosen, value), changed);
    } else {
        setGoogleChatSpaceMonitored(googleChat, chosen, value);
    }

    // Leaving here also keeps the last line from reading an absent value: the refused unknown
    // direct message has no state after.
    if (!changed) {
        QCOMPARE(googleChat, original);
        return;
    }
    QCOMPARE(googleChat.spaces.first(), other);
    // Two entries in either case: a known space is edited in place, and an unknown one is appended
    // after the other.
    QCOMPARE(googleChat.spaces.size(), 2);
    QCOMPARE(googleChat.spaces.last().space, chosen);
    QCOMPARE((SpaceFlags{googleChat.spaces.last().isMonitored, googleChat.spaces.last().isMirrored}), *after);
}

void SettingsRulesTests::autoMonitorNewSpacesLeavesDirectMessagesAndMirroring()
{
    GoogleChatSettings googleChat;
    // A room not yet monitored, a room with both flags set, and a direct message whose type is
    // written in mixed case.
    googleChat.spaces = {GoogleChatSpaceSelection{space(QStringLiteral("spaces/A")), false, false},
        GoogleChatSpaceSelection{space(QStringLiteral("spaces/B")), true, true},
        GoogleChatSpaceSelection{
            space(QStringLiteral("spaces/D"), QStringLiteral("Direct_Message")), false, false}};
    applyGoogleChatAutoMonitorNewSpaces(googleChat);
    QCOMPARE(googleChat.spaces.at(0).isMonitored, true);
    // Monitoring a space automatically does not start a mirror; the existing mirror of the second
    // space stays on.
    QCOMPARE(googleChat.spaces.at(0).isMirrored, false);
    QCOMPARE(googleChat.spaces.at(1).isMonitored, true);
    QCOMPARE(googleChat.spaces.at(1).isMirrored, true);
    // The mixed-case type still counts as a direct message, so the rule passes it by.
    QCOMPARE(googleChat.spaces.at(2).isMonitored, false);
}

void SettingsRulesTests::soundNotice_data()
{
    QTest::addColumn<NotificationSound>("previous");
    QTest::addColumn<NotificationSound>("chosen");
    QTest::addColumn<bool>("notice");
    // In these rows a notice is due when the choice moves away from zere, whether to another sound
    // or to none. Choosing zere again, moving to it, or changing between the others needs no
    // notice.
    QTest::newRow("zere to cuckoo") << NotificationSound::zere << NotificationSound::cuckoo << true;
    QTest::newRow("zere to none") << NotificationSound::zere << NotificationSound::none << true;
    QTest::newRow("zere again") << NotificationSound::zere << NotificationSound::zere << false;
    QTest::newRow("cuckoo to none") << NotificationSound::cuckoo << NotificationSound::none << false;
    QTest::newRow("none to zere") << NotificationSound::none << NotificationSound::zere << false;
}

void SettingsRulesTests::soundNotice()
{
    QFETCH(NotificationSound, previous);
    QFETCH(NotificationSound, chosen);
    QFETCH(bool, notice);
    QCOMPARE(notificationSoundChangeNeedsNotice(previous, chosen), notice);
}

// This main creates no application object, which suits tests that only call functions and compare
// their results.
QTEST_APPLESS_MAIN(SettingsRulesTests)

#include "tst_settings_rules.moc"
