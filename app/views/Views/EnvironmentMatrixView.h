#pragma once

#include "Views/EnvironmentMatrixRules.h"
#include "Views/KeyedRows.h"
#include "Views/ViewWidgets.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tarnwhistle {

class GitHubSource;
class InboxState;
class SettingsModel;
class DesktopActions;
class EmptyOperationalView;
class EnvironmentMatrixRow;
class EnvironmentStatusCell;

// The environments pane: one row per repository whose environments are watched, one column per
// environment name, a status tile in every cell. A progress header stands above the matrix while
// a refresh runs; with nothing loaded and nothing running, an empty state offers a refresh. The
// matrix follows the model in place: rows are kept by repository, columns by environment name.
// The matrix is one stop of the Tab chain, on its current tile: the one the keyboard was on last,
// else the first that opens a page. The arrow keys, Home and End move between the tiles that open
// a page, and the tile they reach becomes the current one.
class EnvironmentMatrixView : public QWidget {
    Q_OBJECT

public:
    // The rows and their refresh come from GitHub; a changed repository selection and the
    // inbox's approval items bring the matrix up to date.
    EnvironmentMatrixView(GitHubSource& github, const SettingsModel& settings, const InboxState& inbox,
        DesktopActions& desktop, QWidget* parent = nullptr);

    // The state and the geometry of the matrix as last shown.
    EnvironmentPaneState paneState() const { return m_paneState; }
    const EnvironmentMatrixLayout& matrixLayout() const { return m_layout; }
    // How often the pane brought what it shows up to date; a hidden pane does not.
    int updateCount() const { return m_updateCount; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Several signals of one model change lead to one update on the next turn of the loop.
    void scheduleUpdate();
    // Brings the pane to the model's state: a changed cell or row is updated, a new row or column
    // gets its widgets, a gone one loses them, and everything else stays as it is.
    void updateFromModel();
    // The matrix's widgets, empty, in the look of the palette and font of the moment.
    void makeContent();
    // The empty state, or the matrix of the loaded rows (placeholders while `refreshing` loads
    // them), fitted to the pane.
    void showMatrix(bool refreshing);
    // The column widths for `pane`, and the bars the matrix needs in it.
    void fitToPane(const QSize& pane, qsizetype columnCount);
    void showRefreshHeader(const EnvironmentRefreshHeader& header);
    void showColumns(const QList<QString>& columns);
    void showRows(const QList<GitHubEnvironmentRow>& rows, const QList<QString>& columns, bool isLoading);
    // The arrow keys, Home and End on a tile: true when the key was one of them.
    bool moveFocus(EnvironmentStatusCell& from, const QKeyEvent& key);
    // Keeps the current tile the only one that Tab reaches, and the tiles' keys with the matrix.
    void followTiles();
    // The remembered tile while it opens a page, else the first tile that does; none without one.
    EnvironmentStatusCell* currentTile() const;
    void makeCurrent(const EnvironmentMatrixRow& row, const EnvironmentStatusCell& tile);
    // Every width of the matrix from `m_layout`, and the content as tall as what it holds.
    void applyWidths();
    // Whether the matrix is taller than the pane, the bar below it counted.
    bool scrollsDown() const;
    // The room the scroll area offers, bars not counted.
    QSize paneSize() const;
    void refresh();

    GitHubSource& m_github;
    const InboxState& m_inbox;
    DesktopActions& m_desktop;
    QStackedLayout* m_stack = nullptr;
    EmptyOperationalView* m_empty = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    // Made while a refresh runs, gone when none does.
    QWidget* m_refreshHeader = nullptr;
    QLabel* m_refreshDetail = nullptr;
    QLabel* m_repoTitle = nullptr;
    std::unique_ptr<KeyedRows<QString, ElidedLabel>> m_columnTitles;
    std::unique_ptr<KeyedRows<QString, EnvironmentMatrixRow>> m_rows;
    // Where the keyboard was in the matrix last: the repository and the environment, lower-cased,
    // so the place outlives tiles made anew in another look.
    std::optional<std::pair<QString, QString>> m_currentTile;
    EnvironmentPaneState m_paneState = EnvironmentPaneState::empty;
    EnvironmentMatrixLayout m_layout;
    bool m_stale = false;
    // Between the show and hide events Qt sends, so a minimised window counts as hidden too.
    bool m_onScreen = false;
    // The palette or the font changed: the widgets are made anew in the new look.
    bool m_restyle = false;
    int m_updateCount = 0;
    CoalescedUpdate m_pendingUpdate{this, [this] { updateFromModel(); }};
};

} // namespace tarnwhistle
