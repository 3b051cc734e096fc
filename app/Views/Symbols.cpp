/*
 * Draws named symbols as pixmaps and icons in a single colour. The name leads either to an SVG in
 * the program's resources or, through a small table, to an icon of the desktop theme; both are
 * drawn as a shape and then recoloured. Finished bundled pictures are kept in Qt's global pixmap
 * cache.
 */
#include "Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace tarnwhistle {

namespace {

QString bundledPath(const QString& name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

} // namespace

bool Symbols::isBundled(const QString& name)
{
    return !name.isEmpty() && QFile::exists(bundledPath(name));
}

QString Symbols::themeName(const QString& name)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("power"), QStringLiteral("application-exit")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
    };
    // A name outside the table gives an empty text, which pixmap() ends up turning into a
    // transparent picture.
    return names.value(name);
}

QPixmap Symbols::pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    // Physical pixels: size 16 at ratio 1.5 gives 24. The lower bound of 1 keeps the pixmap
    // paintable when the size is 0.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    // A bundled picture is drawn once per colour and size and then shared: long lists put the same
    // symbol on every row.
    const bool bundled = isBundled(name);
    // The ratio is part of the key because size 16 at 2.0 and size 32 at 1.0 both give 32 pixels,
    // yet must carry different ratios.
    const QString cacheKey = QStringLiteral("tarnwhistle.symbol/%1/%2/%3/%4")
                                 .arg(name, color.name(QColor::HexArgb))
                                 .arg(pixels)
                                 .arg(devicePixelRatio);
    QPixmap cached;
    if (bundled && QPixmapCache::find(cacheKey, &cached)) {
        return cached;
    }
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    if (bundled) {
        QSvgRenderer renderer(bundledPath(name));
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    } else {
        const QIcon themed = QIcon::fromTheme(themeName(name));
        if (themed.isNull()) {
            painter.end();
            result.setDevicePixelRatio(devicePixelRatio);
            return result;
        }
        painter.drawPixmap(0, 0, themed.pixmap(pixels, pixels));
    }
    // One colour over the picture's shape, so a symbol follows the text colour it stands beside.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the alpha already drawn and replaces only its colour, so transparent parts
    // stay transparent.
    painter.fillRect(result.rect(), color);
    painter.end();
    // Set only after painting: a painter on a pixmap with a ratio of 2 would scale the pixel
    // coordinates used above a second time.
    result.setDevicePixelRatio(devicePixelRatio);
    if (bundled) {
        QPixmapCache::insert(cacheKey, result);
    }
    return result;
}

QIcon Symbols::icon(const QString& name, const QColor& color, int size)
{
    QIcon result;
    result.addPixmap(pixmap(name, color, size, 1.0));
    result.addPixmap(pixmap(name, color, size, 2.0));
    return result;
}

} // namespace tarnwhistle
