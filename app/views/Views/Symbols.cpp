#include "Symbols.h"

#include "Views/DevicePixelRatio.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>

namespace tarnwhistle {

namespace {

QString bundledPath(const QString& name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// A symbol as an icon, drawn afresh for each size and device pixel ratio it is asked for, so a
// button shows it sharp on any screen, not only on those of the ratios drawn in advance.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color, int size)
        : m_name(std::move(name))
        , m_color(std::move(color))
        , m_size(size)
    {
    }

    QString key() const override { return QStringLiteral("tarnwhistle.symbol"); }
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color, m_size); }

    // As large as asked for up to the symbol's own size: a symbol is not blown up to fill a larger
    // button.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min({size.width(), size.height(), m_size});
        return {std::max(side, 0), std::max(side, 0)};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(m_size, m_size)}; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels. The picture fills exactly that many, with the symbol centred
    // where it is smaller, so that QIcon takes its device pixel ratio to be `scale`.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        if (size.isEmpty() || scale <= 0) {
            return {};
        }
        const int points = std::min({qRound(size.width() / scale), qRound(size.height() / scale), m_size});
        QPixmap symbol = Symbols::pixmap(m_name, m_color, std::max(points, 1), scale);
        if (mode == QIcon::Disabled || mode == QIcon::Selected) {
            // What QIcon does for a picture it has no such variant of: the style's look.
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            symbol = QApplication::style()->generatedIconPixmap(mode, symbol, &option);
        }
        if (symbol.size() == size) {
            symbol.setDevicePixelRatio(scale);
            return symbol;
        }
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        const QSize drawn = symbol.size().boundedTo(size);
        painter.drawPixmap(
            QRect(QPoint((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn),
            symbol, symbol.rect());
        painter.end();
        result.setDevicePixelRatio(scale);
        return result;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap picture = scaledPixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state, ratio);
        painter->drawPixmap(rect, picture, picture.rect());
    }

private:
    QString m_name;
    QColor m_color;
    int m_size;
};

// What `Symbols::show` last put in a label, for drawing it again at another device pixel ratio.
class ShownSymbol final : public QObject {
public:
    static inline const QString objectName = QStringLiteral("tarnwhistle.shownSymbol");

    explicit ShownSymbol(QLabel* label)
        : QObject(label)
    {
        setObjectName(objectName);
    }

    QString name;
    QColor color;
    int size = 0;
};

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
    return names.value(name);
}

QPixmap Symbols::pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    // A bundled picture is drawn once per colour and size and then shared: long lists put the same
    // symbol on every row.
    const bool bundled = isBundled(name);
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
        // Asked for in device pixels: the theme's picture for the application's ratio may not be
        // the one this pixmap is drawn for.
        const QPixmap picture = themed.pixmap(QSize(pixels, pixels), 1.0);
        painter.drawPixmap(QRect(0, 0, pixels, pixels), picture, picture.rect());
    }
    // One colour over the picture's shape, so a symbol follows the text colour it stands beside.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    if (bundled) {
        QPixmapCache::insert(cacheKey, result);
    }
    return result;
}

QIcon Symbols::icon(const QString& name, const QColor& color, int size)
{
    return QIcon(new SymbolIconEngine(name, color, size));
}

void Symbols::show(QLabel* label, const QString& name, const QColor& color, int size)
{
    auto* shown = static_cast<ShownSymbol*>(
        label->findChild<QObject*>(ShownSymbol::objectName, Qt::FindDirectChildrenOnly));
    const bool first = shown == nullptr;
    if (first) {
        shown = new ShownSymbol(label);
    }
    shown->name = name;
    shown->color = color;
    shown->size = size;
    const auto draw = [label, shown] {
        label->setPixmap(pixmap(shown->name, shown->color, shown->size, label->devicePixelRatioF()));
    };
    if (first) {
        redrawAtDevicePixelRatio(label, draw);
    } else {
        draw();
    }
}

} // namespace tarnwhistle
