/*
 * Builds the settings window: a page for each `PreferencesTab` case, handed the parts of
 * `AppModel` it needs, inside a top-level window with its own shortcuts. The selected tab is state
 * shared with `SettingsModel`: the tab widget's `currentChanged` writes it there, and the model's
 * change signal leads back to `showModelTab`. Tabs are added in the order of
 * `allCases<PreferencesTab>()`, and the index lookups in both directions depend on that same
 * order. The window wraps the view, places itself before its first showing and adjusts its
 * smallest size when it changes screens.
 */
#include "Views/PreferencesWindow.h"

#include "Linux/AppResources.h"
#include "Model/AppModel.h"
#include "Model/SoftwareUpdateController.h"
#include "Views/AlertPreferences.h"
#include "Views/GitHubSourcePane.h"
#include "Views/GoogleChatSourcePane.h"
#include "Views/ReleaseNotesTab.h"
#include "Views/SlackSourcePane.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"
#include "Views/WindowPlacement.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

constexpr int tabViewPadding = 18;
constexpr int tabSymbolSize = 16;

// The pane is created with `parent` as its Qt parent, which then owns it. Besides its own source,
// each pane gets the same settings model and inbox.
QWidget* makeSourcePane(AppModel& model, NotificationSource source, QWidget* parent)
{
    switch (source) {
    case NotificationSource::github:
        return new GitHubSourcePane(model.github(), model.settingsModel(), model.inbox(), parent);
    case NotificationSource::slack:
        return new SlackSourcePane(model.slack(), model.settingsModel(), model.inbox(), parent);
    case NotificationSource::googleChat:
        return new GoogleChatSourcePane(model.googleChat(), model.settingsModel(), model.inbox(), parent);
    }
    // Reached only by a value outside the named cases. With no `default` in the switch, a compiler
    // that checks enum switches can still point out a new source that has no pane.
    return new SlackSourcePane(model.slack(), model.settingsModel(), model.inbox(), parent);
}

} // namespace

QString tabLabel(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::sources:
        return QStringLiteral("Sources");
    case PreferencesTab::alerts:
        // The enumerator and the text differ here: the `alerts` tab reads "General" to the user.
        return QStringLiteral("General");
    case PreferencesTab::releaseNotes:
        return QStringLiteral("Release Notes");
    case PreferencesTab::diagnostics:
        return QStringLiteral("Diagnostics");
    }
    return {};
}

QString tabSymbolName(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::sources:
        return QStringLiteral("tray.full");
    case PreferencesTab::alerts:
        return QStringLiteral("gearshape");
    case PreferencesTab::releaseNotes:
        return QStringLiteral("newspaper");
    case PreferencesTab::diagnostics:
        return QStringLiteral("stethoscope");
    }
    return {};
}

ReleaseNotesDocument preferencesReleaseNotes(const std::optional<QUrl>& location)
{
    // `toLocalFile()` gives an empty path for a URL that is not a local file, so such a URL is
    // treated like a missing one before any read is tried.
    if (!location || !location->isLocalFile()) {
        return ReleaseNotesDocument::fallback();
    }
    return ReleaseNotesDocument::read(location->toLocalFile());
}

ReleaseNotesDocument preferencesReleaseNotes()
{
    return preferencesReleaseNotes(AppResources::url(QStringLiteral("ReleaseNotes"), QStringLiteral("json")));
}

SourceStatusParts sourceStatusParts(const AppModel& model)
{
    // The values are matched by position, so their order has to follow what `SourceStatusParts`
    // declares.
    return {model.github(), model.slack(), model.googleChat(), model.settingsModel(), model.inbox()};
}

MakeSourcePane sourcePanes(AppModel& model)
{
    // The function returned holds a plain reference, so `model` must outlive every copy of it.
    return [&model](
               NotificationSource source, QWidget* parent) { return makeSourcePane(model, source, parent); };
}

DiagnosticsParts diagnosticsParts(AppModel& model)
{
    return {model.github(), model.slack(), model.googleChat(), model.settingsModel(), model.inbox(),
        model.delivery()};
}

DiagnosticsMaintenance diagnosticsMaintenance(AppModel& model)
{
    // A `QPointer` turns null when the object it watches is destroyed. Each closure below captures
    // its own copy, so it can outlive the model and still be called.
    const QPointer<AppModel> guarded(&model);
    DiagnosticsMaintenance maintenance;
    maintenance.resetGitHubSignIn = [guarded] {
        if (guarded) {
            guarded->resetGitHubAppSettings();
        }
    };
    maintenance.clearCache = [guarded] {
        if (guarded) {
            guarded->clearCache();
        }
    };
    maintenance.resetToDefaults = [guarded] {
        if (guarded) {
            guarded->resetToDefaults();
        }
    };
    return maintenance;
}

// ---- PreferencesView ------------------------------------------------------------------------------

PreferencesView::PreferencesView(AppModel& model, SoftwareUpdateController* softwareUpdates, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("preferencesView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(tabViewPadding, tabViewPadding, tabViewPadding, tabViewPadding);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("preferencesTabs"));
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);

    // A tab's index is its place in this list. `visibleTab`, `showModelTab` and the
    // `currentChanged` handler translate between the two by the same list, so no tab may be
    // skipped or added out of turn here.
    for (const PreferencesTab tab : allCases<PreferencesTab>()) {
        QWidget* content = nullptr;
        switch (tab) {
        case PreferencesTab::sources:
            content = new SourcePreferences(sourceStatusParts(m_model), sourcePanes(m_model), m_tabs);
            break;
        case PreferencesTab::alerts:
            content = new AlertPreferences(m_model.settingsModel(), m_model.delivery(), m_tabs);
            break;
        case PreferencesTab::releaseNotes:
            content = new ReleaseNotesPreferences(preferencesReleaseNotes(), m_tabs);
            break;
        case PreferencesTab::diagnostics:
            // The update controller goes to this tab only.
            content = new DiagnosticsTab(
                diagnosticsParts(m_model), diagnosticsMaintenance(m_model), softwareUpdates, m_tabs);
            break;
        }
        // Kept by case as well, so `tabContent` finds a page without going through its index.
        m_contents.insert(tab, content);
        m_tabs->addTab(content,
            Symbols::icon(tabSymbolName(tab), ViewStyle::primary(palette()), tabSymbolSize), tabLabel(tab));
    }
    // Done before the connections below. Adding the first tab to an empty `QTabWidget` already
    // makes it current; a handler connected by then would have overwritten the stored selection
    // with that first tab.
    showModelTab();

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        const QList<PreferencesTab> tabs = allCases<PreferencesTab>();
        // `QTabWidget` reports -1 when no tab is current; that must not reach `tabs.at()`.
        if (index >= 0 && index < tabs.size()) {
            // The model announces only a real change, so showing its tab does not come back here.
            m_model.settingsModel().setSelectedPreferencesTab(tabs.at(index));
        }
    });
    connect(&m_model.settingsModel(), &SettingsModel::selectedPreferencesTabChanged, this,
        &PreferencesView::showModelTab);
}

// Reads what the widget shows, not what the model stores, and falls back to `sources` when no tab
// is current.
PreferencesTab PreferencesView::visibleTab() const
{
    const QList<PreferencesTab> tabs = allCases<PreferencesTab>();
    const int index = m_tabs->currentIndex();
    return index >= 0 && index < tabs.size() ? tabs.at(index) : PreferencesTab::sources;
}

void PreferencesView::showModelTab()
{
    const int index = static_cast<int>(
        allCases<PreferencesTab>().indexOf(m_model.settingsModel().selectedPreferencesTab()));
    // A stored case that is not in the list gives -1 and leaves the shown tab alone. The
    // comparison ends the round trip: a click on tab 2 writes the model, whose signal comes back
    // here and finds index 2 already current.
    if (index >= 0 && m_tabs->currentIndex() != index) {
        m_tabs->setCurrentIndex(index);
    }
}

// ---- PreferencesWindow ----------------------------------------------------------------------------

PreferencesWindow::PreferencesWindow(AppModel& model, SoftwareUpdateController* softwareUpdates,
    PreferencesWindowActions actions, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("preferences"));
    setWindowTitle(title);
    reportAsWindowToAssistiveTechnology(this);
    setMinimumSize(defaultSize);
    resize(defaultSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new PreferencesView(model, softwareUpdates, this);
    layout->addWidget(m_view);

    // Window-wide, so they work from whichever control has the focus; a field or a list that
    // uses Escape itself (an open completion, a menu) takes it first.
    const auto shortcut = [this](const QList<QKeySequence>& keys, const QString& objectName) {
        auto* action = new QAction(this);
        action->setObjectName(objectName);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // A shortcut works only once its action belongs to a widget; being a child of the window
        // is not enough.
        addAction(action);
        return action;
    };
    // Ctrl+W and Ctrl+Q whatever keyboard scheme the platform theme reports, as on every Linux
    // desktop, with the theme's own bindings beside them.
    const auto keys = [](QKeySequence::StandardKey standard, const QList<QKeySequence>& everywhere) {
        QList<QKeySequence> result = everywhere;
        for (const QKeySequence& key : QKeySequence::keyBindings(standard)) {
            // A binding that is in the list already is not added twice. For Close, theme bindings
            // of Ctrl+F4 and Ctrl+W give Escape, Ctrl+W, Ctrl+F4.
            if (!result.contains(key)) {
                result.append(key);
            }
        }
        return result;
    };
    // Escape has to be listed, because a plain `QWidget`, unlike a `QDialog`, does not close on
    // it.
    connect(shortcut(
                keys(QKeySequence::Close, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}),
                QStringLiteral("closeAction")),
        &QAction::triggered, this, &QWidget::close);
    connect(shortcut(
                keys(QKeySequence::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}), QStringLiteral("quitAction")),
        &QAction::triggered, this, [this] {
            // Calling an empty `std::function` throws, and the actions may be left empty.
            if (m_actions.quit) {
                m_actions.quit();
            }
        });
}

// `show()` and `hide()` both come through here, which lets the first showing be caught before the
// base class puts the window on screen.
void PreferencesWindow::setVisible(bool visible)
{
    if (visible && !m_placed) {
        // Placed once, before it first shows: later showings keep where the user put it.
        m_placed = true;
        fitWindowToScreen(*this, defaultSize, screenForNewWindow());
    }
    QWidget::setVisible(visible);
}

bool PreferencesWindow::event(QEvent* event)
{
    if (event->type() == QEvent::ScreenChangeInternal) {
        // On another screen: as small as its usual smallest size where that screen has room, else
        // as small as that screen needs.
        setMinimumSize(defaultSize);
        allowWindowSize(*this, largestWindowSize(*this));
    }
    return QWidget::event(event);
}

} // namespace tarnwhistle
