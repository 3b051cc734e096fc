/*
 * Table-driven Qt Test cases call the free functions that decide the window's texts, banner,
 * buttons and empty state, and compare what they return; no widget is created. For a table test,
 * Qt Test first runs the slot whose name ends in _data to fill the rows, then calls the slot of
 * the same name without that ending once per row, where QFETCH reads each column by name. Small
 * builders supply the model values, all timed from one fixed moment. The tests share no changing
 * state except the process time zone, which initTestCase sets before the others run.
 */
#include "Views/InboxRules.h"
#include "Views/RelativeTime.h"

#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>

using namespace tarnwhistle;

using Names = QList<QString>;

namespace {

// Fixture times are offsets from this value and never read the clock, so results don't depend on
// when the tests run. Moving it would change the expected reset texts, such as 13:45, but not the
// relative ages, which depend only on a difference.
const Timestamp base = Timestamp::fromUnixSeconds(1'800'000'000);

// The source is Slack whatever the kind, so the Google Chat items built here carry a Slack source
// too. Expectations on these items therefore rest on kind, context and the dismissed flag. A test
// that depends on the source needs another builder.
NotificationItem item(
    const QString& id, NotificationKind kind, const QString& context, bool dismissed = false)
{
    return NotificationItem::make(id, NotificationSource::slack, kind, context, context, QString(),
        QStringLiteral("Title"), QStringLiteral("Detail"), std::nullopt, id, std::nullopt, base, base, true,
        dismissed);
}

// Both monitoring flags are on, so a test for an unmonitored repository must clear them itself.
// Leaving the globs out means no filter: all stored environment names pass, and without stored
// names the repository contributes none.
RepositorySelection selection(const QString& fullName, Names globs = {})
{
    RepositorySelection result;
    result.repository = GitHubRepository::fromFullName(fullName, false);
    result.isMonitored = true;
    result.monitorsEnvironments = true;
    result.environmentGlobs = std::move(globs);
    return result;
}

// Each name becomes one state without further details. The error is optional on purpose: nullopt
// means no error, while an engaged but empty string is still an error and is counted as one in the
// failure tests.
GitHubEnvironmentRow row(
    const QString& fullName, const Names& environments, std::optional<QString> errorMessage = std::nullopt)
{
    QList<GitHubEnvironmentState> states;
    for (const QString& name : environments) {
        states.append({fullName, name, std::nullopt, std::nullopt});
    }
    return GitHubEnvironmentRow::make(
        GitHubRepository::fromFullName(fullName, false), states, std::nullopt, std::move(errorMessage));
}

// Builds a used-up quota. Only the resource, the wait and the reset vary, since the texts under
// test are built from these; limit and update time are fixed filler.
RateLimitBucket bucket(
    const QString& resource, std::optional<double> retryAfter, std::optional<Timestamp> resetAt)
{
    RateLimitBucket result;
    result.resource = resource;
    result.limit = 5000;
    result.remaining = 0;
    result.retryAfter = retryAfter;
    result.resetAt = resetAt;
    result.updatedAt = base;
    return result;
}

} // namespace

// addColumn and QFETCH pass values through Qt's meta-type system, so the custom types used as
// columns are declared here. The macro specialises a Qt template and has to stand at global scope,
// after the types are complete and before the first slot that uses them.
Q_DECLARE_METATYPE(std::optional<GitHubAccount>)
Q_DECLARE_METATYPE(std::optional<SlackAccount>)
Q_DECLARE_METATYPE(std::optional<GoogleChatAccount>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<Timestamp>)
Q_DECLARE_METATYPE(std::optional<RateLimitBucket>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(MainPane)
Q_DECLARE_METATYPE(TopBanner::Kind)
Q_DECLARE_METATYPE(RefreshFlags)
Q_DECLARE_METATYPE(InboxWindowState)
Q_DECLARE_METATYPE(QList<RepositorySelection>)
Q_DECLARE_METATYPE(QList<GitHubEnvironmentRow>)
Q_DECLARE_METATYPE(EnvironmentNamesByRepository)
Q_DECLARE_METATYPE(Timestamp)

// The window's decisions, without a window: what the header, the status row, the banner and the
// empty inbox show for given model values.
class InboxRulesTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot with this name once, before the other tests, so the zone is in place
    // before a reset time is formatted.
    void initTestCase()
    {
        // Reset times are shown in local time; fix the zone so the expected texts are known.
        qputenv("TZ", "UTC");
        // The C library may keep the zone it read earlier. Calling this after the variable is set
        // makes it read the new value; in the other order the old zone could stay in force.
        tzset();
    }

    // Pins the order of the panes, their labels, and the round trip from a pane to its raw value
    // and back. A new pane must be added to both expected lists.
    void panes()
    {
        QCOMPARE(allCases<MainPane>(),
            (QList<MainPane>{MainPane::inbox, MainPane::customers, MainPane::environments}));
        QStringList labels;
        for (MainPane pane : allCases<MainPane>()) {
            QCOMPARE(fromRawValue<MainPane>(rawValue(pane)), std::optional<MainPane>(pane));
            labels.append(label(pane));
        }
        QCOMPARE(labels, (QStringList{"Inbox", "Customers", "Environments"}));
        // Raw values and labels are different things: the label "Inbox" doesn't parse as a raw
        // value. Unknown text gives nullopt, not a default pane, so a caller has to choose its own
        // fallback.
        QCOMPARE(fromRawValue<MainPane>(u"Inbox"), std::nullopt);
        QCOMPARE(fromRawValue<MainPane>(u"settings"), std::nullopt);
    }

    // Values are streamed in the order of the columns and must have the column's exact type, hence
    // the explicit optionals. Plain literals are fine for QString columns because Qt Test converts
    // them.
    void accountLabels_data()
    {
        QTest::addColumn<std::optional<GitHubAccount>>("github");
        QTest::addColumn<std::optional<SlackAccount>>("slack");
        QTest::addColumn<std::optional<GoogleChatAccount>>("googleChat");
        QTest::addColumn<QString>("expected");
        const GitHubAccount octocat{QStringLiteral("octocat"), std::nullopt, std::nullopt, std::nullopt};
        const SlackAccount unnamed{QStringLiteral("T1"), std::nullopt, QStringLiteral("U123"), std::nullopt};
        const SlackAccount named{
            QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("U123"), QStringLiteral("mona")};
        const GoogleChatAccount google{
            QStringLiteral("mona@example.com"), QStringLiteral("Mona"), std::nullopt};
        QTest::newRow("nobody") << std::optional<GitHubAccount>() << std::optional<SlackAccount>()
                                << std::optional<GoogleChatAccount>() << "Not signed in";
        // Without a user name the label falls back to the user ID, U123, and not to the workspace
        // ID T1.
        QTest::newRow("Slack without a user name")
            << std::optional<GitHubAccount>() << std::optional<SlackAccount>(unnamed)
            << std::optional<GoogleChatAccount>() << "Slack: U123";
        QTest::newRow("Slack with a user name")
            << std::optional<GitHubAccount>() << std::optional<SlackAccount>(named)
            << std::optional<GoogleChatAccount>() << "Slack: mona";
        // The account has both a mail address and the name Mona; the label shows the address. The
        // middle dot stands only between parts that are present, so the missing Slack account
        // leaves no doubled separator.
        QTest::newRow("GitHub and Google Chat")
            << std::optional<GitHubAccount>(octocat) << std::optional<SlackAccount>()
            << std::optional<GoogleChatAccount>(google)
            << "GitHub: octocat \u00B7 Google Chat: mona@example.com";
        QTest::newRow("all three, in order")
            << std::optional<GitHubAccount>(octocat) << std::optional<SlackAccount>(named)
            << std::optional<GoogleChatAccount>(google)
            << "GitHub: octocat \u00B7 Slack: mona \u00B7 Google Chat: mona@example.com";
    }

    void accountLabels()
    {
        QFETCH(std::optional<GitHubAccount>, github);
        QFETCH(std::optional<SlackAccount>, slack);
        QFETCH(std::optional<GoogleChatAccount>, googleChat);
        QFETCH(QString, expected);
        QCOMPARE(accountLabel(github, slack, googleChat), expected);
    }

    // The flags are filled by position: GitHub, Slack, Google Chat, environments. All four are
    // bool, so reordering the struct's fields would still compile and quietly change what these
    // rows test. The expected results show each pane heeding only its own sources: the customers
    // pane ignores a GitHub poll, and the environments pane ignores a Slack poll.
    void refreshDisabling_data()
    {
        QTest::addColumn<MainPane>("pane");
        QTest::addColumn<RefreshFlags>("flags");
        QTest::addColumn<bool>("disabled");
        const RefreshFlags idle;
        const RefreshFlags github{true, false, false, false};
        const RefreshFlags slack{false, true, false, false};
        const RefreshFlags googleChat{false, false, true, false};
        const RefreshFlags environments{false, false, false, true};
        QTest::newRow("inbox idle") << MainPane::inbox << idle << false;
        QTest::newRow("inbox, GitHub polls") << MainPane::inbox << github << true;
        QTest::newRow("inbox, Google Chat polls") << MainPane::inbox << googleChat << true;
        QTest::newRow("inbox, environments refresh") << MainPane::inbox << environments << false;
        QTest::newRow("customers, GitHub polls") << MainPane::customers << github << false;
        QTest::newRow("customers, Slack polls") << MainPane::customers << slack << true;
        QTest::newRow("customers, Google Chat polls") << MainPane::customers << googleChat << true;
        QTest::newRow("environments, Slack polls") << MainPane::environments << slack << false;
        QTest::newRow("environments refresh") << MainPane::environments << environments << true;
    }

    void refreshDisabling()
    {
        QFETCH(MainPane, pane);
        QFETCH(RefreshFlags, flags);
        QFETCH(bool, disabled);
        QCOMPARE(refreshIsDisabled(pane, flags), disabled);
    }

    // The three messages differ, so a pane that picked up another pane's status would fail here.
    void statusTexts()
    {
        InboxWindowState state;
        state.statusMessage = QStringLiteral("Updated 10:00");
        state.lastSlackBackfillStatus = QStringLiteral("Slack: 2 threads");
        state.lastEnvironmentRefreshStatus = QStringLiteral("Environment refresh failed");
        QCOMPARE(statusText(MainPane::inbox, state), state.statusMessage);
        QCOMPARE(statusText(MainPane::customers, state), state.lastSlackBackfillStatus);
        QCOMPARE(statusText(MainPane::environments, state), state.lastEnvironmentRefreshStatus);
    }

    // Each row starts from a default state and sets only what matters to it, so counts left alone
    // are expected as 0. Later states are copied from earlier ones where a single change is the
    // point of the row.
    void footers_data()
    {
        QTest::addColumn<MainPane>("pane");
        QTest::addColumn<InboxWindowState>("state");
        QTest::addColumn<QString>("expected");

        InboxWindowState oneRepository;
        oneRepository.monitoredRepositoryCount = 1;
        QTest::newRow("counts are not pluralised")
            << MainPane::inbox << oneRepository << "1 repos \u00B7 0 Slack \u00B7 0 Chat";

        InboxWindowState many;
        many.monitoredRepositoryCount = 12345;
        many.monitoredSlackChannelCount = 3;
        many.monitoredGoogleChatSpaceCount = 2;
        QTest::newRow("no digit grouping")
            << MainPane::inbox << many << "12345 repos \u00B7 3 Slack \u00B7 2 Chat";

        InboxWindowState monitoredOnly;
        monitoredOnly.monitoredSlackChannelCount = 2;
        monitoredOnly.monitoredGoogleChatSpaceCount = 1;
        // A mention is not a customer kind, so it adds nothing to the waiting count. The two
        // channels and one space monitored here must not leak into the spaces count either.
        monitoredOnly.items = {item("m", NotificationKind::slackMention, "C9")};
        QTest::newRow("nothing waits: no space counts, however many are monitored")
            << MainPane::customers << monitoredOnly << "0 waiting \u00B7 0 spaces";

        // Traced: a and b both wait in C1, c waits in spaces/S1, d is dismissed and e is only a
        // mention. That gives three waiting items in two distinct contexts. The single monitored
        // channel plays no part.
        InboxWindowState waiting;
        waiting.monitoredSlackChannelCount = 1;
        waiting.items = {item("a", NotificationKind::slackCustomerThread, "C1"),
            item("b", NotificationKind::slackCustomerQuestion, "C1"),
            item("c", NotificationKind::googleChatCustomerThread, "spaces/S1"),
            item("d", NotificationKind::googleChatCustomerThread, "spaces/S2", true),
            item("e", NotificationKind::googleChatMention, "spaces/S3")};
        // Reading an item doesn't take it off the waiting list, so b still counts; only dismissal
        // removes it.
        waiting.items[1].isUnread = false;
        QTest::newRow("read ones wait, dismissed ones do not")
            << MainPane::customers << waiting << "3 waiting \u00B7 2 spaces";

        InboxWindowState loading;
        loading.environmentMonitoredRepositories
            = {selection("acme/a"), selection("acme/b"), selection("acme/c"), selection("acme/d")};
        loading.flags.isRefreshingEnvironments = true;
        QTest::newRow("empty matrix while loading")
            << MainPane::environments << loading << "4 repos \u00B7 refreshing";

        // Same four repositories, only the flag cleared: "refreshing" replaces the environment
        // count just while there are no rows to count and a refresh runs.
        InboxWindowState loaded = loading;
        loaded.flags.isRefreshingEnvironments = false;
        QTest::newRow("empty matrix after loading")
            << MainPane::environments << loaded << "4 repos \u00B7 0 environments";

        // The refresh flag is still set from the copied state, yet existing rows win over the word
        // "refreshing". Production, staging and production make two names because letter case is
        // ignored. The repository count stays at the four monitored ones although only two rows
        // exist.
        InboxWindowState rows = loading;
        rows.environmentRows = {row("acme/a", {"Production", "staging"}), row("acme/b", {"production"})};
        QTest::newRow("rows while loading count their names, case ignored")
            << MainPane::environments << rows << "4 repos \u00B7 2 environments";

        // The repository count is the larger of the two numbers: one monitored against three rows
        // gives 3. The names prod, prod and qa collapse to 2.
        InboxWindowState moreRows;
        moreRows.environmentMonitoredRepositories = {selection("acme/a")};
        moreRows.environmentRows = {row("acme/a", {"prod"}), row("acme/b", {"prod"}), row("acme/c", {"qa"})};
        QTest::newRow("more rows than monitored repositories")
            << MainPane::environments << moreRows << "3 repos \u00B7 2 environments";

        // The one row has no environments, so names come from the configuration. For Acme/A the
        // glob prod* lets production and Prod-EU through and drops staging; acme/b has no stored
        // names, so its glob qa counts as a name. Two plus one gives 3, and two selections
        // outnumber one row.
        InboxWindowState configured;
        configured.environmentMonitoredRepositories
            = {selection("Acme/A", {"prod*"}), selection("acme/b", {"qa"})};
        configured.environmentNamesByRepositoryID = {{"acme/a", {"production", "Prod-EU", "staging"}}};
        configured.environmentRows = {row("acme/a", {})};
        QTest::newRow("rows without environments fall back to the configured names")
            << MainPane::environments << configured << "2 repos \u00B7 3 environments";
    }

    void footers()
    {
        QFETCH(MainPane, pane);
        QFETCH(InboxWindowState, state);
        QFETCH(QString, expected);
        QCOMPARE(footerText(pane, state), expected);
    }

    // For each repository, stored names filtered by its globs are used if there are any stored,
    // otherwise the globs stand in as names. The comparison is on lists, so order matters as well
    // as content.
    void configuredNames_data()
    {
        QTest::addColumn<QList<RepositorySelection>>("selections");
        QTest::addColumn<EnvironmentNamesByRepository>("stored");
        QTest::addColumn<Names>("expected");
        QTest::newRow("no stored names: the globs themselves")
            << QList<RepositorySelection>{selection("acme/app", {"prod*", "qa"})}
            << EnvironmentNamesByRepository() << Names{"prod*", "qa"};
        // The selection is written Acme/App but the stored key is acme/app: the lookup uses the
        // name in lower case.
        QTest::newRow("stored names without globs: all, in stored order")
            << QList<RepositorySelection>{selection("Acme/App")}
            << EnvironmentNamesByRepository{{"acme/app", {"staging", "Production"}}}
            << Names{"staging", "Production"};
        // Glob matching ignores letter case, so PROD* accepts both names, which come out spelled
        // as stored and in stored order.
        QTest::newRow("stored names through the globs")
            << QList<RepositorySelection>{selection("acme/app", {"PROD*"})}
            << EnvironmentNamesByRepository{{"acme/app", {"staging", "production", "prod-eu"}}}
            << Names{"production", "prod-eu"};
        // The other side of the lower-case lookup: the key itself is not folded, so whoever fills
        // this map must store lower-case names. Here the entry is missed and the glob qa is
        // returned instead of being used as a filter.
        QTest::newRow("a key in other letter case is not found")
            << QList<RepositorySelection>{selection("acme/app", {"qa"})}
            << EnvironmentNamesByRepository{{"Acme/App", {"production"}}} << Names{"qa"};
        // The result follows the selections, not the sorted map keys: b1 comes from the stored
        // names of acme/b, then x from the glob of acme/a.
        QTest::newRow("repositories in order")
            << QList<RepositorySelection>{selection("acme/b"), selection("acme/a", {"x"})}
            << EnvironmentNamesByRepository{{"acme/b", {"b1"}}} << Names{"b1", "x"};
    }

    void configuredNames()
    {
        QFETCH(QList<RepositorySelection>, selections);
        QFETCH(EnvironmentNamesByRepository, stored);
        QFETCH(Names, expected);
        QCOMPARE(configuredEnvironmentNames(selections, stored), expected);
    }

    // The result has three states. For the environments pane it holds the flag that was passed in,
    // so an engaged false differs from nullopt, which the other panes give. Callers must test for
    // a value before they look at the bool.
    void paneChangeRefreshesEnvironments()
    {
        QCOMPARE(environmentRefreshOnPaneChange(MainPane::environments, false), std::optional<bool>(false));
        QCOMPARE(environmentRefreshOnPaneChange(MainPane::environments, true), std::optional<bool>(true));
        QCOMPARE(environmentRefreshOnPaneChange(MainPane::inbox, true), std::nullopt);
        QCOMPARE(environmentRefreshOnPaneChange(MainPane::customers, false), std::nullopt);
    }

    // Errors on rows are counted first. Only when no row has one does the number of recorded
    // failures count, and then only if the status is exactly the failed-refresh text. Outside the
    // environments pane the count is 0.
    void environmentFailureCounts_data()
    {
        QTest::addColumn<MainPane>("pane");
        QTest::addColumn<QList<GitHubEnvironmentRow>>("rows");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("expected");
        // Despite three rows this gives 2: acme/b has no error, and the empty string on acme/c is
        // an engaged optional. The 3 recorded failures passed along with these rows must not
        // replace or add to that 2.
        const QList<GitHubEnvironmentRow> twoErrors{
            row("acme/a", {}, QStringLiteral("boom")), row("acme/b", {"prod"}), row("acme/c", {}, QString())};
        const QString failed = QStringLiteral("Environment refresh failed");
        QTest::newRow("errors on the inbox pane") << MainPane::inbox << twoErrors << failed << 3 << 0;
        QTest::newRow("errors on the customers pane") << MainPane::customers << twoErrors << failed << 3 << 0;
        QTest::newRow("row errors, an empty one too")
            << MainPane::environments << twoErrors << failed << 3 << 2;
        QTest::newRow("failed refresh, recorded failures")
            << MainPane::environments << QList<GitHubEnvironmentRow>{row("acme/a", {"prod"})} << failed << 3
            << 3;
        QTest::newRow("failed refresh, nothing recorded")
            << MainPane::environments << QList<GitHubEnvironmentRow>() << failed << 0 << 0;
        // The status begins with the same words as the plain failure but goes on, so matching by
        // prefix would wrongly give 3 here.
        QTest::newRow("cached data shown") << MainPane::environments << QList<GitHubEnvironmentRow>()
                                           << "Environment refresh failed; showing cached data" << 3 << 0;
    }

    void environmentFailureCounts()
    {
        QFETCH(MainPane, pane);
        QFETCH(QList<GitHubEnvironmentRow>, rows);
        QFETCH(QString, status);
        QFETCH(int, records);
        QFETCH(int, expected);
        QCOMPARE(environmentProcessingFailureCount(pane, rows, status, records), expected);
    }

    // The rows walk down the order of precedence: blocked quota, environment failures, last error,
    // recovery message. Each one leaves the lower-ranked inputs set, so a wrong order shows up as
    // a wrong kind.
    void bannerChoice_data()
    {
        QTest::addColumn<std::optional<RateLimitBucket>>("blocker");
        QTest::addColumn<int>("failures");
        QTest::addColumn<std::optional<QString>>("lastError");
        QTest::addColumn<std::optional<QString>>("recovery");
        QTest::addColumn<TopBanner::Kind>("kind");
        QTest::addColumn<QString>("message");
        const std::optional<RateLimitBucket> blocked = bucket(QStringLiteral("core"), 30, std::nullopt);
        const std::optional<RateLimitBucket> none;
        const std::optional<QString> error = QStringLiteral("Could not mark read");
        const std::optional<QString> recovery = QStringLiteral("Recovered from a crash");
        const std::optional<QString> nothing;
        QTest::newRow("nothing") << none << 0 << nothing << nothing << TopBanner::Kind::none << QString();
        QTest::newRow("a blocked quota outranks everything")
            << blocked << 2 << error << recovery << TopBanner::Kind::rateLimit << QString();
        QTest::newRow("environment failures outrank the error")
            << none << 1 << error << recovery << TopBanner::Kind::environmentFailure << QString();
        QTest::newRow("the error outranks the recovery message")
            << none << 0 << error << recovery << TopBanner::Kind::warning << *error;
        // The choice depends on whether the optional holds a value, not on whether the text is
        // empty. Testing for empty text would let the recovery message through.
        QTest::newRow("an empty error still shows") << none << 0 << std::optional<QString>(QString())
                                                    << recovery << TopBanner::Kind::warning << QString();
        QTest::newRow("the recovery message alone")
            << none << 0 << nothing << recovery << TopBanner::Kind::warning << *recovery;
    }

    void bannerChoice()
    {
        QFETCH(std::optional<RateLimitBucket>, blocker);
        QFETCH(int, failures);
        QFETCH(std::optional<QString>, lastError);
        QFETCH(std::optional<QString>, recovery);
        QFETCH(TopBanner::Kind, kind);
        QFETCH(QString, message);
        const TopBanner banner = topBanner(blocker, failures, lastError, recovery);
        QCOMPARE(banner.kind, kind);
        QCOMPARE(showsTopBanner(banner), kind != TopBanner::Kind::none);
        QCOMPARE(banner.message, message);
        // Fields that don't belong to the chosen kind must stay empty. In the blocked row two
        // failures are passed in, yet failureCount has to be 0.
        QCOMPARE(banner.bucket, kind == TopBanner::Kind::rateLimit ? blocker : std::nullopt);
        QCOMPARE(banner.failureCount, kind == TopBanner::Kind::environmentFailure ? failures : 0);
    }

    // The detail is chosen in three steps: a retry time that fits a signed 64-bit integer, else
    // the reset time, else the paused text. Converting an out-of-range double to an integer is
    // undefined in C++, so the range has to be checked before the cast.
    void rateLimitTexts_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<std::optional<double>>("retryAfter");
        QTest::addColumn<std::optional<Timestamp>>("resetAt");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        const double infinity = std::numeric_limits<double>::infinity();
        // The base time is 08:00 UTC; the reset comes at 13:45.
        const std::optional<Timestamp> reset = base + 5 * 3600 + 45 * 60;
        const std::optional<Timestamp> noReset;
        // 30.9 becomes 30, neither rounded to 31 nor shown with decimals. The reset time is set
        // too and is ignored, as a usable wait comes first.
        QTest::newRow("retry-after truncates toward zero")
            << "core" << std::optional<double>(30.9) << reset << "GitHub REST API is rate limited"
            << "Retry after 30s.";
        // 0.4 truncates to 0 and still counts as a wait; treating zero as missing would give the
        // paused text.
        QTest::newRow("zero retry-after")
            << "slack" << std::optional<double>(0.4) << noReset << "Slack API is rate limited"
            << "Retry after 0s.";
        // Doubles just below 2^63 are 1024 apart, so this is 2^63 - 1024, the last one that can
        // still be converted.
        QTest::newRow("largest retry-after below 2^63")
            << "core" << std::optional<double>(9223372036854774784.0) << noReset
            << "GitHub REST API is rate limited"
            << "Retry after 9223372036854774784s.";
        QTest::newRow("infinite retry-after falls back to the reset")
            << "core" << std::optional<double>(infinity) << reset << "GitHub REST API is rate limited"
            << "Resets 13:45.";
        QTest::newRow("NaN retry-after falls back to the reset")
            << "core" << std::optional<double>(std::nan("")) << reset << "GitHub REST API is rate limited"
            << "Resets 13:45.";
        // The largest signed 64-bit value is 2^63 - 1, which a double can't hold exactly: it
        // rounds up to 2^63. A check written as "not greater than the maximum" would therefore
        // accept this value; the bound must be exclusive.
        QTest::newRow("2^63 seconds is out of range")
            << "core" << std::optional<double>(9223372036854775808.0) << reset
            << "GitHub REST API is rate limited"
            << "Resets 13:45.";
        // Large negative values are out of range as well. With no reset to fall back on, the text
        // names the paused API.
        QTest::newRow("a huge retry-after without a reset")
            << "graphql" << std::optional<double>(-1e300) << noReset << "GitHub GraphQL API is rate limited"
            << "Polling is paused for GitHub GraphQL API.";
        QTest::newRow("only a reset")
            << "core" << std::optional<double>() << reset << "GitHub REST API is rate limited"
            << "Resets 13:45.";
        QTest::newRow("neither") << "googleChat" << std::optional<double>() << noReset
                                 << "Google Chat API is rate limited"
                                 << "Polling is paused for Google Chat API.";
    }

    void rateLimitTexts()
    {
        QFETCH(QString, resource);
        QFETCH(std::optional<double>, retryAfter);
        QFETCH(std::optional<Timestamp>, resetAt);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const RateLimitBucket blocked = bucket(resource, retryAfter, resetAt);
        QCOMPARE(rateLimitTitle(blocked), title);
        // The locale is passed in so that the machine's settings don't matter. British English
        // writes 13:45 on a 24-hour clock, where American English would write an afternoon time
        // with PM.
        QCOMPARE(rateLimitDetail(blocked, QLocale(QLocale::English, QLocale::UnitedKingdom)), detail);
    }

    // A single failure has a wording of its own without a number; from 2 on the count leads the
    // text.
    void failureTitles()
    {
        QCOMPARE(environmentFailureTitle(1), QStringLiteral("Environment processing failed"));
        QCOMPARE(environmentFailureTitle(2), QStringLiteral("2 environment processing failures"));
        QCOMPARE(environmentFailureTitle(10), QStringLiteral("10 environment processing failures"));
    }

    // The state is decided in order: no connected source, then neither a GitHub account nor a chat
    // token, then notifications off, then nothing outstanding. The button names and enabled flags
    // are parallel lists, one entry per button in display order.
    void emptyStates_data()
    {
        QTest::addColumn<bool>("hasConnectedSource");
        QTest::addColumn<bool>("hasGitHubAccount");
        QTest::addColumn<bool>("hasChatToken");
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<bool>("loggingIn");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QList<bool>>("enabled");
        QTest::addColumn<bool>("enableNotifications");

        const QString connectedSymbol = QStringLiteral("person.crop.circle.badge.checkmark");
        const QString connectDetail
            = QStringLiteral("Connect GitHub, Slack, or Google Chat, then choose what to monitor.");
        // Notifications are off here, yet the offer to enable them stays hidden, since it is held
        // back until a source is connected.
        QTest::newRow("nothing connected, notifications off")
            << false << false << false << false << false << false << "tray.full"
            << "Connect Sources" << connectDetail << QStringList{"connectSourcesButton"} << QList<bool>{true}
            << false;
        QTest::newRow("nothing connected, notifications on")
            << false << false << false << true << false << false << "tray.full"
            << "Connect Sources" << connectDetail << QStringList{"connectSourcesButton"} << QList<bool>{true}
            << false;
        QTest::newRow("GitHub token only, notifications on")
            << true << false << false << true << false << false << connectedSymbol << "Sign in"
            << "Complete an integration sign-in to connect your account."
            << QStringList{"signInButton", "integrationSettingsButton"} << QList<bool>{true, true} << false;
        // The offer appears beside the sign-in buttons, and the detail text changes with it.
        QTest::newRow("GitHub token only, notifications off")
            << true << false << false << false << false << false << connectedSymbol << "Sign in"
            << "Complete an integration sign-in, then allow desktop notifications."
            << QStringList{"signInButton", "integrationSettingsButton"} << QList<bool>{true, true} << true;
        // Only the sign-in button is disabled while a login runs; the settings stay reachable.
        QTest::newRow("signing in") << true << false << false << true << true << false << connectedSymbol
                                    << "Sign in"
                                    << "Complete an integration sign-in to connect your account."
                                    << QStringList{"signInButton", "integrationSettingsButton"}
                                    << QList<bool>{false, true} << false;
        QTest::newRow("a chat token instead of a GitHub account, notifications on")
            << true << false << true << true << false << false << connectedSymbol
            << "No outstanding notifications"
            << "Focused events from monitored sources will appear here."
            << QStringList{"refreshButton", "sourcesButton"} << QList<bool>{true, true} << false;
        QTest::newRow("GitHub account, notifications off")
            << true << true << false << false << false << false << connectedSymbol << "Enable notifications"
            << "Allow desktop notifications so new items can appear outside the tray."
            << QStringList{"refreshButton", "sourcesButton"} << QList<bool>{true, true} << true;
        // A login is marked as running too, but the account already exists, so the sign-in state
        // doesn't come back.
        QTest::newRow("a poll runs") << true << true << false << true << true << true << connectedSymbol
                                     << "No outstanding notifications"
                                     << "Focused events from monitored sources will appear here."
                                     << QStringList{"refreshButton", "sourcesButton"}
                                     << QList<bool>{false, true} << false;
    }

    void emptyStates()
    {
        QFETCH(bool, hasConnectedSource);
        QFETCH(bool, hasGitHubAccount);
        QFETCH(bool, hasChatToken);
        QFETCH(bool, notifications);
        QFETCH(bool, loggingIn);
        QFETCH(bool, refreshing);
        QFETCH(QString, symbol);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QStringList, buttons);
        QFETCH(QList<bool>, enabled);
        QFETCH(bool, enableNotifications);
        // Slack and Google Chat tokens count alike.
        for (const bool slack : {true, false}) {
            // With a chat token the first pass makes it a Slack token and the second a Google Chat
            // token, and both must meet the same expectations. Without one, both passes use equal
            // input.
            const EmptyStateConditions conditions = emptyStateConditions(hasConnectedSource, hasGitHubAccount,
                hasChatToken && slack, hasChatToken && !slack, notifications);
            const EmptyState state = emptyState(conditions, loggingIn, refreshing);
            QCOMPARE(state.symbol, symbol);
            QCOMPARE(state.title, title);
            QCOMPARE(state.detail, detail);
            QStringList names;
            QList<bool> enabledStates;
            for (const EmptyStateButton& button : state.buttons) {
                // The namespace is spelled out because this class derives from QObject, whose
                // member objectName() would otherwise hide the free function.
                names.append(tarnwhistle::objectName(button.role));
                enabledStates.append(button.enabled);
            }
            QCOMPARE(names, buttons);
            QCOMPARE(enabledStates, enabled);
            QCOMPARE(state.showsEnableNotifications, enableNotifications);
        }
    }

    // Covers the visible titles, which the table above leaves out: it checks buttons by object
    // name. The sign-in title changes during a login, while the role stays the same.
    void emptyStateButtonTitles()
    {
        const EmptyStateConditions pending = emptyStateConditions(true, false, false, false, true);
        QCOMPARE(emptyState(pending, false, false).buttons.first().title, QStringLiteral("Sign In"));
        QCOMPARE(emptyState(pending, true, false).buttons.first().title, QStringLiteral("Signing In..."));
        QCOMPARE(
            emptyState(pending, false, false).buttons.last().title, QStringLiteral("Integration Settings"));
        const EmptyStateConditions signedIn = emptyStateConditions(true, true, false, false, true);
        QCOMPARE(emptyState(signedIn, false, false).buttons.first().title, QStringLiteral("Refresh"));
        QCOMPARE(emptyState(signedIn, false, false).buttons.last().title, QStringLiteral("Sources"));
        const EmptyStateConditions nothing = emptyStateConditions(false, false, false, false, false);
        QCOMPARE(emptyState(nothing, false, false).buttons.first().title, QStringLiteral("Connect Sources"));
    }

    // A slot the keyring did not answer for may hold a sign-in: the empty inbox says that the
    // keyring could not be read rather than asking to connect sources. A connected source shows
    // what it always shows.
    void emptyStateWhileTheKeyringCannotBeRead()
    {
        const EmptyState unreadable
            = emptyState(emptyStateConditions(false, false, false, false, true, true), false, false);
        QCOMPARE(unreadable.title, QStringLiteral("Could not read the keyring"));
        QCOMPARE(unreadable.detail,
            QStringLiteral(
                "The keyring that keeps your sign-ins is locked or not answering. Tarnwhistle reads it "
                "again by itself."));
        QCOMPARE(unreadable.buttons.size(), 1);
        // The button still leads to connecting sources; only the title and detail change.
        QCOMPARE(unreadable.buttons.first().role, EmptyStateButtonRole::connectSources);

        // The last argument says the keyring is unreadable, but the condition is dropped once a
        // source is connected. The resulting state must equal the one built without that argument.
        const EmptyStateConditions connected = emptyStateConditions(true, true, false, false, true, true);
        QVERIFY(!connected.keyringUnreadable);
        QCOMPARE(emptyState(connected, false, false),
            emptyState(emptyStateConditions(true, true, false, false, true), false, false));
    }

    // Ages are cut down to the largest whole unit, never rounded up: 119 seconds is 1 minute, and
    // 3 hours 59 minutes is 3 hours.
    void relativeTimes_data()
    {
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("now") << 0.0 << "now";
        QTest::newRow("under a second") << 0.7 << "now";
        QTest::newRow("seconds") << 42.0 << "42 seconds ago";
        QTest::newRow("one minute") << 60.0 << "1 minute ago";
        QTest::newRow("rounded down") << 119.0 << "1 minute ago";
        QTest::newRow("hours") << 3.0 * 3600 + 59 * 60 << "3 hours ago";
        QTest::newRow("days") << 2.0 * 86400 << "2 days ago";
        // A negative age lies ahead of the base time and switches the wording from "ago" to "in".
        QTest::newRow("future") << -2.0 * 86400 << "in 2 days";
    }

    void relativeTimes()
    {
        QFETCH(double, secondsAgo);
        QFETCH(QString, expected);
        // The first argument is the moment described and the second is the current time.
        // Subtracting -172800 seconds puts the moment two days after the base, which gives "in 2
        // days".
        QCOMPARE(relativeTimeText(base - secondsAgo, base), expected);
    }
};

// Starts the tests with a QCoreApplication only, so they run without a display. The moc include is
// needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(InboxRulesTests)
#include "tst_inbox_rules.moc"
