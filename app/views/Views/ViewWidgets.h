#pragma once

#include "Views/ElidedText.h"
#include "Views/ViewStyle.h"

#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace tarnwhistle {

// The small pieces the windows are built from, kept in one place so that a label or a line looks
// the same in every window. The labels and checkboxes that fit their text to their room are in
// ElidedText.h.

// Paints the text of `widget` (and of its editable text, for fields) in `color`, whatever the
// palette.
void setTextColor(QWidget* widget, const QColor& color);

// The colour of a text from the palette around it.
using TextColorRule = std::function<QColor(const QPalette&)>;

// Paints the text of `widget` (and of its editable text, for fields) in the colour `rule` gives
// for the palette of its parent, and again whenever that palette changes, so the text stays
// readable when the desktop switches between a light and a dark theme. A later call, of either
// kind, takes the place of this one.
void setTextColor(QWidget* widget, TextColorRule rule);

// Paints the text of `widget` in the palette's secondary colour, following the palette.
void setSecondaryTextColor(QWidget* widget);

// A label that shows its text as written, never as markup: service and user texts go into these.
QLabel* plainLabel(const QString& text, const QString& objectName, QWidget* parent);

// A plain-text label in `style`, on the font it inherits from `parent`.
QLabel* makeLabel(const QString& text, const QString& objectName, ViewStyle::TextStyle style, QWidget* parent,
    std::optional<QFont::Weight> weight = std::nullopt);

// A plain-text label in `style` on `base`, in `color` when one is given.
QLabel* makeLabel(const QString& text, const QFont& base, ViewStyle::TextStyle style,
    std::optional<QFont::Weight> weight, std::optional<QColor> color, QWidget* parent);

// An explanation or a status: a small, secondary label that wraps when long.
QLabel* makeCaption(const QString& text, const QString& objectName, QWidget* parent);

// A horizontal line between blocks, drawn by the style.
QFrame* dividerLine(QWidget* parent, const QString& objectName = {});

// A flat one-pixel-wide line in `color`, for lists whose rows the style's line would crowd.
QFrame* tintedDividerLine(const QColor& color, QWidget* parent, const QString& objectName = {});

// The tooltip that shows `text` exactly, markup and white space included (Qt would otherwise
// render a text that looks like markup). Every tooltip of a service's or
// the user's text goes through it.
QString verbatimToolTip(const QString& text);

// Shows `text` as `widget`'s tooltip through `verbatimToolTip`, and gives assistive technology the
// same words as the widget's description: without a description of its own, a widget's tooltip is
// what a screen reader reads, and this one's markup would be read aloud. An empty text clears both.
void setVerbatimToolTip(QWidget* widget, const QString& text);

// Draws the ring that marks the keyboard focus around the whole of `widget`, in the palette's
// selection colour, for looks without a frame for the style to mark it on.
void paintFocusRing(QWidget& widget);

// Gives a search field its button that clears it, named for a screen reader: Qt makes it an icon
// with no words, which a screen reader announces as a nameless button.
void enableClearButton(QLineEdit* field);

// What a window manager's title bar takes beside the title's text: the window's icon, its close
// button and the padding between them.
inline constexpr int titleBarDecorationAllowance = 120;

// The width a window needs for the title bar to show `title` whole. Title bars use a bold face of
// about the application's size, so the title is measured in that.
int titleBarWidth(const QString& title);

// The margin between a scrolling pane's content and its scroll bar.
inline constexpr int scrollContentTrailingMargin = 12;
// The margin around a settings tab's content that the tab does not frame itself (the tab bar in
// document mode draws no box around its pages).
inline constexpr int tabContentMargin = 12;

// A small dialog as a Linux desktop shows one: a title and a close button, no maximise or
// minimise, at the size of its content. It is at least as wide as its title bar needs and as its
// content's minimum, prefers a width at which text wraps into readable lines, takes the height its
// wrapped text needs, and keeps that size, since a dialog of a few lines gains nothing from
// resizing. On a screen too small for that it takes the screen's free area instead.
class FittedDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int defaultPreferredMinimumWidth = 300;
    static constexpr int preferredMaximumWidth = 480;

    explicit FittedDialog(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void setVisible(bool visible) override;

protected:
    // The narrowest it is made when its content would fit in less.
    void setPreferredMinimumWidth(int width) { m_preferredMinimumWidth = width; }

private:
    // The size it takes where no more than `room` is free.
    QSize sizeWithin(QSize room) const;

    int m_preferredMinimumWidth = defaultPreferredMinimumWidth;
};

// A dialog button with its text only: some styles put an icon on the standard buttons, which a
// dialog of two lines does not need.
QPushButton* textOnlyButton(const QString& text, const QString& objectName, QWidget* parent);

// A check box, switch or segment over a stored choice. `edited` runs with the new state whenever
// the state changes other than through `showChecked`: by a click, by the keyboard, or by an
// assistive technology's toggle action, which flips the state without any click. `edited` runs
// while `button` lives.
void onCheckedEdited(QAbstractButton* button, std::function<void(bool)> edited);

// Shows the stored state on `button` as the view's own change: it does not reach `edited`.
void showChecked(QAbstractButton* button, bool checked);

// Lets `control` (a picker, a stepper or a slider) take the mouse wheel only while it has the
// keyboard focus, and never take the focus from the wheel: over an unfocused control the wheel
// scrolls the page around it instead of changing the setting under the pointer.
void takeWheelOnlyWhenFocused(QWidget* control);

// Scrolls `page` to show whichever control inside it the keyboard or the program gives the focus:
// Tab from outside the page (a sidebar, a tab bar), Shift+Tab, a mnemonic or a shortcut, or a call.
// Qt's own scroll area follows only the Tab that moves from one of its controls to the next. A
// control the pointer focused (a click, the wheel, a touch) is left where it is, partly hidden or
// not: the page never moves under the pointer, so a second click lands where the first did. A
// window that gets its focus back (activated or opened again), or a control that gets it back from
// its popup, leaves the page where the user scrolled it. Lasts as long as `page`.
void keepFocusInSight(QScrollArea* page);

// Makes `widget`, while it is a top-level window, a window to assistive technology (a frame on the
// desktop's accessibility bus) rather than the anonymous panel a plain widget is. Call it before
// anything asks for the widget's accessible interface, as in its constructor.
void reportAsWindowToAssistiveTechnology(QWidget* widget);

// Gathers the signals of one change of the model into one update, run on the next turn of the
// event loop. An update that runs directly in the meantime calls `markDone()` and takes the
// scheduled one's place.
class CoalescedUpdate {
public:
    CoalescedUpdate(QObject* owner, std::function<void()> update);

    void schedule();
    void markDone() { m_pending = false; }
    bool isPending() const { return m_pending; }

private:
    QObject* m_owner;
    std::function<void()> m_update;
    bool m_pending = false;
};

// A small spinning indicator for work in progress. It turns only while it is shown, so a hidden
// one never wakes the program up.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int spokes = 8;
    QTimer* m_timer = nullptr;
    int m_step = 0;
};

// A rounded box filled with a colour taken from the palette at paint time, so it follows a change
// between light and dark themes. Without a fill it paints nothing.
class TintedPanel : public QWidget {
    Q_OBJECT

public:
    using Fill = std::function<QColor(const QPalette&)>;

    explicit TintedPanel(Fill fill, qreal radius = ViewStyle::cardRadius, QWidget* parent = nullptr);
    explicit TintedPanel(Fill fill, QWidget* parent)
        : TintedPanel(std::move(fill), ViewStyle::cardRadius, parent)
    {
    }

    void setFill(Fill fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fill m_fill;
    qreal m_radius;
};

} // namespace tarnwhistle
