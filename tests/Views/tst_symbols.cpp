// The bundled symbols: every name the windows ask for has a picture compiled into the program,
// and it draws in the colour asked for. A contact sheet goes to the build's screenshots folder.

#include "Models/NotificationKind.h"
#include "Views/Symbols.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace tarnwhistle;

namespace {

// One list of names feeds both the bundling check and the contact sheet, so a name added here is
// tested and drawn with no other change. The bundling check gets one data row per name, renders it
// and counts its solid pixels. The test slots share no state, so each can run alone.
QStringList namedSymbols()
{
    QStringList names{QStringLiteral("arrow.clockwise"), QStringLiteral("gearshape"),
        QStringLiteral("checkmark.circle"), QStringLiteral("checkmark"), QStringLiteral("power"),
        QStringLiteral("speedometer"), QStringLiteral("arrow.up.right.square"), QStringLiteral("xmark"),
        QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("tray.full"),
        QStringLiteral("doc.on.doc"), QStringLiteral("bell.badge"), QStringLiteral("server.rack"),
        QStringLiteral("train.side.rear.car"), QStringLiteral("newspaper"),
        QStringLiteral("exclamationmark.triangle")};
    // A kind whose symbol is already listed is skipped, so no name makes a second row or cell.
    for (const NotificationKind kind : allCases<NotificationKind>()) {
        if (!names.contains(symbolName(kind))) {
            names.append(symbolName(kind));
        }
    }
    return names;
}

} // namespace

class SymbolsTests : public QObject {
    Q_OBJECT

private slots:
    void everySymbolIsBundled_data();
    void everySymbolIsBundled();
    void unknownSymbolIsEmptyNotAFailure();
    void writesContactSheet();
};

void SymbolsTests::everySymbolIsBundled_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : namedSymbols()) {
        QTest::newRow(qPrintable(name)) << name;
    }
}

void SymbolsTests::everySymbolIsBundled()
{
    QFETCH(QString, name);
    QVERIFY(Symbols::isBundled(name));
    const QColor color(10, 120, 200);
    // Size 24 at ratio 2.0 must give 48 by 48 real pixels. ARGB32 is not premultiplied, so colours
    // compare directly.
    const QImage image
        = Symbols::pixmap(name, color, 24, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(48, 48));
    int drawn = 0;
    int otherColour = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Soft edge pixels are skipped, as rounding at low alpha can shift their colour.
            if (qAlpha(pixel) < 250) {
                continue;
            }
            ++drawn;
            // QColor(pixel) drops the alpha, so a pixel at 250 still matches.
            if (QColor(pixel).rgb() != color.rgb()) {
                ++otherColour;
            }
        }
    }
    // A real shape, on a transparent ground, all in the one colour asked for.
    QVERIFY2(drawn > 48 * 48 / 20, qPrintable(QString::number(drawn)));
    // Of 2304 pixels, 116 to 1727 may be solid; a filled square fails.
    QVERIFY(drawn < 48 * 48 * 3 / 4);
    QCOMPARE(otherColour, 0);
}

void SymbolsTests::unknownSymbolIsEmptyNotAFailure()
{
    const QString name = QStringLiteral("no.such.symbol");
    QVERIFY(!Symbols::isBundled(name));
    const QImage image = Symbols::pixmap(name, Qt::black, 16).toImage();
    // A null pixmap would measure 0 by 0 here.
    QCOMPARE(image.size(), QSize(16, 16));
}

void SymbolsTests::writesContactSheet()
{
    const QStringList names = namedSymbols();
    const int cell = 40;
    // Adding 7 rounds the rows up: 17 names need 24 / 8 = 3.
    QImage sheet(cell * 8, cell * int((names.size() + 7) / 8), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int index = 0; index < names.size(); ++index) {
        // Index 9 lands at (44, 44), with a margin of 4 around 32 pixels.
        painter.drawPixmap((index % 8) * cell + 4, (index / 8) * cell + 4,
            Symbols::pixmap(names[index], Qt::black, 32, 1.0));
    }
    painter.end();
    QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
    // mkpath also succeeds when the folder exists; save would not create it.
    QVERIFY(folder.mkpath(QStringLiteral("screenshots")));
    QVERIFY(sheet.save(folder.filePath(QStringLiteral("screenshots/symbols.png"))));
}

QTEST_MAIN(SymbolsTests)
#include "tst_symbols.moc"
