#pragma once

#include "Views/ViewStyle.h"

#include <QHash>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace tarnwhistle::testing {

// A light and a dark desktop palette written out role by role, so a test sees the same colours
// whatever the platform theme of the machine it runs on. Disabled texts are greyed as desktop
// themes grey them.
inline QPalette desktopPalette(bool dark)
{
    const QColor window = dark ? QColor(36, 36, 38) : QColor(246, 245, 244);
    const QColor button = dark ? QColor(58, 58, 60) : QColor(232, 232, 231);
    const QColor text = dark ? QColor(235, 235, 240) : QColor(46, 52, 54);
    // Derives the bevel colours (light, midlight, mid, dark, shadow) from the button's.
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, dark ? QColor(28, 28, 30) : QColor(255, 255, 255));
    palette.setColor(QPalette::AlternateBase, dark ? QColor(44, 44, 46) : QColor(240, 240, 239));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
    palette.setColor(QPalette::Highlight, QColor(53, 132, 228));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::Link, dark ? QColor(120, 174, 237) : QColor(27, 106, 203));
    palette.setColor(QPalette::ToolTipBase, dark ? QColor(50, 50, 52) : QColor(255, 255, 220));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 155) : QColor(130, 130, 135));
    const QColor greyed = dark ? QColor(125, 125, 130) : QColor(160, 160, 160);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, greyed);
    }
    return palette;
}

inline QPalette lightPalette()
{
    return desktopPalette(false);
}

inline QPalette darkPalette()
{
    return desktopPalette(true);
}

// The colour that covers most of `area` of `image`: the fill of a control, not its text.
inline QColor dominantColor(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor::fromRgb(best);
}

// The same colour once drawn: painting rounds each channel to eight bits.
inline bool sameDrawnColor(const QColor& first, const QColor& second)
{
    const QColor a = first.toRgb();
    const QColor b = second.toRgb();
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1
        && std::abs(a.blue() - b.blue()) <= 1;
}

// Where `widget` lies in a picture of `window` taken with `grab()`, in the picture's pixels.
inline QRect areaIn(const QImage& image, const QWidget& window, const QWidget& widget)
{
    const qreal scale = image.devicePixelRatio();
    const QRect logical(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    return QRect(qRound(logical.x() * scale), qRound(logical.y() * scale), qRound(logical.width() * scale),
        qRound(logical.height() * scale));
}

// The text colour `widget` has been given, as it shows on the window behind it.
inline QColor shownTextColor(const QWidget& widget)
{
    const QPalette& palette = widget.palette();
    return ViewStyle::composited(palette.color(QPalette::WindowText), palette.color(QPalette::Window));
}

} // namespace tarnwhistle::testing
