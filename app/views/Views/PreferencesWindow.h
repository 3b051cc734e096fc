#pragma once

#include "Model/PreferencesTab.h"
#include "Model/ReleaseNotes.h"
#include "Views/DiagnosticsTab.h"
#include "Views/SourcePreferences.h"

#include <QHash>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QTabWidget;

namespace tarnwhistle {

class AppModel;
class SoftwareUpdateController;

// The label and symbol of each tab.
QString tabLabel(PreferencesTab tab);
QString tabSymbolName(PreferencesTab tab);

// The release notes the Release Notes tab shows: the document at `location`, or the empty
// fallback when there is no file or it cannot be read or decoded. Read anew each time.
ReleaseNotesDocument preferencesReleaseNotes(const std::optional<QUrl>& location);
// The same for the notes shipped beside the running program.
ReleaseNotesDocument preferencesReleaseNotes();

// What the tabs get of the model. The window holds the whole model and hands each tab the parts it
// reads and edits, and the Diagnostics tab also the model's own resets and clearing.
SourceStatusParts sourceStatusParts(const AppModel& model);
// Each source's pane over the parts of `model` it uses.
MakeSourcePane sourcePanes(AppModel& model);
DiagnosticsParts diagnosticsParts(AppModel& model);
// The resets and the clearing; each does nothing once the model is gone.
DiagnosticsMaintenance diagnosticsMaintenance(AppModel& model);

// The settings window's content: the four tabs, whose selection is the model's
// `selectedPreferencesTab` both ways: choosing a tab writes it, and a change of it from anywhere
// shows that tab. Only the Diagnostics tab is handed the update controller. It keeps the whole
// model because it composes the tabs from its parts and gives the Diagnostics tab the model's own
// operations.
class PreferencesView : public QWidget {
    Q_OBJECT

public:
    PreferencesView(AppModel& model, SoftwareUpdateController* softwareUpdates, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    QWidget* tabContent(PreferencesTab tab) const { return m_contents.value(tab); }
    PreferencesTab visibleTab() const;

private:
    void showModelTab();

    AppModel& m_model;
    QTabWidget* m_tabs = nullptr;
    QHash<PreferencesTab, QWidget*> m_contents;
};

// What the window does beyond itself; may be empty. Ctrl+Q quits, as in any desktop program.
// About and Check for Updates live in the tray menu, and the update check also in the Diagnostics
// tab, so the window carries no menu of its own.
struct PreferencesWindowActions {
    std::function<void()> quit;
};

// The "Tarnwhistle Settings" window: the tab view in an ordinary desktop window without a menu
// bar. Escape and the desktop's close shortcut (Ctrl+W) close it, Ctrl+Q quits the program.
class PreferencesWindow : public QWidget {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Tarnwhistle Settings");
    // The size it opens at, and the smallest it can be made, on a screen that has room for it; on
    // a smaller one it opens as large as the screen allows and its tabs scroll.
    static inline const QSize defaultSize{700, 560};

    PreferencesWindow(AppModel& model, SoftwareUpdateController* softwareUpdates,
        PreferencesWindowActions actions, QWidget* parent = nullptr);

    PreferencesView* view() const { return m_view; }

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;

private:
    PreferencesView* m_view = nullptr;
    PreferencesWindowActions m_actions;
    bool m_placed = false;
};

} // namespace tarnwhistle
