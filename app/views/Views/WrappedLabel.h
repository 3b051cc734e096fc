#pragma once

#include <QLabel>

namespace tarnwhistle {

// A plain-text label that wraps its words within a maximum width and asks its layout for exactly
// the width and height the wrapped text takes, so a centred explanation is neither cut off nor
// squeezed into a narrow column.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(int maximumWidth, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The size hint already holds the wrapped height. A layout that asked for a height at its own
    // full width would get one line where a centred, narrower label needs two.
    bool hasHeightForWidth() const override { return false; }

private:
    int m_maximumWidth;
};

} // namespace tarnwhistle
