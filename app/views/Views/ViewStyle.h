#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <optional>

namespace tarnwhistle::ViewStyle {

// The named colours and the text scale of every window, in one place. Fixed hues (orange, red,
// green, yellow, the badge red) read on light and dark palettes alike; the neutral tones come
// from the palette, so a dark theme gets light secondary text.

inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

inline QColor orange()
{
    return QColor(255, 149, 0);
}
inline QColor red()
{
    return QColor(255, 59, 48);
}
inline QColor green()
{
    return QColor(52, 199, 89);
}
inline QColor yellow()
{
    return QColor(255, 204, 0);
}
// The unread badge of the tray icon.
inline QColor badgeRed()
{
    return QColor::fromRgbF(0.9f, 0.08f, 0.24f, 1.0f);
}

inline bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// The colour `top` gives where it is drawn over the opaque `bottom`.
QColor composited(const QColor& top, const QColor& bottom);

// `from` moved the fraction `amount` of the way towards `to` (0 keeps `from`, 1 gives `to`).
QColor mixed(const QColor& from, const QColor& to, qreal amount);

// Relative luminance as the web's accessibility guidelines define it: 0 for black, 1 for white.
qreal relativeLuminance(const QColor& color);

// How far apart two opaque colours stand, from 1 (alike) to 21 (black and white), in either order.
qreal contrastRatio(const QColor& first, const QColor& second);

// The least contrast that text needs against what it stands on, and a symbol, a dot or the mark of
// a control's state.
inline constexpr qreal textContrast = 4.5;
inline constexpr qreal graphicContrast = 3.0;

// `color` as drawn on `background`, made darker on a light background or lighter on a dark one
// just as far as it takes to stand `minimumRatio` apart from it. A colour that stands out already
// comes back as it is (made opaque over the background).
QColor legibleOn(const QColor& color, const QColor& background, qreal minimumRatio);

// A fixed hue for text and symbols on the window: the orange of a warning or the red of an error
// reads on a light palette as it does on a dark one.
inline QColor foreground(const QColor& hue, const QPalette& palette, qreal minimumRatio = textContrast)
{
    return legibleOn(hue, palette.color(QPalette::Window), minimumRatio);
}

// The text of a warning and of an error on the window.
inline QColor warningText(const QPalette& palette)
{
    return foreground(orange(), palette);
}
inline QColor errorText(const QPalette& palette)
{
    return foreground(red(), palette);
}

inline QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}
inline QColor secondary(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.62);
}
inline QColor tertiary(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.42);
}
inline QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}
inline QColor windowBackground(const QPalette& palette)
{
    return palette.color(QPalette::Window);
}

// Text styles as factors of the application font's size (13 points on the usual desktop).
enum class TextStyle { largeTitle, title2, title3, headline, subheadline, body, caption, caption2 };

inline qreal scale(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 26.0 / 13.0;
    case TextStyle::title2:
        return 17.0 / 13.0;
    case TextStyle::title3:
        return 15.0 / 13.0;
    case TextStyle::headline:
        return 1.0;
    case TextStyle::subheadline:
        return 11.0 / 13.0;
    case TextStyle::body:
        return 1.0;
    case TextStyle::caption:
        return 10.0 / 13.0;
    case TextStyle::caption2:
        return 10.0 / 13.0 * 0.95;
    }
    return 1.0;
}

// `base` in the given style; headlines are bold unless a weight is given.
inline QFont font(const QFont& base, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt)
{
    QFont result = base;
    if (result.pointSizeF() > 0) {
        result.setPointSizeF(result.pointSizeF() * scale(style));
    } else {
        result.setPixelSize(qMax(1, qRound(result.pixelSize() * scale(style))));
    }
    if (weight) {
        result.setWeight(*weight);
    } else if (style == TextStyle::headline) {
        result.setWeight(QFont::DemiBold);
    }
    return result;
}

// Corner radii and the opacities of the tinted backgrounds.
inline constexpr qreal cardRadius = 8;
inline constexpr qreal cellRadius = 6;
inline constexpr qreal unreadBadgeOpacity = 0.18;
inline constexpr qreal bannerOpacity = 0.12;
inline constexpr qreal unreadRowOpacity = 0.08;
inline constexpr qreal readRowOpacity = 0.06;
inline constexpr qreal hoverOpacity = 0.08;

} // namespace tarnwhistle::ViewStyle
