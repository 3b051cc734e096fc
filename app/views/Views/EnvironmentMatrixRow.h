#pragma once

#include "Models/GitHubEnvironment.h"
#include "Models/NotificationItem.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/KeyedRows.h"
#include "Views/ViewStyle.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace tarnwhistle {

class DesktopActions;
class ElidedLabel;

// The room between the columns of the environment matrix.
constexpr int environmentColumnSpacing = 6;

// One line of the matrix's text in `style` of `base`, ending in an ellipsis when cut.
ElidedLabel* environmentLineLabel(const QString& text, const QFont& base, ViewStyle::TextStyle style,
    std::optional<QFont::Weight> weight, std::optional<QColor> color, QWidget* parent);

// One repository of the matrix with the line under it: its name, owner and state in the first
// column, a status tile per environment column, kept by the column's name ignoring case.
class EnvironmentMatrixRow : public QWidget {
public:
    EnvironmentMatrixRow(const QString& repositoryID, QWidget* parent);

    void setRow(const GitHubEnvironmentRow& row, const QList<QString>& columns,
        const QHash<QString, NotificationItem>& approvals, bool isLoading, DesktopActions& desktop);

    // The tiles from left to right.
    QList<EnvironmentStatusCell*> cells() const;
    const QString& repositoryID() const { return m_repositoryID; }

    void setWidths(int repoWidth, int cellWidth);

private:
    QString m_repositoryID;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_cellsLayout = nullptr;
    QWidget* m_repository = nullptr;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_owner = nullptr;
    QWidget* m_failure = nullptr;
    QLabel* m_checking = nullptr;
    std::optional<KeyedRows<QString, EnvironmentStatusCell>> m_cells;
    int m_cellWidth = 84;
};

} // namespace tarnwhistle
