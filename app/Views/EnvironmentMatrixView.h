#pragma once

#include "Views/EnvironmentMatrixRules.h"
#include "Views/ViewWidgets.h"

#include <QWidget>

class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace tarnwhistle {

class AppModel;
class DesktopActions;
class EmptyOperationalView;

// The environments pane: one row per repository whose environments are watched, one column per
// environment name, a status tile in every cell. A progress header stands above the matrix while
// a refresh runs; with nothing loaded and nothing running, an empty state offers a refresh.
class EnvironmentMatrixView : public QWidget {
    Q_OBJECT

public:
    EnvironmentMatrixView(AppModel& model, DesktopActions& desktop, QWidget* parent = nullptr);

    // The state and the geometry of the matrix as last built.
    EnvironmentPaneState paneState() const { return m_paneState; }
    const EnvironmentMatrixLayout& matrixLayout() const { return m_layout; }
    // How often the pane brought what it shows up to date; a hidden pane does not.
    int updateCount() const { return m_updateCount; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Several signals of one model change lead to one rebuild on the next turn of the loop.
    void scheduleRebuild();
    void rebuild();
    QWidget* buildMatrix(
        const QList<GitHubEnvironmentRow>& rows, const QList<QString>& columns, bool isLoading);
    // The room the scroll area offers, bars not counted.
    QSize paneSize() const;
    void refresh();

    AppModel& m_model;
    DesktopActions& m_desktop;
    QStackedLayout* m_stack = nullptr;
    EmptyOperationalView* m_empty = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    EnvironmentPaneState m_paneState = EnvironmentPaneState::empty;
    EnvironmentMatrixLayout m_layout;
    bool m_stale = false;
    int m_updateCount = 0;
    CoalescedUpdate m_pendingRebuild{this, [this] { rebuild(); }};
};

} // namespace tarnwhistle
