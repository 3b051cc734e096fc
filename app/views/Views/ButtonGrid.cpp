/*
 * Lays buttons out row by row in a grid whose column count follows the widget's width. Adding a
 * button always places them all again, while a resize does so only when the column count changes.
 */
#include "Views/ButtonGrid.h"

#include <QGridLayout>
#include <QPushButton>
#include <QResizeEvent>

namespace tarnwhistle {

namespace {

// The narrowest a button cell gets before the grid takes a column away.
constexpr int minimumButtonCellWidth = 168;
constexpr int buttonSpacing = 8;

} // namespace

ButtonGrid::ButtonGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("diagnosticsButtonGrid"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(buttonSpacing);
}

void ButtonGrid::addButton(QPushButton* button)
{
    button->setParent(this);
    m_buttons.append(button);
    relayout(columnsFor(width()), true);
}

void ButtonGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout(columnsFor(width()), false);
}

int ButtonGrid::columnsFor(int width)
{
    // A gap is added to the width because n columns have only n - 1 gaps: 520 pixels give 528 /
    // 176 = 3 columns, 519 give 2. The minimum of 1 also keeps relayout() from dividing by zero.
    return qMax(1, (width + buttonSpacing) / (minimumButtonCellWidth + buttonSpacing));
}

void ButtonGrid::relayout(int columns, bool force)
{
    if (columns == m_columns && !force) {
        return;
    }
    for (QPushButton* button : std::as_const(m_buttons)) {
        m_grid->removeWidget(button);
    }
    // Covers the old columns too, since the layout remembers stretch for emptied ones and they
    // would still claim width.
    for (int column = 0; column < qMax(columns, m_columns); ++column) {
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
        m_grid->setColumnMinimumWidth(column, 0);
    }
    m_columns = columns;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        m_grid->addWidget(m_buttons[i], static_cast<int>(i / columns), static_cast<int>(i % columns));
    }
}

} // namespace tarnwhistle
