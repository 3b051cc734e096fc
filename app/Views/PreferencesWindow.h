#pragma once

#include "Model/PreferencesTab.h"
#include "Model/ReleaseNotes.h"

#include <QHash>
#include <QMainWindow>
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

// The settings window's content: the four tabs, whose selection is the model's
// `selectedPreferencesTab` both ways: choosing a tab writes it, and a change of it from anywhere
// shows that tab. Only the Diagnostics tab is handed the update controller.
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

// What the window's menu does beyond the window itself; each may be empty.
struct PreferencesWindowActions {
    std::function<void()> about;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
};

// The "Tarnwhistle Settings" window: the tab view, and a menu bar with About, Check for Updates...
// and Quit, since while it is open it is the program's ordinary window.
class PreferencesWindow : public QMainWindow {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Tarnwhistle Settings");

    PreferencesWindow(AppModel& model, SoftwareUpdateController* softwareUpdates,
        PreferencesWindowActions actions, QWidget* parent = nullptr);

    PreferencesView* view() const { return m_view; }

private:
    PreferencesView* m_view = nullptr;
    PreferencesWindowActions m_actions;
};

} // namespace tarnwhistle
