#include "Views/WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Moves `start` so that `length` lies between `low` and `high` (inclusive), keeping `low` in view
// when it cannot.
int keptInside(int start, int length, int low, int high)
{
    return std::max(std::min(start, high - length + 1), low);
}

bool hasMargins(const QMargins& margins)
{
    return margins.left() > 0 || margins.top() > 0 || margins.right() > 0 || margins.bottom() > 0;
}

} // namespace

QRect fittedWindowGeometry(
    QSize wanted, const QRect& available, const QMargins& frame, const std::optional<QPoint>& frameTopLeft)
{
    if (!available.isValid() || available.isEmpty()) {
        return {frameTopLeft.value_or(QPoint(0, 0)) + QPoint(frame.left(), frame.top()), wanted};
    }
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const QSize inside(std::clamp(wanted.width(), 1, std::max(1, available.width() - frameWidth)),
        std::clamp(wanted.height(), 1, std::max(1, available.height() - frameHeight)));
    const QSize outside(inside.width() + frameWidth, inside.height() + frameHeight);
    const QPoint start
        = frameTopLeft.value_or(QPoint(available.left() + (available.width() - outside.width()) / 2,
            available.top() + (available.height() - outside.height()) / 2));
    const QPoint topLeft(keptInside(start.x(), outside.width(), available.left(), available.right()),
        keptInside(start.y(), outside.height(), available.top(), available.bottom()));
    return {topLeft + QPoint(frame.left(), frame.top()), inside};
}

QScreen* screenForNewWindow()
{
    if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos())) {
        return underPointer;
    }
    return QGuiApplication::primaryScreen();
}

QMargins windowFrameMargins(const QWidget& window)
{
    if (const QWindow* handle = window.windowHandle(); handle && hasMargins(handle->frameMargins())) {
        return handle->frameMargins();
    }
    // Before its first showing a window has no frame yet; the window manager gives it the one it
    // gives the others.
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &window || !other->isVisible() || !other->windowHandle()
            || other->windowType() == Qt::Popup || other->windowType() == Qt::ToolTip) {
            continue;
        }
        if (const QMargins margins = other->windowHandle()->frameMargins(); hasMargins(margins)) {
            return margins;
        }
    }
    return {};
}

QSize largestWindowSize(const QWidget& window)
{
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QScreen* screen = window.screen();
    if (!screen) {
        return unlimited;
    }
    return fittedWindowGeometry(unlimited, screen->availableGeometry(), windowFrameMargins(window)).size();
}

void allowWindowSize(QWidget& window, QSize size)
{
    // A window takes its smallest size from its layout, which works it out when it next runs.
    if (QLayout* layout = window.layout()) {
        layout->activate();
    }
    const QSize smallest = window.minimumSize();
    if (smallest.width() > size.width() || smallest.height() > size.height()) {
        window.setMinimumSize(smallest.boundedTo(size));
    }
}

QRect fitWindowToScreen(QWidget& window, QSize wanted, QScreen* screen)
{
    if (!screen) {
        window.resize(wanted);
        return {window.pos(), window.size()};
    }
    window.setScreen(screen);
    // Made now, so that a platform that knows its frame before the window shows (Wayland's
    // decorations) says how large it is.
    window.winId();
    const QMargins frame = windowFrameMargins(window);
    const QRect fitted = fittedWindowGeometry(wanted, screen->availableGeometry(), frame);
    allowWindowSize(window, fitted.size());
    window.resize(fitted.size());
    // A window's position is that of its frame.
    window.move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
    return fitted;
}

} // namespace tarnwhistle
