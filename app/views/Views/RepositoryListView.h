#pragma once

#include "Views/RepositoryRow.h"
#include "Views/ViewWidgets.h"

#include <QAccessible>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QScrollArea;

namespace tarnwhistle {

class RepositoryFilterModel;
class RepositoryListAccessible;
class RepositoryListModel;
class RepositoryRowDelegate;

// The GitHub pane's repository list. A row that shows only its top line (the monitoring checkbox
// with the name and the visibility, and the open button) is painted, so a thousand repositories
// cost a thousand painted lines rather than a thousand widget trees. A row with more to show
// (a monitored repository's branch globs and environments, or why it cannot be read) gets a
// `RepositoryRow` widget the first time it comes into sight; that widget stays with its repository
// while the repository keeps its details, through searches and moves, so a field being typed in is
// never made again under the cursor. The list is as tall as its rows: the settings page around it
// scrolls.
class RepositoryListView : public QListView {
    Q_OBJECT

public:
    // Makes the widget of a row with details; its parent is the list's viewport.
    using MakeDetailRow = std::function<RepositoryRow*(const RepositoryRowInputs& inputs, QWidget* parent)>;

    RepositoryListView(RepositoryListModel& rows, RepositoryFilterModel& filter, MakeDetailRow makeDetailRow,
        std::function<void(const QUrl&)> openPage, QWidget* parent = nullptr);
    ~RepositoryListView() override;

    RepositoryListModel& rows() const { return m_rows; }
    RepositoryFilterModel& filter() const { return m_filter; }

    // The widget of the repository's row while the list shows it, or null.
    RepositoryRow* detailRow(const QString& repositoryID) const;
    // The widgets made so far, shown or kept aside for their repository.
    qsizetype detailRowCount() const;
    // The listed repositories' identifiers, top to bottom.
    QList<QString> listedIDs() const;
    // Where the repository's row is, in the list's coordinates; null while it is not listed.
    QRect rowRect(const QString& repositoryID) const;
    // What a painted row shows of the repository's name at the list's present width.
    QString shownName(const QString& repositoryID) const;

    // Ticks or unticks the row's monitoring checkbox.
    void toggle(const QModelIndex& index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void doItemsLayout() override;
    void updateGeometries() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RepositoryRowDelegate;
    friend class RepositoryListAccessible;

    // A click on the checkbox's frame or on the caption under it ticks; only the frame lights up.
    enum class Part { none, toggle, caption, open };

    // Where the parts of a painted row sit, taken once from a real row so the two look the same.
    struct Metrics {
        int height = 0;
        QPoint frameOffset;
        int frameHeight = 0;
        QMargins framePadding;
        int checkBoxHeight = 0;
        QPoint visibilityOffset;
        int visibilityHeight = 0;
        QMargins visibilityMargins;
        int openRightInset = 0;
        // How far from the card's right edge the name's frame ends at the most, beside the open
        // button and without one.
        int nameRightInset = 0;
        int nameRightInsetWithoutOpen = 0;
        int openTop = 0;
        QSize openSize;
        QSize iconSize;
        QIcon openIcon;
        QFont nameFont;
        QFont captionFont;
        QColor captionColor;
    };
    struct Geometry {
        QRect card;
        QRect frame;
        QRect checkBox;
        QRect visibility;
        // Null without a page to open.
        QRect open;
    };

    // The space under every row, as between the rows of the pane's list.
    static constexpr int rowSpacing = 8;
    static QString idOf(const QModelIndex& index);

    const Metrics& metrics() const;
    Geometry geometryOf(const QModelIndex& index, const QRect& itemRect) const;
    Part partAt(const QModelIndex& index, const QPoint& position) const;
    bool isHovered(const QModelIndex& index, Part part) const;
    // A painted row: its card, then the checkbox with the name, the visibility under it and the
    // open button, each as the row's widget would show it.
    void paintRow(QPainter* painter, const QRect& itemRect, const QModelIndex& index) const;
    void paintCard(QPainter* painter, const QModelIndex& index, const Geometry& geometry) const;
    void paintCheckBox(QPainter* painter, const QModelIndex& index, const Geometry& geometry) const;
    void paintVisibility(QPainter* painter, const QModelIndex& index, const Geometry& geometry) const;
    void paintOpenButton(QPainter* painter, const QModelIndex& index, const Geometry& geometry) const;
    // The name as the painted checkbox shows it in `checkBox`: cut in the middle when too long.
    QString shownName(const QModelIndex& index, const QRect& checkBox) const;
    QSize rowSize(const QModelIndex& index) const;
    int detailHeight(RepositoryRow* row) const;
    bool rowHeightChanged(RepositoryRow* row) const;
    // Lays the rows out again when a widget's height is no longer the one they were laid out with.
    void checkRowHeights();
    void setHover(const QModelIndex& index, Part part);

    // The scrolling page the list stands in, if any.
    QScrollArea* page() const;
    // Keeps the repository's row where it stands on the page while the row moves in the list
    // (ticking and unticking move it), for a moment or until the page is scrolled otherwise.
    void anchorRow(const QString& repositoryID);
    void holdAnchor();

    QModelIndex indexOf(const QString& repositoryID) const;
    void afterLayout();
    void placeDetailRows();
    void makeVisibleDetailRows();
    void syncDetailRows();
    void showInputs(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    QAccessibleInterface* accessibleRow(int row) const;

    RepositoryListModel& m_rows;
    RepositoryFilterModel& m_filter;
    MakeDetailRow m_makeDetailRow;
    std::function<void(const QUrl&)> m_openPage;
    RepositoryRowDelegate* m_delegate = nullptr;
    mutable std::optional<Metrics> m_metrics;
    QHash<QString, QPointer<RepositoryRow>> m_detailRows;
    // The height each widget had when the rows were last laid out, by repository.
    QHash<QString, int> m_laidOutHeights;
    mutable QHash<QString, QAccessible::Id> m_accessibleItems;
    QPersistentModelIndex m_hoverIndex;
    Part m_hoverPart = Part::none;
    QPersistentModelIndex m_pressedIndex;
    Part m_pressedPart = Part::none;
    int m_contentHeight = 0;
    // The row kept in place and the height of its top in the page's viewport.
    struct Anchor {
        QString repositoryID;
        int top = 0;
    };
    std::optional<Anchor> m_anchor;
    QPointer<QScrollArea> m_anchorPage;
    QTimer m_anchorRelease;
    bool m_holdingAnchor = false;
    CoalescedUpdate m_pendingDetailRows{this, [this] { makeVisibleDetailRows(); }};
    CoalescedUpdate m_pendingSync{this, [this] { syncDetailRows(); }};
};

} // namespace tarnwhistle
