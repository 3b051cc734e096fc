// The Slack channel and Google Chat space lists as models: they change in place, their checks and
// roles reach the stored settings, and their proxies narrow and order them as the panes show them.

#include "Model/AppModel.h"
#include "Views/GoogleChatPaneRules.h"
#include "Views/GoogleChatSourcePane.h"
#include "Views/GoogleChatSpaceListModel.h"
#include "Views/RowWidgetList.h"
#include "Views/SlackChannelListModel.h"
#include "Views/SlackChannelRow.h"
#include "Views/SlackPaneRules.h"
#include "Views/SlackSourcePane.h"

#include "Support/AppModelFixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>
#include <qtestspontaneevent.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// The third field is false for each channel made here. `isShared` is what the Slack Connect filter
// keeps a channel for.
SlackChannel slackChannel(const QString& id, const QString& name, bool isShared = false)
{
    return SlackChannel{id, name, false, isShared};
}

// The default mode matters: it is the one the settings give a channel checked for the first time,
// so `chosen(channel, true)` can stand as the expected result of a plain check.
SlackChannelSelection chosen(
    const SlackChannel& channel, bool monitored, SlackChannelMode mode = SlackChannelMode::customerChannel)
{
    return SlackChannelSelection{channel, monitored, mode};
}

// An ordinary space unless the caller gives another type; the tests pass "DIRECT_MESSAGE" where
// the rules for direct messages are meant to apply.
GoogleChatSpace chatSpace(
    const QString& name, const QString& displayName, const QString& type = QStringLiteral("SPACE"))
{
    return GoogleChatSpace{name, displayName, type, false, std::nullopt};
}

// The people of direct messages, by space name.
using Names = QMap<QString, QString>;

// Shares its name with the Slack helper, and the type of the first argument decides between them.
GoogleChatSpaceSelection chosen(const GoogleChatSpace& space, bool monitored, bool mirrored = false)
{
    return GoogleChatSpaceSelection{space, monitored, mirrored};
}

// Every change a list model announces, by kind.
struct Announcements {
    // The spies listen from construction on. Making this after the list has been filled keeps the
    // first filling out of the counts.
    explicit Announcements(QAbstractItemModel& model)
        : reset(&model, &QAbstractItemModel::modelReset)
        , inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , moved(&model, &QAbstractItemModel::rowsMoved)
        , changed(&model, &QAbstractItemModel::dataChanged)
        , relaidOut(&model, &QAbstractItemModel::layoutChanged)
    {
    }

    // Forgets what was recorded without disconnecting, so a later step can be counted from zero
    // with the same object.
    void clear()
    {
        // The loop goes over addresses because a QSignalSpy is a QObject and cannot be copied into
        // a list.
        for (QSignalSpy* spy : {&reset, &inserted, &removed, &moved, &changed, &relaidOut}) {
            spy->clear();
        }
    }

    // The rows of the dataChanged announcements, each one row wide.
    QList<int> changedRows() const
    {
        // Ranges are spread out into single rows, so one announcement from row 1 to row 3 gives 1,
        // 2, 3. A row announced twice is listed twice, so a comparison with one entry also proves
        // that there was a single announcement.
        QList<int> rows;
        for (const QList<QVariant>& arguments : changed) {
            // The first two arguments of dataChanged are the top left and the bottom right index,
            // and both ends belong to the range.
            const auto from = arguments.at(0).value<QModelIndex>();
            const auto to = arguments.at(1).value<QModelIndex>();
            for (int row = from.row(); row <= to.row(); ++row) {
                rows.append(row);
            }
        }
        return rows;
    }

    QSignalSpy reset;
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy moved;
    QSignalSpy changed;
    QSignalSpy relaidOut;
};

// Gives one string for each row in the order the model has them, so a single comparison checks
// content, count and order. Works on a list and on its proxy alike.
QStringList column(const QAbstractItemModel& model, int role = Qt::DisplayRole)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.index(row, 0).data(role).toString());
    }
    return values;
}

Qt::CheckState checkState(const QAbstractItemModel& model, int row)
{
    return model.index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>();
}

// Whether walking down the accessibility tree from `from` reaches `target`, as a screen reader's
// review of the window does.
bool reachable(QAccessibleInterface* from, QObject* target, int depth = 0)
{
    // The depth limit ends the walk even if the tree were to lead back into itself, and a child
    // without an interface counts as a dead end.
    if (!from || depth > 20) {
        return false;
    }
    if (from->object() == target) {
        return true;
    }
    // Goes down each branch in turn and stops at the first hit. A widget counts as reachable only
    // if each parent on the way lists the next as its child.
    for (int child = 0; child < from->childCount(); ++child) {
        if (reachable(from->child(child), target, depth + 1)) {
            return true;
        }
    }
    return false;
}

// Reads the store afresh and bypasses the model, so the tests can tell an edit that was saved from
// one that is merely shown.
UserSettings storedSettings(AppModelFixture& fixture)
{
    return UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
}

} // namespace

// Each test hands its channels or spaces to a list model, edits or filters them and reads the rows
// back through roles. Locals are declared in order of dependence, with a proxy, tester or spy
// after the model it looks at. C++ destroys them in reverse, so none outlives its model.
class ChatListModelTests : public QObject {
    Q_OBJECT

private slots:
    // ---- Slack ---------------------------------------------------------------------------------

    void slackListChangesOnlyTheRowsThatChanged()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        SlackChannelListModel list(model.settingsModel());
        // The tester listens to the model's signals and checks after each that the model keeps the
        // rules of Qt's item models. In this mode a broken rule fails the test.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const SlackChannel alpha = slackChannel(QStringLiteral("C1"), QStringLiteral("alpha"));
        const SlackChannel beta = slackChannel(QStringLiteral("C2"), QStringLiteral("beta"), true);
        const SlackChannel gamma = slackChannel(QStringLiteral("C3"), QStringLiteral("gamma"));
        // Beta has a selection that is not monitored, while alpha and gamma have none at all. A
        // row needs no selection to be listed.
        list.showChannels({alpha, beta, gamma}, {chosen(beta, false)});
        QCOMPARE(column(list), (QStringList{"#alpha", "#beta", "#gamma"}));
        QCOMPARE(checkState(list, 1), Qt::Unchecked);

        // Made after the first filling, so the counts below belong to the updates alone.
        Announcements announced(list);
        // A channel monitored elsewhere changes its own row and nothing else.
        list.showChannels({alpha, beta, gamma}, {chosen(beta, true, SlackChannelMode::customerQuestions)});
        // Beta's check and its mode both change, yet its row is announced once: the two
        // differences are gathered into one dataChanged.
        QCOMPARE(announced.changedRows(), QList<int>{1});
        QCOMPARE(announced.reset.size(), 0);
        QCOMPARE(announced.inserted.size() + announced.removed.size() + announced.moved.size(), 0);
        QCOMPARE(checkState(list, 1), Qt::Checked);
        // The role hands out the mode as its raw text and not as the enum, and setData takes it in
        // the same form.
        QCOMPARE(list.index(1, 0).data(SlackChannelListModel::modeRole).toString(),
            rawValue(SlackChannelMode::customerQuestions));

        // The same list again announces nothing.
        announced.clear();
        list.showChannels({alpha, beta, gamma}, {chosen(beta, true, SlackChannelMode::customerQuestions)});
        QCOMPARE(announced.changed.size(), 0);

        // A channel gone and one new: one removal, one insert, the others stay.
        const SlackChannel delta = slackChannel(QStringLiteral("C4"), QStringLiteral("delta"));
        // Beta leaves the channels but keeps a selection, which must not bring its row back. Alpha
        // is given twice, first and last. Taking out beta leaves alpha and gamma, and delta goes
        // in behind them at row 2.
        list.showChannels({alpha, gamma, delta, alpha}, {chosen(beta, true)});
        QCOMPARE(announced.reset.size(), 0);
        QCOMPARE(announced.removed.size(), 1);
        QCOMPARE(announced.inserted.size(), 1);
        // Alpha and gamma are the same as before, so a neighbour's coming or going must not
        // announce them as changed.
        QCOMPARE(announced.changed.size(), 0);
        // A channel listed twice has one row, in its first place.
        QCOMPARE(column(list), (QStringList{"#alpha", "#gamma", "#delta"}));
        QCOMPARE(list.rowOf(QStringLiteral("C4")), 2);
        // A channel without a row gives -1, so callers have to test the result before using it as
        // a row.
        QCOMPARE(list.rowOf(QStringLiteral("C2")), -1);
    }

    void slackCheckAndModeReachTheStoredSettings()
    {
        AppModelFixture fixture;
        const SlackChannel ops = slackChannel(QStringLiteral("C9"), QStringLiteral("ops"));
        AppModel& model = fixture.make();
        SlackChannelListModel list(model.settingsModel());
        // The store is still empty, so ops is listed without a selection and starts unchecked.
        list.showChannels({ops}, model.settingsModel().settings().slack.channels);
        const QModelIndex row = list.index(0, 0);
        QVERIFY(list.flags(row).testFlag(Qt::ItemIsUserCheckable));
        QCOMPARE(checkState(list, 0), Qt::Unchecked);

        Announcements announced(list);
        // The edit goes from the list to the settings model and on to the store, and the row is
        // updated before setData returns: the checks that follow turn no event loop.
        QVERIFY(list.setData(row, Qt::Checked, Qt::CheckStateRole));
        // The row shows what the model saved at once: a new selection is a monitored customer one.
        QCOMPARE(checkState(list, 0), Qt::Checked);
        QCOMPARE(announced.changedRows(), QList<int>{0});
        // The check made a selection where there was none, with the default mode that `chosen`
        // fills in.
        const QList<SlackChannelSelection> expected{chosen(ops, true)};
        QCOMPARE(model.settingsModel().settings().slack.channels, expected);
        QCOMPARE(storedSettings(fixture).slack.channels, expected);

        QVERIFY(list.setData(
            row, rawValue(SlackChannelMode::customerQuestions), SlackChannelListModel::modeRole));
        QCOMPARE(storedSettings(fixture).slack.channels.first().mode, SlackChannelMode::customerQuestions);
        QCOMPARE(row.data(SlackChannelListModel::modeRole).toString(),
            rawValue(SlackChannelMode::customerQuestions));
        // A mode that is none changes nothing.
        QVERIFY(!list.setData(row, QStringLiteral("sideways"), SlackChannelListModel::modeRole));
        QCOMPARE(storedSettings(fixture).slack.channels.first().mode, SlackChannelMode::customerQuestions);

        QVERIFY(list.setData(row, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(checkState(list, 0), Qt::Unchecked);
        // Unchecking keeps the selection in the stored list and clears its flag, so there is still
        // a first entry to read.
        QVERIFY(!storedSettings(fixture).slack.channels.first().isMonitored);

        // An edit that stores nothing new still announces its row, so a switch flipped on screen
        // settles back on the stored state.
        announced.clear();
        // The row is unchecked already. setData still returns true and announces it, unlike
        // showChannels, which stays silent when nothing differs.
        QVERIFY(list.setData(row, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(announced.changedRows(), QList<int>{0});
        QCOMPARE(checkState(list, 0), Qt::Unchecked);
    }

    // Monitored channels form the first block and the rest the second, each sorted by name without
    // regard to case. Sorted by case, "Zulu" would come before "beta-shared".
    void slackFilter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("slackConnectOnly");
        QTest::addColumn<QStringList>("expected");

        // Listed: Zulu, alpha (monitored), beta-shared, Gamma-shared (monitored), delta.
        QTest::newRow("monitored first, then by name in any case")
            << "" << false << QStringList{"#alpha", "#Gamma-shared", "#beta-shared", "#delta", "#Zulu"};
        QTest::newRow("blanks filter nothing")
            << " \t" << false << QStringList{"#alpha", "#Gamma-shared", "#beta-shared", "#delta", "#Zulu"};
        QTest::newRow("any letter case") << "SHARED" << false << QStringList{"#Gamma-shared", "#beta-shared"};
        // A search of blanks alone counts as empty, but any other text is used as typed. " alpha"
        // is not trimmed, and no name contains it.
        QTest::newRow("a leading blank is searched for") << " alpha" << false << QStringList{};
        // The list puts the # in front for display, while the search looks at the name as Slack
        // gives it.
        QTest::newRow("the # is no part of the name") << "#alpha" << false << QStringList{};
        QTest::newRow("Slack Connect only") << "" << true << QStringList{"#Gamma-shared", "#beta-shared"};
        // Both conditions must hold: the text leaves beta-shared alone, and it passes because it
        // is shared.
        QTest::newRow("both") << "beta" << true << QStringList{"#beta-shared"};
        QTest::newRow("nothing matches") << "zz" << true << QStringList{};
    }

    void slackFilter()
    {
        QFETCH(QString, search);
        QFETCH(bool, slackConnectOnly);
        QFETCH(QStringList, expected);
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const SlackChannel zulu = slackChannel(QStringLiteral("C1"), QStringLiteral("Zulu"));
        const SlackChannel alpha = slackChannel(QStringLiteral("C2"), QStringLiteral("alpha"));
        const SlackChannel beta = slackChannel(QStringLiteral("C3"), QStringLiteral("beta-shared"), true);
        const SlackChannel gamma = slackChannel(QStringLiteral("C4"), QStringLiteral("Gamma-shared"), true);
        const SlackChannel delta = slackChannel(QStringLiteral("C5"), QStringLiteral("delta"));
        const QList<SlackChannel> channels{zulu, alpha, beta, gamma, delta};
        // Zulu has a selection that is not monitored. It must sort with the channels that have
        // none, since the flag counts and not the presence of an entry.
        const QList<SlackChannelSelection> selections{
            chosen(alpha, true), chosen(gamma, true), chosen(zulu, false)};

        SlackChannelListModel list(model.settingsModel());
        SlackChannelFilterModel shown;
        QAbstractItemModelTester tester(&shown, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The proxy is connected while the list is still empty, so the rows reach it as inserts
        // and it has to put them in order as they arrive.
        shown.setSourceModel(&list);
        list.showChannels(channels, selections);
        shown.setFilter(search, slackConnectOnly);

        QCOMPARE(column(shown), expected);
        // The same as the pane's own rules give.
        QStringList ruled;
        // The pane's rules and the proxy work out the same filter and order separately. This keeps
        // them in step: a change to one without the other fails here, even if the expected lists
        // are altered to suit.
        for (const SlackChannel& channel :
            SlackPaneRules::filteredChannels(channels, selections, search, slackConnectOnly)) {
            ruled.append(channel.displayName());
        }
        QCOMPARE(column(shown), ruled);
    }

    void slackProxyMovesAMonitoredRowWithoutMakingItAnew()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const SlackChannel alpha = slackChannel(QStringLiteral("C1"), QStringLiteral("alpha"));
        const SlackChannel beta = slackChannel(QStringLiteral("C2"), QStringLiteral("beta"));
        const SlackChannel gamma = slackChannel(QStringLiteral("C3"), QStringLiteral("gamma"));
        SlackChannelListModel list(model.settingsModel());
        SlackChannelFilterModel shown;
        shown.setSourceModel(&list);
        list.showChannels({gamma, alpha, beta}, {});
        QCOMPARE(column(shown), (QStringList{"#alpha", "#beta", "#gamma"}));
        // A persistent index is kept up to date by the model when rows move. A plain QModelIndex
        // would go on saying row 2 and could not show where gamma went.
        const QPersistentModelIndex gammaRow = shown.index(2, 0);

        Announcements announced(shown);
        // The edit is made on the proxy, which passes it to the list. The changed row comes back
        // through the proxy and is sorted anew before setData returns.
        QVERIFY(shown.setData(gammaRow, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(column(shown), (QStringList{"#gamma", "#alpha", "#beta"}));
        // The row moved: its index follows it, so a view keeps whatever stands on it.
        QCOMPARE(gammaRow.row(), 0);
        // Removing and inserting the row would give the same order on screen but make the index
        // invalid and cost a view its widget. Whether the proxy reports a move or a new layout is
        // left open.
        QCOMPARE(announced.inserted.size() + announced.removed.size() + announced.reset.size(), 0);
        // The edit went past both models: the Slack side now counts gamma as monitored.
        QCOMPARE(model.slack().monitoredChannels().size(), 1);
    }

    // ---- Google Chat ---------------------------------------------------------------------------

    void spaceListChangesOnlyTheRowsThatChanged()
    {
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        GoogleChatSpaceListModel list(model.settingsModel());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const GoogleChatSpace alpha = chatSpace(QStringLiteral("spaces/a"), QStringLiteral("Alpha"));
        const GoogleChatSpace beta = chatSpace(QStringLiteral("spaces/b"), QStringLiteral("Beta"));
        const GoogleChatSpace dm
            = chatSpace(QStringLiteral("spaces/d"), QStringLiteral("Dana"), "DIRECT_MESSAGE");
        GoogleChatSettings settings;
        // Beta gets no selection on purpose, so the list also has a row without stored settings.
        settings.spaces = {chosen(alpha, false), chosen(dm, false)};
        list.showSpaces({alpha, beta, dm}, settings);
        QCOMPARE(column(list), (QStringList{"Alpha", "Beta", "Dana"}));
        // A direct message offers no mirroring, so its row tells the view not to show that
        // control.
        QVERIFY(!list.index(2, 0).data(GoogleChatSpaceListModel::showsMirrorRole).toBool());
        QVERIFY(list.flags(list.index(2, 0)).testFlag(Qt::ItemIsUserCheckable));

        Announcements announced(list);
        // The settings are changed in place and handed over again in full. The list has to find
        // for itself that alpha's row is the one that differs.
        settings.spaces[0].isMirrored = true;
        list.showSpaces({alpha, beta, dm}, settings);
        QCOMPARE(announced.changedRows(), QList<int>{0});
        QVERIFY(list.index(0, 0).data(GoogleChatSpaceListModel::mirroredRole).toBool());

        // Every direct message subscribed: the direct message reads as monitored, its check is no
        // longer the user's, and only its row changes.
        announced.clear();
        settings.subscribeToAllDirectMessages = true;
        list.showSpaces({alpha, beta, dm}, settings);
        QCOMPARE(announced.changedRows(), QList<int>{2});
        // The stored selection of the direct message still says not monitored. The check is worked
        // out from the subscription, so it reads Checked without an edit to the selection.
        QCOMPARE(checkState(list, 2), Qt::Checked);
        QVERIFY(!list.flags(list.index(2, 0)).testFlag(Qt::ItemIsUserCheckable));
        QCOMPARE(announced.reset.size() + announced.inserted.size() + announced.removed.size(), 0);
    }

    void spaceCheckAndMirrorReachTheStoredSettings()
    {
        AppModelFixture fixture;
        const GoogleChatSpace room = chatSpace(QStringLiteral("spaces/r"), QStringLiteral("Room"));
        const GoogleChatSpace dm
            = chatSpace(QStringLiteral("spaces/d"), QStringLiteral("Dana"), "DIRECT_MESSAGE");
        UserSettings settings;
        // With automatic monitoring off, what is monitored in this test comes from the edits below
        // and from the subscription.
        settings.googleChat.autoMonitorNewSpaces = false;
        settings.googleChat.subscribeToAllDirectMessages = true;
        settings.googleChat.spaces = {chosen(room, false), chosen(dm, false)};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        GoogleChatSpaceListModel list(model.settingsModel());
        list.showSpaces({room, dm}, model.settingsModel().settings().googleChat);
        const QModelIndex roomRow = list.index(0, 0);

        // Mirroring an unmonitored space monitors it too, and the row says so at once.
        QVERIFY(list.setData(roomRow, true, GoogleChatSpaceListModel::mirroredRole));
        QCOMPARE(checkState(list, 0), Qt::Checked);
        QVERIFY(roomRow.data(GoogleChatSpaceListModel::mirroredRole).toBool());
        QCOMPARE(storedSettings(fixture).googleChat.spaces.first(), chosen(room, true, true));

        // Not monitoring it any more stops the mirroring.
        QVERIFY(list.setData(roomRow, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(storedSettings(fixture).googleChat.spaces.first(), chosen(room, false, false));
        QVERIFY(!roomRow.data(GoogleChatSpaceListModel::mirroredRole).toBool());

        // A subscribed direct message follows the subscription, not its check.
        QVERIFY(!list.setData(list.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(storedSettings(fixture).googleChat.spaces.at(1), chosen(dm, false));
        QCOMPARE(checkState(list, 1), Qt::Checked);
    }

    // Expected rows are given by resource name, which stays the same whatever label is shown. Beta
    // comes first as the monitored one; the others follow by label, where ignoring case puts gamma
    // before "Two Words".
    void spaceFilter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");

        // Listed: Alpha, gamma, beta (monitored), "Two Words".
        QTest::newRow("monitored first, then by label in any case")
            << "" << QStringList{"spaces/beta", "spaces/alpha", "spaces/gamma", "spaces/two"};
        QTest::newRow("blanks filter nothing")
            << "  " << QStringList{"spaces/beta", "spaces/alpha", "spaces/gamma", "spaces/two"};
        QTest::newRow("any letter case") << "ALP" << QStringList{"spaces/alpha"};
        // No label contains this text, so the match can come only from the resource name, which is
        // searched as well as the label.
        QTest::newRow("resource name") << "spaces/gam" << QStringList{"spaces/gamma"};
        // The blank is kept as part of the search and matches the one inside "Two Words". The next
        // row shows the same rule finding nothing, as "Alpha" has no blank before it.
        QTest::newRow("a leading blank is searched for") << " words" << QStringList{"spaces/two"};
        QTest::newRow("a leading blank that no label has") << " alpha" << QStringList{};
    }

    void spaceFilter()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const GoogleChatSpace alpha = chatSpace(QStringLiteral("spaces/alpha"), QStringLiteral("Alpha"));
        const GoogleChatSpace gamma = chatSpace(QStringLiteral("spaces/gamma"), QStringLiteral("gamma"));
        const GoogleChatSpace beta = chatSpace(QStringLiteral("spaces/beta"), QStringLiteral("beta"));
        const GoogleChatSpace two = chatSpace(QStringLiteral("spaces/two"), QStringLiteral("Two Words"));
        const QList<GoogleChatSpace> spaces{alpha, gamma, beta, two};
        GoogleChatSettings settings;
        // Gamma and two have no selection and alpha has one that is not monitored; all three must
        // land in the same second block.
        settings.spaces = {chosen(beta, true), chosen(alpha, false)};

        GoogleChatSpaceListModel list(model.settingsModel());
        GoogleChatSpaceFilterModel shown;
        QAbstractItemModelTester tester(&shown, QAbstractItemModelTester::FailureReportingMode::QtTest);
        shown.setSourceModel(&list);
        list.showSpaces(spaces, settings);
        shown.setSearchText(search);

        QCOMPARE(column(shown, GoogleChatSpaceListModel::spaceNameRole), expected);
        QStringList ruled;
        // Runs the pane's own rules on the same input, so the proxy and the rules cannot drift
        // apart unnoticed.
        for (const GoogleChatSpace& space : GoogleChatPaneRules::filteredSpaces(spaces, settings, search)) {
            ruled.append(space.name);
        }
        QCOMPARE(column(shown, GoogleChatSpaceListModel::spaceNameRole), ruled);
    }

    // The rows fix an order of preference for a direct message: a real name of its own, then the
    // person in `names`, then "Direct message". A blank text or a resource name does not count as
    // a name.
    void directMessagesAreCalledAfterThePerson_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("type");
        QTest::addColumn<Names>("names");
        QTest::addColumn<QString>("label");
        // Has to be the same resource name as the space built in the test, or the lookup in
        // `names` would find nobody.
        const QString dm = QStringLiteral("spaces/DDDDdirect01");
        QTest::newRow("named by a poll") << ""
                                         << "DIRECT_MESSAGE" << Names{{dm, "Ada Lovelace"}} << "Ada Lovelace";
        QTest::newRow("named, type in other letters")
            << ""
            << "direct_message" << Names{{dm, "Ada Lovelace"}} << "Ada Lovelace";
        QTest::newRow("nobody named") << ""
                                      << "DIRECT_MESSAGE" << Names{} << "Direct message";
        // The person is looked up by the name of this very space, so an entry for another space
        // must not be borrowed.
        QTest::newRow("only another one named")
            << ""
            << "DIRECT_MESSAGE" << Names{{"spaces/other", "Grace Hopper"}} << "Direct message";
        QTest::newRow("a blank name") << " "
                                      << "DIRECT_MESSAGE" << Names{{dm, "  "}} << "Direct message";
        // A display name that merely repeats the resource name is treated as missing, so the
        // person's name is used instead.
        QTest::newRow("its resource name as its name")
            << dm << "DIRECT_MESSAGE" << Names{{dm, "Ada Lovelace"}} << "Ada Lovelace";
        QTest::newRow("a user's resource name as its name")
            << "users/1234567890"
            << "DIRECT_MESSAGE" << Names{} << "Direct message";
        QTest::newRow("a name of its own") << "Dana"
                                           << "DIRECT_MESSAGE" << Names{{dm, "Ada Lovelace"}} << "Dana";
        // The map does have an entry for this resource name, but the type is not a direct message
        // and the entry is ignored.
        QTest::newRow("a space is not a person") << "Support"
                                                 << "SPACE" << Names{{dm, "Ada Lovelace"}} << "Support";
    }

    void directMessagesAreCalledAfterThePerson()
    {
        // Google gives a direct message no name: the list calls it after the person at the other
        // end once a poll has named them, else "Direct message", and never by its resource name.
        QFETCH(QString, displayName);
        QFETCH(QString, type);
        QFETCH(Names, names);
        QFETCH(QString, label);
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const GoogleChatSpace space = chatSpace(QStringLiteral("spaces/DDDDdirect01"), displayName, type);
        const GoogleChatSpace room = chatSpace(QStringLiteral("spaces/room"), QStringLiteral("Room"));
        GoogleChatSettings settings;
        // Both are monitored, so neither is put first for that and the proxy's order depends on
        // the labels alone.
        settings.spaces = {chosen(space, true), chosen(room, true)};
        GoogleChatSpaceListModel list(model.settingsModel());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        GoogleChatSpaceFilterModel shown;
        shown.setSourceModel(&list);

        // The list keeps the order it is given, so the space under test is at row 1 here, wherever
        // the proxy puts it.
        list.showSpaces({room, space}, settings, names);
        QCOMPARE(list.index(1, 0).data(Qt::DisplayRole).toString(), label);
        // A screen reader must be given the same label as the screen, never the resource name.
        QCOMPARE(list.index(1, 0).data(Qt::AccessibleTextRole).toString(), label);
        QCOMPARE(list.index(1, 0).data(GoogleChatSpaceListModel::spaceNameRole).toString(), space.name);
        QCOMPARE(GoogleChatPaneRules::spaceLabel(space, names), label);
        // Ordered and found by what it is called, and still by its resource name.
        QCOMPARE(column(shown),
            (label.compare(QStringLiteral("Room"), Qt::CaseInsensitive) < 0 ? QStringList{label, "Room"}
                                                                            : QStringList{"Room", label}));
        // The first search is the label, even when it came from `names`; the second is part of the
        // resource name. Either must find this space and leave out the room.
        for (const QString& search : {label, QStringLiteral("DDDDdirect")}) {
            shown.setSearchText(search);
            QCOMPARE(column(shown, GoogleChatSpaceListModel::spaceNameRole), QStringList{space.name});
            QStringList ruled;
            for (const GoogleChatSpace& found :
                GoogleChatPaneRules::filteredSpaces({room, space}, settings, search, names)) {
                ruled.append(found.name);
            }
            QCOMPARE(ruled, QStringList{space.name});
        }

        // A name learnt later changes that row alone, in place.
        Announcements announced(list);
        // Adds the person or replaces the one already there, as a later poll might.
        names.insert(space.name, QStringLiteral("Ada King"));
        list.showSpaces({room, space}, settings, names);
        const QString renamed = GoogleChatPaneRules::spaceLabel(space, names);
        QCOMPARE(list.index(1, 0).data(Qt::DisplayRole).toString(), renamed);
        // Whether a change is due depends on the row. A space with a name of its own keeps its
        // label and nothing is announced, while "Direct message" turns into "Ada King" and row 1
        // is announced once.
        QCOMPARE(announced.changedRows(), renamed == label ? QList<int>{} : QList<int>{1});
        QCOMPARE(announced.reset.size() + announced.inserted.size() + announced.removed.size(), 0);
    }

    // ---- The list on screen --------------------------------------------------------------------

    void listsAreWorkedOutOnlyWhileOnScreen()
    {
        AppModelFixture fixture;
        const SlackChannel ops = slackChannel(QStringLiteral("C1"), QStringLiteral("ops"));
        const GoogleChatSpace room = chatSpace(QStringLiteral("spaces/r"), QStringLiteral("Room"));
        UserSettings settings;
        settings.slack.channels = {chosen(ops, false)};
        settings.googleChat.spaces = {chosen(room, false)};
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        SlackSourcePane slack(model.slack(), model.settingsModel(), model.inbox());
        GoogleChatSourcePane googleChat(model.googleChat(), model.settingsModel(), model.inbox());
        // Pending work is allowed to run first. Without this, empty lists would prove only that
        // the panes had not got round to filling them yet.
        AppModelFixture::settle();
        QCOMPARE(slack.channelList()->rowCount(), 0);
        QCOMPARE(googleChat.spaceList()->rowCount(), 0);

        slack.show();
        googleChat.show();
        AppModelFixture::settle();
        QCOMPARE(column(*slack.channelList()), QStringList{"#ops"});
        QCOMPARE(column(*googleChat.spaceList()), QStringList{"Room"});

        // Hidden, they wait; shown again, they catch up in one go.
        slack.hide();
        googleChat.hide();
        // Both changes are made while the panes are hidden: a new channel on one side, a changed
        // flag on the other, so both a missing row and a stale check are tested.
        model.settingsModel().setSlackChannel(
            slackChannel(QStringLiteral("C2"), QStringLiteral("new")), true);
        model.settingsModel().setGoogleChatSpace(room, true);
        AppModelFixture::settle();
        // The model already has the new channel, but the hidden pane still shows its old rows.
        QCOMPARE(column(*slack.channelList()), QStringList{"#ops"});
        QCOMPARE(checkState(*googleChat.spaceList(), 0), Qt::Unchecked);
        slack.show();
        googleChat.show();
        AppModelFixture::settle();
        QCOMPARE(column(*slack.channelList()), (QStringList{"#new", "#ops"}));
        QCOMPARE(checkState(*googleChat.spaceList(), 0), Qt::Checked);
    }

    void onlyRowsThatCameIntoViewHaveWidgets()
    {
        AppModelFixture fixture;
        UserSettings settings;
        for (int number = 0; number < 200; ++number) {
            // The number is padded to three digits so that order by name is order by number.
            // Without it "C10" would sort before "C2", and C199 would not be the last row.
            const QString id = QStringLiteral("C%1").arg(number, 3, 10, QLatin1Char('0'));
            settings.slack.channels.append(chosen(slackChannel(id, QStringLiteral("channel-") + id), false));
        }
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        QScrollArea page;
        page.setWidgetResizable(true);
        // The scroll area takes ownership in setWidget, so the pane needs no delete. The page is
        // declared after the fixture and is destroyed before it, taking the pane with it while the
        // model still exists.
        auto* pane = new SlackSourcePane(model.slack(), model.settingsModel(), model.inbox());
        page.setWidget(pane);
        page.resize(640, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        AppModelFixture::settle();

        // The model holds all 200 rows at once; the saving is in the widgets, which are counted
        // next.
        QCOMPARE(pane->channelList()->rowCount(), 200);
        const qsizetype made = pane->findChildren<SlackChannelRow*>().size();
        // The bounds are loose because the number of rows that fit depends on the font and style.
        // What matters is that some were made and far fewer than 200.
        QVERIFY2(made > 0 && made < 50, qPrintable(QString::number(made)));
        QVERIFY(!pane->findChild<QWidget*>(QStringLiteral("slackChannelRow_C199")));

        // The wheel over a row scrolls the page, whose end brings the last rows into view.
        QWidget* firstRow = pane->findChild<QWidget*>(QStringLiteral("slackChannelRow_C000"));
        QVERIFY(firstRow);
        // The page has to start at the top, so that any value above zero after the wheel event
        // shows that it scrolled.
        QCOMPARE(page.verticalScrollBar()->value(), 0);
        const QPointF inside = QRectF(firstRow->rect()).center();
        // An angle of -120 is one notch of a common mouse wheel, in eighths of a degree, and a
        // negative value scrolls down. The event carries the same point twice, in the row's
        // coordinates and in the screen's.
        QWheelEvent wheel(inside, firstRow->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        // Straight to `notify`, as the window system's wheel comes: sendEvent would mark it as the
        // program's own, which goes to no page around it.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(firstRow, &wheel);
        QVERIFY(page.verticalScrollBar()->value() > 0);

        page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
        // Rows are given their widgets after the scroll bar has moved, so the last one is waited
        // for.
        QTRY_VERIFY(pane->findChild<QWidget*>(QStringLiteral("slackChannelRow_C199")));
        // The jump to the end must not build all the rows it passes. The limit is higher than
        // before because rows made earlier may still be there.
        QVERIFY(pane->findChildren<SlackChannelRow*>().size() < 100);

        // Its controls are in the accessibility tree under the list, and the list under the page.
        auto* lastRow = pane->findChild<QWidget*>(QStringLiteral("slackChannelRow_C199"));
        // Starts at the page and looks for the switch inside the last row, so the page, the pane,
        // the list and the row all have to pass on their children.
        QVERIFY(reachable(QAccessible::queryAccessibleInterface(&page),
            lastRow->findChild<QCheckBox*>(QStringLiteral("slackChannelMonitorSwitch"))));

        // The last row works as any other: its switch monitors its channel.
        auto* lastSwitch = pane->findChild<QWidget*>(QStringLiteral("slackChannelRow_C199"))
                               ->findChild<QCheckBox*>(QStringLiteral("slackChannelMonitorSwitch"));
        lastSwitch->click();
        AppModelFixture::settle();
        // `settings` still holds the channels as first saved, so its last entry is C199 before the
        // click. The stored list has to keep its order, with that entry now monitored.
        QCOMPARE(storedSettings(fixture).slack.channels.last(),
            chosen(settings.slack.channels.last().channel, true));
    }
};

// Widgets and accessibility need a full application object, which this macro sets up in main()
// before running the slots.
QTEST_MAIN(ChatListModelTests)
#include "tst_chat_list_models.moc"
