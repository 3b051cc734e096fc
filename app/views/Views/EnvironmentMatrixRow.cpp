/*
 * Shows one repository as a first column followed by a tile per environment column. The
 * constructor builds the labels, the hidden failure and checking lines and the keyed list of
 * tiles; setRow then fills in the texts and matches the tiles to the columns it is given.
 * setWidths sizes the first column and the tiles, and m_cellWidth carries that width to tiles that
 * setRow makes later. Both can be called repeatedly, since tiles are kept by lower-cased column
 * name.
 */
#include "EnvironmentMatrixRow.h"

#include "Views/EnvironmentMatrixRules.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwhistle {

using ViewStyle::TextStyle;

ElidedLabel* environmentLineLabel(const QString& text, const QFont& base, ViewStyle::TextStyle style,
    std::optional<QFont::Weight> weight, std::optional<QColor> color, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setFullText(text);
    label->setFont(ViewStyle::font(base, style, weight));
    // Without a colour the label keeps the text colour of its own palette.
    if (color) {
        setTextColor(label, *color);
    }
    return label;
}

EnvironmentMatrixRow::EnvironmentMatrixRow(const QString& repositoryID, QWidget* parent)
    : QWidget(parent)
    , m_repositoryID(repositoryID)
{
    setObjectName(QStringLiteral("environmentRepositoryRowFrame"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    const QFont base = font();
    const QColor secondary = ViewStyle::secondary(palette());
    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("environmentRepositoryRow"));
    m_row->setProperty("repositoryID", repositoryID);
    m_cellsLayout = new QHBoxLayout(m_row);
    m_cellsLayout->setContentsMargins(0, 1, 0, 1);
    m_cellsLayout->setSpacing(environmentColumnSpacing);

    m_repository = new QWidget(m_row);
    auto* repositoryLayout = new QVBoxLayout(m_repository);
    repositoryLayout->setContentsMargins(0, 6, 0, 6);
    repositoryLayout->setSpacing(3);
    m_name = environmentLineLabel({}, base, TextStyle::caption, QFont::DemiBold, std::nullopt, m_repository);
    m_name->setObjectName(QStringLiteral("environmentRepositoryName"));
    repositoryLayout->addWidget(m_name);
    m_owner = environmentLineLabel({}, base, TextStyle::caption2, std::nullopt, secondary, m_repository);
    m_owner->setObjectName(QStringLiteral("environmentRepositoryOwner"));
    repositoryLayout->addWidget(m_owner);

    m_failure = new QWidget(m_repository);
    m_failure->setObjectName(QStringLiteral("environmentProcessingFailed"));
    auto* failureLayout = new QHBoxLayout(m_failure);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    failureLayout->setSpacing(4);
    const QFont failureFont = ViewStyle::font(base, TextStyle::caption2, QFont::Medium);
    // The symbol is sized by the ascent of the text beside it, so it scales with that font.
    const int symbolSize = QFontMetrics(failureFont).ascent();
    auto* symbol = new QLabel(m_failure);
    Symbols::show(symbol, QStringLiteral("exclamationmark.triangle"),
        ViewStyle::foreground(ViewStyle::orange(), palette(), ViewStyle::graphicContrast), symbolSize);
    failureLayout->addWidget(symbol);
    failureLayout->addWidget(
        environmentLineLabel(QStringLiteral("Processing failed"), base, TextStyle::caption2, QFont::Medium,
            ViewStyle::foreground(ViewStyle::orange(), palette()), m_failure),
        1);
    repositoryLayout->addWidget(m_failure);
    m_failure->hide();

    m_checking = environmentLineLabel(QStringLiteral("Checking environments"), base, TextStyle::caption2,
        std::nullopt, secondary, m_repository);
    m_checking->setObjectName(QStringLiteral("environmentCheckingLabel"));
    repositoryLayout->addWidget(m_checking);
    m_checking->hide();

    m_cellsLayout->addWidget(m_repository, 0, Qt::AlignTop);
    // The stretch takes the width left over, so the tiles stay packed to the left.
    m_cellsLayout->addStretch(1);
    // Index 1 comes right after the repository column, which holds index 0 of the layout.
    m_cells.emplace(m_cellsLayout, 1);
    frame->addWidget(m_row);
    frame->addWidget(tintedDividerLine(
        ViewStyle::withOpacity(secondary, 0.3), this, QStringLiteral("environmentRowDivider")));
}

void EnvironmentMatrixRow::setRow(const GitHubEnvironmentRow& row, const QList<QString>& columns,
    const QHash<QString, NotificationItem>& approvals, bool isLoading, DesktopActions& desktop)
{
    m_name->setFullText(row.repository.name);
    m_owner->setFullText(row.repository.owner);
    m_failure->setVisible(row.errorMessage.has_value());
    // The tooltip is set on each call, with an empty string when there is no error, so the text of
    // an earlier failure is replaced.
    setVerbatimToolTip(m_failure, row.errorMessage.value_or(QString()));
    // Once there are columns, each tile gets isLoading itself, so this line is needed only while
    // there is no tile to show it.
    m_checking->setVisible(isLoading && columns.isEmpty());

    const auto stateOf = [&](const QString& name) {
        EnvironmentStatusCellState state;
        // A repository without this environment yields nullopt; the tile is still made, so the
        // columns line up from row to row.
        state.environment = EnvironmentMatrixRules::environmentForColumn(row, name);
        const auto approval
            = approvals.constFind(EnvironmentMatrixRules::approvalKey(row.repository.fullName, name));
        if (approval != approvals.constEnd()) {
            state.approvalItem = *approval;
        }
        state.isLoading = isLoading;
        return state;
    };
    const auto contextOf
        = [&](const QString& name) { return row.repository.fullName + QStringLiteral(", ") + name; };
    // Tiles are keyed by lower-cased name: a column that comes back as prod after Prod keeps its
    // tile. The last callback then writes the name and context again, because their spelling may
    // differ.
    m_cells->setItems(
        columns, [](const QString& name) { return name.toLower(); },
        [&](const QString& name) {
            auto* cell = new EnvironmentStatusCell(desktop, m_row);
            cell->setProperty("environmentName", name);
            cell->setState(stateOf(name), m_cellWidth);
            cell->setAccessibleContext(contextOf(name));
            return cell;
        },
        [&](EnvironmentStatusCell& cell, const QString& name) {
            cell.setProperty("environmentName", name);
            EnvironmentStatusCellState state = stateOf(name);
            // An unchanged state is not set again. The width is not compared here, as setWidths
            // brings existing tiles to a new width.
            if (!(cell.state() == state)) {
                cell.setState(std::move(state), m_cellWidth);
            }
            cell.setAccessibleContext(contextOf(name));
        });
    // Tiles stand at the top of a row that the repository column makes taller; a tile moved
    // to another column was put back into the layout without that.
    for (EnvironmentStatusCell* cell : m_cells->rows()) {
        m_cellsLayout->setAlignment(cell, Qt::AlignTop);
    }
}

QList<EnvironmentStatusCell*> EnvironmentMatrixRow::cells() const
{
    return m_cells->rows();
}

void EnvironmentMatrixRow::setWidths(int repoWidth, int cellWidth)
{
    m_repository->setFixedWidth(repoWidth);
    // Stored even when there are no tiles yet, because setRow passes it to the tiles it makes.
    m_cellWidth = cellWidth;
    for (EnvironmentStatusCell* cell : m_cells->rows()) {
        // A tile already at this width is left alone; another gets its own state again with the
        // new width.
        if (cell->sizeHint().width() != cellWidth) {
            cell->setState(cell->state(), cellWidth);
        }
    }
}

} // namespace tarnwhistle
