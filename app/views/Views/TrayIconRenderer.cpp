#include "Views/TrayIconRenderer.h"

#include "Views/TrayLabel.h"
#include "Views/ViewStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnwhistle {

namespace {

const QColor trainBody(244, 244, 244);
const QColor trainOutline(34, 34, 34);
const QColor badgeTextColor(255, 255, 255);
constexpr qreal badgeOutlineOpacity = 0.9;

// ---- Digits --------------------------------------------------------------------------------------

// Fonts blur into the badge's red at these sizes ("9" reads as "0"), so the digits are drawn
// pixel by pixel. Each glyph is `height` rows of `width` characters; '#' is a lit pixel.
struct PixelFont {
    int width;
    int height;
    // "0" to "9", then "+".
    std::array<std::array<const char*, 7>, 11> glyphs;
};

// Three by five: the smallest digits that stay distinct, for the smallest icons.
constexpr PixelFont smallDigits{3, 5,
    {{
        {"###", "#.#", "#.#", "#.#", "###"},
        {".#.", "##.", ".#.", ".#.", "###"},
        {"###", "..#", "###", "#..", "###"},
        {"###", "..#", ".##", "..#", "###"},
        {"#.#", "#.#", "###", "..#", "..#"},
        {"###", "#..", "###", "..#", "###"},
        {"###", "#..", "###", "#.#", "###"},
        {"###", "..#", "..#", ".#.", ".#."},
        {"###", "#.#", "###", "#.#", "###"},
        {"###", "#.#", "###", "..#", "###"},
        {"...", ".#.", "###", ".#.", "..."},
    }}};

// Five by seven with two-pixel stems: bold digits for the middle sizes.
constexpr PixelFont boldDigits{5, 7,
    {{
        {".###.", "##.##", "##.##", "##.##", "##.##", "##.##", ".###."},
        {"..##.", ".###.", "..##.", "..##.", "..##.", "..##.", ".####"},
        {".###.", "##.##", "...##", "..##.", ".##..", "##...", "#####"},
        {"####.", "...##", "...##", ".###.", "...##", "...##", "####."},
        {"...##", "..###", ".####", "##.##", "#####", "...##", "...##"},
        {"#####", "##...", "####.", "...##", "...##", "##.##", ".###."},
        {".###.", "##...", "##...", "####.", "##.##", "##.##", ".###."},
        {"#####", "...##", "..##.", "..##.", ".##..", ".##..", ".##.."},
        {".###.", "##.##", "##.##", ".###.", "##.##", "##.##", ".###."},
        {".###.", "##.##", "##.##", ".####", "...##", "...##", ".###."},
        {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."},
    }}};

// How the badge is drawn at one icon size: a font, blown up by a whole factor so its pixels stay
// square, the space around the text and the width of the white ring, all in pixels.
struct BadgeStyle {
    const PixelFont* font;
    int scale;
    int padding;
    int ring;
};

// Digits about a third of the icon high: large enough to read, small enough that "99+" fits.
BadgeStyle badgeStyle(int side)
{
    if (side < 20) {
        return {&smallDigits, 1, 2, 1};
    }
    if (side < 28) {
        return {&boldDigits, 1, 2, 1};
    }
    if (side < 40) {
        return {&smallDigits, 2, 3, 1};
    }
    if (side < 56) {
        return {&boldDigits, 2, 4, 2};
    }
    return {&boldDigits, 3, 5, 2};
}

int glyphIndex(QChar character)
{
    return character == QLatin1Char('+') ? 10 : std::clamp(character.digitValue(), 0, 9);
}

int textWidth(const QString& text, const BadgeStyle& style)
{
    const int glyphs = static_cast<int>(text.size());
    return style.scale * (glyphs * style.font->width + std::max(0, glyphs - 1));
}

void drawText(QPainter& painter, const QString& text, QPoint topLeft, const BadgeStyle& style)
{
    int x = topLeft.x();
    for (const QChar character : text) {
        const auto& glyph = style.font->glyphs[glyphIndex(character)];
        for (int row = 0; row < style.font->height; ++row) {
            for (int column = 0; column < style.font->width; ++column) {
                if (glyph[row][column] == '#') {
                    painter.fillRect(x + column * style.scale, topLeft.y() + row * style.scale, style.scale,
                        style.scale, badgeTextColor);
                }
            }
        }
        x += (style.font->width + 1) * style.scale;
    }
}

// Whether a rounded end of `radius` leaves the badge's red whole around the text: the pixels
// left of and above the text's first pixel (`margin`, `padding` from the inner corner) must lie
// inside the curve, or blended pink would touch the digits.
bool clearOfTheText(double radius, int margin, int padding)
{
    const auto inside = [radius](double x, double y) {
        return x >= radius || y >= radius || std::hypot(radius - x, radius - y) <= radius - 1e-6;
    };
    return inside(margin - 1, padding) && inside(margin, padding - 1);
}

// The badge in the lower right corner of the `canvas`. The ring meets the icon's edges: a tray
// draws nothing outside the icon, and a clipped number would be worse than a badge that covers
// more train. Its digits are sized for the train, whose side is the canvas's shorter one; a
// wider canvas gives the badge room beside the train instead.
void drawBadge(QPainter& painter, const TrayBadge& badge, QSize canvas)
{
    const BadgeStyle style = badgeStyle(std::min(canvas.width(), canvas.height()));
    const int width = textWidth(badge.text, style);
    const int innerHeight = style.font->height * style.scale + 2 * style.padding;
    // A wide count gives up side padding before it would stick out of the icon.
    const int sidePadding = std::clamp((canvas.width() - 2 * style.ring - width) / 2, 0, style.padding);
    // One digit sits in a circle.
    int innerWidth = std::max(innerHeight, width + 2 * sidePadding);
    // A capsule where there is room for its round ends beside the text, else squarer ends.
    double radius = innerHeight / 2.0;
    while (!clearOfTheText(radius, (innerWidth - width) / 2, style.padding)
        && innerWidth + 2 + 2 * style.ring <= canvas.width()) {
        innerWidth += 2;
    }
    while (!clearOfTheText(radius, (innerWidth - width) / 2, style.padding) && radius > style.padding) {
        radius -= 0.5;
    }
    const QRect outer(canvas.width() - innerWidth - 2 * style.ring,
        canvas.height() - innerHeight - 2 * style.ring, innerWidth + 2 * style.ring,
        innerHeight + 2 * style.ring);
    const QRect inner = outer.adjusted(style.ring, style.ring, -style.ring, -style.ring);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    ring.addRoundedRect(QRectF(outer), radius + style.ring, radius + style.ring);
    painter.fillPath(ring, ViewStyle::withOpacity(badgeTextColor, badgeOutlineOpacity));
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(inner), radius, radius);
    painter.fillPath(capsule, ViewStyle::badgeRed());
    painter.restore();

    drawText(painter, badge.text,
        QPoint(inner.left() + (innerWidth - width) / 2, inner.top() + style.padding), style);
}

// ---- The train -----------------------------------------------------------------------------------

// A rectangle given on a 16-unit grid, snapped to whole pixels of a `side`-pixel icon.
QRect snapped(double left, double top, double right, double bottom, int side)
{
    const double unit = side / 16.0;
    const int x0 = qRound(left * unit);
    const int y0 = qRound(top * unit);
    const int x1 = std::max(x0 + 1, qRound(right * unit));
    const int y1 = std::max(y0 + 1, qRound(bottom * unit));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// A car seen from the side: the body with three windows and a stripe, two wheels, the rail. The
// light parts get a dark outline (rounded at the corners); the windows and the stripe are dark
// inside the light body, so they read on either panel.
QImage trainImage(int side)
{
    QImage light(side, side, QImage::Format_ARGB32);
    light.fill(Qt::transparent);
    {
        QPainter painter(&light);
        for (const QRect& part : {snapped(2, 2, 14, 10, side), snapped(3, 11, 6, 12, side),
                 snapped(10, 11, 13, 12, side), snapped(1, 13, 15, 14, side)}) {
            painter.fillRect(part, Qt::white);
        }
    }
    const auto isLight = [&light, side](int x, int y) {
        return x >= 0 && y >= 0 && x < side && y < side && qAlpha(light.pixel(x, y)) > 0;
    };
    const int outline = std::max(1, qRound(side / 24.0));

    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (isLight(x, y)) {
                result.setPixelColor(x, y, trainBody);
                continue;
            }
            bool nearLight = false;
            for (int dy = -outline; dy <= outline && !nearLight; ++dy) {
                for (int dx = -outline; dx <= outline && !nearLight; ++dx) {
                    nearLight = std::abs(dx) + std::abs(dy) <= outline && isLight(x + dx, y + dy);
                }
            }
            if (nearLight) {
                result.setPixelColor(x, y, trainOutline);
            }
        }
    }
    QPainter painter(&result);
    for (const QRect& part : {snapped(3, 3, 5, 6, side), snapped(7, 3, 9, 6, side),
             snapped(11, 3, 13, 6, side), snapped(2, 7, 14, 8, side)}) {
        painter.fillRect(part, trainOutline);
    }
    return result;
}

} // namespace

QColor TrayIconRenderer::trainBodyColor()
{
    return trainBody;
}

QColor TrayIconRenderer::trainOutlineColor()
{
    return trainOutline;
}

QImage TrayIconRenderer::image(qint64 unreadCount, int side) const
{
    return image(unreadCount, QSize(side, side));
}

QImage TrayIconRenderer::image(qint64 unreadCount, QSize size) const
{
    size = size.expandedTo(QSize(1, 1));
    // The train is square, in the middle of the slot.
    const int side = std::min(size.width(), size.height());
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawImage(QPoint((size.width() - side) / 2, (size.height() - side) / 2), trainImage(side));
    // The train keeps its colours with a count: the red badge says enough, and a red train would
    // melt into it.
    if (const std::optional<TrayBadge> badge = TrayLabel::badge(unreadCount)) {
        drawBadge(painter, *badge, size);
    }
    painter.end();
    return result;
}

namespace {

// The icon as a tray asks for it: every picture is drawn for the size and pixel ratio it is
// asked for, since the slot a panel gives is not always one of the usual squares (a 16-pixel
// panel gives 22 by 14) and a picture scaled to fit it blurs the digits.
class TrayIconEngine final : public QIconEngine {
public:
    explicit TrayIconEngine(qint64 unreadCount)
        : m_unreadCount(unreadCount)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qreal(1);
        QImage picture = TrayIconRenderer().image(m_unreadCount, (QSizeF(rect.size()) * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        painter->drawImage(rect.topLeft(), picture);
    }

    // Any size at all, to the pixel.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(TrayIconRenderer().image(m_unreadCount, size));
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels already.
        QPixmap result = pixmap(size, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }

    // What a tray that takes a list of pictures (a StatusNotifierItem host) is given.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> result;
        for (const int side : TrayIconRenderer::sizes) {
            result.append(QSize(side, side));
        }
        return result;
    }

    QString key() const override { return QStringLiteral("TarnwhistleTrayIcon"); }
    QIconEngine* clone() const override { return new TrayIconEngine(m_unreadCount); }
    bool isNull() override { return false; }

private:
    qint64 m_unreadCount;
};

} // namespace

QIcon TrayIconRenderer::icon(qint64 unreadCount) const
{
    return QIcon(new TrayIconEngine(unreadCount));
}

} // namespace tarnwhistle
