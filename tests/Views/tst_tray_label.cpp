// The tray icon's rules and its picture: the badge for a count, the sentence a screen reader
// reads, where the inbox pops up, and the drawn icon (whose pictures are also written to the
// build's screenshots folder for a person to look at).

#include "Platform/AppResources.h"
#include "Views/TrayIconRenderer.h"
#include "Views/TrayLabel.h"
#include "Views/ViewStyle.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QtTest>

using namespace tarnwhistle;

namespace {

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

int opaquePixels(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            count += qAlpha(argb.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

QImage bundledPictureFromTheBuild()
{
    const QStringList folders = AppResources::candidateDirectories(
        QFileInfo(QStringLiteral(TARNWHISTLE_EXECUTABLE)).absolutePath());
    const std::optional<QUrl> file
        = AppResources::url(QStringLiteral("ZereTrainTemplate"), QStringLiteral("png"), folders);
    return file ? QImage(file->toLocalFile()) : QImage();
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

    void theTrainPictureShipsWithTheProgram();
    void iconSizes_data();
    void iconSizes();
    void badgeOnlyWhileSomethingIsUnread_data();
    void badgeOnlyWhileSomethingIsUnread();
    void withoutThePictureTheSymbolStandsIn();
    void badgeStaysInsideTheIcon();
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

void TrayLabelTests::theTrainPictureShipsWithTheProgram()
{
    const QImage picture = bundledPictureFromTheBuild();
    QVERIFY2(!picture.isNull(), "ZereTrainTemplate.png is not beside the built program");
    // Sharp at 2x in the 18-pixel frame, and its shape is in the alpha channel.
    QCOMPARE(picture.size(), QSize(36, 36));
    QVERIFY(picture.hasAlphaChannel());
    QVERIFY(opaquePixels(picture) > 36 * 36 / 8);
    QVERIFY(opaquePixels(picture) < 36 * 36);
}

void TrayLabelTests::iconSizes_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("1x") << qreal(1) << QSize(24, 19);
    QTest::newRow("2x") << qreal(2) << QSize(48, 38);
}

void TrayLabelTests::iconSizes()
{
    QFETCH(qreal, ratio);
    QFETCH(QSize, pixels);
    const TrayIconRenderer renderer(bundledPictureFromTheBuild());
    for (const qint64 count : {0, 1, 100}) {
        const QImage image = renderer.image(count, ratio);
        QCOMPARE(image.size(), pixels);
        QCOMPARE(image.devicePixelRatio(), ratio);
    }
    const QIcon icon = renderer.icon(3);
    QCOMPARE(icon.availableSizes().size(), 2);
}

void TrayLabelTests::badgeOnlyWhileSomethingIsUnread_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("unread");
    for (const qint64 count : {0, 1, 9, 10, 99, 100, 1000}) {
        QTest::addRow("%lld", static_cast<long long>(count)) << count << (count >= 1);
    }
}

void TrayLabelTests::badgeOnlyWhileSomethingIsUnread()
{
    QFETCH(qint64, count);
    QFETCH(bool, unread);
    const TrayIconRenderer renderer(bundledPictureFromTheBuild());
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image = renderer.image(count, ratio);
        QCOMPARE(pixelsLike(image, ViewStyle::badgeRed()) > 0, unread);
        // The white of the badge's number and outline.
        QCOMPARE(pixelsLike(image, Qt::white) > 0, unread);
        // The idle train is drawn all the same.
        if (!unread) {
            QVERIFY(opaquePixels(image) > 0);
        }
    }
}

void TrayLabelTests::withoutThePictureTheSymbolStandsIn()
{
    const TrayIconRenderer renderer(std::nullopt);
    const QImage idle = renderer.image(0, 2.0);
    QVERIFY(opaquePixels(idle) > 0);
    QCOMPARE(pixelsLike(idle, ViewStyle::badgeRed()), 0);
    // Tinted like the picture would be: red while something is unread, outside the badge too.
    const QImage busy = renderer.image(5, 1.0);
    const QImage upperLeft = busy.copy(0, 0, 10, 10);
    QVERIFY(pixelsLike(upperLeft, ViewStyle::badgeRed()) > 0);
}

void TrayLabelTests::badgeStaysInsideTheIcon()
{
    // The number must never be cut by the icon's edge: the badge's white outline closes on the
    // right and at the bottom inside the image.
    const TrayIconRenderer renderer(bundledPictureFromTheBuild());
    for (const qint64 count : {1, 10, 1000}) {
        const QImage image = renderer.image(count, 2.0).convertToFormat(QImage::Format_ARGB32);
        const int right = image.width() - 1;
        const int bottom = image.height() - 1;
        int redOnTheEdge = 0;
        for (int y = 0; y < image.height(); ++y) {
            redOnTheEdge += pixelsLike(image.copy(right, y, 1, 1), ViewStyle::badgeRed());
        }
        for (int x = 0; x < image.width(); ++x) {
            redOnTheEdge += pixelsLike(image.copy(x, bottom, 1, 1), ViewStyle::badgeRed());
        }
        QCOMPARE(redOnTheEdge, 0);
    }
}

void TrayLabelTests::writesScreenshots()
{
    QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
    QVERIFY(folder.mkpath(QStringLiteral("screenshots")));
    QVERIFY(folder.cd(QStringLiteral("screenshots")));
    const TrayIconRenderer renderer(bundledPictureFromTheBuild());
    for (const qint64 count : {0, 1, 9, 10, 99, 100, 1000}) {
        for (const int ratio : {1, 2}) {
            const QString name = QStringLiteral("tray-icon-%1@%2x.png").arg(count).arg(ratio);
            QVERIFY2(renderer.image(count, ratio).save(folder.filePath(name)), qPrintable(name));
        }
    }
}

QTEST_MAIN(TrayLabelTests)
#include "tst_tray_label.moc"
