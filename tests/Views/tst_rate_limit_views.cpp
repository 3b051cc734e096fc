/*
 * Checks the texts, colours, heights and row bookkeeping of the rate-limit cards and the
 * recent-call table, plus one environment failure row. Plain text and number functions are tested
 * directly with tables of inputs, while the widgets are filled through their setters and read back
 * through their models and named labels. Much of the work tests updates: a first list is set,
 * persistent indexes and signal spies are attached, a second list is set, and the signals and
 * surviving rows are compared with what should have changed. The helpers in the unnamed namespaces
 * build the input records. They stamp the current time, so tests that need equal records in two
 * lists overwrite that time with a fixed one.
 */
#include "Views/APICallViews.h"
#include "Views/EnvironmentProcessingFailureRow.h"
#include "Views/RateLimitViews.h"
#include "Views/ViewStyle.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <limits>

using namespace tarnwhistle;

// updatedGroupLooksLikeANewOne_data uses this nested list as a column type, and QTest stores
// column values through the metatype system. The macro specialises a Qt template, so it has to
// stay outside every namespace.
Q_DECLARE_METATYPE(QList<QList<tarnwhistle::RateLimitBucket>>)

namespace {

// A fixed locale keeps the expected date and time texts independent of the settings of the machine
// that runs the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Leaves retryAfter and resetAt untouched, so a test sets just the one it is about. Two calls can
// carry different updatedAt values, which matters wherever records are expected to be equal.
RateLimitBucket bucket(const QString& resource, std::optional<qint64> remaining, std::optional<qint64> limit)
{
    RateLimitBucket result;
    result.resource = resource;
    result.remaining = remaining;
    result.limit = limit;
    result.updatedAt = Timestamp::now();
    return result;
}

// Searches the whole tree below root, not just its direct children. A label that isn't found gives
// a marker text, so the comparison fails with a readable message and no null pointer is followed.
QString labelText(const QWidget& root, const QString& objectName)
{
    const auto* label = root.findChild<QLabel*>(objectName);
    return label ? label->text() : QStringLiteral("<missing>");
}

// An empty status stands for a call that got no status code; the views show it as "error". Since
// occurredAt is the current time, two entries built with the same id may still differ in their
// time.
APICallLogEntry call(qint64 id, NotificationSource source, const QString& method, std::optional<int> status)
{
    APICallLogEntry entry;
    entry.id = id;
    entry.source = source;
    entry.method = method;
    entry.url = QUrl(QStringLiteral("https://api.github.com/notifications"));
    entry.statusCode = status;
    entry.occurredAt = Timestamp::now();
    return entry;
}

} // namespace

// QtTest runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it runs before the slot it is named after and supplies the rows, and that slot then runs once
// for each row.
class RateLimitViewsTests : public QObject {
    Q_OBJECT

private slots:
    void remainingText_data();
    void remainingText();
    void gaugeFraction_data();
    void gaugeFraction();
    void detailText_data();
    void detailText();
    void resetDetailNamesDateAndTime();
    void countersDefaultToFourZeroRows();
    void statusText();

    void emptyGroupSaysSo();
    void rowShowsCountGaugeAndRetry();
    void blockedCountIsOrange();
    void groupKeepsCardsByResource();
    void groupTakesSnapshotsInPlace_data();
    void groupTakesSnapshotsInPlace();
    void cardsAreAsTallAsTheirParts();
    void updatedGroupLooksLikeANewOne_data();
    void updatedGroupLooksLikeANewOne();
    void recentCallsShowStatusAndKeepLines();
    void recentCallsFollowTheCallIDs_data();
    void recentCallsFollowTheCallIDs();
    void failureRowShowsSelectableMessage();
};

void RateLimitViewsTests::remainingText_data()
{
    // The type of a value streamed into a row has to match its column's type exactly, and so does
    // the type in QFETCH. That is why every number is spelled out as an optional and an unknown
    // one as an empty optional.
    QTest::addColumn<std::optional<qint64>>("remaining");
    QTest::addColumn<std::optional<qint64>>("limit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both known") << std::optional<qint64>(4987) << std::optional<qint64>(5000)
                                << QStringLiteral("4987/5000");
    QTest::newRow("no remaining") << std::optional<qint64>() << std::optional<qint64>(5000)
                                  << QStringLiteral("unknown");
    QTest::newRow("no limit") << std::optional<qint64>(12) << std::optional<qint64>()
                              << QStringLiteral("unknown");
    // A locale-aware conversion would put group separators into numbers of this size; the text
    // must be digits only.
    QTest::newRow("large numbers stay plain")
        << std::optional<qint64>(1234567) << std::optional<qint64>(9876543)
        << QStringLiteral("1234567/9876543");
    // Zero remaining is a known number and must not be treated like a missing one.
    QTest::newRow("exhausted") << std::optional<qint64>(0) << std::optional<qint64>(60)
                               << QStringLiteral("0/60");
}

void RateLimitViewsTests::remainingText()
{
    QFETCH(std::optional<qint64>, remaining);
    QFETCH(std::optional<qint64>, limit);
    QFETCH(QString, expected);
    QCOMPARE(rateLimitRemainingText(bucket(QStringLiteral("core"), remaining, limit)), expected);
}

void RateLimitViewsTests::gaugeFraction_data()
{
    QTest::addColumn<std::optional<qint64>>("remaining");
    QTest::addColumn<std::optional<qint64>>("limit");
    QTest::addColumn<std::optional<double>>("expected");
    // 4987 / 5000 = 0.9974.
    QTest::newRow("nearly full") << std::optional<qint64>(4987) << std::optional<qint64>(5000)
                                 << std::optional<double>(0.9974);
    // With a limit of zero there is nothing to divide by, so the result is no fraction at all,
    // which is different from an empty gauge (0.0).
    QTest::newRow("limit zero") << std::optional<qint64>(0) << std::optional<qint64>(0)
                                << std::optional<double>();
    QTest::newRow("remaining unknown")
        << std::optional<qint64>() << std::optional<qint64>(5000) << std::optional<double>();
    // -3 / 10 would be -0.3; the fraction is held at 0.0, so the gauge is drawn empty and never
    // with a negative width.
    QTest::newRow("overdrawn stays empty")
        << std::optional<qint64>(-3) << std::optional<qint64>(10) << std::optional<double>(0.0);
    QTest::newRow("limit one") << std::optional<qint64>(1) << std::optional<qint64>(1)
                               << std::optional<double>(1.0);
}

void RateLimitViewsTests::gaugeFraction()
{
    QFETCH(std::optional<qint64>, remaining);
    QFETCH(std::optional<qint64>, limit);
    QFETCH(std::optional<double>, expected);
    const std::optional<double> fraction
        = rateLimitGaugeFraction(bucket(QStringLiteral("core"), remaining, limit));
    // QCOMPARE leaves the function when it fails, so the dereference below is reached only when
    // both sides hold a value.
    QCOMPARE(fraction.has_value(), expected.has_value());
    if (expected) {
        // For doubles QCOMPARE allows a tiny relative difference, so 4987 / 5000 need not match
        // the literal 0.9974 bit for bit.
        QCOMPARE(*fraction, *expected);
    }
}

void RateLimitViewsTests::detailText_data()
{
    QTest::addColumn<std::optional<double>>("retryAfter");
    QTest::addColumn<bool>("hasReset");
    QTest::addColumn<QString>("expectedStart");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The fraction is cut off, not rounded: 12.9 gives 12, and 0.4 further down gives 0 and still
    // counts as a retry time.
    QTest::newRow("retry truncates") << std::optional<double>(12.9) << false
                                     << QStringLiteral("Retry after 12 seconds");
    QTest::newRow("retry wins over reset")
        << std::optional<double>(30.0) << true << QStringLiteral("Retry after 30 seconds");
    QTest::newRow("retry below one second")
        << std::optional<double>(0.4) << false << QStringLiteral("Retry after 0 seconds");
    // Reset and update texts end in a time that depends on when the test runs, so these rows hold
    // just the beginning of the text.
    QTest::newRow("reset") << std::optional<double>() << true << QStringLiteral("Resets ");
    QTest::newRow("neither") << std::optional<double>() << false << QStringLiteral("Updated ");
    // A retry time that can't be written as a whole number is ignored as if it were absent, and
    // the usual order goes on: the reset time if there is one, otherwise the update time.
    QTest::newRow("not a number falls to reset")
        << std::optional<double>(nan) << true << QStringLiteral("Resets ");
    QTest::newRow("infinite falls to updated")
        << std::optional<double>(infinity) << false << QStringLiteral("Updated ");
    // 1e19 is finite but larger than the greatest signed 64-bit value, about 9.22e18. Converting
    // such a double to a 64-bit integer is undefined in C++, so it has to be ruled out before the
    // conversion.
    QTest::newRow("beyond 64 bits falls to updated")
        << std::optional<double>(1e19) << false << QStringLiteral("Updated ");
    // This is 2^63 - 1024, the greatest double below 2^63. The next double up is 2^63 itself,
    // which no longer fits, so this row and the one before it fix the limit from both sides.
    QTest::newRow("largest that fits") << std::optional<double>(9223372036854774784.0) << false
                                       << QStringLiteral("Retry after 9223372036854774784 seconds");
}

void RateLimitViewsTests::detailText()
{
    QFETCH(std::optional<double>, retryAfter);
    QFETCH(bool, hasReset);
    QFETCH(QString, expectedStart);
    RateLimitBucket value = bucket(QStringLiteral("core"), 10, 60);
    value.retryAfter = retryAfter;
    if (hasReset) {
        // Ten minutes ahead, so the reset has not passed by the time the text is made.
        value.resetAt = Timestamp::now() + 600;
    }
    const QString text = rateLimitDetailText(value, english);
    QVERIFY2(text.startsWith(expectedStart), qPrintable(text));
    // A retry text holds no clock time and can be compared whole. This also catches a wrong ending
    // that the check of the beginning would let through.
    if (expectedStart.startsWith(QStringLiteral("Retry"))) {
        QCOMPARE(text, expectedStart);
    }
}

void RateLimitViewsTests::resetDetailNamesDateAndTime()
{
    // Built in local time because the text shows local time; the expected 14:30 then holds in
    // whatever time zone the test runs.
    const QDateTime reset(QDate(2024, 1, 5), QTime(14, 30), Qt::LocalTime);
    RateLimitBucket value = bucket(QStringLiteral("core"), 0, 60);
    value.resetAt = Timestamp::fromDateTime(reset);
    // The date is written out to fix its form. The time is formatted by the same locale, so the
    // test doesn't depend on the exact spacing or time form in Qt's locale data.
    QCOMPARE(rateLimitDetailText(value, english),
        QStringLiteral("Resets Jan 5, 2024 ") + english.toString(QTime(14, 30), QLocale::ShortFormat));
    const QLocale german(QLocale::German, QLocale::Germany);
    // The order of day and month follows the locale: English gives "Jan 5, 2024", while German
    // puts the day first, followed by a full stop.
    QCOMPARE(
        abbreviatedDateText(reset, german), german.toString(reset.date(), QStringLiteral("d. MMM yyyy")));

    // With neither a retry nor a reset time the text falls back to updatedAt, and then names the
    // time without the date.
    value.resetAt.reset();
    value.updatedAt = Timestamp::fromDateTime(reset);
    QCOMPARE(rateLimitDetailText(value, english),
        QStringLiteral("Updated ") + english.toString(QTime(14, 30), QLocale::ShortFormat));
}

void RateLimitViewsTests::countersDefaultToFourZeroRows()
{
    // No counters at all still yields a full set of rows, so the display has zeros to show before
    // anything has been counted. The order of the names is checked as well.
    const QList<APICallCounter> zeros = displayCounters({});
    QCOMPARE(zeros.size(), 4);
    QStringList names;
    for (const APICallCounter& counter : zeros) {
        names.append(apiCallCounterSourceName(counter));
        QCOMPARE(counter.total, 0);
        QCOMPARE(counter.last24Hours, 0);
        QCOMPARE(counter.lastHour, 0);
    }
    QCOMPARE(names, (QStringList{"All", "GitHub", "Slack", "Google Chat"}));

    APICallCounter slack;
    slack.source = NotificationSource::slack;
    slack.total = 9;
    // A list that isn't empty is passed through as it is: one counter stays one row and isn't
    // filled up to four.
    QCOMPARE(displayCounters({slack}), QList<APICallCounter>{slack});
}

void RateLimitViewsTests::statusText()
{
    QCOMPARE(apiCallStatusText(429), QStringLiteral("429"));
    QCOMPARE(apiCallStatusText(std::nullopt), QStringLiteral("error"));
}

void RateLimitViewsTests::emptyGroupSaysSo()
{
    RateLimitGroup group(QStringLiteral("GitHub Rate Limits"));
    group.setBuckets({});
    // isVisible() is true only when the parents are shown too, so the group must be shown before
    // the visibility checks below mean anything.
    group.show();
    QCOMPARE(labelText(group, QStringLiteral("rateLimitGroupTitle")), QStringLiteral("GitHub Rate Limits"));
    QCOMPARE(
        labelText(group, QStringLiteral("rateLimitEmptyText")), QStringLiteral("No rate-limit data yet."));
    QVERIFY(group.findChild<QLabel*>(QStringLiteral("rateLimitEmptyText"))->isVisible());
    QVERIFY(group.buckets().isEmpty());
    // With no buckets the list is hidden, not just empty, and the placeholder text takes its
    // place.
    QVERIFY(!group.list()->isVisible());
}

void RateLimitViewsTests::rowShowsCountGaugeAndRetry()
{
    RateLimitBucket value = bucket(QStringLiteral("core"), 4987, 5000);
    value.retryAfter = 12.9;
    RateLimitGroup group(QStringLiteral("GitHub Rate Limits"));
    group.setBuckets({value});
    group.show();
    const RateLimitListModel& cards = group.cards();
    const QModelIndex card = cards.index(0, 0);
    // The resource key "core" is turned into a readable title by the model; the key itself doesn't
    // appear on the card.
    QCOMPARE(card.data().toString(), QStringLiteral("GitHub REST API"));
    QCOMPARE(card.data(RateLimitListModel::remainingTextRole).toString(), QStringLiteral("4987/5000"));
    QCOMPARE(card.data(RateLimitListModel::detailRole).toString(), QStringLiteral("Retry after 12 seconds"));
    const QVariant gauge = card.data(RateLimitListModel::gaugeFractionRole);
    // An invalid QVariant converts to 0.0, which would look like an empty gauge, so validity is
    // checked before the number.
    QVERIFY(gauge.isValid());
    QVERIFY(gauge.toDouble() > 0.99 && gauge.toDouble() < 1.0);

    // Unknown numbers: no gauge, "unknown".
    group.setBuckets({bucket(QStringLiteral("slack"), std::nullopt, 50)});
    // The index is fetched again because the first card has gone. A plain QModelIndex must not be
    // used after the model has changed, whereas the reference to the model stays good across
    // setBuckets.
    const QModelIndex other = cards.index(0, 0);
    QCOMPARE(other.data().toString(), QStringLiteral("Slack API"));
    QCOMPARE(other.data(RateLimitListModel::remainingTextRole).toString(), QStringLiteral("unknown"));
    // An unknown fraction is given as an invalid QVariant, so that whoever draws the card can tell
    // "no gauge" from a gauge at zero.
    QVERIFY(!other.data(RateLimitListModel::gaugeFractionRole).isValid());
}

void RateLimitViewsTests::blockedCountIsOrange()
{
    RateLimitBucket exhausted = bucket(QStringLiteral("core"), 0, 5000);
    // The count is orange while nothing remains and the reset still lies ahead, here by 15
    // minutes.
    exhausted.resetAt = Timestamp::now() + 900;
    RateLimitGroup group(QStringLiteral("GitHub Rate Limits"));
    group.setBuckets({exhausted});
    // Asks the model anew at each call, so the same lambda gives the colour before and after the
    // second setBuckets.
    const auto countColor
        = [&group] { return group.cards().index(0, 0).data(Qt::ForegroundRole).value<QColor>(); };
    QCOMPARE(countColor(), ViewStyle::foreground(ViewStyle::orange(), group.palette()));

    RateLimitBucket passed = exhausted;
    // Remaining is still 0, but the reset was five seconds ago. The old count no longer says that
    // calls are blocked, so the colour goes back to the secondary one.
    passed.resetAt = Timestamp::now() - 5;
    group.setBuckets({passed});
    QCOMPARE(countColor(), ViewStyle::secondary(group.palette()));
}

void RateLimitViewsTests::groupKeepsCardsByResource()
{
    RateLimitGroup group(QStringLiteral("Slack Rate Limits"));
    group.setBuckets(
        {bucket(QStringLiteral("slack:history"), 10, 50), bucket(QStringLiteral("slack"), 1, 20)});
    group.show();
    const RateLimitListModel& cards = group.cards();
    // Persistent indexes are moved along by the model when rows move and become invalid when their
    // row is removed or the model is reset. That makes them the test for whether a card really
    // stayed.
    const QPersistentModelIndex history = cards.index(0, 0);
    const QPersistentModelIndex slack = cards.index(1, 0);
    QCOMPARE(cards.rowCount(), 2);
    QVERIFY(!group.findChild<QLabel*>(QStringLiteral("rateLimitEmptyText"))->isVisible());

    // The same quotas in another order with new numbers, one gone: the cards stay, reordered.
    group.setBuckets(
        {bucket(QStringLiteral("slack"), 19, 20), bucket(QStringLiteral("slack:history"), 9, 50)});
    QCOMPARE(slack.row(), 0);
    QCOMPARE(history.row(), 1);
    QCOMPARE(slack.data(RateLimitListModel::remainingTextRole).toString(), QStringLiteral("19/20"));

    group.setBuckets({bucket(QStringLiteral("slack"), 18, 20)});
    // The quota that is missing from the new list loses its row, and with it the index becomes
    // invalid; the other card's index is unaffected.
    QVERIFY(!history.isValid());
    QCOMPARE(slack.row(), 0);
    QCOMPARE(cards.rowCount(), 1);
}

namespace {

// One bucket per resource; a resource in `changed` has other numbers than the one before.
QList<RateLimitBucket> snapshot(const QStringList& resources, const QStringList& changed = {})
{
    QList<RateLimitBucket> result;
    for (const QString& resource : resources) {
        // A changed resource reads 7/50 and an unchanged one 40/50, the two texts
        // groupTakesSnapshotsInPlace looks for.
        RateLimitBucket value = bucket(resource, changed.contains(resource) ? 7 : 40, 50);
        // One fixed time makes an unchanged resource equal in both snapshots. With the current
        // time from bucket() the two could differ, and a card could count as changed though its
        // numbers are the same.
        value.updatedAt = Timestamp::fromUnixSeconds(1'800'000'000);
        result.append(value);
    }
    return result;
}

QStringList resourcesOf(const QList<RateLimitBucket>& buckets)
{
    QStringList result;
    for (const RateLimitBucket& value : buckets) {
        result.append(value.resource);
    }
    return result;
}

} // namespace

void RateLimitViewsTests::groupTakesSnapshotsInPlace_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // The resources whose numbers change in the second snapshot.
    QTest::addColumn<QStringList>("changed");
    // These two count rows, not signals, so the model is free to add three rows in one step or in
    // three.
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");

    const QStringList three{"core", "graphql", "slack"};
    QTest::newRow("same numbers") << three << three << QStringList{} << 0 << 0;
    QTest::newRow("only the numbers change") << three << three << QStringList{"graphql"} << 0 << 0;
    QTest::newRow("every number changes") << three << three << three << 0 << 0;
    // "search" comes in between the others and is counted as inserted. It isn't listed under
    // changed, since a new row is announced by its insertion.
    QTest::newRow("a quota appears") << three << QStringList{"core", "search", "graphql", "slack"}
                                     << QStringList{"core"} << 1 << 0;
    QTest::newRow("a quota goes") << three << QStringList{"core", "slack"} << QStringList{"slack"} << 0 << 1;
    // "slack" goes and "googleChat" comes in at the top, so "core" and "graphql" stay but move
    // from rows 0 and 1 to rows 1 and 2.
    QTest::newRow("one goes, one comes")
        << three << QStringList{"googleChat", "core", "graphql"} << QStringList{} << 1 << 1;
    // Another order must be reached by moving rows: nothing is inserted or removed, though "core"
    // also gets new numbers on the way.
    QTest::newRow("reordered") << three << QStringList{"slack", "core", "graphql"} << QStringList{"core"} << 0
                               << 0;
    QTest::newRow("first snapshot") << QStringList{} << three << QStringList{} << 3 << 0;
    QTest::newRow("cleared") << three << QStringList{} << QStringList{} << 0 << 3;
}

// A new snapshot changes only the cards whose numbers changed, adds and removes only the quotas
// that came or went, and never resets the list: a card that stays keeps its row.
void RateLimitViewsTests::groupTakesSnapshotsInPlace()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, changed);
    QFETCH(int, inserted);
    QFETCH(int, removed);

    RateLimitGroup group(QStringLiteral("Rate Limits"));
    const RateLimitListModel& cards = group.cards();
    // Watches the model for the whole test and reports any breach of the item model rules, such as
    // a wrong row count after an insert, as a failure of this test.
    QAbstractItemModelTester tester(
        group.list()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    group.setBuckets(snapshot(before));
    // Remembers where each card of the first snapshot is, by its key, so that the loop at the end
    // can follow it to its new row.
    QHash<QString, QPersistentModelIndex> rows;
    for (int row = 0; row < cards.rowCount(); ++row) {
        rows.insert(cards.keyAt(row), QPersistentModelIndex(cards.index(row, 0)));
    }
    // The spies are attached after the first snapshot, so they record the signals of the second
    // one alone.
    QSignalSpy resets(&cards, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&cards, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserts(&cards, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&cards, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&cards, &QAbstractItemModel::dataChanged);

    group.setBuckets(snapshot(after, changed));

    QCOMPARE(resourcesOf(group.buckets()), after);
    QCOMPARE(resets.size(), 0);
    // layoutChanged would be another way to reorder everything at once; the model has to move
    // single rows instead.
    QCOMPARE(layouts.size(), 0);
    int insertedRows = 0;
    for (const QList<QVariant>& insert : std::as_const(inserts)) {
        // The arguments are the parent, the first row and the last row, both included. Rows 0 to 2
        // in one signal give 2 - 0 + 1 = 3, the same as three signals of one row each.
        insertedRows += insert.at(2).toInt() - insert.at(1).toInt() + 1;
    }
    int removedRows = 0;
    for (const QList<QVariant>& removal : std::as_const(removals)) {
        removedRows += removal.at(2).toInt() - removal.at(1).toInt() + 1;
    }
    QCOMPARE(insertedRows, inserted);
    QCOMPARE(removedRows, removed);
    QStringList announced;
    for (const QList<QVariant>& change : std::as_const(changes)) {
        // The row number was recorded when the signal was sent but is looked up after the whole
        // update. It leads to the right key only if changes are announced once the rows are in
        // their final places. Just the first row of each signal is read, so one signal spanning
        // several changed cards would fail here too.
        announced.append(cards.keyAt(change.at(0).toModelIndex().row()));
    }
    // The order in which changes are announced doesn't matter, so both lists are sorted before
    // they are compared.
    announced.sort();
    changed.sort();
    QCOMPARE(announced, changed);
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        // A key from the first snapshot must still have its row exactly when the second snapshot
        // contains it. In "one goes, one comes" the index of "slack" becomes invalid, and that of
        // "core" is valid at row 1.
        QCOMPARE(row.value().isValid(), after.contains(row.key()));
        if (row.value().isValid()) {
            QCOMPARE(cards.keyAt(row.value().row()), row.key());
            QCOMPARE(row.value().data(RateLimitListModel::remainingTextRole).toString(),
                changed.contains(row.key()) ? QStringLiteral("7/50") : QStringLiteral("40/50"));
        }
    }
}

// Each card is as tall as its parts, a gauge included only where one is drawn, the cards stand 8
// apart, and the list is exactly as tall as they are, also after a gauge came or went.
void RateLimitViewsTests::cardsAreAsTallAsTheirParts()
{
    RateLimitGroup group(QStringLiteral("Rate Limits"));
    group.resize(400, 400);
    group.show();
    const QTableView* list = group.list();
    // The height of the given rectangle is 0 because the layout works out its own from the font.
    // It has to be the list's font, or the heights wouldn't match the rows below.
    const RateLimitCardLayout withGauge(list->font(), QRect(0, 0, 400, 0), true);
    const RateLimitCardLayout withoutGauge(list->font(), QRect(0, 0, 400, 0), false);
    QCOMPARE(withGauge.header.top(), 10);
    // QRect::bottom() is the last pixel inside the rectangle, so + 1 gives the first free one and
    // 6 is the gap after it.
    QCOMPARE(withGauge.gauge->top(), withGauge.header.bottom() + 1 + 6);
    QCOMPARE(withGauge.gauge->height(), 6);
    // 400 wide less a margin of 10 on each side.
    QCOMPARE(withGauge.gauge->width(), 380);
    QCOMPARE(withGauge.detail.top(), withGauge.gauge->bottom() + 1 + 6);
    QCOMPARE(withGauge.card.bottom() + 1, withGauge.detail.bottom() + 1 + 10);
    QVERIFY(!withoutGauge.gauge);
    // Leaving out the gauge saves its 6 pixels of height and one gap of 6.
    QCOMPARE(withGauge.card.height() - withoutGauge.card.height(), 12);

    RateLimitBucket unknown = bucket(QStringLiteral("slack"), std::nullopt, 50);
    group.setBuckets({bucket(QStringLiteral("core"), 10, 60), unknown});
    // The gap of 8 between cards is part of the upper card's row, which is why the last row is
    // exactly as tall as its card.
    QCOMPARE(list->rowHeight(0), withGauge.card.height() + 8);
    QCOMPARE(list->rowHeight(1), withoutGauge.card.height());
    // The height is read straight after setBuckets with no events processed in between, so the
    // group must resize its list within that call.
    QCOMPARE(list->height(), withGauge.card.height() + 8 + withoutGauge.card.height());

    // The second quota's numbers become known: its card grows by a gauge, the list with it.
    unknown.remaining = 20;
    group.setBuckets({bucket(QStringLiteral("core"), 10, 60), unknown});
    QCOMPARE(list->rowHeight(1), withGauge.card.height());
    QCOMPARE(list->height(), 2 * withGauge.card.height() + 8);

    // The last card has no room below it; the one that is last now loses it.
    group.setBuckets({bucket(QStringLiteral("core"), 10, 60)});
    QCOMPARE(list->rowHeight(0), withGauge.card.height());
    QCOMPARE(list->height(), withGauge.card.height());
}

void RateLimitViewsTests::updatedGroupLooksLikeANewOne_data()
{
    QTest::addColumn<QList<QList<RateLimitBucket>>>("snapshots");

    // The snapshots below share copies of these buckets. Their times are therefore the same
    // wherever they appear, and equal buckets give equal pictures.
    RateLimitBucket core = bucket(QStringLiteral("core"), 4987, 5000);
    RateLimitBucket unknown = bucket(QStringLiteral("slack"), std::nullopt, 50);
    RateLimitBucket blocked = bucket(QStringLiteral("graphql"), 0, 5000);
    blocked.resetAt = Timestamp::now() + 3600;
    RateLimitBucket waiting = bucket(QStringLiteral("googleChat"), 10, 60);
    waiting.retryAfter = 12.9;
    RateLimitBucket coreLower = core;
    coreLower.remaining = 12;
    RateLimitBucket known = unknown;
    known.remaining = 49;

    using Snapshots = QList<QList<RateLimitBucket>>;
    QTest::newRow("numbers change") << Snapshots{{core, unknown, blocked}, {coreLower, unknown, blocked}};
    QTest::newRow("a gauge appears") << Snapshots{{unknown, core}, {known, core}};
    QTest::newRow("a gauge goes") << Snapshots{{known, core}, {unknown, core}};
    // "waiting" arrives between two cards and then "core" leaves, so the last list is reached by
    // an insert in the middle and a removal at the top.
    QTest::newRow("a card comes and goes")
        << Snapshots{{core, blocked}, {core, waiting, blocked}, {waiting, blocked}};
    QTest::newRow("reordered") << Snapshots{{core, unknown, waiting}, {waiting, core, unknown}};
    // Passes through the empty state, where the placeholder replaces the list and then has to give
    // way again.
    QTest::newRow("emptied and filled") << Snapshots{{core}, {}, {unknown, waiting}};
}

// However a group came to its buckets, it is drawn as a group given them at once.
void RateLimitViewsTests::updatedGroupLooksLikeANewOne()
{
    QFETCH(QList<QList<RateLimitBucket>>, snapshots);

    // Sizes the group twice, since handling the events after the first resize can change the size
    // hint. The picture is taken only after the second.
    const auto drawn = [](RateLimitGroup& group) {
        group.resize(420, group.sizeHint().height());
        QApplication::processEvents();
        group.resize(420, group.sizeHint().height());
        return group.grab().toImage();
    };
    RateLimitGroup updated(QStringLiteral("Rate Limits"));
    updated.show();
    for (const QList<RateLimitBucket>& buckets : std::as_const(snapshots)) {
        updated.setBuckets(buckets);
        // Draws each snapshot on the way and drops the picture. This way every state in between is
        // really laid out, and leftovers from it would show up in the final comparison.
        drawn(updated);
    }
    RateLimitGroup fresh(QStringLiteral("Rate Limits"));
    fresh.setBuckets(snapshots.last());
    fresh.show();
    const QImage expected = drawn(fresh);
    const QImage actual = drawn(updated);
    // Compared first so that a wrong height is reported as a size; the comparison of the pixels
    // only says whether they are equal.
    QCOMPARE(actual.size(), expected.size());
    QVERIFY(actual == expected);
}

void RateLimitViewsTests::recentCallsShowStatusAndKeepLines()
{
    RecentAPICallsView view;
    view.show();
    QCOMPARE(labelText(view, QStringLiteral("recentAPICallsHeading")), QStringLiteral("Recent"));
    QVERIFY(view.findChild<QLabel*>(QStringLiteral("recentAPICallsEmptyText"))->isVisible());
    QCOMPARE(labelText(view, QStringLiteral("recentAPICallsEmptyText")),
        QStringLiteral("No source API calls logged yet."));
    QTableView* table = view.findChild<QTableView*>(QStringLiteral("recentAPICallsTable"));
    QVERIFY(table);
    QVERIFY(!table->isVisible());

    view.setCalls({call(2, NotificationSource::slack, QStringLiteral("conversations.history"), 429),
        call(1, NotificationSource::github, QStringLiteral("GET notifications"), std::nullopt)});
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("recentAPICallsEmptyText"))->isVisible());
    QVERIFY(table->isVisible());
    const QAbstractItemModel& lines = *table->model();
    const auto cell = [&lines](int row, int column, int role = Qt::DisplayRole) {
        return lines.data(lines.index(row, column), role);
    };
    QCOMPARE(lines.rowCount(), 2);
    QCOMPARE(cell(0, RecentAPICallsModel::sourceColumn).toString(), QStringLiteral("Slack"));
    QCOMPARE(cell(0, RecentAPICallsModel::statusColumn).toString(), QStringLiteral("429"));
    // A status code that was received is drawn in the secondary colour even when it is an error
    // such as 429. Orange is kept for the call that has no status.
    QCOMPARE(cell(0, RecentAPICallsModel::statusColumn, Qt::ForegroundRole).value<QColor>(),
        ViewStyle::secondary(view.palette()));
    QCOMPARE(cell(0, RecentAPICallsModel::methodColumn).toString(), QStringLiteral("conversations.history"));
    QCOMPARE(cell(1, RecentAPICallsModel::statusColumn).toString(), QStringLiteral("error"));
    QCOMPARE(cell(1, RecentAPICallsModel::statusColumn, Qt::ForegroundRole).value<QColor>(),
        ViewStyle::foreground(ViewStyle::orange(), view.palette()));
    // Every line is shown whole: the table is as tall as its rows.
    QCOMPARE(table->height(), table->rowViewportPosition(1) + table->rowHeight(1));

    // A newer call on top: the older lines are the same rows, moved down, not made anew.
    const QPersistentModelIndex slack = lines.index(0, 0);
    QSignalSpy resets(&lines, &QAbstractItemModel::modelReset);
    // call() stamps a new time on each entry, so the two older calls may differ from their first
    // versions in occurredAt. They must still be recognised by their ids.
    view.setCalls({call(3, NotificationSource::googleChat, QStringLiteral("spaces.list"), 200),
        call(2, NotificationSource::slack, QStringLiteral("conversations.history"), 429),
        call(1, NotificationSource::github, QStringLiteral("GET notifications"), std::nullopt)});
    QCOMPARE(lines.rowCount(), 3);
    QCOMPARE(slack.row(), 1);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(cell(0, RecentAPICallsModel::sourceColumn).toString(), QStringLiteral("Google Chat"));
    QCOMPARE(table->height(), table->rowViewportPosition(2) + table->rowHeight(2));

    // A long method stays on one line, cut at its end.
    const QString longMethod = QString(400, QLatin1Char('m'));
    view.setCalls({call(4, NotificationSource::github, longMethod, 200)});
    view.resize(400, 200);
    // Lets the resize reach the table so that the method column has its final width before it is
    // measured.
    QApplication::processEvents();
    // The model keeps the full text. Cutting is left to the table, which depends on word wrap
    // being off and on the column being narrower than the text.
    QCOMPARE(cell(0, RecentAPICallsModel::methodColumn).toString(), longMethod);
    QVERIFY(!table->wordWrap());
    QCOMPARE(table->textElideMode(), Qt::ElideRight);
    QVERIFY(table->columnWidth(RecentAPICallsModel::methodColumn)
        < table->fontMetrics().horizontalAdvance(longMethod));
    QCOMPARE(table->height(), table->rowHeight(0));
}

void RateLimitViewsTests::recentCallsFollowTheCallIDs_data()
{
    QTest::addColumn<QList<qint64>>("before");
    QTest::addColumn<QList<qint64>>("after");
    // The ids whose status changes in the second list.
    QTest::addColumn<QList<qint64>>("changed");

    QTest::newRow("unchanged") << QList<qint64>{3, 2, 1} << QList<qint64>{3, 2, 1} << QList<qint64>{};
    QTest::newRow("newer calls on top")
        << QList<qint64>{3, 2, 1} << QList<qint64>{5, 4, 3, 2, 1} << QList<qint64>{};
    QTest::newRow("oldest calls fall off")
        << QList<qint64>{5, 4, 3, 2, 1} << QList<qint64>{6, 5, 4} << QList<qint64>{};
    QTest::newRow("removed from the middle")
        << QList<qint64>{5, 4, 3, 2, 1} << QList<qint64>{5, 3, 1} << QList<qint64>{};
    QTest::newRow("moved") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 1, 3, 2} << QList<qint64>{};
    QTest::newRow("reversed") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 3, 2, 1} << QList<qint64>{};
    QTest::newRow("all new") << QList<qint64>{1, 2} << QList<qint64>{7, 8, 9} << QList<qint64>{};
    QTest::newRow("to empty") << QList<qint64>{1, 2} << QList<qint64>{} << QList<qint64>{};
    QTest::newRow("from empty") << QList<qint64>{} << QList<qint64>{1, 2} << QList<qint64>{};
    // A repeated id gets one row, at its first place: {2, 1, 2} is shown as {2, 1}.
    QTest::newRow("listed twice") << QList<qint64>{1, 2} << QList<qint64>{2, 1, 2} << QList<qint64>{};
    QTest::newRow("changed in place") << QList<qint64>{3, 2, 1} << QList<qint64>{3, 2, 1} << QList<qint64>{2};
    // Call 1 goes from the bottom to the top and gets another status, so it has to be both moved
    // and announced as changed.
    QTest::newRow("changed and moved")
        << QList<qint64>{3, 2, 1} << QList<qint64>{1, 3, 2} << QList<qint64>{1};
}

// The model takes each new list as inserts, removals, moves and changed rows: every row that stays
// keeps its persistent index, only changed rows are announced as changed, and it is never reset.
void RateLimitViewsTests::recentCallsFollowTheCallIDs()
{
    QFETCH(QList<qint64>, before);
    QFETCH(QList<qint64>, after);
    QFETCH(QList<qint64>, changed);

    // Builds one entry for each id; the ids in failed have no status and are shown as "error", the
    // others have 200. The method contains the id, so each row's text can be checked against its
    // key.
    const auto calls = [](const QList<qint64>& ids, const QList<qint64>& failed) {
        QList<APICallLogEntry> result;
        for (qint64 id : ids) {
            APICallLogEntry entry = call(id, NotificationSource::github, QStringLiteral("GET /%1").arg(id),
                failed.contains(id) ? std::nullopt : std::optional<int>(200));
            // The same call is the same record in both lists, whatever it changes.
            entry.occurredAt = Timestamp::fromUnixSeconds(1'800'000'000 + id);
            result.append(entry);
        }
        return result;
    };
    RecentAPICallsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems(calls(before, {}));
    QHash<qint64, QPersistentModelIndex> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows.insert(model.keyAt(row), QPersistentModelIndex(model.index(row, 0)));
    }
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.setItems(calls(after, changed));

    // The ids of the second list with repeats dropped, each at its first place.
    QList<qint64> expected;
    for (qint64 id : after) {
        if (!expected.contains(id)) {
            expected.append(id);
        }
    }
    QList<qint64> shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        shown.append(model.keyAt(row));
        // Catches a model that moves its keys but leaves the shown data behind in the old rows.
        QCOMPARE(model.data(model.index(row, RecentAPICallsModel::methodColumn)).toString(),
            QStringLiteral("GET /%1").arg(model.keyAt(row)));
        QCOMPARE(model.data(model.index(row, RecentAPICallsModel::statusColumn)).toString(),
            changed.contains(model.keyAt(row)) ? QStringLiteral("error") : QStringLiteral("200"));
    }
    QCOMPARE(shown, expected);
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        if (expected.contains(row.key())) {
            QVERIFY(row.value().isValid());
            QCOMPARE(model.keyAt(row.value().row()), row.key());
        } else {
            QVERIFY(!row.value().isValid());
        }
    }
    QCOMPARE(resets.size(), 0);
    QList<qint64> announced;
    for (const QList<QVariant>& change : std::as_const(changes)) {
        const QModelIndex first = change.at(0).toModelIndex();
        // Each signal must cover a single row; otherwise the first index alone wouldn't name all
        // the changed calls.
        QCOMPARE(change.at(1).toModelIndex().row(), first.row());
        announced.append(model.keyAt(first.row()));
    }
    // Can be compared without sorting because no data row changes more than one call.
    QCOMPARE(announced, changed);
}

void RateLimitViewsTests::failureRowShowsSelectableMessage()
{
    EnvironmentProcessingFailure failure;
    failure.id = QUuid::createUuid();
    // The name contains markup on purpose. A label that guesses its format would take the tags as
    // formatting, so the check for plain text below makes sure they are shown as written.
    failure.repositoryFullName = QStringLiteral("octo/<b>app</b>");
    failure.message
        = QStringLiteral("Environment production could not be decoded. ") + QString(300, QLatin1Char('x'));
    failure.occurredAt = Timestamp::now();
    EnvironmentProcessingFailureRow row(failure);
    row.resize(300, 200);
    row.show();
    auto* message = row.findChild<QLabel*>(QStringLiteral("environmentFailureMessage"));
    QCOMPARE(message->text(), failure.message);
    QVERIFY(message->wordWrap());
    QVERIFY(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(message->palette().color(QPalette::WindowText),
        ViewStyle::foreground(ViewStyle::orange(), message->palette()));
    auto* repository = row.findChild<QLabel*>(QStringLiteral("environmentFailureRepository"));
    QCOMPARE(repository->textFormat(), Qt::PlainText);
    // The full name is read from a property and not from text(), so the test doesn't depend on how
    // much of it the label shows at this width.
    QCOMPARE(repository->property("fullText").toString(), failure.repositoryFullName);
    QCOMPARE(labelText(row, QStringLiteral("environmentFailureTime")), shortTimeText(failure.occurredAt));
}

// The tests create widgets, which need a QApplication; with the widgets module in use this macro
// sets one up before running them. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(RateLimitViewsTests)
#include "tst_rate_limit_views.moc"
