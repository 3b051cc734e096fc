// The settings window: its four tabs follow the model's selected tab both ways, the Sources tab
// opens on Slack with a status line per source, the release notes fall back to the empty state,
// and the window is an ordinary desktop window: no menu bar, its size, the closing and quitting
// keys, and the source panes' Advanced fields with their titles and room beside the scroll bar.
// Tab goes from the sidebar straight to the pane's first control: the scrolling page around the
// pane, which would show no focus, is no stop. Whichever control of a scrolled page the keyboard or
// the program focuses comes into sight: Tab from the sidebar or the tab bar, Shift+Tab, a call. A
// control the pointer focuses stays where it is, so its click lands, and so does a second quick
// click or a double click at the same point. A window that comes back gives the focus back without
// moving a page the user had scrolled.

#include "Support/AppModelFixture.h"
#include "Support/AwaitTask.h"
#include "Support/FakeGitHubService.h"
#include "Views/PreferencesWindow.h"
#include "Views/ReleaseNotesTab.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/SourcePreferences.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

PreferencesWindowActions noActions()
{
    return {};
}

QStringList subtitles(const SourcePreferences& sources)
{
    QStringList result;
    for (const NotificationSource source : sidebarSources()) {
        result.append(sources.row(source)->subtitle());
    }
    return result;
}

GoogleChatSpaceSelection space(const QString& name, const QString& type, bool monitored)
{
    GoogleChatSpaceSelection selection;
    selection.space.name = name;
    selection.space.displayName = name;
    selection.space.spaceType = type;
    selection.isMonitored = monitored;
    return selection;
}

SlackChannelSelection channel(const QString& id, bool monitored)
{
    SlackChannelSelection selection;
    selection.channel.id = id;
    selection.channel.name = id;
    selection.isMonitored = monitored;
    return selection;
}

// How the keyboard focus comes to a control of a scrolled page.
enum class FocusArrival { tabFromOutside, shiftTabFromOutside, setFocus, click };

// The scrolling page that the tab (and on the Sources tab, the source) shows.
QScrollArea* pageShown(PreferencesView& view, PreferencesTab tab, NotificationSource source)
{
    QWidget* content = view.tabContent(tab);
    if (auto* sources = qobject_cast<SourcePreferences*>(content)) {
        return sources->detail(source);
    }
    return content ? content->findChild<QScrollArea*>() : nullptr;
}

// The part of `widget` that must be in sight while it has the focus, in `page`'s viewport: all of
// it, or where its own focus is (a list's current row) when it is taller than the viewport.
QRect focusArea(QWidget* widget, QScrollArea* page)
{
    QRect area = widget->rect();
    if (area.height() > page->viewport()->height()) {
        area = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    }
    return area.translated(widget->mapTo(page->viewport(), QPoint(0, 0)));
}

QString describe(const QWidget* widget)
{
    return widget
        ? QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName()
        : QStringLiteral("nothing");
}

// Scrolls `page` so that `target` is cut by the viewport's top or bottom edge, half of it in
// sight; returns a point of `target` in sight.
std::optional<QPoint> cutByAnEdge(QScrollArea* page, QWidget* target)
{
    QScrollBar* bar = page->verticalScrollBar();
    const int top = target->mapTo(page->widget(), QPoint(0, 0)).y();
    const int half = target->height() / 2;
    if (top + half <= bar->maximum()) {
        bar->setValue(top + half);
        return QPoint(target->width() / 2, half + half / 2);
    }
    if (top + half - page->viewport()->height() >= 0) {
        bar->setValue(top + half - page->viewport()->height());
        return QPoint(target->width() / 2, half / 2);
    }
    return std::nullopt;
}

// Whether the mouse button was let go over the control it was pressed on.
class ReleaseWatcher : public QObject {
public:
    explicit ReleaseWatcher(QWidget* target)
        : m_target(target)
    {
        target->installEventFilter(this);
    }

    int releasesInside = 0;
    int releasesOutside = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_target && event->type() == QEvent::MouseButtonRelease) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            (m_target->rect().contains(at) ? releasesInside : releasesOutside) += 1;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_target;
};

// Every widget a mouse press reached, in order; a press that a widget ignores goes on to its
// parents.
class PressWatcher : public QObject {
public:
    PressWatcher() { qApp->installEventFilter(this); }

    QList<QWidget*> reached;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            && watched->isWidgetType()) {
            reached.append(static_cast<QWidget*>(watched));
        }
        return QObject::eventFilter(watched, event);
    }
};

// A settings window signed in to GitHub, so its page starts with its account and Sign Out and
// lists repositories, and low, so every page scrolls.
struct LowSettingsWindow {
    AppModelFixture fixture;
    FakeGitHubService github;
    std::unique_ptr<PreferencesView> view;
    SourcePreferences* sources = nullptr;
    // The scrolling page shown.
    QScrollArea* page = nullptr;

    // Shows `tab`, and `source` on the Sources tab; check QTest::currentTestFailed() after it.
    void open(PreferencesTab tab, NotificationSource source)
    {
        fixture.serveGitHub(github, QStringLiteral("acme/app"));
        fixture.githubTokens->token = AppModelFixture::token();
        AppModel& model = fixture.make();
        awaitTask(model.refreshAll(QStringLiteral("Manual refresh")));
        QVERIFY(model.github().account());
        model.settingsModel().setSelectedPreferencesTab(tab);
        view = std::make_unique<PreferencesView>(model, nullptr);
        view->resize(720, 260);
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QCOMPARE(view->visibleTab(), tab);
        sources = qobject_cast<SourcePreferences*>(view->tabContent(PreferencesTab::sources));
        QVERIFY(sources);
        sources->setSelectedSource(source);
        AppModelFixture::settle();
        page = pageShown(*view, tab, source);
        QVERIFY(page && page->isVisible());
        QVERIFY(page->verticalScrollBar()->maximum() > 0);
    }
};

// The pages of the settings window, each with a control that a click may focus without starting
// anything that outlives the test.
void addPages(const std::function<void(const char*, PreferencesTab, NotificationSource, const QString&)>& add)
{
    add("GitHub", PreferencesTab::sources, NotificationSource::github,
        QStringLiteral("githubRepositorySearchField"));
    add("Slack", PreferencesTab::sources, NotificationSource::slack,
        QStringLiteral("slackChannelSearchField"));
    add("Google Chat", PreferencesTab::sources, NotificationSource::googleChat,
        QStringLiteral("googleChatSpaceSearchField"));
    add("General", PreferencesTab::alerts, NotificationSource::github, QStringLiteral("launchAtLoginToggle"));
    add("Diagnostics", PreferencesTab::diagnostics, NotificationSource::github,
        QStringLiteral("testNotificationButton"));
}

} // namespace

class PreferencesWindowTests : public QObject {
    Q_OBJECT

private slots:
    void tabsFromRawValues_data();
    void tabsFromRawValues();
    void freshWindowShowsSourcesOnSlack();
    void choosingATabWritesTheModel_data();
    void choosingATabWritesTheModel();
    void modelChangeShowsTheTab();
    void opensOnTheTabChosenBeforehand();
    void sidebarSubtitleRule_data();
    void sidebarSubtitleRule();
    void sidebarCountsWhatIsMonitored();
    void clickingAnywhereInARowSelectsItsSource();
    void releaseNotesFallBackToTheEmptyState_data();
    void releaseNotesFallBackToTheEmptyState();
    void aDesktopWindowWithoutAMenuBar();
    void keysCloseTheWindowOrQuit_data();
    void keysCloseTheWindowOrQuit();
    void isAWindowToAScreenReader();
    void advancedFieldsHaveVisibleTitles_data();
    void advancedFieldsHaveVisibleTitles();
    void sourcePanesKeepClearOfTheScrollBar();
    void tabGoesFromTheSidebarIntoThePane_data();
    void tabGoesFromTheSidebarIntoThePane();
    void focusedControlComesIntoSight_data();
    void focusedControlComesIntoSight();
    void quickClicksLandOnTheControlAimedAt_data();
    void quickClicksLandOnTheControlAimedAt();
    void aScrolledPageStaysWhenTheWindowComesBack_data();
    void aScrolledPageStaysWhenTheWindowComesBack();
};

void PreferencesWindowTests::tabsFromRawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<PreferencesTab>("tab");
    QTest::newRow("alerts") << "alerts" << true << PreferencesTab::alerts;
    QTest::newRow("sources") << "sources" << true << PreferencesTab::sources;
    QTest::newRow("releaseNotes") << "releaseNotes" << true << PreferencesTab::releaseNotes;
    QTest::newRow("diagnostics") << "diagnostics" << true << PreferencesTab::diagnostics;
    QTest::newRow("label General") << "General" << false << PreferencesTab::sources;
    QTest::newRow("label Sources") << "Sources" << false << PreferencesTab::sources;
    QTest::newRow("empty") << "" << false << PreferencesTab::sources;
}

void PreferencesWindowTests::tabsFromRawValues()
{
    QFETCH(QString, raw);
    QFETCH(bool, exists);
    QFETCH(PreferencesTab, tab);
    const std::optional<PreferencesTab> parsed = fromRawValue<PreferencesTab>(raw);
    QCOMPARE(parsed.has_value(), exists);
    if (exists) {
        QCOMPARE(*parsed, tab);
        QCOMPARE(rawValue(*parsed), raw);
    }
}

void PreferencesWindowTests::freshWindowShowsSourcesOnSlack()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwhistle Settings"));
    QTabWidget* tabs = window.findChild<QTabWidget*>(QStringLiteral("preferencesTabs"));
    QVERIFY(tabs);
    QStringList labels;
    for (int index = 0; index < tabs->count(); ++index) {
        labels.append(tabs->tabText(index));
    }
    QCOMPARE(labels, (QStringList{"Sources", "General", "Release Notes", "Diagnostics"}));
    QCOMPARE(tabs->currentIndex(), 0);

    auto* sources = window.findChild<SourcePreferences*>(QStringLiteral("sourcePreferences"));
    QVERIFY(sources);
    QVERIFY(sources->isVisible());
    QCOMPARE(sources->selectedSource(), NotificationSource::slack);
    QVERIFY(sources->row(NotificationSource::slack)->isSelected());
    QVERIFY(!sources->row(NotificationSource::github)->isSelected());
    QVERIFY(!sources->row(NotificationSource::googleChat)->isSelected());
    QScrollArea* slackDetail = sources->findChild<QScrollArea*>(QStringLiteral("slackDetail"));
    QVERIFY(slackDetail);
    QVERIFY(slackDetail->isVisible());
    QVERIFY(!sources->findChild<QScrollArea*>(QStringLiteral("githubDetail"))->isVisible());
    // The visible pane is Slack's: its header names Slack.
    auto* header = slackDetail->widget()->findChild<SourceDetailHeader*>();
    QVERIFY(header);
    QCOMPARE(header->source(), NotificationSource::slack);

    // Nothing is signed in: every sidebar row says so.
    int notConnected = 0;
    for (QLabel* label : sources->findChildren<QLabel*>(QStringLiteral("sourceRowSubtitle"))) {
        QVERIFY(label->isVisible());
        QCOMPARE(label->textFormat(), Qt::PlainText);
        notConnected += label->text() == QStringLiteral("Not connected") ? 1 : 0;
    }
    QCOMPARE(notConnected, 3);
    // The sidebar lists Slack, Google Chat, GitHub from the top.
    QVERIFY(sources->row(NotificationSource::slack)->y() < sources->row(NotificationSource::googleChat)->y());
    QVERIFY(
        sources->row(NotificationSource::googleChat)->y() < sources->row(NotificationSource::github)->y());
}

void PreferencesWindowTests::choosingATabWritesTheModel_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<PreferencesTab>("tab");
    QTest::newRow("General") << 1 << PreferencesTab::alerts;
    QTest::newRow("Release Notes") << 2 << PreferencesTab::releaseNotes;
    QTest::newRow("Diagnostics") << 3 << PreferencesTab::diagnostics;
}

void PreferencesWindowTests::choosingATabWritesTheModel()
{
    QFETCH(int, index);
    QFETCH(PreferencesTab, tab);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy changes(&model.settingsModel(), &SettingsModel::selectedPreferencesTabChanged);

    QTabWidget* tabs = window.view()->tabs();
    tabs->setCurrentIndex(index);
    QCOMPARE(model.settingsModel().selectedPreferencesTab(), tab);
    QCOMPARE(changes.count(), 1);
    QVERIFY(window.view()->tabContent(tab)->isVisible());

    // Choosing the tab that is already shown announces nothing.
    tabs->setCurrentIndex(index);
    model.settingsModel().setSelectedPreferencesTab(tab);
    QCOMPARE(changes.count(), 1);
}

void PreferencesWindowTests::modelChangeShowsTheTab()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::releaseNotes);
    QCOMPARE(window.view()->tabs()->currentIndex(), 2);
    QCOMPARE(window.view()->visibleTab(), PreferencesTab::releaseNotes);
    QVERIFY(window.view()->tabContent(PreferencesTab::releaseNotes)->isVisible());
    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::alerts);
    QCOMPARE(
        window.view()->tabs()->tabText(window.view()->tabs()->currentIndex()), QStringLiteral("General"));
    QCOMPARE(model.settingsModel().selectedPreferencesTab(), PreferencesTab::alerts);
}

void PreferencesWindowTests::opensOnTheTabChosenBeforehand()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    QCOMPARE(model.settingsModel().selectedPreferencesTab(), PreferencesTab::sources);
    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::diagnostics);
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.view()->visibleTab(), PreferencesTab::diagnostics);
    QCOMPARE(model.settingsModel().selectedPreferencesTab(), PreferencesTab::diagnostics);
}

void PreferencesWindowTests::sidebarSubtitleRule_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("not connected, things chosen") << false << 4 << "Not connected";
    QTest::newRow("nothing monitored") << true << 0 << "0 monitored";
    QTest::newRow("one") << true << 1 << "1 monitored";
    QTest::newRow("many") << true << 1234 << "1234 monitored";
}

void PreferencesWindowTests::sidebarSubtitleRule()
{
    QFETCH(bool, connected);
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(sourceSidebarSubtitle(connected, count), text);
}

void PreferencesWindowTests::sidebarCountsWhatIsMonitored()
{
    AppModelFixture fixture;
    // A GitHub token without a known account is not connected yet; Slack and Google Chat count
    // as connected by their stored tokens alone.
    fixture.githubTokens->token = AppModelFixture::token();
    fixture.slackTokens->token = AppModelFixture::token(QStringLiteral("xoxp-test"));
    fixture.googleChatTokens->token = AppModelFixture::token(QStringLiteral("ya29.test"));
    UserSettings settings;
    settings.slack.channels = {channel(QStringLiteral("C1"), true), channel(QStringLiteral("C2"), false),
        channel(QStringLiteral("C3"), true)};
    settings.googleChat.subscribeToAllDirectMessages = true;
    settings.googleChat.spaces = {space(QStringLiteral("spaces/room"), QStringLiteral("SPACE"), true),
        space(QStringLiteral("spaces/quiet"), QStringLiteral("SPACE"), false),
        space(QStringLiteral("spaces/dm"), QStringLiteral("DIRECT_MESSAGE"), false)};
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();

    SourcePreferences sources(sourceStatusParts(model), sourcePanes(model));
    sources.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sources));
    // Slack, Google Chat (the direct message counts while all are subscribed), GitHub.
    QCOMPARE(subtitles(sources), (QStringList{"2 monitored", "2 monitored", "Not connected"}));

    // A change in the model redraws the lines once the event loop turns.
    model.settingsModel().setSlackChannel(settings.slack.channels.at(1).channel, true);
    QTRY_COMPARE(sources.row(NotificationSource::slack)->subtitle(), QStringLiteral("3 monitored"));
}

void PreferencesWindowTests::clickingAnywhereInARowSelectsItsSource()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    SourcePreferences sources(sourceStatusParts(model), sourcePanes(model));
    sources.resize(760, 500);
    sources.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sources));

    for (const NotificationSource source :
        {NotificationSource::github, NotificationSource::googleChat, NotificationSource::slack}) {
        SourcePaneRow* row = sources.row(source);
        // The empty space to the right of the texts.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 6, row->height() / 2));
        QCOMPARE(sources.selectedSource(), source);
        for (const NotificationSource other : allCases<NotificationSource>()) {
            QCOMPARE(sources.row(other)->isSelected(), other == source);
            QCOMPARE(sources.detail(other)->isVisible(), other == source);
        }
    }
    // A click on the title text selects too.
    SourcePaneRow* gitHub = sources.row(NotificationSource::github);
    QTest::mouseClick(gitHub->findChild<QLabel*>(QStringLiteral("sourceRowTitle")), Qt::LeftButton);
    QCOMPARE(sources.selectedSource(), NotificationSource::github);
}

void PreferencesWindowTests::releaseNotesFallBackToTheEmptyState_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hasReleases");
    QTest::newRow("not JSON") << QByteArray("release notes") << false;
    QTest::newRow("no schemaVersion") << QByteArray(R"({"releases": []})") << false;
    QTest::newRow("no releases") << QByteArray(R"({"schemaVersion": 1})") << false;
    QTest::newRow("valid") << QByteArray(R"({"schemaVersion": 1, "releases": [{"version": "1.2",
        "releasedAt": "2026-03-01", "sections": [{"title": "New", "items": ["Settings window"]}]}]})")
                           << true;
}

void PreferencesWindowTests::releaseNotesFallBackToTheEmptyState()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, hasReleases);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ReleaseNotes.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const ReleaseNotesDocument notes = preferencesReleaseNotes(QUrl::fromLocalFile(path));
    QCOMPARE(!notes.releases.isEmpty(), hasReleases);
    if (!hasReleases) {
        QCOMPARE(notes, ReleaseNotesDocument::fallback());
    }
    QCOMPARE(preferencesReleaseNotes(std::nullopt), ReleaseNotesDocument::fallback());
    QCOMPARE(preferencesReleaseNotes(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.json")))),
        ReleaseNotesDocument::fallback());

    // The test program ships no notes beside it: the window still opens, on the empty state.
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::releaseNotes);
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* tab
        = qobject_cast<ReleaseNotesPreferences*>(window.view()->tabContent(PreferencesTab::releaseNotes));
    QVERIFY(tab);
    QVERIFY(tab->isVisible());
    QCOMPARE(tab->notes(), ReleaseNotesDocument::fallback());
}

void PreferencesWindowTests::aDesktopWindowWithoutAMenuBar()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwhistle Settings"));
    QVERIFY(window.isWindow());
    QVERIFY(!window.findChild<QMenuBar*>());
    QVERIFY(window.view()->tabs()->isVisible());
    // It opens at 700 × 560 and cannot be made smaller.
    QCOMPARE(window.size(), QSize(700, 560));
    QCOMPARE(window.minimumSize(), QSize(700, 560));
    window.resize(500, 400);
    QCOMPARE(window.size(), QSize(700, 560));
}

void PreferencesWindowTests::keysCloseTheWindowOrQuit_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("quits");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape) << QString() << true << false;
    QTest::newRow("Escape in a field")
        << QKeySequence(Qt::Key_Escape) << QStringLiteral("slackChannelSearchField") << true << false;
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W) << QString() << true << false;
    QTest::newRow("Ctrl+W in a field")
        << QKeySequence(Qt::CTRL | Qt::Key_W) << QStringLiteral("slackChannelSearchField") << true << false;
    QTest::newRow("Ctrl+Q") << QKeySequence(Qt::CTRL | Qt::Key_Q) << QString() << false << true;
}

void PreferencesWindowTests::keysCloseTheWindowOrQuit()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, focus);
    QFETCH(bool, closes);
    QFETCH(bool, quits);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    bool quitAsked = false;
    PreferencesWindowActions actions;
    actions.quit = [&quitAsked] { quitAsked = true; };
    PreferencesWindow window(model, nullptr, actions);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget* target = &window;
    if (!focus.isEmpty()) {
        target = window.findChild<QLineEdit*>(focus);
        QVERIFY(target);
        target->setFocus();
        QVERIFY(target->hasFocus());
    }

    QTest::keySequence(target, keys);

    QCOMPARE(!window.isVisible(), closes);
    QCOMPARE(quitAsked, quits);
}

// On the desktop's accessibility bus the settings window is a window (a frame), not a filler.
void PreferencesWindowTests::isAWindowToAScreenReader()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    PreferencesWindow window(model, nullptr, noActions());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Tarnwhistle Settings"));
}

void PreferencesWindowTests::advancedFieldsHaveVisibleTitles_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("Slack") << NotificationSource::slack << QStringLiteral("slackAdvancedGroup")
                           << QStringList{"slackTeamChannelField", "slackClientIDField",
                                  "slackRedirectURIField"}
                           << QStringList{"Team channel", "Client ID", "Redirect URI"};
    QTest::newRow("Google Chat") << NotificationSource::googleChat
                                 << QStringLiteral("googleChatAdvancedGroup")
                                 << QStringList{"googleChatClientIDField"} << QStringList{"OAuth Client ID"};
}

void PreferencesWindowTests::advancedFieldsHaveVisibleTitles()
{
    QFETCH(NotificationSource, source);
    QFETCH(QString, group);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, titles);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    SourcePreferences sources(sourceStatusParts(model), sourcePanes(model));
    sources.resize(700, 900);
    sources.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sources));
    sources.setSelectedSource(source);
    auto* advanced = sources.findChild<DisclosureGroup*>(group);
    QVERIFY(advanced);
    advanced->setExpanded(true);

    const QFont searchFont = sources
                                 .findChild<QLineEdit*>(source == NotificationSource::slack
                                         ? QStringLiteral("slackChannelSearchField")
                                         : QStringLiteral("googleChatSpaceSearchField"))
                                 ->font();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        auto* field = sources.findChild<QLineEdit*>(fields[i]);
        QVERIFY2(field, qPrintable(fields[i]));
        QVERIFY(field->isVisible());
        QLabel* title = nullptr;
        for (QLabel* label : sources.findChildren<QLabel*>()) {
            if (label->buddy() == field) {
                title = label;
            }
        }
        QVERIFY2(title, qPrintable(fields[i]));
        QCOMPARE(title->text(), titles[i]);
        QVERIFY(title->isVisible());
        // The title stands above its field, at the same left edge.
        QVERIFY(
            title->mapTo(&sources, QPoint(0, title->height())).y() <= field->mapTo(&sources, QPoint()).y());
        // One font for every field, whichever pane holds it.
        QCOMPARE(field->font(), searchFont);
        QCOMPARE(field->font(), QApplication::font(field));
    }
}

void PreferencesWindowTests::sourcePanesKeepClearOfTheScrollBar()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    SourcePreferences sources(sourceStatusParts(model), sourcePanes(model));
    sources.resize(700, 200);
    sources.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sources));

    for (const NotificationSource source : allCases<NotificationSource>()) {
        sources.setSelectedSource(source);
        QScrollArea* detail = sources.detail(source);
        QVERIFY(detail->verticalScrollBar()->isVisible());
        const QWidget* page = detail->widget();
        const QWidget* pane = page->layout()->itemAt(0)->widget();
        QVERIFY(pane);
        const int right = pane->mapTo(detail->viewport(), QPoint(pane->width(), 0)).x();
        QVERIFY2(right <= detail->viewport()->width() - 8, qPrintable(rawValue(source)));
    }
}

void PreferencesWindowTests::tabGoesFromTheSidebarIntoThePane_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("firstControl");
    QTest::newRow("Slack") << NotificationSource::slack << false << QStringLiteral("slackConnectButton");
    QTest::newRow("Google Chat") << NotificationSource::googleChat << false
                                 << QStringLiteral("googleChatConnectButton");
    QTest::newRow("GitHub") << NotificationSource::github << false << QStringLiteral("githubConnectButton");
    QTest::newRow("GitHub signed in")
        << NotificationSource::github << true << QStringLiteral("githubSignOutButton");
}

void PreferencesWindowTests::tabGoesFromTheSidebarIntoThePane()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, signedIn);
    QFETCH(QString, firstControl);
    AppModelFixture fixture;
    FakeGitHubService github;
    if (signedIn) {
        QVERIFY(github.start());
        fixture.endpoints.gitHubAPI = github.baseURL();
        fixture.endpoints.gitHubWeb = github.baseURL();
        fixture.githubTokens->token = AppModelFixture::token();
    }
    AppModel& model = fixture.make();
    if (signedIn) {
        awaitTask(model.refreshAll(QStringLiteral("Manual refresh")));
        QVERIFY(model.github().account());
    }
    PreferencesWindow window(model, nullptr, noActions());
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* sources = window.findChild<SourcePreferences*>();
    QVERIFY(sources);
    sources->setSelectedSource(source);
    QScrollArea* detail = sources->detail(source);
    const auto press = [](Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    };

    // From the sidebar's last row into the pane, and back.
    SourcePaneRow* lastRow = sources->row(sidebarSources().constLast());
    lastRow->setFocus(Qt::TabFocusReason);
    press();
    QWidget* first = QApplication::focusWidget();
    QVERIFY(first);
    QCOMPARE(first->objectName(), firstControl);
    QVERIFY(detail->widget()->isAncestorOf(first));
    press(Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), lastRow);

    // Every stop in the pane is a control inside the page, and shows that it has the focus.
    press();
    for (int step = 0; step < 60 && detail->isAncestorOf(QApplication::focusWidget()); ++step) {
        QWidget* stop = QApplication::focusWidget();
        const QString name
            = QString::fromLatin1(stop->metaObject()->className()) + QLatin1Char(' ') + stop->objectName();
        QVERIFY2(stop != detail && stop != detail->viewport() && detail->widget()->isAncestorOf(stop),
            qPrintable(name));
        const QImage withFocus = stop->grab().toImage();
        press();
        QVERIFY2(stop != QApplication::focusWidget(), qPrintable(name));
        QVERIFY2(withFocus != stop->grab().toImage(),
            qPrintable(name + QStringLiteral(" looks the same with focus")));
    }
    QVERIFY(!detail->isAncestorOf(QApplication::focusWidget()));
}

void PreferencesWindowTests::focusedControlComesIntoSight_data()
{
    QTest::addColumn<PreferencesTab>("tab");
    QTest::addColumn<NotificationSource>("source");
    // A control that a click may focus without starting anything that outlives the test.
    QTest::addColumn<QString>("clickTarget");
    QTest::addColumn<FocusArrival>("arrival");
    const QList<std::pair<const char*, FocusArrival>> arrivals{
        {"Tab from outside", FocusArrival::tabFromOutside},
        {"Shift+Tab from outside", FocusArrival::shiftTabFromOutside},
        {"setFocus", FocusArrival::setFocus},
        {"click", FocusArrival::click},
    };
    addPages(
        [&](const char* name, PreferencesTab tab, NotificationSource source, const QString& clickTarget) {
            for (const auto& [way, arrival] : arrivals) {
                QTest::addRow("%s, %s", name, way) << tab << source << clickTarget << arrival;
            }
        });
    // A picker opens its list on the press, and stays where it is once the list closes.
    QTest::newRow("General, click the sound picker") << PreferencesTab::alerts << NotificationSource::github
                                                     << QStringLiteral("soundPicker") << FocusArrival::click;
}

void PreferencesWindowTests::focusedControlComesIntoSight()
{
    QFETCH(PreferencesTab, tab);
    QFETCH(NotificationSource, source);
    QFETCH(QString, clickTarget);
    QFETCH(FocusArrival, arrival);
    LowSettingsWindow window;
    window.open(tab, source);
    if (QTest::currentTestFailed()) {
        return;
    }
    PreferencesView& view = *window.view;
    SourcePreferences* sources = window.sources;
    QScrollArea* page = window.page;
    QScrollBar* bar = page->verticalScrollBar();
    // Where the focus comes from by Tab: the sidebar's last row on the Sources tab, the tab bar on
    // the others.
    QWidget* outside = tab == PreferencesTab::sources
        ? static_cast<QWidget*>(sources->row(sidebarSources().constLast()))
        : view.tabs()->tabBar();
    const auto press = [](Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    };

    std::unique_ptr<ReleaseWatcher> releases;
    int clickedAt = 0;
    switch (arrival) {
    case FocusArrival::tabFromOutside:
        // Down at the bottom of the page, where its first control is out of sight.
        bar->setValue(bar->maximum());
        outside->setFocus(Qt::TabFocusReason);
        press();
        break;
    case FocusArrival::shiftTabFromOutside:
        // Up at the top, where its last control is out of sight; back from the tab bar, which
        // comes after the page's last control.
        bar->setValue(0);
        view.tabs()->tabBar()->setFocus(Qt::TabFocusReason);
        press(Qt::ShiftModifier);
        break;
    case FocusArrival::setFocus: {
        // The lowest control the keyboard reaches, with the page at its top.
        bar->setValue(0);
        QWidget* lowest = nullptr;
        for (QWidget* widget : page->widget()->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisible() && widget->isEnabled()
                && !widget->focusProxy()
                && (!lowest
                    || widget->mapTo(page->widget(), QPoint(0, 0)).y()
                        > lowest->mapTo(page->widget(), QPoint(0, 0)).y())) {
                lowest = widget;
            }
        }
        QVERIFY(lowest);
        QVERIFY2(!page->viewport()->rect().contains(focusArea(lowest, page)), qPrintable(describe(lowest)));
        lowest->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), lowest);
        break;
    }
    case FocusArrival::click: {
        auto* target = page->widget()->findChild<QWidget*>(clickTarget);
        QVERIFY2(target && target->isVisible() && target->isEnabled(), qPrintable(clickTarget));
        const std::optional<QPoint> inSight = cutByAnEdge(page, target);
        QVERIFY2(inSight, qPrintable(clickTarget));
        QVERIFY(page->viewport()->rect().contains(target->mapTo(page->viewport(), *inSight)));
        QVERIFY(!page->viewport()->rect().contains(focusArea(target, page)));
        clickedAt = bar->value();
        auto* picker = qobject_cast<QComboBox*>(target);
        if (!picker) {
            releases = std::make_unique<ReleaseWatcher>(target);
        }
        // Pressed and let go at one point of the window, as a hand holds the pointer still.
        const QPoint pointer = target->mapTo(&view, *inSight);
        QTest::mousePress(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, pointer);
        QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, pointer);
        if (picker) {
            // Its list is open; Escape closes it and gives the focus back to the picker.
            QTRY_VERIFY(QApplication::activePopupWidget());
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
            QTRY_VERIFY(!QApplication::activePopupWidget());
        }
        QCOMPARE(QApplication::focusWidget(), target);
        break;
    }
    }
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus && page->widget()->isAncestorOf(focus), qPrintable(describe(focus)));
    // Anything that waits for the event loop has run.
    QCoreApplication::processEvents();
    if (arrival == FocusArrival::click) {
        // The page does not move under the pointer: the control stays partly hidden, where the
        // click found it.
        QCOMPARE(bar->value(), clickedAt);
        QVERIFY2(!page->viewport()->rect().contains(focusArea(focus, page)), qPrintable(describe(focus)));
    } else {
        QVERIFY2(page->viewport()->rect().contains(focusArea(focus, page)),
            qPrintable(describe(focus) + QStringLiteral(" out of sight")));
    }
    if (releases) {
        // Nothing moved under the pointer between the press and the release.
        QCOMPARE(releases->releasesInside, 1);
        QCOMPARE(releases->releasesOutside, 0);
    }
}

void PreferencesWindowTests::quickClicksLandOnTheControlAimedAt_data()
{
    QTest::addColumn<PreferencesTab>("tab");
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("doubleClick");
    addPages([](const char* name, PreferencesTab tab, NotificationSource source, const QString& target) {
        QTest::addRow("%s, two quick clicks", name) << tab << source << target << false;
        QTest::addRow("%s, double click", name) << tab << source << target << true;
    });
}

void PreferencesWindowTests::quickClicksLandOnTheControlAimedAt()
{
    QFETCH(PreferencesTab, tab);
    QFETCH(NotificationSource, source);
    QFETCH(QString, target);
    QFETCH(bool, doubleClick);
    LowSettingsWindow window;
    window.open(tab, source);
    if (QTest::currentTestFailed()) {
        return;
    }
    QScrollArea* page = window.page;
    QScrollBar* bar = page->verticalScrollBar();
    auto* control = page->widget()->findChild<QWidget*>(target);
    QVERIFY2(control && control->isVisible() && control->isEnabled(), qPrintable(target));
    // Partly hidden by an edge of the page, aimed at where it shows.
    const std::optional<QPoint> inSight = cutByAnEdge(page, control);
    QVERIFY2(inSight, qPrintable(target));
    const int scrolledTo = bar->value();
    QMap<QString, int> clicks;
    QObject counting;
    for (QAbstractButton* button : page->widget()->findChildren<QAbstractButton*>()) {
        QObject::connect(button, &QAbstractButton::clicked, &counting,
            [&clicks, button] { clicks[describe(button)] += 1; });
    }
    PressWatcher presses;

    QWindow* screen = window.view->windowHandle();
    const QPoint pointer = control->mapTo(window.view.get(), *inSight);
    if (doubleClick) {
        QTest::mouseDClick(screen, Qt::LeftButton, Qt::NoModifier, pointer);
    } else {
        // The second click comes after the event loop has taken its turn, as a hand's does.
        QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, pointer);
        QCoreApplication::processEvents();
        QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, pointer);
    }
    QCoreApplication::processEvents();

    // Every press reached the control (or a part of it), and none a neighbour; a press the control
    // ignores may go on up to the widgets around it.
    int onTheControl = 0;
    for (QWidget* widget : std::as_const(presses.reached)) {
        const bool inside = widget == control || control->isAncestorOf(widget);
        QVERIFY2(inside || widget->isAncestorOf(control), qPrintable(describe(widget)));
        onTheControl += inside ? 1 : 0;
    }
    QVERIFY2(onTheControl >= 2, qPrintable(QString::number(onTheControl)));
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(clicks, (QMap<QString, int>{{describe(button), 2}}));
    } else {
        QCOMPARE(clicks, (QMap<QString, int>{}));
    }
    QCOMPARE(QApplication::focusWidget(), control);
    QCOMPARE(bar->value(), scrolledTo);
}

void PreferencesWindowTests::aScrolledPageStaysWhenTheWindowComesBack_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("from another window") << false;
    QTest::newRow("closed and opened again") << true;
}

void PreferencesWindowTests::aScrolledPageStaysWhenTheWindowComesBack()
{
    QFETCH(bool, closed);
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    model.settingsModel().setSelectedPreferencesTab(PreferencesTab::diagnostics);
    PreferencesView view(model, nullptr);
    view.resize(720, 260);
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QScrollArea* page = pageShown(view, PreferencesTab::diagnostics, NotificationSource::github);
    QVERIFY(page);
    QScrollBar* bar = page->verticalScrollBar();
    auto* first = page->widget()->findChild<QWidget*>(QStringLiteral("installGitHubAppButton"));
    QVERIFY(first);
    first->setFocus(Qt::TabFocusReason);
    QCOMPARE(bar->value(), 0);
    // Read further down with the wheel or the scroll bar, the focus staying where it was.
    bar->setValue(bar->maximum());
    QVERIFY(bar->value() > 0);

    QWidget other;
    other.resize(200, 100);
    if (closed) {
        view.hide();
    }
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!first->hasFocus());
    if (closed) {
        view.show();
    }
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QTRY_COMPARE(QApplication::focusWidget(), first);
    AppModelFixture::settle();
    QCOMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(PreferencesWindowTests)
#include "tst_preferences_window.moc"
