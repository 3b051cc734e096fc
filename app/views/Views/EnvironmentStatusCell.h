#pragma once

#include "Views/EnvironmentStatusCellRules.h"

#include <QAbstractButton>

namespace tarnwhistle {

class DesktopActions;

// The named colour of a cell in this palette.
QColor environmentStatusColor(EnvironmentStatusColor color, const QPalette& palette);

// One tile of the environment matrix: a coloured dot, a title and a detail line on a tint of the
// same colour. A click, Space or Enter opens the most relevant GitHub page; without one the tile
// is disabled. Its tooltip's text is its description to a screen reader, which names it by its
// place (`setAccessibleContext`) and what it shows.
class EnvironmentStatusCell : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int cellHeight = 42;

    explicit EnvironmentStatusCell(DesktopActions& desktop, QWidget* parent = nullptr);

    // `width` is the matrix's cell width. Tooltip times use the user's locale and time zone.
    void setState(EnvironmentStatusCellState state, int width);
    const EnvironmentStatusCellState& state() const { return m_state; }
    const EnvironmentStatusAppearance& appearance() const { return m_appearance; }
    const std::optional<QUrl>& openURL() const { return m_openURL; }
    // Where the tile stands, for a screen reader: its repository and environment.
    void setAccessibleContext(const QString& context);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open();
    void updateAccessibleName();

    DesktopActions& m_desktop;
    EnvironmentStatusCellState m_state;
    EnvironmentStatusAppearance m_appearance;
    std::optional<QUrl> m_openURL;
    QString m_accessibleContext;
    int m_width = 84;
};

} // namespace tarnwhistle
