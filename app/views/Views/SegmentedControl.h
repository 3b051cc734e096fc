#pragma once

#include <QColor>
#include <QPalette>
#include <QToolButton>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

namespace tarnwhistle {

// A segmented picker: a row of buttons edge to edge in one rounded frame, of which exactly one is
// chosen. The chosen segment is filled with the palette's selection colour, so it stands out from
// the others in a light theme and a dark one alike; hover, press, keyboard focus and a disabled
// picker show too.

// What one segment is doing at the moment it is drawn.
struct SegmentState {
    bool checked = false;
    bool hovered = false;
    bool pressed = false;
    bool enabled = true;
    // The segment has the keyboard focus and the keyboard brought it there.
    bool focused = false;

    bool operator==(const SegmentState&) const = default;
};

// The colours of one segment. `focusRing` is invalid while the segment shows no focus.
struct SegmentLook {
    QColor fill;
    QColor text;
    QColor focusRing;

    bool operator==(const SegmentLook&) const = default;
};

// How a segment in `state` is drawn with `palette`. The chosen segment takes the selection colour
// when that stands out from the others by the contrast a control's state needs, else the button
// text colour, which always does; its text is whichever of the palette's text colours reads best
// on it. Hover and press shade only the segments that are not chosen (pressing the chosen one
// changes nothing); a disabled picker fades its texts and its chosen segment but still shows
// which one it is; the focus ring takes the selection colour or, where that would not show, the
// segment's text colour.
SegmentLook segmentLook(const QPalette& palette, const SegmentState& state);

// The line around the picker and between two neighbouring segments that are not chosen.
QColor segmentOutline(const QPalette& palette);

// One segment. It is a checkable tool button to everything but its painting and what assistive
// technology reads, so the keyboard and the button group treat it as one; a screen reader reads a
// radio button, one of the choices of the row around it.
class SegmentButton : public QToolButton {
    Q_OBJECT

public:
    // Where the segment sits in its row, which decides its rounded corners.
    enum class Position { alone, first, middle, last };

    explicit SegmentButton(const QString& text, QWidget* parent = nullptr);

    Position position() const { return m_position; }
    void setPosition(Position position);

    // The state the next paint draws.
    SegmentState state() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The segment drawn just before this one in the same row, if any.
    const QAbstractButton* previousSegment() const;

    Position m_position = Position::alone;
    bool m_hovered = false;
};

// The row of segments with its exclusive button group. Segments are added left to right; the
// row's layout has no margins of its own unless the owner gives it some. To a screen reader the row
// is the group of its segments, named by its accessible name or by a label beside it whose buddy
// it is.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    // Adds a segment at the end of the row, known to the group by `id`. Segments share the row's
    // width equally.
    SegmentButton* addSegment(const QString& text, int id, const QString& objectName);

    QButtonGroup* group() const { return m_group; }
    QHBoxLayout* rowLayout() const { return m_row; }
    QList<SegmentButton*> segments() const { return m_segments; }

private:
    QButtonGroup* m_group = nullptr;
    QHBoxLayout* m_row = nullptr;
    QList<SegmentButton*> m_segments;
};

} // namespace tarnwhistle
