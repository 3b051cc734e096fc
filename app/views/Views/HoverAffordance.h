#pragma once

#include <QWidget>

namespace tarnwhistle {

// Shows the pointing hand over `widget` when `enabled` is true and gives it back the default
// pointer when it is false. Only the argument decides: a disabled widget keeps the hand if asked.
void handCursor(QWidget* widget, bool enabled);

// A padded, rounded hit area around a control that lights up faintly under the pointer, so a
// small control (a check box, a link-like button) is easy to hit and looks clickable. The padding
// is part of the control: a click there clicks a button inside. No highlight and no pointing hand
// while `isAffordanceEnabled` is false or any container above the frame is disabled; the padding
// stays either way.
class HoverAffordanceFrame : public QWidget {
    Q_OBJECT

public:
    HoverAffordanceFrame(QWidget* content, bool enabled, int horizontalPadding, int verticalPadding,
        QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    bool isHovered() const { return m_hovered; }
    bool isAffordanceEnabled() const { return m_enabled; }
    void setAffordanceEnabled(bool enabled);
    // The highlight shows: hovered, enabled by the caller and not inside a disabled container.
    bool isHighlighted() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool isActive() const;
    void updateCursor();

    QWidget* m_content = nullptr;
    bool m_enabled = true;
    bool m_hovered = false;
    bool m_pressed = false;
};

// `content` in a frame with the padding of 6 left and right and 3 above and below.
HoverAffordanceFrame* toggleAffordance(QWidget* content, bool enabled, QWidget* parent = nullptr);

} // namespace tarnwhistle
