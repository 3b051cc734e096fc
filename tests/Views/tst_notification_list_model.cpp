/*
 * Gives NotificationListModel one list, then a second, and checks the result, the signals on the
 * way and what a view keeps. Test lists are written as short strings that itemsOf turns into
 * items, so a data row reads as "before", "after" and the signals expected between them. A
 * SignalRecorder is attached after the first setItems, so it logs the second alone, and it
 * rebuilds the titles from the signals for comparison with the model. Persistent indexes and a
 * QListView on the same model show whether kept rows are still tracked. A separate test compares
 * buffer addresses to show that the list is shared.
 */
#include "Views/NotificationList.h"

#include "Support/AppModelFixture.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QPersistentModelIndex>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Everything but the id and the title is constant, the time included, so "a" in the old list and
// "a" in the new one are built from the same values. A time read from the clock could make
// unchanged rows differ.
NotificationItem item(const QString& id, const QString& title = {})
{
    const Timestamp at = Timestamp::fromUnixSeconds(1'800'000'000);
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        title.isEmpty() ? QStringLiteral("Title of ") + id : title, QStringLiteral("Detail"),
        QStringLiteral("octocat"), id, QUrl(QStringLiteral("https://github.com/acme/app/pull/1")), at, at,
        true);
}

// Ids in the table are single letters or words separated by spaces; an id written with a "*" has
// its title changed in the new list.
QList<NotificationItem> itemsOf(const QString& ids)
{
    QList<NotificationItem> items;
    // Each id is taken by value because the marker is cut from it below. Skipping empty parts
    // makes "" an empty list; otherwise it would yield one item with an empty id.
    for (QString id : ids.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool changed = id.endsWith(QLatin1Char('*'));
        if (changed) {
            // The marker goes before the id is used, so "b*" keeps the id "b" and counts as the
            // same item with another title: "Changed title of b" instead of "Title of b".
            id.chop(1);
        }
        items.append(item(id, changed ? QStringLiteral("Changed title of ") + id : QString()));
    }
    return items;
}

// Builds ids for long lists: numbered(0, 300, 2) gives n0, n2 up to n598, and numbered(59, 60, -1)
// counts down from n59 to n0.
QString numbered(int first, int count, int step = 1)
{
    QStringList ids;
    for (int index = 0; index < count; ++index) {
        ids.append(QStringLiteral("n%1").arg(first + index * step));
    }
    return ids.join(QLatin1Char(' '));
}

QStringList titlesOf(const QAbstractItemModel& model)
{
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row) {
        titles.append(model.index(row, 0).data().toString());
    }
    return titles;
}

// Keeps a copy of the titles by the model's signals alone, the way a view follows a model, and
// writes down each signal with its rows. A signal with wrong rows, or a changed row that is not
// announced, leaves the copy different from the model.
class SignalRecorder : public QObject {
public:
    // The copy starts from the model's present rows, so the model must be filled before the
    // recorder is made. Members are initialised in declaration order, titles before m_model, which
    // is why titles reads the parameter and not the member.
    explicit SignalRecorder(QAbstractItemModel& model)
        : titles(titlesOf(model))
        , m_model(model)
    {
        // Checked before the removal because afterwards the model can no longer say what stood in
        // these rows. A failed QCOMPARE leaves only this lambda; the test is marked as failed and
        // runs on.
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // The rows still hold what goes.
                for (int row = first; row <= last; ++row) {
                    QCOMPARE(m_model.index(row, 0).data().toString(), titles.at(row));
                }
            });
        connect(
            &model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
                recorded.append(QStringLiteral("remove %1-%2").arg(first).arg(last));
                // Both ends of the range are included, so "remove 0-1" takes 1 - 0 + 1 = 2 titles.
                titles.remove(first, last - first + 1);
            });
        connect(
            &model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
                recorded.append(QStringLiteral("insert %1-%2").arg(first).arg(last));
                // The model already holds the new rows when this signal comes. Going upwards puts
                // each title straight at its final row, since the ones before it are in place.
                for (int row = first; row <= last; ++row) {
                    titles.insert(row, m_model.index(row, 0).data().toString());
                }
            });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                recorded.append(QStringLiteral("move %1-%2 to %3").arg(first).arg(last).arg(destination));
                // The moved titles come from the copy, not from the model, so a move announced
                // with wrong rows shows up as a different order.
                const QStringList moved = titles.mid(first, last - first + 1);
                titles.remove(first, last - first + 1);
                // Qt gives the destination in the numbering before the move. For "move 0-0 to 3"
                // on a b c d, taking out a leaves b c d, and 3 - 1 = 2 puts it back as b c a d. A
                // move upwards needs no correction.
                const int at = destination > last ? destination - (last - first + 1) : destination;
                for (int offset = 0; offset < moved.size(); ++offset) {
                    titles.insert(at + offset, moved.at(offset));
                }
            });
        // This signal names no rows, so the copy is read anew, as after a reset. For these two the
        // copy proves nothing about the order; the comparisons with the new list and the
        // persistent indexes do.
        connect(&model, &QAbstractItemModel::layoutChanged, this, [this] {
            recorded.append(QStringLiteral("layout"));
            titles = titlesOf(m_model);
        });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] {
            recorded.append(QStringLiteral("reset"));
            titles = titlesOf(m_model);
        });
        connect(&model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                recorded.append(QStringLiteral("changed %1-%2").arg(topLeft.row()).arg(bottomRight.row()));
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                    titles[row] = m_model.index(row, 0).data().toString();
                }
            });
    }

    QStringList recorded;
    QStringList titles;

private:
    QAbstractItemModel& m_model;
};

} // namespace

// The inbox list follows a new list of items row by row: what went is removed, what came is
// inserted, what changed places moves and what changed its text is repainted, each announced with
// its rows, so a view keeps its rows, its current row and its scroll position.
class NotificationListModelTests : public QObject {
    Q_OBJECT

private slots:
    // Expected rows are numbered as they stand when each signal is sent, after the signals before
    // it. The order is removals, moves, insertions, then changed texts.
    void followsANewListRowByRow_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Empty: not checked (a long list, the recorder's copy and the final order say enough).
        QTest::addColumn<QStringList>("expectedSignals");

        QTest::newRow("nothing changes") << "a b c"
                                         << "a b c" << QStringList{};
        QTest::newRow("new items interleaved")
            << "a b c d"
            << "a x b y z c d w" << QStringList{"insert 1-1", "insert 3-4", "insert 7-7"};
        QTest::newRow("removals at both ends") << "a b c d e f"
                                               << "c d e" << QStringList{"remove 0-1", "remove 3-3"};
        // Step by step: removing row 1 leaves a c d e, removing row 2 leaves a c e, and the
        // insertions at 0, 3 and 5 give n a c e, n a c m e and n a c m e z.
        QTest::newRow("removals and insertions in several places")
            << "a b c d e"
            << "n a c m e z"
            << QStringList{"remove 1-1", "remove 2-2", "insert 0-0", "insert 3-3", "insert 5-5"};
        // The change is announced at row 0, where d stands after its move, not at its old row 3.
        QTest::newRow("one updated item goes to the top")
            << "a b c d"
            << "d* a b c" << QStringList{"move 3-3 to 0", "changed 0-0"};
        QTest::newRow("one item goes down") << "a b c d"
                                            << "b c a d" << QStringList{"move 0-0 to 3"};
        // After the removal a b e remain; moving row 1 before 3 gives a e b, moving row 0 before 3
        // gives e b a, and x and y are then inserted at rows 0 and 3.
        QTest::newRow("moves beside removals and insertions")
            << "a b c d e"
            << "x e b y a"
            << QStringList{"remove 2-3", "move 1-1 to 3", "move 0-0 to 3", "insert 0-0", "insert 3-3"};
        // Neighbouring changed rows are expected as one range, not as one signal per row.
        QTest::newRow("a row's text changes") << "a b c d"
                                              << "a b* c* d" << QStringList{"changed 1-2"};
        QTest::newRow("empty to full") << ""
                                       << "a b c" << QStringList{"reset"};
        QTest::newRow("full to empty") << "a b c"
                                       << "" << QStringList{"reset"};
        QTest::newRow("nothing stays") << "a b"
                                       << "c d" << QStringList{"reset"};
        // A full reversal is expected as a single layout change, not as a series of moves.
        QTest::newRow("a list sorted anew")
            << numbered(0, 60) << numbered(59, 60, -1) << QStringList{"layout"};
        QTest::newRow("many interleaved insertions")
            << numbered(0, 300, 2) << numbered(0, 600) << QStringList{};
        QTest::newRow("many interleaved removals")
            << numbered(0, 600) << numbered(1, 300, 2) << QStringList{};
    }

    void followsANewListRowByRow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, expectedSignals);
        const QList<NotificationItem> oldItems = itemsOf(before);
        const QList<NotificationItem> newItems = itemsOf(after);

        NotificationListModel model;
        // Watches the model through both setItems calls and fails the test when its signals or
        // indexes break the rules of QAbstractItemModel.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(oldItems);
        QListView view;
        view.setModel(&model);
        QList<QPersistentModelIndex> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            rows.append(QPersistentModelIndex(model.index(row, 0)));
        }
        // The current row is the last kept one.
        const QList<QString> newIDs = itemIDs(newItems);
        // Searches from the end for an item that is also in the new list. For a b c d e f becoming
        // c d e it starts at 5, skips f and stops at 4, which is e. It ends at -1 when nothing is
        // kept or the old list is empty.
        int current = static_cast<int>(oldItems.size()) - 1;
        while (current >= 0 && !newIDs.contains(oldItems.at(current).id)) {
            --current;
        }
        if (current >= 0) {
            view.setCurrentIndex(model.index(current, 0));
        }
        SignalRecorder recorder(model);

        model.setItems(newItems);

        QCOMPARE(itemIDs(model.items()), itemIDs(newItems));
        QStringList newTitles;
        for (const NotificationItem& entry : newItems) {
            newTitles.append(entry.title);
        }
        QCOMPARE(titlesOf(model), newTitles);
        QCOMPARE(recorder.titles, newTitles);
        // An empty expectation normally means "not checked", but with equal lists it is meant
        // literally: no signal at all may be sent.
        if (!expectedSignals.isEmpty() || after == before) {
            QCOMPARE(recorder.recorded, expectedSignals);
        }
        const bool nothingStays = current < 0;
        // Checked both ways: a reset must come when no item is kept, and must not come when at
        // least one is, since it would drop the view's current row.
        QCOMPARE(recorder.recorded.contains(QStringLiteral("reset")), nothingStays);

        // The rows of kept items went with their items; those of gone items are gone.
        for (int index = 0; index < oldItems.size(); ++index) {
            // indexOf gives -1 for an item that is gone, the same value the next line uses for an
            // invalid persistent index, so one comparison covers kept and removed rows.
            const int expectedRow = static_cast<int>(newIDs.indexOf(oldItems.at(index).id));
            QCOMPARE(rows.at(index).isValid() ? rows.at(index).row() : -1, nothingStays ? -1 : expectedRow);
        }
        if (!nothingStays) {
            QCOMPARE(view.currentIndex().row(), static_cast<int>(newIDs.indexOf(oldItems.at(current).id)));
        }
    }

    // The list is held as given, shared: no copy of its items beside it.
    void holdsTheListItIsGiven()
    {
        const QList<NotificationItem> first = itemsOf(QStringLiteral("a b c"));
        const QList<NotificationItem> second = itemsOf(QStringLiteral("x a c* d"));
        NotificationListModel model;
        model.setItems(first);
        // Equal addresses mean that both lists use one buffer; comparing the items would also pass
        // for a copy. constData is needed because it does not detach a shared QList.
        QCOMPARE(model.items().constData(), first.constData());
        // The lists share a and c, so this call changes a filled model whose items partly stay,
        // and it must still end up holding the given list itself.
        model.setItems(second);
        QCOMPARE(model.items().constData(), second.constData());
    }
};

QTEST_MAIN(NotificationListModelTests)
#include "tst_notification_list_model.moc"
