#include "Views/TrayIconRenderer.h"

#include "Platform/AppResources.h"
#include "Views/Symbols.h"
#include "Views/TrayLabel.h"
#include "Views/ViewStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarnwhistle {

namespace {

// A panel may be light or dark and the program cannot ask which, so the idle train is a middle
// grey: about 4:1 against white and 5:1 against black, enough to read on either, where the
// palette's text colour would vanish on half of the desktops.
const QColor idleTrainColor(128, 128, 128);
const QColor badgeTextColor(255, 255, 255);

constexpr qreal trainSide = 18;
// The fallback symbol is drawn a little smaller than the picture, as a glyph sits in its line.
constexpr qreal symbolSide = 15;
constexpr qreal badgeMinimumWidth = 13;
constexpr qreal badgeMaximumWidth = 18;
constexpr qreal badgeMinimumHeight = 13;
constexpr qreal badgeOffsetX = 6;
constexpr qreal badgeOffsetY = 4;
constexpr qreal badgeOutlineWidth = 1;
constexpr qreal badgeOutlineOpacity = 0.9;
constexpr qreal smallestTextScale = 0.75;

// The picture's shape (its alpha) filled with `color`, `side` pixels square.
QImage tinted(const QImage& picture, const QColor& color, int side)
{
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, side, side), picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

QFont badgeFont(qreal pixelSize)
{
    QFont font;
    // Bold and compact; DejaVu Sans (installed with the program's dependencies) has digits of one
    // width, so "10" and "11" make the same badge.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

void drawBadge(QPainter& painter, const TrayBadge& badge, QPointF bottomRight)
{
    // The text shrinks down to three quarters of its size before it is cut short.
    const qreal textRoom = badgeMaximumWidth;
    QFont font = badgeFont(badge.fontSize);
    QFontMetricsF metrics(font);
    for (qreal scale = 1.0; metrics.horizontalAdvance(badge.text) > textRoom && scale > smallestTextScale;) {
        scale = std::max(smallestTextScale, scale - 0.05);
        font = badgeFont(badge.fontSize * scale);
        metrics = QFontMetricsF(font);
    }
    const QString text = metrics.elidedText(badge.text, Qt::ElideRight, textRoom);
    const qreal textWidth = std::clamp(metrics.horizontalAdvance(text), badgeMinimumWidth, badgeMaximumWidth);
    const qreal width = textWidth + 2 * badge.horizontalPadding;
    const qreal height = std::max(badgeMinimumHeight, metrics.height());

    const QRectF capsule(bottomRight.x() - width, bottomRight.y() - height, width, height);
    QPainterPath path;
    path.addRoundedRect(capsule, height / 2, height / 2);
    painter.fillPath(path, ViewStyle::badgeRed());
    painter.setPen(QPen(ViewStyle::withOpacity(badgeTextColor, badgeOutlineOpacity), badgeOutlineWidth));
    painter.drawPath(path);
    painter.setFont(font);
    painter.setPen(badgeTextColor);
    painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, text);
}

} // namespace

TrayIconRenderer::TrayIconRenderer()
    : TrayIconRenderer(bundledTrainPicture())
{
}

TrayIconRenderer::TrayIconRenderer(std::optional<QImage> trainPicture)
    : m_trainPicture(std::move(trainPicture))
{
}

const std::optional<QImage>& TrayIconRenderer::bundledTrainPicture()
{
    static const std::optional<QImage> picture = []() -> std::optional<QImage> {
        const std::optional<QUrl> file
            = AppResources::url(QStringLiteral("ZereTrainTemplate"), QStringLiteral("png"));
        if (!file) {
            return std::nullopt;
        }
        QImage image(file->toLocalFile());
        if (image.isNull()) {
            return std::nullopt;
        }
        return image;
    }();
    return picture;
}

QColor TrayIconRenderer::trainColor(qint64 unreadCount)
{
    return unreadCount >= 1 ? ViewStyle::badgeRed() : idleTrainColor;
}

QImage TrayIconRenderer::image(qint64 unreadCount, qreal devicePixelRatio) const
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QImage result(qRound(width * ratio), qRound(height * ratio), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(ratio);

    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor color = trainColor(unreadCount);
    const QRectF box(0, 0, width, height);
    const QRectF trainFrame(
        box.center().x() - trainSide / 2, box.center().y() - trainSide / 2, trainSide, trainSide);
    if (m_trainPicture && !m_trainPicture->isNull()) {
        painter.drawImage(trainFrame, tinted(*m_trainPicture, color, qRound(trainSide * ratio)));
    } else {
        const QRectF symbolFrame(trainFrame.center().x() - symbolSide / 2,
            trainFrame.center().y() - symbolSide / 2, symbolSide, symbolSide);
        painter.drawPixmap(symbolFrame,
            Symbols::pixmap(QStringLiteral("train.side.rear.car"), color, int(symbolSide), ratio),
            QRectF(0, 0, symbolSide * ratio, symbolSide * ratio));
    }

    if (const std::optional<TrayBadge> badge = TrayLabel::badge(unreadCount)) {
        // The badge hangs off the train's lower right corner. A tray draws nothing outside the
        // icon, so where that would cut the badge it is pulled back inside the box: a clipped
        // number would be worse than a badge that covers a little more of the train.
        const QPointF wanted = trainFrame.bottomRight() + QPointF(badgeOffsetX, badgeOffsetY);
        const qreal inset = badgeOutlineWidth / 2;
        const QPointF bottomRight(
            std::min(wanted.x(), box.right() - inset), std::min(wanted.y(), box.bottom() - inset));
        drawBadge(painter, *badge, bottomRight);
    }
    painter.end();
    return result;
}

QIcon TrayIconRenderer::icon(qint64 unreadCount) const
{
    QIcon result;
    result.addPixmap(QPixmap::fromImage(image(unreadCount, 1.0)));
    result.addPixmap(QPixmap::fromImage(image(unreadCount, 2.0)));
    return result;
}

} // namespace tarnwhistle
