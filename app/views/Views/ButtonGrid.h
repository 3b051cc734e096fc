#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;
class QPushButton;

namespace tarnwhistle {

// A section's buttons in as many columns of at least 168 pixels as the width allows, so they
// wrap instead of widening the window. Every column is as wide as the others.
class ButtonGrid final : public QWidget {
public:
    explicit ButtonGrid(QWidget* parent);

    // Takes `button` as the grid's last.
    void addButton(QPushButton* button);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static int columnsFor(int width);
    void relayout(int columns, bool force);

    QGridLayout* m_grid = nullptr;
    QList<QPushButton*> m_buttons;
    int m_columns = 0;
};

} // namespace tarnwhistle
