#include "Views/ViewStyle.h"

#include <algorithm>
#include <cmath>

namespace tarnwhistle::ViewStyle {

namespace {

// One sRGB channel in linear light.
qreal linear(qreal channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Small enough steps that the result lands close to the ratio asked for, not far beyond it.
constexpr int legibilitySteps = 100;

} // namespace

QColor composited(const QColor& top, const QColor& bottom)
{
    const qreal alpha = top.alphaF();
    const QColor opaqueTop = top.toRgb();
    const QColor opaqueBottom = bottom.toRgb();
    return QColor::fromRgbF(static_cast<float>(opaqueTop.redF() * alpha + opaqueBottom.redF() * (1 - alpha)),
        static_cast<float>(opaqueTop.greenF() * alpha + opaqueBottom.greenF() * (1 - alpha)),
        static_cast<float>(opaqueTop.blueF() * alpha + opaqueBottom.blueF() * (1 - alpha)));
}

QColor mixed(const QColor& from, const QColor& to, qreal amount)
{
    const QColor start = from.toRgb();
    const QColor end = to.toRgb();
    const auto blend = [amount](qreal a, qreal b) { return static_cast<float>(a + (b - a) * amount); };
    return QColor::fromRgbF(blend(start.redF(), end.redF()), blend(start.greenF(), end.greenF()),
        blend(start.blueF(), end.blueF()), blend(start.alphaF(), end.alphaF()));
}

qreal relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

qreal contrastRatio(const QColor& first, const QColor& second)
{
    const qreal a = relativeLuminance(first);
    const qreal b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor legibleOn(const QColor& color, const QColor& background, qreal minimumRatio)
{
    const QColor opaqueBackground = composited(background, Qt::white);
    const QColor start = composited(color, opaqueBackground);
    // Away from the background: towards black on a light one, towards white on a dark one,
    // whichever end stands further from it.
    const QColor end
        = contrastRatio(Qt::black, opaqueBackground) >= contrastRatio(Qt::white, opaqueBackground)
        ? QColor(Qt::black)
        : QColor(Qt::white);
    for (int step = 0; step <= legibilitySteps; ++step) {
        const QColor candidate = mixed(start, end, static_cast<qreal>(step) / legibilitySteps);
        if (contrastRatio(candidate, opaqueBackground) >= minimumRatio) {
            return candidate;
        }
    }
    return end;
}

} // namespace tarnwhistle::ViewStyle
