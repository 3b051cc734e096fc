#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

namespace tarnwhistle {

// Draws each row of a list view as a row widget would draw itself, and gives the rows that come on
// screen their real widget as a persistent editor: a switch, a picker or a button works with the
// mouse, the keyboard and a screen reader exactly as in a widget list, while rows never shown cost
// no widgets. One hidden row widget, never part of the window, draws the rows that have none yet.
class RowWidgetDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    struct Rows {
        // Builds a row widget for `index` under `parent` (null for the drawing row, whose `index`
        // is invalid: its actions reach nothing).
        std::function<QWidget*(QWidget* parent, const QModelIndex& index)> make;
        // Shows what `index` holds on a row widget built by `make`.
        std::function<void(QWidget* row, const QModelIndex& index)> show;
        // Rows of the same shape are equally tall: the height is measured once per shape.
        std::function<int(const QModelIndex& index)> shapeOf;
    };

    RowWidgetDelegate(Rows rows, QListView* view);
    ~RowWidgetDelegate() override;

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(
        QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row widget of `index`, made now when the row has none yet.
    QWidget* rowWidget(const QModelIndex& index);
    // Gives every row drawn since the last call its widget.
    void openDrawnRows();

protected:
    // The row widgets take their own input; the list does not edit, select or check anything.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* drawingRow(const QModelIndex& index) const;

    Rows m_rows;
    QListView* m_view;
    mutable std::unique_ptr<QWidget> m_drawingRow;
    mutable QHash<int, int> m_heights;
    mutable QList<QPersistentModelIndex> m_drawn;
    mutable bool m_openScheduled = false;
};

// A list of row widgets that is as tall as its rows and scrolls with the page around it: it has no
// frame, no background and no scroll bars of its own, and lets the mouse wheel pass to the page.
class RowWidgetListView : public QListView {
    Q_OBJECT

public:
    explicit RowWidgetListView(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void setModel(QAbstractItemModel* model) override;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
        const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int contentHeight() const;
    void rowsChanged();
};

} // namespace tarnwhistle
