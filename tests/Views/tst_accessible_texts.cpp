// What a screen reader reads of the inbox window and the settings window, gathered the way one
// gathers it: the accessible interface of every widget, and the whole accessible tree from the
// window down. No name and no description holds markup (a tooltip's paragraph and escapes read
// aloud), and nothing on screen that takes the focus is nameless, an icon-only button least of
// all. The windows show service texts with "<" and "&" of their own, which must come through as
// written. On Linux a picker's own name is its current choice ("Immediate"), and a screen reader
// reads what the picker chooses from the label it is "labelled by": each picker of the General
// tab names its own visible label first, and the label names the picker back. A delivery stepper's
// value is its sentence ("Every 15 min"), so its name says what it sets and for which service. The
// update channel's segments are one choice: radio buttons of a group that "Update Channel"
// labels.

#include "Cache/CachedEnvironmentSnapshot.h"
#include "Views/InboxWindow.h"
#include "Views/PreferencesWindow.h"
#include "Views/ReleaseNotesTab.h"
#include "Views/RepositoryListView.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/SourcePreferences.h"

#include "Support/AppModelFixture.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// What a tooltip's markup leaves in a text that is read as plain text.
const QStringList markupTraces{QStringLiteral("<p"), QStringLiteral("</"), QStringLiteral("<br"),
    QStringLiteral("&lt;"), QStringLiteral("&gt;"), QStringLiteral("&amp;"), QStringLiteral("&quot;"),
    QStringLiteral("&#"), QStringLiteral("white-space")};

// Service texts that look a little like markup without being any.
const QString failureMessage
    = QStringLiteral("Deployments of <acme/app> could not be read & will be retried");
const QString deployer = QStringLiteral("<release-bot> & co");
const QString itemTitle = QStringLiteral("Fix <Widget> & friends");

const Timestamp present = Timestamp::fromUnixSeconds(1'800'000'000);

// Where a finding was made, for the failure message.
QString whereIs(QAccessibleInterface* node)
{
    QString where = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()));
    if (const QObject* object = node->object()) {
        where += QLatin1Char(' ') + QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty()) {
            where += QStringLiteral(" \"") + object->objectName() + QLatin1Char('"');
        }
    } else if (QAccessibleInterface* parent = node->parent()) {
        where += QStringLiteral(" in ") + whereIs(parent);
    }
    return where;
}

// Every accessible interface under `window`, each once: the tree a screen reader walks, and the
// interface of every widget, shown or not, with the tree under it.
QList<QAccessibleInterface*> everyInterface(QWidget& window)
{
    QList<QAccessibleInterface*> found;
    QSet<QAccessible::Id> seen;
    QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&window)};
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        pending.append(QAccessible::queryAccessibleInterface(widget));
    }
    while (!pending.isEmpty() && found.size() < 50'000) {
        QAccessibleInterface* node = pending.takeFirst();
        if (!node || !node->isValid()) {
            continue;
        }
        const QAccessible::Id id = QAccessible::uniqueId(node);
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        found.append(node);
        for (int index = 0; index < node->childCount(); ++index) {
            pending.append(node->child(index));
        }
    }
    return found;
}

// The names and descriptions that hold markup, and the shown focusable parts without a name.
QStringList faultsOf(const QList<QAccessibleInterface*>& nodes)
{
    QStringList faults;
    for (QAccessibleInterface* node : nodes) {
        for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
            const QString text = node->text(kind);
            for (const QString& trace : markupTraces) {
                if (text.contains(trace, Qt::CaseInsensitive)) {
                    faults.append(
                        whereIs(node) + (kind == QAccessible::Name ? " name: " : " description: ") + text);
                    break;
                }
            }
        }
        // A widget that hands its focus to another (a tab widget to its tab bar) never has it.
        const auto* widget = qobject_cast<const QWidget*>(node->object());
        const bool takesFocus = node->state().focusable && !(widget && widget->focusProxy());
        if (takesFocus && !node->state().invisible && node->text(QAccessible::Name).trimmed().isEmpty()) {
            faults.append(whereIs(node) + QStringLiteral(" takes the focus and has no name"));
        }
    }
    return faults;
}

QStringList descriptionsOf(const QList<QAccessibleInterface*>& nodes)
{
    QStringList descriptions;
    for (QAccessibleInterface* node : nodes) {
        descriptions.append(node->text(QAccessible::Description));
    }
    return descriptions;
}

NotificationItem item(const QString& id, NotificationSource source, NotificationKind kind,
    const QString& context, const QString& title, const QString& detail, double minutesAgo)
{
    const Timestamp at = present - minutesAgo * 60;
    return NotificationItem::make(id, source, kind, context, context, context, title, detail,
        QStringLiteral("octocat"), id, QUrl(QStringLiteral("https://github.com/acme/app/pull/") + id), at, at,
        true);
}

// An inbox with a GitHub item, customer threads, an approval request, and both default
// repositories in the environment matrix as the last refresh left them, one of them with a
// failure. Signed out after the launch, so the refresh that showing the matrix asks for stops
// before any request and the rows stay as they are.
void makeFilledModel(AppModelFixture& fixture, bool withEnvironments)
{
    const GitHubRepository first = UserSettings::defaultRepositories().at(0).repository;
    const GitHubRepository second = UserSettings::defaultRepositories().at(1).repository;
    NotificationItem approval
        = item(QStringLiteral("approval"), NotificationSource::github, NotificationKind::approvalRequested,
            first.fullName, QStringLiteral("Deploy"), QStringLiteral("Approval needed for production"), 3);
    approval.repositoryFullName = first.fullName;
    approval.actor = deployer;
    fixture.openStore()->upsertItems(
        {item(QStringLiteral("g"), NotificationSource::github, NotificationKind::reviewRequested,
             QStringLiteral("acme/app"), itemTitle, QStringLiteral("PR requests your review"), 1),
            item(QStringLiteral("t1"), NotificationSource::slack, NotificationKind::slackCustomerThread,
                QStringLiteral("support"), QStringLiteral("Thread <one> & more"),
                QStringLiteral("Customer asked"), 2),
            approval});
    fixture.githubTokens->token = AppModelFixture::token();
    if (withEnvironments) {
        const auto environment = [](const GitHubRepository& repository, const QString& name, bool withPage) {
            std::optional<QUrl> url;
            if (withPage) {
                url = QUrl(QStringLiteral("https://github.com/") + repository.fullName
                    + QStringLiteral("/deployments?environment=") + name + QStringLiteral("&view=all"));
            }
            const Timestamp at = present - 3600;
            GitHubDeploymentStatus status{
                QStringLiteral("success"), std::nullopt, std::nullopt, std::nullopt, at, at};
            GitHubDeploymentState deployment{
                7, QStringLiteral("a1b2c3d4e5f6"), QStringLiteral("main"), deployer, at, at, status};
            return GitHubEnvironmentState{repository.fullName, name, url, deployment};
        };
        CachedEnvironmentSnapshot snapshot;
        snapshot.rows = {GitHubEnvironmentRow::make(first,
                             {environment(first, QStringLiteral("staging"), true),
                                 environment(first, QStringLiteral("production"), true)}),
            GitHubEnvironmentRow::make(second,
                {environment(second, QStringLiteral("staging"), false),
                    environment(second, QStringLiteral("production"), true)},
                std::nullopt, failureMessage)};
        snapshot.fetchedAt = fixture.clock.now();
        fixture.openStore()->saveEnvironmentSnapshot(snapshot);
    }
    fixture.make();
    fixture.githubTokens->token.reset();
}

// The settings window on `tab`, shown; nothing when it was not exposed.
std::unique_ptr<PreferencesWindow> showSettings(AppModel& model, PreferencesTab tab)
{
    model.settingsModel().setSelectedPreferencesTab(tab);
    auto window = std::make_unique<PreferencesWindow>(model, nullptr, PreferencesWindowActions{});
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        return nullptr;
    }
    return window;
}

} // namespace

class AccessibleTextsTests : public QObject {
    Q_OBJECT

private slots:
    void inboxWindow_data()
    {
        QTest::addColumn<MainPane>("pane");
        QTest::addColumn<bool>("filled");
        // A text that must be among the descriptions as written: the walk reached it.
        QTest::addColumn<QString>("plainDescription");
        QTest::newRow("inbox") << MainPane::inbox << true << QString();
        QTest::newRow("empty inbox") << MainPane::inbox << false << QString();
        QTest::newRow("customers") << MainPane::customers << true << QString();
        QTest::newRow("environment matrix") << MainPane::environments << true << failureMessage;
        QTest::newRow("no environments") << MainPane::environments << false << QString();
    }

    void inboxWindow()
    {
        QFETCH(MainPane, pane);
        QFETCH(bool, filled);
        QFETCH(QString, plainDescription);
        AppModelFixture fixture;
        if (filled) {
            makeFilledModel(fixture, pane == MainPane::environments);
        } else {
            fixture.make();
        }
        InboxWindow window(*fixture.model, fixture.desktop, InboxWindowActions{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.selectPane(pane);
        AppModelFixture::settle();

        const QList<QAccessibleInterface*> nodes = everyInterface(window);
        const QStringList faults = faultsOf(nodes);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        if (!plainDescription.isEmpty()) {
            QVERIFY2(descriptionsOf(nodes).contains(plainDescription), qPrintable(plainDescription));
        }
    }

    void settingsWindow_data()
    {
        QTest::addColumn<PreferencesTab>("tab");
        QTest::addColumn<NotificationSource>("source");
        QTest::addColumn<QString>("plainDescription");
        // Every service's delivery, which decides the steppers shown on the General tab.
        QTest::addColumn<NotificationDeliveryMode>("delivery");
        const auto immediate = NotificationDeliveryMode::immediate;
        QTest::newRow("Slack") << PreferencesTab::sources << NotificationSource::slack << QString()
                               << immediate;
        QTest::newRow("Google Chat") << PreferencesTab::sources << NotificationSource::googleChat << QString()
                                     << immediate;
        QTest::newRow("GitHub") << PreferencesTab::sources << NotificationSource::github
                                << QStringLiteral("acme/app") << immediate;
        QTest::newRow("General") << PreferencesTab::alerts << NotificationSource::slack << QString()
                                 << immediate;
        QTest::newRow("General, every few minutes") << PreferencesTab::alerts << NotificationSource::slack
                                                    << QString() << NotificationDeliveryMode::everyXMinutes;
        QTest::newRow("General, hourly") << PreferencesTab::alerts << NotificationSource::slack << QString()
                                         << NotificationDeliveryMode::hourlyAtMinute;
        QTest::newRow("Release notes")
            << PreferencesTab::releaseNotes << NotificationSource::slack << QString() << immediate;
        QTest::newRow("Diagnostics") << PreferencesTab::diagnostics << NotificationSource::slack << QString()
                                     << immediate;
    }

    void settingsWindow()
    {
        QFETCH(PreferencesTab, tab);
        QFETCH(NotificationSource, source);
        QFETCH(QString, plainDescription);
        QFETCH(NotificationDeliveryMode, delivery);
        AppModelFixture fixture;
        UserSettings settings;
        for (const NotificationSource each : allCases<NotificationSource>()) {
            settings.notificationSettings[each].mode = delivery;
        }
        RepositorySelection watched;
        watched.repository = GitHubRepository::fromFullName(QStringLiteral("acme/app"), false);
        watched.isMonitored = true;
        watched.branchGlobs = FilterSettings::defaultBranchGlobs();
        watched.monitorsEnvironments = true;
        RepositorySelection other = watched;
        other.repository = GitHubRepository::fromFullName(QStringLiteral("acme/api"), true);
        other.isMonitored = false;
        settings.repositories = {watched, other};
        SlackChannelSelection channel;
        channel.channel.id = QStringLiteral("C1");
        channel.channel.name = QStringLiteral("support & billing");
        channel.isMonitored = true;
        settings.slack.channels = {channel};
        GoogleChatSpaceSelection space;
        space.space.name = QStringLiteral("spaces/AAA");
        space.space.displayName = QStringLiteral("Support: <Globex> & co");
        space.space.spaceType = QStringLiteral("SPACE");
        space.isMonitored = true;
        settings.googleChat.spaces = {space};
        fixture.saveSettings(settings);
        CachedEnvironmentSnapshot snapshot;
        snapshot.environmentNamesByRepositoryID = {{QStringLiteral("acme/app"), {"production", "staging"}}};
        snapshot.fetchedAt = fixture.clock.now();
        fixture.openStore()->saveEnvironmentSnapshot(snapshot);
        AppModel& model = fixture.make();
        const std::unique_ptr<PreferencesWindow> window = showSettings(model, tab);
        QVERIFY(window);
        auto* sources = window->findChild<SourcePreferences*>();
        sources->setSelectedSource(source);
        // What the "Advanced" groups hold is read too.
        for (DisclosureGroup* group : window->findChildren<DisclosureGroup*>()) {
            group->setExpanded(true);
        }
        AppModelFixture::settle();
        // A monitored repository's row is made as it comes into sight.
        if (source == NotificationSource::github) {
            auto* list = window->findChild<RepositoryListView*>();
            QVERIFY(list);
            sources->detail(source)->ensureWidgetVisible(list);
            QTRY_VERIFY(list->detailRow(QStringLiteral("acme/app")));
            AppModelFixture::settle();
        }

        const QList<QAccessibleInterface*> nodes = everyInterface(*window);
        const QStringList faults = faultsOf(nodes);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        if (!plainDescription.isEmpty()) {
            QVERIFY2(descriptionsOf(nodes).contains(plainDescription), qPrintable(plainDescription));
        }
    }

    void pickersAreLabelledByTheirOwnLabels_data()
    {
        // The widget that holds the picker, and the label a person sees beside it.
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("label");
        QTest::newRow("sound") << QStringLiteral("alertsSection") << QStringLiteral("soundPicker")
                               << QStringLiteral("Sound");
        for (const NotificationSource source : allCases<NotificationSource>()) {
            QTest::addRow("%s delivery", qPrintable(rawValue(source)))
                << rawValue(source) + QStringLiteral("DeliveryRow") << QStringLiteral("deliveryModePicker")
                << displayName(source);
        }
    }

    void pickersAreLabelledByTheirOwnLabels()
    {
        QFETCH(QString, scope);
        QFETCH(QString, picker);
        QFETCH(QString, label);
        AppModelFixture fixture;
        AppModel& model = fixture.make();
        const std::unique_ptr<PreferencesWindow> window = showSettings(model, PreferencesTab::alerts);
        QVERIFY(window);
        auto* holder = window->findChild<QWidget*>(scope);
        QVERIFY(holder);
        auto* combo = holder->findChild<QComboBox*>(picker);
        QVERIFY(combo && combo->isVisible());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(combo);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::ComboBox);

        verifyLabelledBy(node, combo, label);
    }

    void deliverySteppersSayWhatTheySetAndForWhichService_data()
    {
        QTest::addColumn<NotificationSource>("source");
        QTest::addColumn<NotificationDeliveryMode>("delivery");
        QTest::addColumn<QString>("stepper");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        for (const NotificationSource source : allCases<NotificationSource>()) {
            QTest::addRow("%s interval", qPrintable(rawValue(source)))
                << source << NotificationDeliveryMode::everyXMinutes << QStringLiteral("intervalStepper")
                << displayName(source) + QStringLiteral(" delivery interval")
                << QStringLiteral("Every 20 min");
            QTest::addRow("%s minute", qPrintable(rawValue(source)))
                << source << NotificationDeliveryMode::hourlyAtMinute << QStringLiteral("minuteStepper")
                << displayName(source) + QStringLiteral(" delivery minute")
                << QStringLiteral("At :07 each hour");
        }
    }

    // What a screen reader says as the stepper takes the focus: its role, its name and its value.
    // Every service is on the same delivery, so three steppers of one kind are shown at once.
    void deliverySteppersSayWhatTheySetAndForWhichService()
    {
        QFETCH(NotificationSource, source);
        QFETCH(NotificationDeliveryMode, delivery);
        QFETCH(QString, stepper);
        QFETCH(QString, name);
        QFETCH(QString, value);
        AppModelFixture fixture;
        UserSettings settings;
        for (const NotificationSource each : allCases<NotificationSource>()) {
            settings.notificationSettings[each].mode = delivery;
            settings.notificationSettings[each].intervalMinutes = 20;
            settings.notificationSettings[each].minuteOfHour = 7;
        }
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        const std::unique_ptr<PreferencesWindow> window = showSettings(model, PreferencesTab::alerts);
        QVERIFY(window);
        auto* row = window->findChild<QWidget*>(rawValue(source) + QStringLiteral("DeliveryRow"));
        QVERIFY(row);
        auto* control = row->findChild<QWidget*>(stepper);
        QVERIFY(control && control->isVisible() && control->isEnabled());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::SpinBox);
        QVERIFY(node->state().focusable);
        QVERIFY(!node->state().invisible);
        QCOMPARE(node->text(QAccessible::Name), name);
        QCOMPARE(node->text(QAccessible::Value), value);
        // No other control of the tab goes by the same name.
        QStringList others;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            QAccessibleInterface* other = QAccessible::queryAccessibleInterface(widget);
            if (widget != control && widget->isVisible() && other && other->text(QAccessible::Name) == name) {
                others.append(whereIs(other));
            }
        }
        QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char('\n'))));
    }

    void updateChannelIsOneChoice_data()
    {
        QTest::addColumn<SoftwareUpdateChannel>("from");
        QTest::addColumn<SoftwareUpdateChannel>("to");
        QTest::newRow("Normal to Bleeding Edge")
            << SoftwareUpdateChannel::normal << SoftwareUpdateChannel::bleedingEdge;
        QTest::newRow("Bleeding Edge to Normal")
            << SoftwareUpdateChannel::bleedingEdge << SoftwareUpdateChannel::normal;
    }

    // The channel's segments read as the radio buttons of one group, which the "Update Channel"
    // label beside it labels; a screen reader's toggle chooses one, and the other lets go.
    void updateChannelIsOneChoice()
    {
        QFETCH(SoftwareUpdateChannel, from);
        QFETCH(SoftwareUpdateChannel, to);
        AppModelFixture fixture;
        UserSettings settings;
        settings.softwareUpdateChannel = from;
        fixture.saveSettings(settings);
        AppModel& model = fixture.make();
        const std::unique_ptr<PreferencesWindow> window = showSettings(model, PreferencesTab::alerts);
        QVERIFY(window);
        auto* picker = window->findChild<QWidget*>(QStringLiteral("updateChannelPicker"));
        QVERIFY(picker && picker->isVisible());
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(picker);
        QVERIFY(group);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Update Channel"));
        verifyLabelledBy(group, picker, QStringLiteral("Update Channel"));
        if (QTest::currentTestFailed()) {
            return;
        }

        // The group's children, as a screen reader walks them: one radio button per channel, in
        // order, the saved one checked.
        const auto segments = [group] {
            QList<QAccessibleInterface*> children;
            for (int index = 0; index < group->childCount(); ++index) {
                children.append(group->child(index));
            }
            return children;
        };
        const auto checked = [&segments] {
            QStringList names;
            for (QAccessibleInterface* segment : segments()) {
                if (segment->state().checked) {
                    names.append(segment->text(QAccessible::Name));
                }
            }
            return names;
        };
        QStringList names;
        QAccessibleInterface* choice = nullptr;
        for (QAccessibleInterface* segment : segments()) {
            QVERIFY(segment && segment->isValid());
            QCOMPARE(segment->role(), QAccessible::RadioButton);
            QVERIFY(segment->state().checkable);
            QVERIFY(segment->state().focusable);
            QCOMPARE(segment->parent()->object(), static_cast<QObject*>(picker));
            names.append(segment->text(QAccessible::Name));
            if (segment->text(QAccessible::Name) == displayName(to)) {
                choice = segment;
            }
        }
        QCOMPARE(names, (QStringList{QStringLiteral("Normal"), QStringLiteral("Bleeding Edge")}));
        QCOMPARE(checked(), QStringList{displayName(from)});

        QVERIFY(choice && choice->actionInterface());
        QVERIFY(
            choice->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        choice->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        AppModelFixture::settle();
        QCOMPARE(checked(), QStringList{displayName(to)});
        QCOMPARE(model.settingsModel().settings().softwareUpdateChannel, to);
        // Toggled again, the chosen one stays chosen: there is no choosing nothing.
        choice->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        AppModelFixture::settle();
        QCOMPARE(checked(), QStringList{displayName(to)});
        QCOMPARE(model.settingsModel().settings().softwareUpdateChannel, to);
    }

private:
    // What the accessibility bridge sends as `node`'s "labelled by" relations, in order: the label
    // beside `control` reading `label` comes first, before any section title around it, and says
    // back that it labels `control`.
    static void verifyLabelledBy(QAccessibleInterface* node, QWidget* control, const QString& label)
    {
        const auto labels = node->relations(QAccessible::Label);
        QVERIFY2(!labels.isEmpty(), qPrintable(label));
        QAccessibleInterface* first = labels.constFirst().first;
        QVERIFY(first && first->isValid());
        QCOMPARE(first->role(), QAccessible::StaticText);
        QCOMPARE(first->text(QAccessible::Name), label);
        auto* shown = qobject_cast<QLabel*>(first->object());
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), label);
        // The label stands beside its control, so it reads as that control's and no other's.
        QCOMPARE(shown->parentWidget(), control->parentWidget());
        bool labelsTheControl = false;
        for (const auto& [labelled, relation] : first->relations(QAccessible::Labelled)) {
            labelsTheControl
                = labelsTheControl || (relation == QAccessible::Labelled && labelled->object() == control);
        }
        QVERIFY(labelsTheControl);
    }
};

QTEST_MAIN(AccessibleTextsTests)
#include "tst_accessible_texts.moc"
