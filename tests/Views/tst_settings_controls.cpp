// The controls of the settings window that hold a setting, across all its tabs and panes: each one
// saves however its state is changed (the pointer, the keyboard, or a screen reader's toggle action,
// which flips the state without a click), and shows a change the model makes without writing it
// back. The pickers, steppers and sliders take the mouse wheel only while they have the focus;
// over an unfocused one the wheel goes on to scroll the page.

#include "Cache/CachedEnvironmentSnapshot.h"
#include "Views/AlertPreferences.h"
#include "Views/GoogleChatSourcePane.h"
#include "Views/GoogleChatSpaceRow.h"
#include "Views/PreferencesWindow.h"
#include "Views/RepositoryListView.h"
#include "Views/RepositoryRow.h"
#include "Views/SlackChannelRow.h"
#include "Views/SlackSourcePane.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/SourcePreferences.h"

#include "Support/AppModelFixture.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>
#include <qtestspontaneevent.h>

#include <memory>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Builds one saved repository choice. The list of environment globs is left unset, which the
// settings read as every environment, so for org/app both boxes start ticked.
RepositorySelection repositorySelection(const QString& owner, const QString& name, bool monitored)
{
    RepositorySelection result;
    result.repository = GitHubRepository::make(owner, name, false, std::nullopt);
    result.isMonitored = monitored;
    result.branchGlobs = FilterSettings::defaultBranchGlobs();
    // On for the unmonitored repository as well; the "show in environments" row relies on it being
    // on for org/app, as its toggle has to end at false.
    result.monitorsEnvironments = true;
    return result;
}

// One string fills the first two fields of the space, so the name a table row uses in its scope,
// such as "spaces/A", is also what storedValue compares. The closing false leaves the space
// unmirrored, which the mirror row needs as its starting point.
GoogleChatSpaceSelection spaceSelection(const QString& name, bool monitored)
{
    return GoogleChatSpaceSelection{
        GoogleChatSpace{name, name, QStringLiteral("SPACE"), false, std::nullopt}, monitored, false};
}

// A record with something in every list, and delivery modes that show both steppers.
UserSettings seededSettings()
{
    // The tables depend on these values: a toggle row must start from the opposite of what it
    // expects, and a wheel row needs room to move in its direction. Change a value here and the
    // rows for that control have to be checked with it.
    UserSettings settings;
    // Each of the three lists holds one monitored and one unmonitored entry, so switching on and
    // switching off can both be tried. Other tests take the first repository and the first space
    // by position, so the order matters too.
    settings.repositories = {repositorySelection(QStringLiteral("org"), QStringLiteral("app"), true),
        repositorySelection(QStringLiteral("org"), QStringLiteral("idle"), false)};
    // C1 starts unmonitored and C2 monitored. Both start as customerChannel, so choosing
    // customerQuestions on C2 is a real change.
    settings.slack.channels = {{SlackChannel{QStringLiteral("C1"), QStringLiteral("general"), false, false},
                                   false, SlackChannelMode::customerChannel},
        {SlackChannel{QStringLiteral("C2"), QStringLiteral("ops"), false, false}, true,
            SlackChannelMode::customerChannel}};
    settings.googleChat.spaces = {
        spaceSelection(QStringLiteral("spaces/A"), false), spaceSelection(QStringLiteral("spaces/B"), true)};
    // The sound picker is turned by -120, which moves a combo box to the next entry, so the sound
    // chosen here must not be the last one the picker lists.
    settings.filters.notificationSound = NotificationSound::cuckoo;
    // The mode decides which stepper a delivery row shows: this one brings the interval stepper,
    // and hourlyAtMinute for Slack brings the minute stepper. The mode picker is also turned to
    // its next entry, so this mode needs one after it.
    settings.notificationSettings.github.mode = NotificationDeliveryMode::everyXMinutes;
    settings.notificationSettings.github.intervalMinutes = 30;
    settings.notificationSettings.slack.mode = NotificationDeliveryMode::hourlyAtMinute;
    settings.notificationSettings.slack.minuteOfHour = 30;
    settings.notificationSettings.googleChat.mode = NotificationDeliveryMode::everyXMinutes;
    // Three days in seconds, 259200. The slider rows turn the wheel upwards, so the seeded
    // lookback has to lie below the slider's top end.
    settings.slack.backfillLookbackSeconds = 3 * 86400.0;
    settings.googleChat.backfillLookbackSeconds = 3 * 86400.0;
    return settings;
}

// The whole settings window over a real model whose settings were saved beforehand; the view goes
// before the model.
struct SettingsWindow {
    // Members are destroyed in reverse order of declaration, so the fixture has to stay above the
    // view: the view refers to the model that the fixture made.
    AppModelFixture fixture;
    // A plain pointer to what fixture.make() returned; nothing here deletes it.
    AppModel* model = nullptr;
    std::unique_ptr<PreferencesView> view;

    SettingsWindow()
    {
        // The token, the settings and the environment snapshot all go in before make() is called,
        // so that the model starts from them instead of meeting them later as changes.
        fixture.githubTokens->token = AppModelFixture::token();
        fixture.saveSettings(seededSettings());
        CachedEnvironmentSnapshot snapshot;
        // These two names give the org/app row its environment boxes. The tests look for the one
        // called staging and expect production to be what remains when it is unticked.
        snapshot.environmentNamesByRepositoryID
            = {{QStringLiteral("org/app"), {QStringLiteral("production"), QStringLiteral("staging")}}};
        snapshot.fetchedAt = fixture.clock.now();
        fixture.openStore()->saveEnvironmentSnapshot(snapshot);
        model = &fixture.make();
        view = std::make_unique<PreferencesView>(*model, nullptr);
        view->resize(720, 600);
        view->show();
        // Lets the work that showing the window queued run its course, so a test starts from a
        // window at rest.
        AppModelFixture::settle();
    }

    // The destructor body runs before any member is destroyed, so this keeps the view going first
    // even if the members are reordered.
    ~SettingsWindow() { view.reset(); }

    // Loads the settings through a new store on each call, so a test sees what was really saved
    // and not what the model holds in memory.
    UserSettings stored()
    {
        return UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
    }

    // The control named `control` inside the widget named `scope`; a scope "space:<name>" is the
    // row of that Google Chat space.
    QWidget* find(const QString& scope, const QString& control) const
    {
        // The part after the prefix is the repository's id: "repositoryRow:org/app" without its
        // first 14 characters is "org/app". A missing list, row or control gives null, which the
        // caller has to check.
        if (scope.startsWith(QStringLiteral("repositoryRow:"))) {
            // A repository's widget is made once its row comes into sight.
            showSource(NotificationSource::github);
            auto* list = view->findChild<RepositoryListView*>();
            RepositoryRow* row = list ? list->detailRow(scope.mid(14)) : nullptr;
            return row ? row->findChild<QWidget*>(control) : nullptr;
        }
        // With an empty scope the search covers the whole window and findChild gives one match. A
        // control name that several rows share therefore needs a scope, as deliveryModePicker does
        // with githubDeliveryRow.
        QWidget* within = view.get();
        // The channel and space rows are made as they come into view; asking the pane for one
        // makes it.
        if (scope.startsWith(QStringLiteral("space:"))) {
            within = view->findChild<GoogleChatSourcePane*>()->spaceRow(scope.mid(6));
        } else if (scope.startsWith(QStringLiteral("slackChannelRow_"))) {
            // The prefix is 16 characters long, so "slackChannelRow_C1" asks the pane for channel
            // "C1".
            within = view->findChild<SlackSourcePane*>()->channelRow(scope.mid(16));
        } else if (!scope.isEmpty()) {
            within = view->findChild<QWidget*>(scope);
        }
        return within ? within->findChild<QWidget*>(control) : nullptr;
    }

    // Selects the tab first, then the source inside it, and then settles, so that the list on that
    // pane is on screen before a caller asks it for rows.
    void showSource(NotificationSource source) const
    {
        QTabWidget* tabs = view->tabs();
        auto* sources = view->findChild<SourcePreferences*>();
        for (int index = 0; index < tabs->count(); ++index) {
            // The tab is recognised by what it contains, so its title and its place among the tabs
            // may change without touching the tests.
            if (tabs->widget(index)->isAncestorOf(sources)) {
                tabs->setCurrentIndex(index);
            }
        }
        sources->setSelectedSource(source);
        AppModelFixture::settle();
    }

    // A painted repository row as a screen reader finds it: the child of the repository list named
    // after the repository.
    QAccessibleInterface* repositoryItem(const QString& repositoryID) const
    {
        // The repository list offers its accessible children for the pane in view, so the GitHub
        // source is brought up before the list is asked.
        showSource(NotificationSource::github);
        auto* list = view->findChild<RepositoryListView*>();
        // Qt keeps the interfaces in a cache of its own, so neither this one nor the item returned
        // below may be deleted by the caller. Without a list the pointer is null and the loop is
        // skipped.
        QAccessibleInterface* accessible = list ? QAccessible::queryAccessibleInterface(list) : nullptr;
        for (int index = 0; accessible && index < accessible->childCount(); ++index) {
            QAccessibleInterface* item = accessible->child(index);
            // Only the item's name is put in lower case, so the id passed in must already be lower
            // case, like "org/idle"; "Org/Idle" would match nothing.
            if (item && item->text(QAccessible::Name).toLower() == repositoryID) {
                return item;
            }
        }
        return nullptr;
    }

    // Brings the tab, the source and the disclosure groups that hold `widget` on screen.
    void reveal(QWidget* widget)
    {
        // Works from the outside in: tab, then source, then groups. A widget that lies in none of
        // the sources or groups simply skips those steps, so the same call serves the General tab.
        QTabWidget* tabs = view->tabs();
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->widget(index)->isAncestorOf(widget)) {
                tabs->setCurrentIndex(index);
            }
        }
        auto* sources = view->findChild<SourcePreferences*>();
        for (const NotificationSource source : allCases<NotificationSource>()) {
            // A source may have no detail widget, so the pointer is tested before it is asked what
            // it contains.
            if (QWidget* detail = sources->detail(source); detail && detail->isAncestorOf(widget)) {
                sources->setSelectedSource(source);
            }
        }
        // Opens each group around the widget, not just the nearest, since a group inside a closed
        // one would still be hidden.
        for (DisclosureGroup* group : view->findChildren<DisclosureGroup*>()) {
            if (group->isAncestorOf(widget)) {
                group->setExpanded(true);
            }
        }
        AppModelFixture::settle();
    }
};

// The saved value a row of the table looks at, in a form QVariant compares.
QVariant storedValue(const UserSettings& settings, const QString& key)
{
    // Keys come in two forms: a plain name for a single switch or the update channel, and
    // "kind|id|field" for an entry in a list. Enumerations come back as their raw strings, so that
    // a table row can state the expected value as text.
    const FilterSettings& filters = settings.filters;
    const QHash<QString, bool> switches{{"filters.mention", filters.mentionEnabled},
        {"filters.reviewThreadReplies", filters.reviewThreadRepliesEnabled},
        {"filters.reviewRequests", filters.reviewRequestsEnabled},
        {"filters.reviewRequestsIncludeDrafts", filters.reviewRequestsIncludeDrafts},
        {"filters.reviewsOnOwnPullRequests", filters.reviewsOnOwnPullRequestsEnabled},
        {"filters.pullRequestCheckFailures", filters.pullRequestCheckFailuresEnabled},
        {"filters.assignedItems", filters.assignedItemsEnabled},
        {"filters.workflowFailures", filters.workflowFailuresEnabled},
        {"filters.approvalRequests", filters.approvalRequestsEnabled},
        {"filters.viewerTriggeredApprovals", filters.approvalRequestsOnlyForViewerTriggeredRuns},
        {"launchAtLogin", settings.launchAtLoginEnabled},
        {"slack.autoMonitorSlackConnect", settings.slack.autoMonitorSlackConnectChannels},
        {"slack.directMentions", settings.slack.directMentionsEnabled},
        {"googleChat.autoMonitorNewSpaces", settings.googleChat.autoMonitorNewSpaces},
        {"googleChat.subscribeToAllDirectMessages", settings.googleChat.subscribeToAllDirectMessages},
        {"googleChat.directMentions", settings.googleChat.directMentionsEnabled}};
    // The key is looked for first because value() on a missing key gives false, which would look
    // like a switch that is off.
    if (switches.contains(key)) {
        return switches.value(key);
    }
    if (key == QStringLiteral("updateChannel")) {
        return rawValue(settings.softwareUpdateChannel);
    }
    // "repository|org/app|monitored" splits into the kind, the id "org/app" and the field. The bar
    // serves as separator because the ids themselves contain slashes.
    const QStringList parts = key.split(QLatin1Char('|'));
    if (parts.size() == 3 && parts[0] == QStringLiteral("repository")) {
        for (const RepositorySelection& selection : settings.repositories) {
            if (selection.repository.id() != parts[1]) {
                continue;
            }
            if (parts[2] == QStringLiteral("monitored")) {
                return selection.isMonitored;
            }
            if (parts[2] == QStringLiteral("environments")) {
                return selection.monitorsEnvironments;
            }
            if (parts[2] == QStringLiteral("environmentGlobs")) {
                // Given as a QStringList because that is the type the table puts in its QVariant,
                // and the two are compared as variants.
                return QStringList(selection.environmentGlobs);
            }
        }
    }
    if (parts.size() == 3 && parts[0] == QStringLiteral("channel")) {
        for (const SlackChannelSelection& selection : settings.slack.channels) {
            if (selection.channel.id != parts[1]) {
                continue;
            }
            if (parts[2] == QStringLiteral("monitored")) {
                return selection.isMonitored;
            }
            if (parts[2] == QStringLiteral("mode")) {
                return rawValue(selection.mode);
            }
        }
    }
    if (parts.size() == 3 && parts[0] == QStringLiteral("space")) {
        for (const GoogleChatSpaceSelection& selection : settings.googleChat.spaces) {
            if (selection.space.name != parts[1]) {
                continue;
            }
            if (parts[2] == QStringLiteral("monitored")) {
                return selection.isMonitored;
            }
            if (parts[2] == QStringLiteral("mirrored")) {
                return selection.isMirrored;
            }
        }
    }
    // A mistyped key or an entry that is not in the settings ends here. The text equals none of
    // the expected values, so the final comparison fails and prints the key that found nothing.
    return QStringLiteral("<no value for %1>").arg(key);
}

// One notch of an ordinary wheel is 120. A positive angle raises a stepper or slider and moves a
// combo box to its previous entry; a negative one lowers the value, takes the next entry and
// scrolls a page down. The pixel delta stays empty, as with a plain mouse wheel.
QWheelEvent wheel(QWidget* target, int angle)
{
    const QPointF inside = QRectF(target->rect()).center();
    return QWheelEvent(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, angle), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
}

// The scrolling page that holds `widget`.
QAbstractScrollArea* pageOf(QWidget* widget)
{
    // Starts at the parent, so the widget itself is not taken for its page, and stops at the
    // nearest scroll area if several are nested. Null means that no scroll area holds the widget.
    for (QWidget* part = widget->parentWidget(); part; part = part->parentWidget()) {
        if (auto* page = qobject_cast<QAbstractScrollArea*>(part)) {
            return page;
        }
    }
    return nullptr;
}

// What a wheel-taking control shows as its value.
int valueOf(QWidget* control)
{
    // The kinds handled here have to keep up with wheelControls. For a control that matches no
    // branch the answer is -1 both before and after the wheel, and a comparison of the two would
    // prove nothing.
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return combo->currentIndex();
    }
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        return spin->value();
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        return slider->value();
    }
    return -1;
}

// Every picker, stepper and slider the settings window holds; the scroll bars belong to the page.
QList<QWidget*> wheelControls(QWidget* root)
{
    QList<QWidget*> result;
    // findChildren goes through the whole tree and includes hidden widgets, so controls on tabs
    // and panes that are not showing are found as well.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // A scroll bar is an abstract slider too, hence the exclusion: it is meant to take the
        // wheel without focus.
        const bool takesWheel = qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
            || (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget));
        if (takesWheel) {
            result.append(widget);
        }
    }
    return result;
}

// Names a control in a failure message by the object names from the window down to it, joined with
// slashes. Widgets without a name are left out of the path.
QString describe(const QWidget* widget)
{
    QStringList path;
    for (const QWidget* part = widget; part; part = part->parentWidget()) {
        if (!part->objectName().isEmpty()) {
            path.prepend(part->objectName());
        }
    }
    return path.join(QLatin1Char('/'));
}

} // namespace

// Each test function builds its own SettingsWindow, and so does each row of a table, so a setting
// changed by one run is not carried into the next.
class SettingsControlsTests : public QObject {
    Q_OBJECT

private slots:
    void accessibleToggleSaves_data();
    void accessibleToggleSaves();
    void modelChangesShowWithoutWritingBack();
    void wheelOverAnUnfocusedControlScrollsThePage_data();
    void wheelOverAnUnfocusedControlScrollsThePage();
    void everyWheelControlLetsAnUnfocusedWheelPass();
};

// Scope and control say where the button is, setting is the key storedValue reads, and expected is
// the value after a single toggle. The expected value must differ from the seeded one, which the
// test checks before it toggles.
void SettingsControlsTests::accessibleToggleSaves_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QVariant>("expected");

    // General tab.
    QTest::newRow("launch at login") << QString() << "launchAtLoginToggle"
                                     << "launchAtLogin" << QVariant(false);
    // This segment is one choice of a picker, so toggling it selects the channel; the saved result
    // is the channel's raw string and not true or false.
    QTest::newRow("update channel") << QString() << "bleedingEdgeChannelSegment"
                                    << "updateChannel" << QVariant(QStringLiteral("bleedingEdge"));

    // GitHub pane: the notification types, and a repository's choices.
    const QList<std::pair<const char*, const char*>> filters{{"githubFilterMention", "filters.mention"},
        {"githubFilterReviewThreadReplies", "filters.reviewThreadReplies"},
        {"githubFilterReviewRequests", "filters.reviewRequests"},
        {"githubFilterReviewRequestsIncludeDrafts", "filters.reviewRequestsIncludeDrafts"},
        {"githubFilterReviewsOnOwnPullRequests", "filters.reviewsOnOwnPullRequests"},
        {"githubFilterPullRequestCheckFailures", "filters.pullRequestCheckFailures"},
        {"githubFilterAssignedItems", "filters.assignedItems"},
        {"githubFilterWorkflowFailures", "filters.workflowFailures"},
        {"githubFilterApprovalRequests", "filters.approvalRequests"},
        {"githubFilterViewerTriggeredApprovals", "filters.viewerTriggeredApprovals"}};
    for (const auto& [control, setting] : filters) {
        // The expected value is worked out from the seeded settings, so these rows hold whichever
        // default a filter has: mentions start on, so that row expects false.
        const bool before = storedValue(seededSettings(), QString::fromLatin1(setting)).toBool();
        QTest::newRow(control) << QString() << control << setting << QVariant(!before);
    }
    // org/idle is unmonitored and has no widget of its own at first, so the scope leads to the
    // list's accessible item. The control name is not used for this kind of scope.
    QTest::newRow("monitor repository") << "repositoryItem:org/idle"
                                        << "repositoryMonitorCheckBox"
                                        << "repository|org/idle|monitored" << QVariant(true);
    QTest::newRow("unmonitor repository") << "repositoryRow:org/app"
                                          << "repositoryMonitorCheckBox"
                                          << "repository|org/app|monitored" << QVariant(false);
    QTest::newRow("show in environments") << "repositoryRow:org/app"
                                          << "repositoryShowEnvironmentsSwitch"
                                          << "repository|org/app|environments" << QVariant(false);
    // No globs are stored at first, meaning every environment. Unticking staging has to turn that
    // into an explicit list of what is left, here just production.
    QTest::newRow("environment") << "repositoryRow:org/app"
                                 << "repositoryEnvironmentCheckBox:staging"
                                 << "repository|org/app|environmentGlobs"
                                 << QVariant(QStringList{QStringLiteral("production")});

    // Slack pane.
    QTest::newRow("Slack Connect by default") << QString() << "slackAutoMonitorCheckbox"
                                              << "slack.autoMonitorSlackConnect" << QVariant(false);
    QTest::newRow("Slack mentions") << QString() << "slackDirectMentionsCheckbox"
                                    << "slack.directMentions" << QVariant(false);
    QTest::newRow("monitor channel") << "slackChannelRow_C1"
                                     << "slackChannelMonitorSwitch"
                                     << "channel|C1|monitored" << QVariant(true);
    QTest::newRow("unmonitor channel") << "slackChannelRow_C2"
                                       << "slackChannelMonitorSwitch"
                                       << "channel|C2|monitored" << QVariant(false);
    QTest::newRow("team mode") << "slackChannelRow_C2"
                               << "slackChannelMode_customerQuestions"
                               << "channel|C2|mode" << QVariant(QStringLiteral("customerQuestions"));

    // Google Chat pane.
    QTest::newRow("follow new spaces") << QString() << "googleChatFollowNewSpacesCheckBox"
                                       << "googleChat.autoMonitorNewSpaces" << QVariant(false);
    QTest::newRow("all direct messages") << QString() << "googleChatSubscribeDirectMessagesCheckBox"
                                         << "googleChat.subscribeToAllDirectMessages" << QVariant(true);
    QTest::newRow("Google Chat mentions") << QString() << "googleChatDirectMentionsCheckBox"
                                          << "googleChat.directMentions" << QVariant(false);
    QTest::newRow("monitor space") << "space:spaces/A"
                                   << "googleChatSpaceMonitorSwitch"
                                   << "space|spaces/A|monitored" << QVariant(true);
    QTest::newRow("unmonitor space") << "space:spaces/B"
                                     << "googleChatSpaceMonitorSwitch"
                                     << "space|spaces/B|monitored" << QVariant(false);
    // Mirroring a space also starts monitoring it; this row looks at the mirrored flag alone, and
    // the test of model changes covers the pair.
    QTest::newRow("mirror space") << "space:spaces/A"
                                  << "googleChatSpaceMirrorCheckBox"
                                  << "space|spaces/A|mirrored" << QVariant(true);
}

void SettingsControlsTests::accessibleToggleSaves()
{
    QFETCH(QString, scope);
    QFETCH(QString, control);
    QFETCH(QString, setting);
    QFETCH(QVariant, expected);

    SettingsWindow window;
    QAccessibleInterface* accessible = nullptr;
    // The prefix is 15 characters long, so "repositoryItem:org/idle" leaves the id "org/idle".
    if (scope.startsWith(QStringLiteral("repositoryItem:"))) {
        // An unmonitored repository's row is painted: the list gives it to screen readers as a
        // checkbox of its own.
        accessible = window.repositoryItem(scope.mid(15));
        QVERIFY2(accessible, qPrintable(scope));
        QCOMPARE(accessible->role(), QAccessible::CheckBox);
        QVERIFY(!accessible->state().invisible);
    } else {
        // The cast gives null both when nothing was found and when the widget found is not a
        // button, so the check below covers the two cases.
        auto* button = qobject_cast<QAbstractButton*>(window.find(scope, control));
        QVERIFY2(button, qPrintable(scope + QLatin1Char('/') + control));
        // Has to come before the visibility check, since a button on another tab or in a closed
        // group does not count as visible.
        window.reveal(button);
        QVERIFY(button->isVisible() && button->isEnabled());
        accessible = QAccessible::queryAccessibleInterface(button);
    }
    // Without this a row whose expected value was already stored would pass even if the toggle did
    // nothing.
    QVERIFY(storedValue(window.stored(), setting) != expected);

    // What a screen reader does: the toggle action, which flips the state without a click.
    QVERIFY(accessible && accessible->actionInterface());
    QVERIFY(
        accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The save may follow the toggle through queued work, so pending events are let through before
    // the settings are read.
    AppModelFixture::settle();

    // The saved record and the model's own copy are both checked: a control that changed just one
    // of them would look right until the next start.
    QCOMPARE(storedValue(window.stored(), setting), expected);
    QCOMPARE(storedValue(window.model->settingsModel().settings(), setting), expected);
}

void SettingsControlsTests::modelChangesShowWithoutWritingBack()
{
    SettingsWindow window;
    AppModel& model = *window.model;
    // Taken from a new copy of the seed; it is the same space as the one the window loaded,
    // spaces/A, which starts unmonitored.
    const GoogleChatSpace spaceA = seededSettings().googleChat.spaces.first().space;

    // Showing the stored switches writes nothing: following new spaces is on, and showing it so
    // does not monitor again the space the user left unmonitored.
    QVERIFY(model.settingsModel().settings().googleChat.autoMonitorNewSpaces);
    QCOMPARE(storedValue(window.stored(), QStringLiteral("space|spaces/A|monitored")), QVariant(false));
    // Compares the whole record, so a stray write to any setting while the window was being built
    // would show here.
    QCOMPARE(window.stored(), model.settingsModel().settings());

    // Mirroring from elsewhere monitors the space too; the row shows both and asks for nothing.
    model.settingsModel().setGoogleChatSpaceMirrored(spaceA, true);
    AppModelFixture::settle();
    // Read before the row is asked for, because asking makes the row. The comparison below then
    // also shows that making and filling the row wrote nothing.
    UserSettings expected = model.settingsModel().settings();
    auto* monitor = qobject_cast<QCheckBox*>(
        window.find(QStringLiteral("space:spaces/A"), QStringLiteral("googleChatSpaceMonitorSwitch")));
    auto* mirror = qobject_cast<QCheckBox*>(
        window.find(QStringLiteral("space:spaces/A"), QStringLiteral("googleChatSpaceMirrorCheckBox")));
    QVERIFY(monitor && mirror);
    QVERIFY(monitor->isChecked());
    QVERIFY(mirror->isChecked());
    QCOMPARE(window.stored(), expected);

    // Every environment again: the boxes all show ticked, and the choice stays "all" rather than
    // becoming the names the boxes show.
    model.github().updateRepositoryEnvironmentNames(
        QStringLiteral("org/app"), {QStringLiteral("production")});
    // With just production chosen, staging must show unticked. This step makes the return to every
    // environment a visible change.
    AppModelFixture::settle();
    auto* staging = qobject_cast<QCheckBox*>(window.find(
        QStringLiteral("repositoryRow:org/app"), QStringLiteral("repositoryEnvironmentCheckBox:staging")));
    QVERIFY(staging && !staging->isChecked());
    model.github().updateRepositoryEnvironmentNames(QStringLiteral("org/app"), {});
    AppModelFixture::settle();
    // The same checkbox pointer is read again, so the row has to update its boxes in place; a row
    // that replaced them would leave this pointer dangling.
    QVERIFY(staging->isChecked());
    expected = model.settingsModel().settings();
    // Both boxes are ticked now, yet the stored list must be empty. Had the ticks been written
    // back it would hold production and staging, a fixed list in place of "all".
    QCOMPARE(window.stored().repositories.first().environmentGlobs, QList<QString>{});
    QCOMPARE(window.stored(), expected);

    // A reset brings every switch back to its default, and nothing the window shows is written.
    model.settingsModel().slackDirectMentionsBinding().set(false);
    model.settingsModel().binding(&FilterSettings::mentionEnabled).set(false);
    AppModelFixture::settle();
    // Shows that the switch really went off, so that finding it on after the reset means
    // something.
    QVERIFY(!qobject_cast<QCheckBox*>(window.find(QString(), QStringLiteral("githubFilterMention")))
                 ->isChecked());
    model.resetToDefaults();
    AppModelFixture::settle();
    QVERIFY(
        qobject_cast<QCheckBox*>(window.find(QString(), QStringLiteral("githubFilterMention")))->isChecked());
    QVERIFY(qobject_cast<QCheckBox*>(window.find(QString(), QStringLiteral("slackDirectMentionsCheckbox")))
                ->isChecked());
    QCOMPARE(model.settingsModel().settings(), window.stored());
}

// The angle is the direction in which the seeded value can move: -120 takes a picker to its next
// entry, 120 raises a stepper or slider. The last part of the test needs such a move to succeed.
void SettingsControlsTests::wheelOverAnUnfocusedControlScrollsThePage_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("angle");
    QTest::newRow("sound picker") << QString() << "soundPicker" << -120;
    QTest::newRow("delivery mode picker") << "githubDeliveryRow"
                                          << "deliveryModePicker" << -120;
    QTest::newRow("interval stepper") << "githubDeliveryRow"
                                      << "intervalStepper" << 120;
    QTest::newRow("minute stepper") << "slackDeliveryRow"
                                    << "minuteStepper" << 120;
    QTest::newRow("Slack backfill slider") << QString() << "slackLookbackSlider" << 120;
    QTest::newRow("Google Chat backfill slider") << QString() << "googleChatBackfillSlider" << 120;
}

// Three steps on one control: unfocused, it must ignore the wheel; the same control then lets the
// wheel scroll the page; once focused, it takes the wheel and the new value is saved.
void SettingsControlsTests::wheelOverAnUnfocusedControlScrollsThePage()
{
    QFETCH(QString, scope);
    QFETCH(QString, control);
    QFETCH(int, angle);

    SettingsWindow window;
    QWidget* target = window.find(scope, control);
    QVERIFY2(target, qPrintable(scope + QLatin1Char('/') + control));
    window.reveal(target);
    QVERIFY(target->isVisible());
    // A widget has the keyboard focus only while its window is active, so without this the focus
    // checks further down could not succeed.
    window.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.view.get()));

    // The saved record and the shown value are both kept, since a control could change what it
    // shows without saving, or save without a visible change.
    const UserSettings before = window.stored();
    const int value = valueOf(target);
    QVERIFY(!target->hasFocus());
    QWheelEvent passing = wheel(target, angle);
    QApplication::sendEvent(target, &passing);
    AppModelFixture::settle();
    // TMP
    QCOMPARE(valueOf(target), value);
    QCOMPARE(window.stored(), before);

    // Sent the way the window system sends it, the wheel the control lets pass scrolls the page.
    window.view->resize(720, 240);
    // The window is made low so that the page no longer fits and has something to scroll; the
    // check that the scroll bar's maximum is above zero confirms it.
    AppModelFixture::settle();
    QAbstractScrollArea* page = pageOf(target);
    QVERIFY(page && page->verticalScrollBar()->maximum() > 0);
    // Starting from the top means that any position above zero afterwards was caused by the wheel.
    page->verticalScrollBar()->setValue(0);
    // Always downwards, whatever the row's angle: from the top of the page a turn of 120 could not
    // move it.
    QWheelEvent scrolling = wheel(target, -120);
    // Straight to `notify`, as QtTest sends input: sendEvent would mark it as the program's own.
    QSpontaneKeyEvent::setSpontaneous(&scrolling);
    qApp->notify(target, &scrolling);
    AppModelFixture::settle();
    QVERIFY(page->verticalScrollBar()->value() > 0);
    QCOMPARE(valueOf(target), value);
    QCOMPARE(window.stored(), before);
    // Nor does the wheel give the focus: a control takes it from a click or the keyboard only.
    QVERIFY(!target->hasFocus());
    QCOMPARE(target->focusPolicy(), Qt::StrongFocus);

    target->setFocus(Qt::TabFocusReason);
    QVERIFY(target->hasFocus());
    // The same angle that had no effect without focus. That the value changes now shows it was the
    // missing focus that held it back, and not the end of the control's range.
    QWheelEvent taken = wheel(target, angle);
    QApplication::sendEvent(target, &taken);
    AppModelFixture::settle();
    QVERIFY(taken.isAccepted());
    QVERIFY(valueOf(target) != value);
    QVERIFY(window.stored() != before);
}

// Covers controls the table does not name, so a new picker, stepper or slider is checked without
// adding a row. Nothing is revealed first, because an event sent directly reaches a hidden widget
// too.
void SettingsControlsTests::everyWheelControlLetsAnUnfocusedWheelPass()
{
    SettingsWindow window;
    const QList<QWidget*> controls = wheelControls(window.view.get());
    // A lower bound, so that a search that found few controls or none cannot let the loop pass
    // without testing anything.
    QVERIFY(controls.size() >= 8);
    for (QWidget* control : controls) {
        const int value = valueOf(control);
        // Steppers and sliders are turned where they have room: a value of 30 is turned down, a
        // value of 0 up.
        QWheelEvent event = wheel(control, value > 0 ? -120 : 120);
        QApplication::sendEvent(control, &event);
        // Qt offers a wheel event that is left unaccepted to the parent widget, so this flag, and
        // not just the unchanged value, is what lets the page scroll.
        QVERIFY2(!event.isAccepted(), qPrintable(describe(control)));
        QVERIFY2(valueOf(control) == value, qPrintable(describe(control)));
        QVERIFY2(control->focusPolicy() == Qt::StrongFocus, qPrintable(describe(control)));
    }
}

// Supplies a main function with a QApplication, which the widgets need. The moc file is included
// after it because the test class is declared in a source file and not in a header.
QTEST_MAIN(SettingsControlsTests)
#include "tst_settings_controls.moc"
