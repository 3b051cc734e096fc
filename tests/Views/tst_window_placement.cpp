// Where the program's windows open: at their own size where the screen has room for it, else
// shrunk to the screen's free area, always inside it, frame included.
#include "Views/WindowPlacement.h"

#include <QTest>
#include <QWidget>

#include <optional>

using namespace tarnwhistle;

// Table-driven checks of the geometry computed for a window, plus direct checks of the case
// without a screen and of the limit put on a widget's minimum size. Each table row supplies a
// wanted size, a free area, frame margins and an optional frame position, and one test function
// compares the result with the expected rectangle. Expected rectangles leave the frame out, while
// a requested position is that of the frame's corner. The declaration below lets the optional
// position travel through the table as a QVariant.
Q_DECLARE_METATYPE(std::optional<QPoint>)

class WindowPlacementTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with the test by its _data suffix and runs the test once per row, so
    // the two names must change together.
    void fittedWindowGeometry_data();
    void fittedWindowGeometry();
    void withoutAScreenTheWindowKeepsItsSize();
    void aSmallestSizeLargerThanTheScreenGivesWay();
};

void WindowPlacementTests::fittedWindowGeometry_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<std::optional<QPoint>>("frameTopLeft");
    QTest::addColumn<QRect>("expected");

    const QSize settings(700, 560);
    // Left empty, the optional asks for centring.
    const std::optional<QPoint> centred;
    QTest::newRow("room for it: its own size, centred")
        << settings << QRect(0, 0, 1920, 1080) << QMargins() << centred << QRect(610, 260, 700, 560);
    QTest::newRow("panel at the top: centred in what is left")
        << settings << QRect(0, 28, 1920, 1052) << QMargins() << centred << QRect(610, 274, 700, 560);
    QTest::newRow("1920 x 1080 at twice the scale: only as tall as the screen")
        << settings << QRect(0, 0, 960, 540) << QMargins() << centred << QRect(130, 0, 700, 540);
    // The frame takes 30 + 1 of the 540 rows, leaving 509. Its full width is 702, so it starts at
    // (960 - 702) / 2 = 129 and the window one further in, at 130.
    QTest::newRow("the frame counts: its title bar stays on the screen too")
        << settings << QRect(0, 0, 960, 540) << QMargins(1, 30, 1, 1) << centred << QRect(130, 30, 700, 509);
    QTest::newRow("screen smaller than the window both ways")
        << settings << QRect(0, 0, 640, 400) << QMargins(2, 2, 2, 2) << centred << QRect(2, 2, 636, 396);
    QTest::newRow("offset screen right of another")
        << settings << QRect(1920, 0, 960, 540) << QMargins() << centred << QRect(2050, 0, 700, 540);
    QTest::newRow("offset screen left of and below the primary")
        << QSize(400, 300) << QRect(-1280, 200, 1280, 720) << QMargins() << centred
        << QRect(-840, 410, 400, 300);
    QTest::newRow("small offset screen with a panel")
        << settings << QRect(1920, 32, 400, 208) << QMargins(0, 20, 0, 0) << centred
        << QRect(1920, 52, 400, 188);
    // The optional is spelled out because the streamed type must match the column's type exactly;
    // a bare QPoint would be rejected.
    QTest::newRow("asked-for place that fits: kept")
        << QSize(400, 300) << QRect(0, 0, 1920, 1080) << QMargins() << std::optional<QPoint>(QPoint(100, 120))
        << QRect(100, 120, 400, 300);
    // With its frame the window is 402 x 331, so the frame's corner can be at most (1518, 749);
    // adding the left and top margins gives (1519, 779).
    QTest::newRow("asked-for place past the bottom right: moved back onto the screen")
        << QSize(400, 300) << QRect(0, 0, 1920, 1080) << QMargins(1, 30, 1, 1)
        << std::optional<QPoint>(QPoint(1800, 900)) << QRect(1519, 779, 400, 300);
    QTest::newRow("asked-for place above and left of an offset screen")
        << QSize(400, 300) << QRect(1920, 0, 960, 540) << QMargins()
        << std::optional<QPoint>(QPoint(1000, -50)) << QRect(1920, 0, 400, 300);
    QTest::newRow("too large and asked for elsewhere: shrunk, at the screen's corner")
        << settings << QRect(1920, 0, 400, 240) << QMargins() << std::optional<QPoint>(QPoint(0, 0))
        << QRect(1920, 0, 400, 240);
}

void WindowPlacementTests::fittedWindowGeometry()
{
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(std::optional<QPoint>, frameTopLeft);
    QFETCH(QRect, expected);

    // The qualification is needed: inside the class, the plain name finds the test slot of the
    // same name.
    const QRect placed = tarnwhistle::fittedWindowGeometry(wanted, available, frame, frameTopLeft);
    QCOMPARE(placed, expected);
    // Whatever was asked for, the window with its frame lies on the screen.
    QVERIFY(available.contains(placed.marginsAdded(frame)));
    // Spare room must not enlarge a window.
    QVERIFY(placed.width() <= wanted.width() && placed.height() <= wanted.height());
}

void WindowPlacementTests::withoutAScreenTheWindowKeepsItsSize()
{
    QCOMPARE(tarnwhistle::fittedWindowGeometry(QSize(700, 560), QRect()), QRect(0, 0, 700, 560));
    // A requested position still counts without a screen: (10, 20) plus the margins 1 and 30 gives
    // (11, 50).
    QCOMPARE(
        tarnwhistle::fittedWindowGeometry(QSize(700, 560), QRect(), QMargins(1, 30, 1, 1), QPoint(10, 20)),
        QRect(11, 50, 700, 560));
}

void WindowPlacementTests::aSmallestSizeLargerThanTheScreenGivesWay()
{
    QWidget window;
    window.setMinimumSize(700, 560);
    allowWindowSize(window, QSize(960, 540));
    QCOMPARE(window.minimumSize(), QSize(700, 540));
    // QWidget raises a resize below its minimum, so this shows the lowered limit is in force.
    window.resize(600, 500);
    QCOMPARE(window.size(), QSize(700, 540));
    // A smaller smallest size is left as it is.
    allowWindowSize(window, QSize(1920, 1080));
    QCOMPARE(window.minimumSize(), QSize(700, 540));
}

QTEST_MAIN(WindowPlacementTests)
#include "tst_window_placement.moc"
