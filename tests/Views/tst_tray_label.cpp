// The tray icon's rules and its picture: the badge for a count, the sentence a screen reader
// reads, where the inbox pops up, and the drawn icon (whose pictures are also written to the
// build's screenshots folder for a person to look at).

#include "Views/TrayIconRenderer.h"
#include "Views/TrayLabel.h"
#include "Views/ViewStyle.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace tarnwhistle;

namespace {

// Light and dark panels of the common desktops.
const QColor lightPanel(246, 245, 244);
const QColor darkPanel(40, 40, 40);

const QList<qint64> shownCounts{0, 1, 9, 10, 99, 100};

QRgb opaque(const QColor& color)
{
    return color.rgba() | 0xff000000u;
}

// The pixels of `image` whose colour is close to `color` and mostly opaque.
int pixelsLike(const QImage& image, const QColor& color)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            if (pixel.alpha() > 200 && qAbs(pixel.red() - color.red()) < 24
                && qAbs(pixel.green() - color.green()) < 24 && qAbs(pixel.blue() - color.blue()) < 24) {
                ++count;
            }
        }
    }
    return count;
}

double relativeLuminance(const QColor& color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as the panel shows it.
QImage onPanel(const QImage& icon, const QColor& panel)
{
    QImage result(icon.size(), QImage::Format_ARGB32);
    result.fill(panel);
    QPainter painter(&result);
    painter.drawImage(0, 0, icon);
    return result;
}

// The badge's number: the only pixels of pure, opaque white (the ring is 90 % white and the
// train's body is a lighter grey).
QList<QPoint> digitPixels(const QImage& icon)
{
    const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
    QList<QPoint> result;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (argb.pixel(x, y) == 0xffffffffu) {
                result.append(QPoint(x, y));
            }
        }
    }
    return result;
}

QString sizeName(int side)
{
    return QStringLiteral("%1px").arg(side);
}

// The icon in a tray slot `size` (logical pixels) at `ratio` device pixels per pixel, painted as
// Qt's X11 tray icon paints itself: the whole slot handed to QIcon::paint.
QImage paintedInSlot(const QIcon& icon, QSize size, qreal ratio, const QColor& panel = Qt::transparent)
{
    QImage slot((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    slot.setDevicePixelRatio(ratio);
    slot.fill(panel);
    QPainter painter(&slot);
    icon.paint(&painter, QRect(QPoint(0, 0), size));
    painter.end();
    return slot;
}

// The runs of columns that hold a pixel of the number: one per glyph, when every glyph is whole.
int glyphColumns(const QList<QPoint>& digits)
{
    QList<int> columns;
    for (const QPoint& pixel : digits) {
        if (!columns.contains(pixel.x())) {
            columns.append(pixel.x());
        }
    }
    std::sort(columns.begin(), columns.end());
    int runs = 0;
    for (qsizetype at = 0; at < columns.size(); ++at) {
        runs += at == 0 || columns.at(at) != columns.at(at - 1) + 1 ? 1 : 0;
    }
    return runs;
}

} // namespace

class TrayLabelTests : public QObject {
    Q_OBJECT

private slots:
    void badge_data();
    void badge();
    void accessibilityText_data();
    void accessibilityText();
    void popupGeometry_data();
    void popupGeometry();

    void iconHasAPixmapDrawnAtEachSize();
    void sizesAndCounts_data();
    void badgeOnlyWhileSomethingIsUnread();
    void badgeOnlyWhileSomethingIsUnread_data() { sizesAndCounts_data(); }
    void digitsAreCrispWhiteOnRed();
    void digitsAreCrispWhiteOnRed_data();
    void badgeStaysInsideTheIcon();
    void badgeStaysInsideTheIcon_data();
    void trainIsNotTintedByTheBadge();
    void trainIsNotTintedByTheBadge_data() { sizesAndCounts_data(); }
    void trainReadsOnLightAndDarkPanels_data();
    void trainReadsOnLightAndDarkPanels();
    void countsLookDifferentAtTheSmallestSize();
    void drawnForTheSlotTheTrayGives_data();
    void drawnForTheSlotTheTrayGives();
    void writesScreenshots();
};

void TrayLabelTests::badge_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("padding");

    QTest::newRow("negative") << qint64(-3) << false << QString() << 0 << 0;
    QTest::newRow("0") << qint64(0) << false << QString() << 0 << 0;
    QTest::newRow("1") << qint64(1) << true << QStringLiteral("1") << 8 << 0;
    QTest::newRow("9") << qint64(9) << true << QStringLiteral("9") << 8 << 0;
    QTest::newRow("10") << qint64(10) << true << QStringLiteral("10") << 8 << 2;
    QTest::newRow("99") << qint64(99) << true << QStringLiteral("99") << 8 << 2;
    QTest::newRow("100") << qint64(100) << true << QStringLiteral("99+") << 7 << 2;
    QTest::newRow("1000") << qint64(1000) << true << QStringLiteral("99+") << 7 << 2;
}

void TrayLabelTests::badge()
{
    QFETCH(qint64, count);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(int, fontSize);
    QFETCH(int, padding);

    const std::optional<TrayBadge> badge = TrayLabel::badge(count);
    QCOMPARE(badge.has_value(), shown);
    if (shown) {
        QCOMPARE(badge->text, text);
        QCOMPARE(badge->fontSize, fontSize);
        QCOMPARE(badge->horizontalPadding, padding);
    }
}

void TrayLabelTests::accessibilityText_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("none") << qint64(0) << QStringLiteral("Tarnwhistle, no unread notifications");
    // No singular form: the sentence is the same pattern for one.
    QTest::newRow("one") << qint64(1) << QStringLiteral("Tarnwhistle, 1 unread notifications");
    QTest::newRow("capped badge keeps the full number")
        << qint64(100) << QStringLiteral("Tarnwhistle, 100 unread notifications");
    QTest::newRow("no grouping") << qint64(1000) << QStringLiteral("Tarnwhistle, 1000 unread notifications");
    QTest::newRow("beyond 32 bits") << qint64(5'000'000'000)
                                    << QStringLiteral("Tarnwhistle, 5000000000 unread notifications");
}

void TrayLabelTests::accessibilityText()
{
    QFETCH(qint64, count);
    QFETCH(QString, sentence);
    QCOMPARE(TrayLabel::accessibilityText(count), sentence);
}

void TrayLabelTests::popupGeometry_data()
{
    QTest::addColumn<std::optional<QRect>>("icon");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QSize>("popup");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("expected");

    const QSize inbox(640, 600);
    const QPoint anywhere(700, 500);
    QTest::newRow("top panel, icon at the right: under it, against the right edge") << std::optional<QRect>(
        QRect(1880, 2, 24, 24)) << anywhere << inbox << QRect(0, 28, 1920, 1052) << QRect(1280, 28, 640, 600);
    QTest::newRow("top panel, icon in the middle: centred under it")
        << std::optional<QRect>(QRect(949, 2, 24, 24)) << anywhere << inbox << QRect(0, 28, 1920, 1052)
        << QRect(640, 28, 640, 600);
    QTest::newRow("bottom panel: above the icon, against the left edge")
        << std::optional<QRect>(QRect(100, 1048, 24, 24)) << anywhere << inbox << QRect(0, 0, 1920, 1040)
        << QRect(0, 440, 640, 600);
    QTest::newRow("bottom panel that reserves no space: above the icon")
        << std::optional<QRect>(QRect(900, 1050, 24, 24)) << anywhere << inbox << QRect(0, 0, 1920, 1080)
        << QRect(591, 450, 640, 600);
    QTest::newRow("left panel: beside the icon")
        << std::optional<QRect>(QRect(4, 500, 24, 24)) << anywhere << inbox << QRect(40, 0, 1880, 1080)
        << QRect(40, 211, 640, 600);
    QTest::newRow("right panel: beside the icon")
        << std::optional<QRect>(QRect(1892, 10, 24, 24)) << anywhere << inbox << QRect(0, 0, 1880, 1080)
        << QRect(1240, 0, 640, 600);
    QTest::newRow("no icon geometry: at the pointer") << std::optional<QRect>() << QPoint(500, 300) << inbox
                                                      << QRect(0, 0, 1920, 1080) << QRect(500, 300, 640, 600);
    QTest::newRow("empty icon geometry: at the pointer")
        << std::optional<QRect>(QRect()) << QPoint(500, 300) << inbox << QRect(0, 0, 1920, 1080)
        << QRect(500, 300, 640, 600);
    QTest::newRow("pointer near the bottom right: flipped up and left")
        << std::optional<QRect>() << QPoint(1900, 1070) << inbox << QRect(0, 0, 1920, 1080)
        << QRect(1261, 471, 640, 600);
    QTest::newRow("second screen: stays on it")
        << std::optional<QRect>(QRect(3800, 2, 24, 24)) << anywhere << inbox << QRect(1920, 28, 1920, 1052)
        << QRect(3200, 28, 640, 600);
    QTest::newRow("popup larger than the screen: shrunk to it")
        << std::optional<QRect>(QRect(700, 2, 24, 24)) << anywhere << inbox << QRect(0, 28, 800, 472)
        << QRect(160, 28, 640, 472);
    QTest::newRow("popup wider than the screen, at the pointer")
        << std::optional<QRect>() << QPoint(300, 100) << inbox << QRect(0, 0, 600, 800)
        << QRect(0, 100, 600, 600);
}

void TrayLabelTests::popupGeometry()
{
    QFETCH(std::optional<QRect>, icon);
    QFETCH(QPoint, cursor);
    QFETCH(QSize, popup);
    QFETCH(QRect, screen);
    QFETCH(QRect, expected);

    const QRect placed = TrayLabel::popupGeometry(icon, cursor, popup, screen);
    QCOMPARE(placed, expected);
    QVERIFY(screen.contains(placed));
}

void TrayLabelTests::iconHasAPixmapDrawnAtEachSize()
{
    const TrayIconRenderer renderer;
    for (const qint64 count : {qint64(0), qint64(7), qint64(100)}) {
        const QIcon icon = renderer.icon(count);
        const QList<QSize> available = icon.availableSizes();
        for (const int side : {16, 22, 24, 32}) {
            QVERIFY2(available.contains(QSize(side, side)), qPrintable(sizeName(side)));
            // The panel gets the pixmap drawn for its size, not another one scaled.
            const QImage shown = icon.pixmap(QSize(side, side), 1.0).toImage();
            QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
                renderer.image(count, side).convertToFormat(QImage::Format_ARGB32));
        }
    }
}

void TrayLabelTests::sizesAndCounts_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<qint64>("count");
    for (const int side : TrayIconRenderer::sizes) {
        for (const qint64 count : {qint64(0), qint64(1), qint64(9), qint64(10), qint64(11), qint64(99),
                 qint64(100), qint64(1000)}) {
            QTest::addRow("%dpx, %lld", side, static_cast<long long>(count)) << side << count;
        }
    }
}

void TrayLabelTests::badgeOnlyWhileSomethingIsUnread()
{
    QFETCH(int, side);
    QFETCH(qint64, count);
    const QImage image = TrayIconRenderer().image(count, side);
    QCOMPARE(image.size(), QSize(side, side));
    QCOMPARE(pixelsLike(image, ViewStyle::badgeRed()) > 0, count >= 1);
    QCOMPARE(digitPixels(image).isEmpty(), count < 1);
}

void TrayLabelTests::digitsAreCrispWhiteOnRed_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<qint64>("count");
    for (const int side : TrayIconRenderer::sizes) {
        for (const qint64 count : {qint64(1), qint64(9), qint64(10), qint64(11), qint64(99), qint64(100)}) {
            QTest::addRow("%dpx, %lld", side, static_cast<long long>(count)) << side << count;
        }
    }
}

void TrayLabelTests::digitsAreCrispWhiteOnRed()
{
    // Blurred text leaves pink fringes round the strokes, where "9" turns into "0" and "11" into a
    // blob: every neighbour of a stroke pixel is either stroke or the badge's plain red.
    QFETCH(int, side);
    QFETCH(qint64, count);
    const QImage image = TrayIconRenderer().image(count, side).convertToFormat(QImage::Format_ARGB32);
    const QList<QPoint> digits = digitPixels(image);
    // The smallest glyph ("1" at three by five) lights 7 pixels.
    QVERIFY(digits.size() >= 7);
    const QRgb red = opaque(ViewStyle::badgeRed());
    for (const QPoint& pixel : digits) {
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint next = pixel + step;
            QVERIFY2(image.rect().contains(next), "the number touches the icon's edge");
            const QRgb colour = image.pixel(next);
            QVERIFY2(colour == 0xffffffffu || colour == red,
                qPrintable(QStringLiteral("blended pixel at %1,%2").arg(next.x()).arg(next.y())));
        }
    }
    QVERIFY(contrast(Qt::white, ViewStyle::badgeRed()) >= 4.5);
    // Five pixels high at the least: the smallest digits that keep their shapes apart.
    QVERIFY(QPolygon(digits).boundingRect().height() >= 5);
}

void TrayLabelTests::badgeStaysInsideTheIcon_data()
{
    digitsAreCrispWhiteOnRed_data();
}

void TrayLabelTests::badgeStaysInsideTheIcon()
{
    // A tray draws nothing outside the icon: the badge's red is closed by its ring on every side,
    // so no part of the number can be cut.
    QFETCH(int, side);
    QFETCH(qint64, count);
    const QImage image = TrayIconRenderer().image(count, side).convertToFormat(QImage::Format_ARGB32);
    const QRgb red = opaque(ViewStyle::badgeRed());
    for (int i = 0; i < side; ++i) {
        for (const QPoint edge : {QPoint(i, 0), QPoint(i, side - 1), QPoint(0, i), QPoint(side - 1, i)}) {
            QVERIFY2(image.pixel(edge) != red && image.pixel(edge) != 0xffffffffu,
                qPrintable(QStringLiteral("badge cut at %1,%2").arg(edge.x()).arg(edge.y())));
        }
    }
}

void TrayLabelTests::trainIsNotTintedByTheBadge()
{
    // The badge covers the lower right corner; the rest of the train looks as it does with
    // nothing unread, and nowhere does it take the badge's red.
    QFETCH(int, side);
    QFETCH(qint64, count);
    const TrayIconRenderer renderer;
    const QImage idle = renderer.image(0, side).convertToFormat(QImage::Format_ARGB32);
    const QImage busy = renderer.image(count, side).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(pixelsLike(idle, ViewStyle::badgeRed()), 0);
    const QRect clear(0, 0, side, side / 3);
    QCOMPARE(busy.copy(clear), idle.copy(clear));
    QVERIFY(pixelsLike(busy.copy(clear), TrayIconRenderer::trainBodyColor()) > 0);
    QVERIFY(pixelsLike(busy.copy(clear), TrayIconRenderer::trainOutlineColor()) > 0);
}

void TrayLabelTests::trainReadsOnLightAndDarkPanels_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QColor>("panel");
    for (const int side : TrayIconRenderer::sizes) {
        QTest::addRow("%dpx, light", side) << side << lightPanel;
        QTest::addRow("%dpx, dark", side) << side << darkPanel;
    }
}

void TrayLabelTests::trainReadsOnLightAndDarkPanels()
{
    // A mid grey train reaches about 3.6:1 on either panel and reads as a smudge; the train's
    // shape must stand out at 10:1 or more on both.
    QFETCH(int, side);
    QFETCH(QColor, panel);
    const QImage shown = onPanel(TrayIconRenderer().image(0, side), panel);
    int drawn = 0;
    int standingOut = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            if (pixel == panel) {
                continue;
            }
            ++drawn;
            standingOut += contrast(pixel, panel) >= 10 ? 1 : 0;
        }
    }
    QVERIFY(drawn > side * side / 4);
    // The body or the outline, whichever the panel is not.
    QVERIFY2(standingOut * 3 >= drawn, qPrintable(QStringLiteral("%1 of %2").arg(standingOut).arg(drawn)));
}

void TrayLabelTests::countsLookDifferentAtTheSmallestSize()
{
    const TrayIconRenderer renderer;
    const QList<qint64> counts{0, 1, 7, 8, 9, 10, 11, 19, 88, 98, 99, 100};
    QList<QImage> images;
    for (const qint64 count : counts) {
        images.append(renderer.image(count, 16));
    }
    for (int a = 0; a < images.size(); ++a) {
        for (int b = a + 1; b < images.size(); ++b) {
            QVERIFY2(images.at(a) != images.at(b),
                qPrintable(QStringLiteral("%1 and %2 look alike").arg(counts.at(a)).arg(counts.at(b))));
        }
    }
    // Above 99 the badge no longer changes.
    QCOMPARE(renderer.image(1000, 16), renderer.image(100, 16));
}

void TrayLabelTests::drawnForTheSlotTheTrayGives_data()
{
    QTest::addColumn<QSize>("slot");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<qint64>("count");
    // The squares of the usual panels, and the slots of panels that give the icon less height
    // than width (a 16-pixel panel gives 22 by 14) or the other way round on a vertical panel.
    const QList<QSize> trays{QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48),
        QSize(22, 14), QSize(24, 16), QSize(26, 20), QSize(14, 22)};
    for (const QSize slot : trays) {
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            for (const qint64 count : {qint64(3), qint64(13), qint64(99), qint64(100)}) {
                // "99+" with red round it and its ring takes 15 pixels: narrower slots (only a
                // vertical panel of 14 pixels gives one) show counts up to 99 whole.
                if (count > 99 && slot.width() * ratio < 15) {
                    continue;
                }
                QTest::addRow(
                    "%dx%d @%gx, %lld", slot.width(), slot.height(), ratio, static_cast<long long>(count))
                    << slot << ratio << count;
            }
        }
    }
}

void TrayLabelTests::drawnForTheSlotTheTrayGives()
{
    // A picture drawn for another size and scaled into the slot blurs the number: the slot gets
    // one drawn for its own size and pixel ratio, its number crisp and whole.
    QFETCH(QSize, slot);
    QFETCH(qreal, ratio);
    QFETCH(qint64, count);
    const TrayIconRenderer renderer;
    const QIcon icon = renderer.icon(count);
    const QSize devicePixels = (QSizeF(slot) * ratio).toSize();
    const QImage shown = paintedInSlot(icon, slot, ratio).convertToFormat(QImage::Format_ARGB32);

    // Asked for at the slot's size, the icon has a picture of exactly that size.
    const QPixmap asked = icon.pixmap(slot, ratio);
    QCOMPARE(asked.size(), devicePixels);
    QCOMPARE(asked.devicePixelRatio(), ratio);
    QCOMPARE(asked.toImage().convertToFormat(QImage::Format_ARGB32), shown);

    // The number: crisp white on red, five pixels high at the least, each glyph whole, and clear
    // of the slot's edges.
    const QList<QPoint> digits = digitPixels(shown);
    const QRect number = QPolygon(digits).boundingRect();
    QVERIFY2(!digits.isEmpty(), "no number");
    QVERIFY(number.height() >= 5);
    QVERIFY2(shown.rect().adjusted(1, 1, -1, -1).contains(number),
        qPrintable(QStringLiteral("number at %1,%2 %3x%4")
                       .arg(number.x())
                       .arg(number.y())
                       .arg(number.width())
                       .arg(number.height())));
    QCOMPARE(glyphColumns(digits), TrayLabel::badge(count)->text.size());
    const QRgb red = opaque(ViewStyle::badgeRed());
    for (const QPoint& pixel : digits) {
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QRgb colour = shown.pixel(pixel + step);
            QVERIFY2(colour == 0xffffffffu || colour == red,
                qPrintable(QStringLiteral("blended pixel at %1,%2")
                               .arg(pixel.x() + step.x())
                               .arg(pixel.y() + step.y())));
        }
    }
    // The train is there too, at full height or width, not shrunk into a corner.
    const int trainSide = std::min(devicePixels.width(), devicePixels.height());
    QVERIFY(pixelsLike(shown, TrayIconRenderer::trainOutlineColor()) >= trainSide);
    QImage pixels = shown;
    pixels.setDevicePixelRatio(1);
    QCOMPARE(pixels, renderer.image(count, devicePixels).convertToFormat(QImage::Format_ARGB32));
}

void TrayLabelTests::writesScreenshots()
{
    // Each icon on a light and a dark panel at its own size, and all of them on one sheet blown up
    // eight times with square pixels, for a person to look at.
    QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
    QVERIFY(folder.mkpath(QStringLiteral("screenshots")));
    QVERIFY(folder.cd(QStringLiteral("screenshots")));
    const TrayIconRenderer renderer;
    constexpr int zoom = 8;
    constexpr int cell = 32 * zoom + 16;
    const QList<int> sides{16, 22, 24, 32};
    QImage sheet(cell * int(shownCounts.size()), cell * int(sides.size()) * 2, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (int panelIndex = 0; panelIndex < 2; ++panelIndex) {
        const QColor panel = panelIndex == 0 ? lightPanel : darkPanel;
        const QString panelName = panelIndex == 0 ? QStringLiteral("light") : QStringLiteral("dark");
        for (int sideIndex = 0; sideIndex < sides.size(); ++sideIndex) {
            const int side = sides.at(sideIndex);
            for (int countIndex = 0; countIndex < shownCounts.size(); ++countIndex) {
                const qint64 count = shownCounts.at(countIndex);
                const QImage shown = onPanel(renderer.image(count, side), panel);
                const QString name
                    = QStringLiteral("tray-icon-%1-%2-%3.png").arg(count).arg(side).arg(panelName);
                QVERIFY2(shown.save(folder.filePath(name)), qPrintable(name));
                const QRect place(
                    countIndex * cell, (panelIndex * int(sides.size()) + sideIndex) * cell, cell, cell);
                painter.fillRect(place, panel);
                const int scaled = side * zoom;
                painter.drawImage(QRect(place.left() + (cell - scaled) / 2, place.top() + (cell - scaled) / 2,
                                      scaled, scaled),
                    shown.scaled(scaled, scaled, Qt::IgnoreAspectRatio, Qt::FastTransformation));
            }
        }
    }
    painter.end();
    QVERIFY(sheet.save(folder.filePath(QStringLiteral("tray-icons-sheet.png"))));

    // The icon in the slots of a 16-pixel panel and of a square one, painted as the tray paints it,
    // at 1x and 2x, and enlarged with square pixels beside them.
    for (const QSize slot : {QSize(22, 14), QSize(16, 16)}) {
        for (const int ratio : {1, 2}) {
            for (const auto& [panel, panelName] : {std::pair(lightPanel, QStringLiteral("light")),
                     std::pair(darkPanel, QStringLiteral("dark"))}) {
                const QImage shown = paintedInSlot(renderer.icon(13), slot, ratio, panel);
                const QString name = QStringLiteral("tray-slot-%1x%2@%3x-13-%4")
                                         .arg(slot.width())
                                         .arg(slot.height())
                                         .arg(ratio)
                                         .arg(panelName);
                QImage plain = shown;
                plain.setDevicePixelRatio(1);
                QVERIFY2(plain.save(folder.filePath(name + QStringLiteral(".png"))), qPrintable(name));
                QVERIFY(
                    plain.scaled(plain.size() * (16 / ratio), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                        .save(folder.filePath(name + QStringLiteral("-enlarged.png"))));
            }
        }
    }
}

QTEST_MAIN(TrayLabelTests)
#include "tst_tray_label.moc"
