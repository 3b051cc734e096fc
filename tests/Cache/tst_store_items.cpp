/*
 * Tests how the store keeps notification items: how a new report is merged with the row already
 * there, when a read or dismissed item comes back, and how items are marked, dismissed, loaded and
 * cleared. Tests get a database file of their own and a manual clock, and compare what the store
 * returns with what a second connection finds in the table. After each test `cleanup` reads every
 * payload in that file and compares it with its columns, so a test that damages a row has to
 * repair or remove it first. Triggers planted in the file log writes or make them fail.
 */
#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteError.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Support/ManualClock.h"
#include "Support/SyncCountingVFS.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;
using tarnwhistle::testing::ManualClock;
using tarnwhistle::testing::SyncCountingVFS;

namespace {

// The point from which the tests count their times. The clock starts here, and offsets such as
// -500 or +42 are seconds from this moment.
const Timestamp dismissedAt = Timestamp::fromUnixSeconds(1'800'000'000);

// Fills every optional field and dates the creation 100 s before the update, a distance that the
// merge test relies on when it checks `createdAt`.
NotificationItem item(const QString& id, NotificationKind kind, NotificationSource source,
    Timestamp updatedAt, const QString& title = QStringLiteral("Title"))
{
    return NotificationItem::make(id, source, kind, QStringLiteral("ctx"), QStringLiteral("Context"),
        QStringLiteral("octo/repo"), title, QStringLiteral("detail"), QStringLiteral("actor"),
        QStringLiteral("octo/repo#1"), QUrl(QStringLiteral("https://example.test/1")), updatedAt - 100,
        updatedAt);
}

// What the table holds for an id before the upsert under test: no row at all, or a row in one of
// three states.
enum class Stored { nothing, unread, read, dismissed };

// What a set dismissal meets: unread, read and dismissed items of several kinds and sources.
void storeMixedItems(SQLiteNotificationStore& store)
{
    store.upsertItems({item(QStringLiteral("mention:unread"), NotificationKind::mention,
                           NotificationSource::github, dismissedAt - 300),
        item(QStringLiteral("mention:read"), NotificationKind::mention, NotificationSource::github,
            dismissedAt - 200),
        item(QStringLiteral("reviewRequested:dismissed"), NotificationKind::reviewRequested,
            NotificationSource::github, dismissedAt - 100),
        item(QStringLiteral("workflowStartFailed:open"), NotificationKind::workflowStartFailed,
            NotificationSource::github, dismissedAt - 50),
        item(QStringLiteral("slackCustomerThread:open"), NotificationKind::slackCustomerThread,
            NotificationSource::slack, dismissedAt - 10)});
    store.markRead(QStringLiteral("mention:read"));
    // Dismissed at an explicit time before `dismissedAt`, so that a second dismissal at a later
    // moment visibly changes this row as well.
    store.dismiss(QStringLiteral("reviewRequested:dismissed"), dismissedAt - 60);
}

// Every column of every stored item, in the order of their ids.
QStringList storedRows(const QString& path)
{
    // Reads the table past the store, so a difference that loading would smooth over still shows.
    // The id comes first and the dismissal time last; callers pick rows by their leading id and
    // cut out the last field, so this order must stay.
    SQLiteDatabase database = SQLiteDatabase::openFile(path);
    SQLiteStatement rows = database.prepare(QStringLiteral(
        "SELECT id, source, kind, context_id, context_label, repository_full_name, subject_id, "
        "is_unread, is_dismissed, created_at, updated_at, payload, dismissed_at FROM notification_items "
        "ORDER BY id"));
    QStringList result;
    while (rows.step()) {
        QStringList columns;
        for (int column = 0; column < 7; ++column) {
            columns.append(rows.text(column));
        }
        // 17 significant digits are enough to tell any two doubles apart, so even the smallest
        // change of a time shows in the text. A missing dismissal time becomes "-" and cannot be
        // confused with time 0.
        columns << QString::number(rows.int64(7)) << QString::number(rows.int64(8))
                << QString::number(rows.real(9), 'g', 17) << QString::number(rows.real(10), 'g', 17)
                << QString::fromUtf8(rows.blob(11))
                << (rows.isNull(12) ? QStringLiteral("-") : QString::number(rows.real(12), 'g', 17));
        result.append(columns.join(QLatin1Char('|')));
    }
    return result;
}

// Logs in the file itself the id of every row inserted or updated, by whichever connection.
void logWrittenRows(const QString& path)
{
    SQLiteDatabase database = SQLiteDatabase::openFile(path);
    // Has to be called after the test has set up its rows, or their writes would be logged too.
    // The table and the triggers are themselves commits by another connection.
    database.execute(QStringLiteral("CREATE TABLE written_rows (id TEXT NOT NULL)"));
    database.execute(QStringLiteral("CREATE TRIGGER log_insert AFTER INSERT ON notification_items "
                                    "BEGIN INSERT INTO written_rows (id) VALUES (NEW.id); END"));
    database.execute(QStringLiteral("CREATE TRIGGER log_update AFTER UPDATE ON notification_items "
                                    "BEGIN INSERT INTO written_rows (id) VALUES (NEW.id); END"));
}

// The ids of the rows written since the log began, in the order of their writes.
QStringList writtenRows(const QString& path)
{
    SQLiteDatabase database = SQLiteDatabase::openFile(path);
    // The row ids grow with each insertion, so this order is that of the writes, and a row written
    // twice appears twice.
    SQLiteStatement rows = database.prepare(QStringLiteral("SELECT id FROM written_rows ORDER BY rowid"));
    QStringList ids;
    while (rows.step()) {
        ids.append(rows.text(0));
    }
    return ids;
}

// SQLite changes this number when another connection commits. It has meaning only when compared
// with an earlier value from the same connection, so the caller keeps one open and passes it in.
qint64 dataVersion(SQLiteDatabase& database)
{
    return database.prepare(QStringLiteral("PRAGMA data_version")).scalarInt64(-1);
}

// The syncs of the disk that `work` causes.
template <class Work> int syncsDuring(Work work)
{
    // The counter runs on for the whole program, so only the difference says what `work` caused.
    const int before = SyncCountingVFS::syncs();
    work();
    return SyncCountingVFS::syncs() - before;
}

} // namespace

// Lets the test tables carry `Stored` as a column. The macro has to stand outside the unnamed
// namespace in which the type is declared.
Q_DECLARE_METATYPE(Stored)

class StoreItemTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    // Incremented once per test, and also used in the names of the further files some tests open,
    // so that data rows of one test do not meet each other's files.
    int m_counter = 0;
    ManualClock m_clock{dismissedAt};
    std::unique_ptr<SQLiteNotificationStore> m_store;
    QString m_path;

    // Searches dismissed items too. It loads the whole table, so one payload that does not decode
    // makes it throw, whichever id is asked for.
    std::optional<NotificationItem> stored(const QString& id)
    {
        for (const NotificationItem& candidate : m_store->loadItems(true)) {
            if (candidate.id == id) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    // The columns the store queries must always say what the payload says.
    void verifyColumnsMatchPayloads()
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        SQLiteStatement rows = database.prepare(QStringLiteral(
            "SELECT id, is_unread, is_dismissed, updated_at, payload FROM notification_items"));
        while (rows.step()) {
            const auto payload = readJson<NotificationItem>(rows.blob(4));
            QCOMPARE(payload.id, rows.text(0));
            QCOMPARE(payload.isUnread, rows.int64(1) != 0);
            QCOMPARE(payload.isDismissed, rows.int64(2) != 0);
            // `QCOMPARE` compares doubles to about twelve digits, which at 1.8 billion seconds is
            // roughly 2 ms. The half and quarter seconds by which tests shift times are well above
            // that.
            QCOMPARE(payload.updatedAt.unixSeconds(), rows.real(3));
        }
    }

    // Reads the column and not the payload, so that the two can be checked separately. It gives -1
    // when there is no such row, a time no test stores.
    double storedUpdatedAt(const QString& id)
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        SQLiteStatement row
            = database.prepare(QStringLiteral("SELECT updated_at FROM notification_items WHERE id = ?"));
        row.bind(1, id);
        return row.step() ? row.real(0) : -1;
    }

    // upsertTellsWhatIsNews's rows of failed checks, read, unread and dismissed. `same` is what the
    // items say by default, `lintOnly` failed checks that name lint alone.
    static void addFailedChecksNewsRows(const QString& same, const QString& lintOnly)
    {
        using K = NotificationKind;
        using S = NotificationSource;
        // Failed checks are news when a check fails again or they name a failure the row did not
        // show, whenever the latest failed; a list that only lost failures, or came in another order,
        // is not.
        const auto failed = [](const char* names) {
            // Turns "lint, build" into "lint, build failed after all PR checks completed", the
            // wording from which the names of the failed checks have to be read back.
            return QString::fromUtf8(names) + QStringLiteral(" failed after all PR checks completed");
        };
        // Eight cases for each of the three states: what counts as news must not depend on what
        // the user did with the row.
        for (const Stored state : {Stored::unread, Stored::read, Stored::dismissed}) {
            const char* name = state == Stored::unread ? "unread"
                : state == Stored::read                ? "read"
                                                       : "dismissed";
            const auto row = [&](const char* what, const char* before, double reportedAfter, const char* now,
                                 bool news) {
                QTest::addRow("%s failed checks, %s", name, what)
                    << K::pullRequestChecksFailed << S::github << state << failed(before) << reportedAfter
                    << failed(now) << news;
            };
            // Reported as 60 s earlier than the row, so the time cannot make this news; the name
            // `lint`, which the stored text does not show, has to.
            QTest::addRow("%s failed checks, other failures", name)
                << K::pullRequestChecksFailed << S::github << state << same << -60.0 << lintOnly << true;
            QTest::addRow("%s failed checks, the same failures", name)
                << K::pullRequestChecksFailed << S::github << state << same << 0.0 << same << false;
            // `build` was shown before and `lint` is gone, so nothing is new to the user.
            row("one passes, one still fails", "lint, build", -60.0, "build", false);
            row("another fails", "build", -60.0, "lint, build", true);
            // The wording is the same, but the latest failure is 60 s later, and that alone is
            // news.
            row("the same fails again", "build", 60.0, "build", true);
            // Both texts speak of five failures. `d` is named for the first time, yet it may have
            // been one of the "2 more" before, so this does not count as a new failure.
            row("reordered", "a, b, c and 2 more", 0.0, "d, a, b and 2 more", false);
            // The named checks are the same, but five failures have become six, so at least one is
            // new.
            row("one more", "a, b, c and 2 more", 0.0, "a, b, c and 3 more", true);
            // The comma inside the parentheses belongs to the check's name. With `build` gone, the
            // remaining name was there before.
            row("a name with a comma passes", "build, test (ubuntu, 3.11)", 0.0, "test (ubuntu, 3.11)",
                false);
        }
    }

private slots:
    void init()
    {
        // Tests move the clock, and the same clock object serves them all, so it is set back
        // before the new store is opened.
        m_clock.setNow(dismissedAt);
        m_path = m_directory.filePath(QStringLiteral("items-%1.sqlite").arg(++m_counter));
        m_store = std::make_unique<SQLiteNotificationStore>(m_path, m_clock);
    }
    void cleanup()
    {
        // Runs after every test, while its file still exists, so each test also checks that the
        // store kept columns and payloads in step.
        verifyColumnsMatchPayloads();
        m_store.reset();
    }

    void upsertKeepsOrReopens_data()
    {
        // In these rows the stored item dates from 500 s before the dismissal time, so -500 means
        // "nothing newer than the row", -499 one second newer, and -10 newer than the row though
        // older than the dismissal.
        QTest::addColumn<Stored>("storedState");
        QTest::addColumn<NotificationKind>("kind");
        QTest::addColumn<NotificationSource>("source");
        QTest::addColumn<double>("reportedAfter"); // item's updatedAt, seconds after the dismissal time
        QTest::addColumn<double>("nowAfter"); // the present, seconds after the dismissal time
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<double>("updatedAfter"); // stored updatedAt afterwards, after the dismissal time

        using K = NotificationKind;
        using S = NotificationSource;
        QTest::newRow("new item as given")
            << Stored::nothing << K::mention << S::github << 5.0 << 0.0 << true << false << 5.0;
        QTest::newRow("read item stays read")
            << Stored::read << K::mention << S::github << 50.0 << 0.0 << false << false << 50.0;
        // A read row's time is the activity it held when read, 500 s before the dismissal time.
        QTest::newRow("read review request stays read despite activity")
            << Stored::read << K::reviewRequested << S::github << 50.0 << 0.0 << false << false << 50.0;
        QTest::newRow("read direct message with activity a second later is unread again")
            << Stored::read << K::googleChatDirectMessage << S::googleChat << -499.0 << 0.0 << true << false
            << -499.0;
        // The present is 999 s on, but the item's own time equals the stored one; the passing of
        // time is not activity.
        QTest::newRow("read customer question without newer activity stays read")
            << Stored::read << K::slackCustomerQuestion << S::slack << -500.0 << 999.0 << false << false
            << -500.0;
        // A Slack mention differs here from direct messages and customer threads: later activity
        // updates its time but does not make it unread.
        QTest::newRow("read Slack mention stays read despite activity")
            << Stored::read << K::slackMention << S::slack << 50.0 << 0.0 << false << false << 50.0;
        QTest::newRow("unread standing item stays unread")
            << Stored::unread << K::reviewRequested << S::github << 50.0 << 0.0 << true << false << 50.0;
        // The dismissal survives although the row takes over the later time.
        QTest::newRow("dismissed mention stays dismissed")
            << Stored::dismissed << K::mention << S::github << 50.0 << 0.0 << false << true << 50.0;
        QTest::newRow("dismissed failed checks without a later run stay dismissed")
            << Stored::dismissed << K::pullRequestChecksFailed << S::github << -500.0 << 0.0 << false << true
            << -500.0;
        // The row holds what the user was shown; what came after it is news, also when it came
        // before the dismissal.
        QTest::newRow("dismissed failed checks with a run the user was not shown reopen")
            << Stored::dismissed << K::pullRequestChecksFailed << S::github << -10.0 << 0.0 << true << false
            << -10.0;
        // The same commit's checks, or the same run, failing again later is news.
        QTest::newRow("dismissed failed checks with a later run reopen")
            << Stored::dismissed << K::pullRequestChecksFailed << S::github << 50.0 << 0.0 << true << false
            << 50.0;
        QTest::newRow("dismissed failed run with a later attempt reopens")
            << Stored::dismissed << K::workflowFailed << S::github << 50.0 << 0.0 << true << false << 50.0;
        // The counterpart of the row before it: the same kind of failure with an unchanged time
        // leaves the user's mark in place.
        QTest::newRow("read failed run without a later attempt stays read")
            << Stored::read << K::workflowFailed << S::github << -500.0 << 0.0 << false << false << -500.0;
        QTest::newRow("read approvals with a later approval are unread again")
            << Stored::read << K::reviewReceived << S::github << 50.0 << 0.0 << true << false << 50.0;
        QTest::newRow("dismissed Slack mention stays dismissed despite activity")
            << Stored::dismissed << K::slackMention << S::slack << 50.0 << 0.0 << false << true << 50.0;
        // A read review request stays read despite activity, as shown above, while a dismissed one
        // comes back when it is reported again, here with a time 50 s before the dismissal.
        QTest::newRow("dismissed review request reopens")
            << Stored::dismissed << K::reviewRequested << S::github << -50.0 << 0.0 << true << false << -50.0;
        QTest::newRow("dismissed approval reopens")
            << Stored::dismissed << K::approvalRequested << S::github << 0.0 << 0.0 << true << false << 0.0;
        // An hour after the dismissal the item is still held back, and its time stays at -500
        // although the poll says +3,000. Title and creation time are taken from the poll all the
        // same, as the checks common to all rows show.
        QTest::newRow("start failure an hour after dismissal holds its time")
            << Stored::dismissed << K::workflowStartFailed << S::github << 3'000.0 << 3'600.0 << false << true
            << -500.0;
        // With the next row this marks the edge of the day: at 86,399 s the dismissal holds, at
        // 86,400 s the item reopens and takes the reported time. It is the present that is
        // measured, since both rows report the same 80,000.
        QTest::newRow("start failure just under a day after dismissal")
            << Stored::dismissed << K::workflowStartFailed << S::github << 80'000.0 << 86'399.0 << false
            << true << -500.0;
        QTest::newRow("start failure a day after dismissal reopens")
            << Stored::dismissed << K::workflowStartFailed << S::github << 80'000.0 << 86'400.0 << true
            << false << 80'000.0;
        QTest::newRow("customer thread without newer activity stays dismissed")
            << Stored::dismissed << K::slackCustomerThread << S::slack << -500.0 << 999.0 << false << true
            << -500.0;
        // Compared with the row's own time of -500, the message at -30 is newer. Had the dismissal
        // at 0 been the measure, this message would be lost to the user.
        QTest::newRow("customer thread with a message half a minute before the dismissal reopens")
            << Stored::dismissed << K::slackCustomerThread << S::slack << -30.0 << 0.0 << true << false
            << -30.0;
        QTest::newRow("customer thread with activity a second later reopens")
            << Stored::dismissed << K::slackCustomerThread << S::slack << 1.0 << 0.0 << true << false << 1.0;
        // The reported time is older than the stored one. That does not reopen the item, but the
        // row still follows the report, from -500 back to -600.
        QTest::newRow("customer question with older activity stays dismissed")
            << Stored::dismissed << K::slackCustomerQuestion << S::slack << -600.0 << 0.0 << false << true
            << -600.0;
        QTest::newRow("direct message with newer activity reopens")
            << Stored::dismissed << K::googleChatDirectMessage << S::googleChat << 60.0 << 0.0 << true
            << false << 60.0;
        QTest::newRow("Google Chat thread without newer activity stays dismissed")
            << Stored::dismissed << K::googleChatCustomerThread << S::googleChat << -500.0 << 0.0 << false
            << true << -500.0;
    }
    void upsertKeepsOrReopens()
    {
        QFETCH(Stored, storedState);
        QFETCH(NotificationKind, kind);
        QFETCH(NotificationSource, source);
        QFETCH(double, reportedAfter);
        QFETCH(double, nowAfter);
        QFETCH(bool, unread);
        QFETCH(bool, dismissed);
        QFETCH(double, updatedAfter);
        // The id is built from the kind, so each kind gets an id with its own prefix, as in
        // `mention:octo/repo#1`.
        const QString id = rawValue(kind) + QStringLiteral(":octo/repo#1");
        if (storedState != Stored::nothing) {
            m_store->upsertItems({item(id, kind, source, dismissedAt - 500, QStringLiteral("Old title"))});
            if (storedState == Stored::read) {
                m_store->markRead(id);
            } else if (storedState == Stored::dismissed) {
                // This form of `dismiss` takes its moment from the caller; the form for a set asks
                // the clock.
                m_store->dismiss(id, dismissedAt);
            }
        }
        // Set only now, after the row has been stored and marked, so that `nowAfter` bears on
        // nothing but the upsert under test.
        m_clock.setNow(dismissedAt + nowAfter);
        const QList<NotificationItem> returned = m_store->upsertItems(
            {item(id, kind, source, dismissedAt + reportedAfter, QStringLiteral("New title"))});

        const std::optional<NotificationItem> result = stored(id);
        QVERIFY(result);
        // Where a row existed, the new title alone makes it differ, so in all cases the item is
        // written and therefore returned.
        QCOMPARE(returned, QList<NotificationItem>{*result});
        QCOMPARE(result->isUnread, unread);
        QCOMPARE(result->isDismissed, dismissed);
        QCOMPARE(result->updatedAt.unixSeconds(), (dismissedAt + updatedAfter).unixSeconds());
        // Checked apart from the loaded item, because the column and the payload each carry the
        // time.
        QCOMPARE(storedUpdatedAt(id), (dismissedAt + updatedAfter).unixSeconds());
        QCOMPARE(result->title, QStringLiteral("New title"));
        QCOMPARE(result->createdAt, dismissedAt + reportedAfter - 100);
        QCOMPARE(m_store->loadItems(false).size(), dismissed ? 0 : 1);
    }

    void upsertTellsWhatIsNews_data()
    {
        QTest::addColumn<NotificationKind>("kind");
        QTest::addColumn<NotificationSource>("source");
        QTest::addColumn<Stored>("storedState");
        QTest::addColumn<QString>("storedDetail"); // what the stored row says
        // Counted from the stored row's own time, unlike in the test above, where the row is 500 s
        // older than the zero point.
        QTest::addColumn<double>("reportedAfter"); // seconds after the time the row holds
        QTest::addColumn<QString>("detail"); // what the poll reports the item to say
        QTest::addColumn<bool>("news");

        using K = NotificationKind;
        using S = NotificationSource;
        const QString same = QStringLiteral("detail");
        const QString lintOnly = QStringLiteral("lint failed after all PR checks completed");
        QTest::newRow("unread direct message, a later message")
            << K::googleChatDirectMessage << S::googleChat << Stored::unread << same << 60.0 << same << true;
        QTest::newRow("unread direct message, nothing later")
            << K::googleChatDirectMessage << S::googleChat << Stored::unread << same << 0.0 << same << false;
        // An edit changes what it says, not when.
        QTest::newRow("read direct message, its last message edited")
            << K::googleChatDirectMessage << S::googleChat << Stored::read << same << 0.0 << lintOnly
            << false;
        QTest::newRow("unread customer thread, a later message")
            << K::slackCustomerThread << S::slack << Stored::unread << same << 60.0 << same << true;
        QTest::newRow("unread approvals, a later approval")
            << K::reviewReceived << S::github << Stored::unread << same << 60.0 << same << true;
        QTest::newRow("unread failed run, a later attempt")
            << K::workflowFailed << S::github << Stored::unread << same << 60.0 << same << true;
        addFailedChecksNewsRows(same, lintOnly);
        // A review request's time is its pull request's, which an edit moves too.
        QTest::newRow("unread review request, its pull request changed")
            << K::reviewRequested << S::github << Stored::unread << same << 60.0 << same << false;
        QTest::newRow("unread mention, reported later")
            << K::mention << S::github << Stored::unread << same << 60.0 << same << false;
    }
    // An item already stored is news when its service reports later activity under it, or failed
    // checks that name a failure the row did not show, whatever the user did with it; the rest of
    // what a poll reports again is not, and the row takes what the poll says and when, keeping its
    // read and dismissed flags.
    void upsertTellsWhatIsNews()
    {
        QFETCH(NotificationKind, kind);
        QFETCH(NotificationSource, source);
        QFETCH(Stored, storedState);
        QFETCH(QString, storedDetail);
        QFETCH(double, reportedAfter);
        QFETCH(QString, detail);
        QFETCH(bool, news);
        const QString id = rawValue(kind) + QStringLiteral(":octo/repo#1");
        NotificationItem given = item(id, kind, source, dismissedAt);
        given.detail = storedDetail;
        // An item stored for the first time is not listed in `newsIDs`; the set tells of rows that
        // were there before.
        const ItemsUpsert first = m_store->upsert({given});
        QCOMPARE(first.newsIDs, QSet<QString>());
        if (storedState == Stored::read) {
            m_store->markRead(id);
        } else if (storedState == Stored::dismissed) {
            // Dismissed 30 s after the row's time, so a report at +60 is later than both and one
            // at 0 or -60 is earlier than the dismissal.
            m_store->dismiss(id, dismissedAt + 30);
        }
        NotificationItem reported = item(id, kind, source, dismissedAt + reportedAfter);
        reported.detail = detail;
        const ItemsUpsert again = m_store->upsert({reported});
        QCOMPARE(again.newsIDs, news ? QSet<QString>{id} : QSet<QString>());
        const std::optional<NotificationItem> result = stored(id);
        // News makes the row unread whatever it was; without news it is unread only if it already
        // was.
        QCOMPARE(result->isUnread, news || storedState == Stored::unread);
        QCOMPARE(result->isDismissed, !news && storedState == Stored::dismissed);
        QCOMPARE(result->detail, detail);
        // The row takes the reported time even when it lies before the stored one, as in the rows
        // with -60.
        QCOMPARE(result->updatedAt, reported.updatedAt);
    }

    void newItemKeepsItsOwnFlags()
    {
        NotificationItem given = item(
            QStringLiteral("mention:x"), NotificationKind::mention, NotificationSource::github, dismissedAt);
        // Flags that come with an item count only when there is no row yet; this one goes in as
        // read and dismissed and stays so.
        given.isUnread = false;
        given.isDismissed = true;
        m_store->upsertItems({given});
        QCOMPARE(stored(given.id), std::optional(given));
    }

    void sameIdTwiceMeetsTheRowJustWritten()
    {
        const QString id = QStringLiteral("mention:twice");
        NotificationItem second = item(id, NotificationKind::mention, NotificationSource::github,
            dismissedAt + 1, QStringLiteral("Second"));
        // Claims to be read, but by the time it is merged the first item's row exists and is
        // unread, and the row's flag wins.
        second.isUnread = false;
        const QList<NotificationItem> returned = m_store->upsertItems(
            {item(id, NotificationKind::mention, NotificationSource::github, dismissedAt), second});
        const auto result = stored(id);
        QCOMPARE(result->title, QStringLiteral("Second"));
        QVERIFY(result->isUnread);
        QCOMPARE(returned.size(), 2);
        // One entry per write and not per id: the first still shows the row as it was before the
        // second item changed it.
        QCOMPARE(returned.first().title, QStringLiteral("Title"));
        QCOMPARE(returned.last(), *result);
    }

    // What an upsert returns of the rows it wrote is what a load reads from them, also where
    // reading fills in what the item left empty.
    void upsertReturnsTheItemsAsALoadReadsThem()
    {
        // Given without a repository. Loading fills that gap with the context id, so the upsert
        // has to return `C1` there too and not the empty text it was handed.
        NotificationItem chat = NotificationItem::make(QStringLiteral("slack:C1:1.5"),
            NotificationSource::slack, NotificationKind::slackCustomerThread, QStringLiteral("C1"),
            QStringLiteral("#customers"), QString(), QStringLiteral("Thread"), QStringLiteral("A question"),
            std::nullopt, QStringLiteral("1.5"), std::nullopt, dismissedAt - 10, dismissedAt - 5);
        NotificationItem read = item(QStringLiteral("mention:read"), NotificationKind::mention,
            NotificationSource::github, dismissedAt);
        m_store->upsertItems({read});
        m_store->markRead(read.id);
        // Reported anew, so that its row is written; it keeps its read state.
        read.title = QStringLiteral("Renamed");

        // `read` is passed in with its unread flag still set, since only the row was marked. The
        // returned item must show the row's state and not the argument's.
        const QList<NotificationItem> returned = m_store->upsertItems({chat, read});
        QCOMPARE(returned.size(), 2);
        QCOMPARE(returned.first().repositoryFullName, QStringLiteral("C1"));
        QCOMPARE(returned.first(), stored(chat.id));
        QVERIFY(!returned.last().isUnread);
        QCOMPARE(returned.last(), stored(read.id));
        QVERIFY(m_store->upsertItems({}).isEmpty());
    }

    // A poll that finds what the store holds writes nothing: no row, no commit another
    // connection sees, no change of the items' revision; and it returns nothing, since every row
    // holds what it held.
    void upsertOfStoredItemsWritesNothing()
    {
        const QList<NotificationItem> given{item(QStringLiteral("mention:unread"), NotificationKind::mention,
                                                NotificationSource::github, dismissedAt - 300),
            item(QStringLiteral("mention:read"), NotificationKind::mention, NotificationSource::github,
                dismissedAt - 200),
            item(QStringLiteral("mention:dismissed"), NotificationKind::mention, NotificationSource::github,
                dismissedAt - 150),
            item(QStringLiteral("workflowStartFailed:held"), NotificationKind::workflowStartFailed,
                NotificationSource::github, dismissedAt - 100),
            item(QStringLiteral("slackCustomerThread:quiet"), NotificationKind::slackCustomerThread,
                NotificationSource::slack, dismissedAt - 50)};
        m_store->upsertItems(given);
        m_store->markRead(QStringLiteral("mention:read"));
        m_store->dismiss(QStringLiteral("mention:dismissed"), dismissedAt - 40);
        m_store->dismiss(QStringLiteral("workflowStartFailed:held"), dismissedAt - 30);
        m_store->dismiss(QStringLiteral("slackCustomerThread:quiet"), dismissedAt - 20);
        // One more poll before measuring starts, so that the rows compared below have already been
        // merged once since their flags were set.
        m_store->upsertItems(given);
        // Comes before the version and the rows are noted, because creating the log is itself a
        // commit by another connection that would otherwise look like one of the store's.
        logWrittenRows(m_path);
        SQLiteDatabase watcher = SQLiteDatabase::openFile(m_path);
        const qint64 version = dataVersion(watcher);
        const std::optional<ItemsRevision> revision = m_store->itemsRevision();
        const QStringList rows = storedRows(m_path);
        // Only 90 s after the failed start was dismissed, well within its day, so that item too
        // remains held.
        m_clock.setNow(dismissedAt + 60);

        // Twice, so that a poll which prepared a write for the next one would be noticed.
        for (int poll = 0; poll < 2; ++poll) {
            QCOMPARE(m_store->upsertItems(given), QList<NotificationItem>());
            QVERIFY(!stored(given.at(1).id)->isUnread);
            QVERIFY(stored(given.at(2).id)->isDismissed);
            QCOMPARE(stored(given.at(3).id)->updatedAt, dismissedAt - 100);
        }
        QCOMPARE(writtenRows(m_path), QStringList());
        QCOMPARE(storedRows(m_path), rows);
        QCOMPARE(dataVersion(watcher), version);
        // Two empty values would also compare equal, so this makes sure that there is a revision
        // to compare.
        QVERIFY(revision);
        QCOMPARE(m_store->itemsRevision(), revision);
    }

    // Any difference between what an upsert would write and what the row holds, in a column or
    // in the payload, is written; the rows around it are left alone.
    void upsertWritesOnlyChangedRows_data()
    {
        // Either the stored row is altered behind the store's back, or the poll reports something
        // else. In the first case the upsert has to bring the row back in line with what was
        // reported.
        QTest::addColumn<QString>("alteration"); // made to the stored row of mention:b beforehand
        QTest::addColumn<QString>("change"); // made to mention:b as the poll reports it
        QTest::addColumn<QString>("writtenID");

        const QString b = QStringLiteral("mention:b");
        QTest::newRow("source column") << QStringLiteral("source = 'slack'") << QString() << b;
        QTest::newRow("kind column") << QStringLiteral("kind = 'assignedSubject'") << QString() << b;
        QTest::newRow("context column") << QStringLiteral("context_id = 'other'") << QString() << b;
        QTest::newRow("context label column") << QStringLiteral("context_label = 'Other'") << QString() << b;
        QTest::newRow("repository column")
            << QStringLiteral("repository_full_name = 'octo/other'") << QString() << b;
        QTest::newRow("subject column") << QStringLiteral("subject_id = 'octo/repo#2'") << QString() << b;
        // Only the column is changed and the payload still says unread. `cleanup` later demands
        // that the two agree again, so the upsert must notice the mismatch.
        QTest::newRow("unread column") << QStringLiteral("is_unread = 0") << QString() << b;
        QTest::newRow("dismissed column") << QStringLiteral("is_dismissed = 1") << QString() << b;
        QTest::newRow("creation time column")
            << QStringLiteral("created_at = created_at + 0.5") << QString() << b;
        QTest::newRow("update time column")
            << QStringLiteral("updated_at = updated_at - 0.5") << QString() << b;
        // The payload is a BLOB, so it is cast to text for the replacement and back again. The
        // columns stay as they were, and only the bytes of the payload betray the change.
        QTest::newRow("payload bytes")
            << QStringLiteral("payload = CAST(REPLACE(CAST(payload AS TEXT), 'Title', 'Other') AS BLOB)")
            << QString() << b;
        // The bytes are the same and just the storage type differs, which still counts as a
        // difference and is rewritten.
        QTest::newRow("payload as text")
            << QStringLiteral("payload = CAST(payload AS TEXT)") << QString() << b;
        QTest::newRow("reported title") << QString() << QStringLiteral("title") << b;
        QTest::newRow("reported repository") << QString() << QStringLiteral("repository") << b;
        QTest::newRow("reported time") << QString() << QStringLiteral("time") << b;
        QTest::newRow("reported creation time") << QString() << QStringLiteral("creation") << b;
        // The three known items are reported unchanged next to a fourth, so the new id is the only
        // one in the log.
        QTest::newRow("new item among stored ones")
            << QString() << QStringLiteral("new") << QStringLiteral("mention:d");
    }

    void upsertWritesOnlyChangedRows()
    {
        QFETCH(QString, alteration);
        QFETCH(QString, change);
        QFETCH(QString, writtenID);
        QList<NotificationItem> given;
        for (const char* id : {"mention:a", "mention:b", "mention:c"}) {
            // The size is read before the item is appended, so the three items date from 0, 10 and
            // 20 s before `dismissedAt`.
            given.append(item(QString::fromLatin1(id), NotificationKind::mention, NotificationSource::github,
                dismissedAt - 10 * given.size()));
        }
        m_store->upsertItems(given);
        if (!alteration.isEmpty()) {
            // Altered before the log starts; otherwise this update would itself be logged as a
            // write to `mention:b`.
            SQLiteDatabase::openFile(m_path).execute(
                QStringLiteral("UPDATE notification_items SET %1 WHERE id = 'mention:b'").arg(alteration));
        }
        // Valid only until `given` grows: the append in the last branch may move the items
        // elsewhere, so `reported` must not be used after it.
        NotificationItem& reported = given[1];
        if (change == QLatin1String("title")) {
            reported.title = QStringLiteral("Renamed");
        } else if (change == QLatin1String("repository")) {
            reported.repositoryFullName = QStringLiteral("octo/moved");
        } else if (change == QLatin1String("time")) {
            reported.updatedAt = reported.updatedAt + 0.25;
        } else if (change == QLatin1String("creation")) {
            reported.createdAt = reported.createdAt - 0.25;
        } else if (change == QLatin1String("new")) {
            given.append(item(QStringLiteral("mention:d"), NotificationKind::mention,
                NotificationSource::github, dismissedAt - 40));
        }
        logWrittenRows(m_path);
        const std::optional<ItemsRevision> revision = m_store->itemsRevision();
        QStringList untouched = storedRows(m_path);
        // The separator is part of the comparison, so an id that merely begins like this one is
        // not removed along with it.
        untouched.removeIf([&](const QString& row) { return row.startsWith(writtenID + QLatin1Char('|')); });

        const QList<NotificationItem> returned = m_store->upsertItems(given);

        // Exactly one entry: neither a neighbouring row nor a second write of the same row.
        QCOMPARE(writtenRows(m_path), QStringList{writtenID});
        QVERIFY(m_store->itemsRevision() != revision);
        QStringList after = storedRows(m_path);
        after.removeIf([&](const QString& row) { return row.startsWith(writtenID + QLatin1Char('|')); });
        QCOMPARE(after, untouched);
        QCOMPARE(returned.size(), 1);
        QCOMPARE(std::optional(returned.first()), stored(writtenID));
        const NotificationItem written = *stored(writtenID);
        // Also covers the altered payload, whose title read "Other" before and has to be "Title"
        // again.
        QCOMPARE(written.title,
            change == QLatin1String("title") ? QStringLiteral("Renamed") : QStringLiteral("Title"));
        QCOMPARE(written.repositoryFullName,
            change == QLatin1String("repository") ? QStringLiteral("octo/moved")
                                                  : QStringLiteral("octo/repo"));
    }

    void emptyUpsertTakesNoLock()
    {
        SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
        // Takes SQLite's write lock. An upsert that opened a write transaction for an empty list
        // would run into this lock.
        other.execute(QStringLiteral("BEGIN IMMEDIATE"));
        m_store->upsertItems({});
        other.execute(QStringLiteral("ROLLBACK"));
    }

    void failedUpsertStoresNothingOfTheBatch()
    {
        m_store->upsertItems({item(QStringLiteral("mention:kept"), NotificationKind::mention,
            NotificationSource::github, dismissedAt, QStringLiteral("Before"))});
        {
            SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
            other.execute(
                QStringLiteral("CREATE TRIGGER poison BEFORE INSERT ON notification_items "
                               "WHEN NEW.id = 'mention:poison' BEGIN SELECT RAISE(ABORT, 'poisoned'); END"));
        }
        // The refused item stands last, so by then one row has been changed and another added.
        // Both have to be undone, which the single item with its old title shows.
        QVERIFY_THROWS_EXCEPTION(SQLiteError,
            m_store->upsertItems({item(QStringLiteral("mention:kept"), NotificationKind::mention,
                                      NotificationSource::github, dismissedAt, QStringLiteral("After")),
                item(QStringLiteral("mention:new"), NotificationKind::mention, NotificationSource::github,
                    dismissedAt),
                item(QStringLiteral("mention:poison"), NotificationKind::mention, NotificationSource::github,
                    dismissedAt)}));
        const QList<NotificationItem> items = m_store->loadItems(true);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().title, QStringLiteral("Before"));
    }

    void loadItemsNewestFirstWithoutDismissed()
    {
        m_store->upsertItems({item(QStringLiteral("mention:old"), NotificationKind::mention,
                                  NotificationSource::github, dismissedAt - 10),
            item(QStringLiteral("mention:new"), NotificationKind::mention, NotificationSource::github,
                dismissedAt + 10),
            item(QStringLiteral("mention:gone"), NotificationKind::mention, NotificationSource::github,
                dismissedAt)});
        // Dismissed later than all three items' times. If the dismissal touched the update time,
        // this item would come first when dismissed items are loaded and not between the other
        // two.
        m_store->dismiss(QStringLiteral("mention:gone"), dismissedAt + 20);
        QStringList ids;
        for (const NotificationItem& loaded : m_store->loadItems(false)) {
            ids.append(loaded.id);
        }
        QCOMPARE(ids, (QStringList{"mention:new", "mention:old"}));
        ids.clear();
        for (const NotificationItem& loaded : m_store->loadItems(true)) {
            ids.append(loaded.id);
        }
        // A dismissal leaves its time as it was.
        QCOMPARE(ids, (QStringList{"mention:new", "mention:gone", "mention:old"}));
        const auto gone = stored(QStringLiteral("mention:gone"));
        QVERIFY(!gone->isUnread);
        QCOMPARE(gone->updatedAt, dismissedAt);
    }

    void markReadKeepsTimeAndDismissal()
    {
        const auto given = item(QStringLiteral("reviewRequested:a"), NotificationKind::reviewRequested,
            NotificationSource::github, dismissedAt);
        m_store->upsertItems({given});
        m_store->markRead(given.id);
        // An unknown id is not an error and changes nothing.
        m_store->markRead(QStringLiteral("unknown"));
        auto expected = given;
        // The one field expected to differ; time and dismissal flag are covered by comparing the
        // whole item.
        expected.isUnread = false;
        QCOMPARE(stored(given.id), std::optional(expected));
    }

    void markAllReadAlsoClearsDismissedRows()
    {
        m_store->upsertItems({item(QStringLiteral("mention:a"), NotificationKind::mention,
                                  NotificationSource::github, dismissedAt),
            item(QStringLiteral("mention:b"), NotificationKind::mention, NotificationSource::github,
                dismissedAt + 1)});
        // Dismissed but still unread, as a reopened-then-dismissed row could be in the table.
        {
            SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
            auto dismissed = item(QStringLiteral("mention:b"), NotificationKind::mention,
                NotificationSource::github, dismissedAt + 1);
            dismissed.isDismissed = true;
            // Column and payload are changed together, because the store keeps the flag in both
            // and `cleanup` compares them. `is_unread` is left at 1, which gives the mixed state
            // wanted here.
            other
                .prepare(QStringLiteral(
                    "UPDATE notification_items SET is_dismissed = 1, payload = ? WHERE id = ?"))
                .bindAll(serializeJson(dismissed.toJson()), dismissed.id)
                .run();
        }
        m_store->markAllRead();
        for (const NotificationItem& loaded : m_store->loadItems(true)) {
            QVERIFY(!loaded.isUnread);
        }
        QCOMPARE(stored(QStringLiteral("mention:b"))->updatedAt, dismissedAt + 1);
    }

    void dismissSetUsesThePresent()
    {
        m_store->upsertItems({item(QStringLiteral("assignedSubject:a"), NotificationKind::assignedSubject,
            NotificationSource::github, dismissedAt - 100)});
        m_clock.setNow(dismissedAt + 42);
        m_store->dismiss(QSet<QString>{QStringLiteral("assignedSubject:a"), QStringLiteral("unknown")});
        const auto result = stored(QStringLiteral("assignedSubject:a"));
        QVERIFY(result->isDismissed);
        QVERIFY(!result->isUnread);
        QCOMPARE(result->updatedAt, dismissedAt - 100);
        // The dismissal time is no part of what the test reads from the loaded item, so it is
        // taken from the last field of the row: the clock's +42, while `updatedAt` stays at -100.
        QCOMPARE(storedRows(m_path).constFirst().section(QLatin1Char('|'), -1),
            QString::number((dismissedAt + 42).unixSeconds(), 'g', 17));
        m_store->dismiss(QSet<QString>{});
    }

    // A set is dismissed exactly as its ids one by one at the same moment: same rows, same
    // payloads, the same change of the items' revision.
    void dismissSetMatchesOneByOne_data()
    {
        // The sets range from ids without any row to the whole table, with the dismissed item
        // among them, since dismissing it again also changes its row.
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty set") << QStringList();
        QTest::newRow("unknown ids") << QStringList{
            QStringLiteral("mention:nowhere"), QStringLiteral("nothing")};
        QTest::newRow("already dismissed") << QStringList{QStringLiteral("reviewRequested:dismissed")};
        QTest::newRow("mixed") << QStringList{QStringLiteral("mention:unread"),
            QStringLiteral("mention:read"), QStringLiteral("reviewRequested:dismissed"),
            QStringLiteral("slackCustomerThread:open"), QStringLiteral("unknown")};
        QTest::newRow("every item") << QStringList{QStringLiteral("mention:unread"),
            QStringLiteral("mention:read"), QStringLiteral("reviewRequested:dismissed"),
            QStringLiteral("workflowStartFailed:open"), QStringLiteral("slackCustomerThread:open")};
    }

    void dismissSetMatchesOneByOne()
    {
        QFETCH(QStringList, ids);
        const QSet<QString> set(ids.cbegin(), ids.cend());
        // A file of its own next to the test's, filled the same way, in which the same ids are
        // then dismissed singly.
        const QString onePath = m_directory.filePath(QStringLiteral("one-by-one-%1.sqlite").arg(m_counter));
        SQLiteNotificationStore oneByOne(onePath, m_clock);
        storeMixedItems(oneByOne);
        storeMixedItems(*m_store);
        const QStringList before = storedRows(m_path);
        // Without an equal start the comparison at the end would prove nothing.
        QCOMPARE(storedRows(onePath), before);

        // Determined before dismissing. Dismissed items count as stored, so a set holding just the
        // dismissed item is still expected to change the table.
        const bool anyStored = std::any_of(
            set.cbegin(), set.cend(), [&](const QString& id) { return stored(id).has_value(); });
        // Later than the first dismissal at -60, so a repeated dismissal leaves a visible trace in
        // the dismissal time.
        m_clock.setNow(dismissedAt + 42);
        const std::optional<ItemsRevision> revision = m_store->itemsRevision();
        {
            // An empty set takes no lock: it does not wait for another process's writer.
            std::optional<SQLiteDatabase> writer;
            if (set.isEmpty()) {
                writer = SQLiteDatabase::openFile(m_path);
                writer->execute(QStringLiteral("BEGIN IMMEDIATE"));
            }
            m_store->dismiss(set);
            if (writer) {
                writer->execute(QStringLiteral("ROLLBACK"));
            }
        }
        for (const QString& id : set) {
            // Both stores share the clock, which stands still, so the single dismissals get the
            // very moment that the set was given.
            oneByOne.dismiss(id, m_clock.now());
        }

        QCOMPARE(storedRows(m_path), storedRows(onePath));
        // Even an item dismissed before takes the new time, as it did one by one.
        QCOMPARE(storedRows(m_path) != before, anyStored);
        // The revision changes for any set that is not empty, even one whose ids have no row. It
        // is therefore no proof that a row changed.
        QCOMPARE(m_store->itemsRevision() != revision, !set.isEmpty());
    }

    // A failure anywhere in the set, even at its very last id, leaves every item as it was.
    void dismissSetIsAllOrNothing_data()
    {
        QTest::addColumn<bool>("damagedPayload");
        QTest::newRow("payload that does not decode") << true;
        QTest::newRow("update the database refuses") << false;
    }

    void dismissSetIsAllOrNothing()
    {
        QFETCH(bool, damagedPayload);
        QList<NotificationItem> items;
        QSet<QString> ids;
        for (int index = 0; index < 12; ++index) {
            items.append(item(QStringLiteral("mention:%1").arg(index), NotificationKind::mention,
                NotificationSource::github, dismissedAt - index));
            ids.insert(items.last().id);
        }
        m_store->upsertItems(items);
        // The id the set gives last: dismissing one by one would have changed all the others first.
        QString last;
        // A `QSet` has no order of its own, but an unchanged set is walked the same way each time.
        // The id found last here is thus also the last in a walk over `ids` during the dismissal.
        for (const QString& id : ids) {
            last = id;
        }
        // The ids hold no quote, and a trigger's text takes no parameters.
        const QString obstacle = damagedPayload
            ? QStringLiteral("UPDATE notification_items SET payload = x'7b' WHERE id = '%1'").arg(last)
            : QStringLiteral("CREATE TRIGGER poison BEFORE UPDATE ON notification_items "
                             "WHEN OLD.id = '%1' BEGIN SELECT RAISE(ABORT, 'poisoned'); END")
                  .arg(last);
        // Taken away however the test ends: the check after each test reads every payload.
        struct Removal {
            QString path;
            QString sql;
            void run() const { SQLiteDatabase::openFile(path).execute(sql); }
            // Does its work also when a failed check returns from the test early. An exception
            // must not leave a destructor, so a failing removal is dropped here.
            ~Removal()
            {
                try {
                    run();
                } catch (const std::exception&) {
                }
            }
        } const removal{m_path,
            damagedPayload ? QStringLiteral("DELETE FROM notification_items WHERE id = '%1'").arg(last)
                           : QStringLiteral("DROP TRIGGER IF EXISTS poison")};
        // Placed only after `removal` exists, so there is no moment at which a failure could leave
        // the obstacle behind.
        SQLiteDatabase::openFile(m_path).execute(obstacle);
        // Taken with the obstacle in place, so the damaged payload is part of the state that has
        // to be unchanged afterwards.
        const QStringList before = storedRows(m_path);
        m_clock.setNow(dismissedAt + 42);

        // The expected type is broad because the two obstacles fail in different ways, one while
        // decoding a payload and one in the database.
        QVERIFY_THROWS_EXCEPTION(std::exception, m_store->dismiss(ids));
        QCOMPARE(storedRows(m_path), before);

        // The store goes on: without the obstacle the same set is dismissed whole.
        removal.run();
        m_store->dismiss(ids);
        QVERIFY(m_store->loadItems(false).isEmpty());
        // Taking away a damaged payload means deleting its row, which leaves 11 items; `ids` still
        // names the deleted one, and the dismissal passes over it.
        QCOMPARE(m_store->loadItems(true).size(), damagedPayload ? 11 : 12);
    }

    // However many items a poll finds gone, putting them away waits for the disk once, as
    // storing them does: not once for every item.
    void dismissingASetSyncsTheDiskOnce()
    {
        // Made before the store that it is to watch opens its file, and so destroyed after it.
        // `m_store` was opened earlier by `init`, which is why this test uses a store of its own.
        SyncCountingVFS vfs;
        SQLiteNotificationStore store(
            m_directory.filePath(QStringLiteral("syncs-%1.sqlite").arg(m_counter)), m_clock);
        QList<NotificationItem> items;
        QSet<QString> ids;
        for (int index = 0; index < 40; ++index) {
            items.append(item(QStringLiteral("mention:%1").arg(index), NotificationKind::mention,
                NotificationSource::github, dismissedAt - index));
            ids.insert(items.last().id);
        }
        store.upsertItems(items);

        // Items that are stored already, as they are stored, are not written again.
        QCOMPARE(syncsDuring([&] { store.upsertItems(items); }), 0);
        for (NotificationItem& each : items) {
            // Without a change the upsert would write nothing, as just shown, and there would be
            // no syncs to compare the dismissal with.
            each.title = QStringLiteral("Renamed");
        }
        const int upsertSyncs = syncsDuring([&] { store.upsertItems(items); });
        const int dismissSyncs = syncsDuring([&] { store.dismiss(ids); });
        qInfo("upserting %d stored items synced the disk %d times, dismissing them %d times",
            int(items.size()), upsertSyncs, dismissSyncs);
        // Forty items and one sync: a transaction for each item would wait for the disk again and
        // again. Comparing with the upsert ties both operations to the same cost.
        QCOMPARE(dismissSyncs, 1);
        QCOMPARE(dismissSyncs, upsertSyncs);
        QCOMPARE(store.loadItems(true).size(), items.size());
        QVERIFY(store.loadItems(false).isEmpty());
    }

    void damagedPayloadFailsLoudlyAndChangesNothing()
    {
        m_store->upsertItems({item(QStringLiteral("mention:a"), NotificationKind::mention,
            NotificationSource::github, dismissedAt)});
        {
            SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
            // Written past the store, since the store itself would not produce such a payload. The
            // columns are in order, so only decoding can reveal the damage.
            other.execute(
                QStringLiteral("INSERT INTO notification_items (id, kind, repository_full_name, subject_id, "
                               "is_unread, created_at, updated_at, payload) VALUES ('mention:bad', "
                               "'mention', 'r', 's', 1, 0, 0, x'7b')"));
        }
        QVERIFY_THROWS_EXCEPTION(DecodingError, m_store->loadItems(true));
        QVERIFY_THROWS_EXCEPTION(DecodingError, m_store->markRead(QStringLiteral("mention:bad")));
        // `mention:a` could be marked, but the damaged row makes the whole operation fail. The
        // count of two unread rows below shows that the good one was not changed either.
        QVERIFY_THROWS_EXCEPTION(DecodingError, m_store->markAllRead());
        SQLiteDatabase other = SQLiteDatabase::openFile(m_path);
        QCOMPARE(other.prepare(QStringLiteral("SELECT COUNT(*) FROM notification_items WHERE is_unread = 1"))
                     .scalarInt64(),
            qint64(2));
        // Otherwise `cleanup` would stumble over the payload when it reads all rows.
        other.execute(QStringLiteral("DELETE FROM notification_items WHERE id = 'mention:bad'"));
    }

    // Items read together share their repeated texts, and stay equal to what was written: they
    // compare, hash and store again exactly as the items themselves.
    void loadedItemsShareRepeatedTextsAndRoundTrip()
    {
        const Timestamp at = dismissedAt - 500;
        QList<NotificationItem> written;
        for (int index = 0; index < 4; ++index) {
            // The four differ only in id and time, so their repository, title, detail, actor and
            // subject are repeated texts. The last has the newest time and is therefore loaded
            // before the other three.
            written.append(NotificationItem::make(QStringLiteral("review:%1").arg(index),
                NotificationSource::github, NotificationKind::reviewRequested, std::nullopt, std::nullopt,
                QStringLiteral("octo/repo"), QStringLiteral("Same pull request"),
                QStringLiteral("Review requested"), QStringLiteral("octocat"), QStringLiteral("octo/repo#7"),
                QUrl(QStringLiteral("https://example.test/octo/repo/pull/7")), at + index));
        }
        // The newest of all, so it is loaded first. It has a detail in common with the review
        // requests, and its title holds letters beyond ASCII, an emoji and quotes that have to be
        // escaped in the payload.
        written.append(NotificationItem::make(QStringLiteral("slack:1"), NotificationSource::slack,
            NotificationKind::slackMention, QStringLiteral("C1"), QStringLiteral("#support"), QString(),
            QStringLiteral("Grüße 👋 \"quoted\""), QStringLiteral("Review requested"), std::nullopt,
            QStringLiteral("C1:1.5"), std::nullopt, at + 10));
        // Addresses share their scheme and host only where they read back the same.
        int extra = 0;
        // Forms that do not survive careless splitting: upper case and a port, percent escapes, an
        // international host next to an encoded one, a user name, and an address without a host.
        for (const char* address : {"https://EXAMPLE.test:8080/Path?q=a%20b#f", "https://bücher.example/x",
                 "https://xn--bcher-kva.example/y", "http://user@example.test/",
                 "mailto:someone@example.test"}) {
            ++extra;
            written.append(NotificationItem::make(QStringLiteral("address:%1").arg(extra),
                NotificationSource::github, NotificationKind::mention, std::nullopt, std::nullopt,
                QStringLiteral("octo/repo"), QStringLiteral("Address"), QStringLiteral("Mentioned you"),
                std::nullopt, QStringLiteral("octo/repo#8"),
                QUrl(QString::fromUtf8(address), QUrl::StrictMode), at - 100 - extra));
        }
        m_store->upsertItems(written);

        const QList<NotificationItem> loaded = m_store->loadItems();
        QCOMPARE(loaded.size(), written.size());
        for (const NotificationItem& original : written) {
            // Looked up by id, because loading returns the newest first and not the order of
            // writing.
            const auto found = std::find_if(loaded.cbegin(), loaded.cend(),
                [&](const NotificationItem& candidate) { return candidate.id == original.id; });
            QVERIFY(found != loaded.cend());
            NotificationItem expected = original;
            // The store gives a chat item without a repository its place as its grouping text.
            if (expected.repositoryFullName.isEmpty()) {
                expected.repositoryFullName = expected.contextID;
            }
            QCOMPARE(*found, expected);
            // Sharing text must not change the hash, or a loaded item would not be found in a set
            // that holds the original.
            QCOMPARE(qHash(*found), qHash(expected));
            QCOMPARE(found->url.has_value(), expected.url.has_value());
            if (expected.url) {
                QCOMPARE(
                    found->url->toString(QUrl::FullyEncoded), expected.url->toString(QUrl::FullyEncoded));
            }
        }

        // Position 0 is the Slack item; 1 and 2 are `review:3` and `review:2`, two items with the
        // same texts.
        const NotificationItem& first = loaded.at(1);
        const NotificationItem& second = loaded.at(2);
        // Compares addresses and not contents: equal pointers mean that both strings use one
        // buffer. `constData` is needed, as access that allows writing would give a string a copy
        // of its own.
        QCOMPARE(first.repositoryFullName.constData(), second.repositoryFullName.constData());
        // An item stored without a context has its repository as context, and that text is shared
        // across the two fields as well.
        QCOMPARE(first.contextID.constData(), second.repositoryFullName.constData());
        QCOMPARE(first.title.constData(), second.title.constData());
        QCOMPARE(first.actor->constData(), second.actor->constData());
        // Sharing reaches across sources: the Slack item and the review request have the same
        // detail.
        QCOMPARE(loaded.first().detail.constData(), first.detail.constData());

        // A change to one item's text is its own.
        QList<NotificationItem> changed = loaded;
        // Qt copies a shared string on its first change, so the edit must not show in the
        // neighbour that used the same buffer.
        changed[1].title.append(QStringLiteral(" (edited)"));
        QCOMPARE(changed.at(2).title, QStringLiteral("Same pull request"));

        // Storing what was loaded has to be a round trip too, including the repository text that
        // loading filled in.
        m_store->upsertItems(loaded);
        QCOMPARE(m_store->loadItems(), loaded);
    }

    void textsWithByteOrderMarksReadBackAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        // At the start of a text this character is commonly taken for a byte order mark and
        // dropped by decoders, so it is tried first, alone, doubled and in the middle.
        const QChar mark(u'\uFEFF');
        QTest::newRow("between letters") << QStringLiteral("a") + mark + QStringLiteral("x");
        QTest::newRow("first") << mark + QStringLiteral("Fix the parser");
        QTest::newRow("alone") << QString(mark);
        QTest::newRow("twice") << QString(mark) + mark;
        // The quote is escaped in the payload, so here the mark follows an escape sequence and not
        // a plain letter.
        QTest::newRow("after an escaped quote") << QStringLiteral("\"") + mark;
        QTest::newRow("after a letter beyond ASCII")
            << QStringLiteral("\u00e9") + mark + QStringLiteral("\u00e9");
    }

    // U+FEFF is a character like any other inside a text; the item reads back as it was written.
    void textsWithByteOrderMarksReadBackAsWritten()
    {
        QFETCH(QString, text);
        // The text goes into four fields at once: context label, title, detail and actor. The
        // comparison of the whole item at the end covers those that are not checked by name.
        const NotificationItem written
            = NotificationItem::make(QStringLiteral("mention:1"), NotificationSource::github,
                NotificationKind::mention, std::nullopt, text, QStringLiteral("octo/repo"), text, text, text,
                QStringLiteral("octo/repo#1"), std::nullopt, dismissedAt - 10);
        m_store->upsertItems({written});
        const QList<NotificationItem> loaded = m_store->loadItems();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().title, text);
        QCOMPARE(loaded.first(), written);
    }

    void clearItemsEmptiesTheInbox()
    {
        m_store->upsertItems({item(QStringLiteral("mention:a"), NotificationKind::mention,
            NotificationSource::github, dismissedAt)});
        // The cursor is stored apart from the items and has to outlast them: emptying the inbox
        // does not erase when the last successful poll was.
        m_store->saveCursor(PollCursor{dismissedAt, {}});
        m_store->clearItems();
        QVERIFY(m_store->loadItems(true).isEmpty());
        QCOMPARE(m_store->loadCursor().lastSuccessfulPollAt, std::optional(dismissedAt));
    }
};

// Runs the tests with a `QCoreApplication`, so no display is needed. The generated `.moc` is
// included afterwards because the `Q_OBJECT` class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(StoreItemTests)
#include "tst_store_items.moc"
