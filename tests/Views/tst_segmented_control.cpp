// The segmented picker as a user sees it in a light and a dark theme: the chosen segment stands
// apart from the others, and hover, press, keyboard focus and a disabled picker all show; Tab
// reaches a segment and Space chooses it. Pictures of the hovered, focused and disabled picker
// are left in the build's screenshots folder.
#include "Views/SegmentedControl.h"
#include "Views/ViewStyle.h"

#include "Support/Palettes.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QEnterEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A state stands apart from another when a person sees the difference at a glance: the contrast
// the accessibility guidelines ask of a control's state.
constexpr qreal clearContrast = ViewStyle::graphicContrast;
// Hover and press only shade a segment; enough to notice, well short of looking chosen.
constexpr qreal noticeableShade = 1.15;

QString describe(const QColor& first, const QColor& second)
{
    return QStringLiteral("%1 against %2: %3")
        .arg(first.name(), second.name())
        .arg(ViewStyle::contrastRatio(first, second), 0, 'f', 2);
}

// A palette whose selection colour is a shade of its button colour, as some themes have it.
QPalette faintSelectionPalette()
{
    QPalette palette = lightPalette();
    palette.setColor(QPalette::Highlight, QColor(214, 214, 212));
    palette.setColor(QPalette::HighlightedText, QColor(46, 52, 54));
    return palette;
}

// A window with a text field before the picker, so Tab has somewhere to come from.
struct PickerWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    SegmentedControl* picker = new SegmentedControl(&window);
    SegmentButton* first = nullptr;
    SegmentButton* second = nullptr;
    SegmentButton* third = nullptr;

    explicit PickerWindow(const QPalette& palette)
    {
        window.setPalette(palette);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(picker);
        first = picker->addSegment(QStringLiteral("Inbox"), 0, QStringLiteral("first"));
        second = picker->addSegment(QStringLiteral("Customers"), 1, QStringLiteral("second"));
        third = picker->addSegment(QStringLiteral("Environments"), 2, QStringLiteral("third"));
        first->setChecked(true);
        window.resize(360, 120);
    }

    bool show()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    QImage picture() const { return picker->grab().toImage(); }

    // Leaves a picture of the picker in the build's screenshots folder for a person to look at.
    bool save(const QString& name) const
    {
        QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
        folder.mkpath(QStringLiteral("screenshots"));
        const QString row
            = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        return picture().save(
            folder.filePath(QStringLiteral("screenshots/segments-%1-%2.png").arg(name, row)));
    }

    // The colour that fills most of `segment` in `image`, its text and edges aside.
    QColor fillOf(const QImage& image, const SegmentButton& segment) const
    {
        return dominantColor(image, areaIn(image, *picker, segment).adjusted(3, 3, -3, -3));
    }
};

} // namespace

class SegmentedControlTests : public QObject {
    Q_OBJECT

private slots:
    void palettes_data();
    void lookSetsTheChosenSegmentApart_data() { palettes_data(); }
    void lookSetsTheChosenSegmentApart();
    void lookShowsHoverPressFocusAndDisabled_data() { palettes_data(); }
    void lookShowsHoverPressFocusAndDisabled();
    void drawsTheLook_data() { palettes_data(); }
    void drawsTheLook();
    void tabBringsAVisibleFocusAndSpaceChooses_data() { palettes_data(); }
    void tabBringsAVisibleFocusAndSpaceChooses();
    void segmentsShareTheRowAndRoundItsEnds();
};

void SegmentedControlTests::palettes_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << lightPalette();
    QTest::newRow("dark") << darkPalette();
    QTest::newRow("faint selection colour") << faintSelectionPalette();
}

void SegmentedControlTests::lookSetsTheChosenSegmentApart()
{
    QFETCH(QPalette, palette);
    const SegmentLook chosen = segmentLook(palette, {.checked = true});
    const SegmentLook other = segmentLook(palette, {});
    QVERIFY2(ViewStyle::contrastRatio(chosen.fill, other.fill) >= clearContrast,
        qPrintable(describe(chosen.fill, other.fill)));
    // Both texts read on their own fill.
    QVERIFY2(ViewStyle::contrastRatio(chosen.text, chosen.fill) >= clearContrast,
        qPrintable(describe(chosen.text, chosen.fill)));
    QVERIFY2(ViewStyle::contrastRatio(other.text, other.fill) >= ViewStyle::textContrast,
        qPrintable(describe(other.text, other.fill)));
    // The frame around the row shows on the window.
    QVERIFY(ViewStyle::contrastRatio(segmentOutline(palette), palette.color(QPalette::Window)) > 1.3);
    // Under the pointer the other segments still look unchosen.
    const SegmentLook hovered = segmentLook(palette, {.hovered = true});
    QVERIFY2(ViewStyle::contrastRatio(chosen.fill, hovered.fill) > 2,
        qPrintable(describe(chosen.fill, hovered.fill)));
}

void SegmentedControlTests::lookShowsHoverPressFocusAndDisabled()
{
    QFETCH(QPalette, palette);
    const SegmentLook rest = segmentLook(palette, {});
    const SegmentLook hovered = segmentLook(palette, {.hovered = true});
    const SegmentLook pressed = segmentLook(palette, {.hovered = true, .pressed = true});
    QVERIFY2(ViewStyle::contrastRatio(hovered.fill, rest.fill) >= noticeableShade,
        qPrintable(describe(hovered.fill, rest.fill)));
    QVERIFY2(
        ViewStyle::contrastRatio(pressed.fill, rest.fill) > ViewStyle::contrastRatio(hovered.fill, rest.fill),
        qPrintable(describe(pressed.fill, rest.fill)));
    QVERIFY(!rest.focusRing.isValid());

    // The chosen segment does not react to the pointer: pressing it changes nothing.
    const SegmentLook chosen = segmentLook(palette, {.checked = true});
    QCOMPARE(segmentLook(palette, {.checked = true, .hovered = true, .pressed = true}), chosen);

    // The focus ring shows on a chosen and on an unchosen segment.
    for (const bool checked : {false, true}) {
        const SegmentLook focused = segmentLook(palette, {.checked = checked, .focused = true});
        QVERIFY(focused.focusRing.isValid());
        QVERIFY2(ViewStyle::contrastRatio(focused.focusRing, focused.fill) >= clearContrast,
            qPrintable(describe(focused.focusRing, focused.fill)));
    }

    // Disabled: the texts fade, and which segment is chosen still shows.
    const SegmentLook disabledChosen = segmentLook(palette, {.checked = true, .enabled = false});
    const SegmentLook disabledOther = segmentLook(palette, {.enabled = false});
    QVERIFY(ViewStyle::contrastRatio(disabledOther.text, disabledOther.fill)
        < ViewStyle::contrastRatio(rest.text, rest.fill) / 1.5);
    QVERIFY(ViewStyle::contrastRatio(disabledChosen.text, disabledChosen.fill)
        < ViewStyle::contrastRatio(chosen.text, chosen.fill));
    QVERIFY2(ViewStyle::contrastRatio(disabledChosen.fill, disabledOther.fill) > 1.3,
        qPrintable(describe(disabledChosen.fill, disabledOther.fill)));
    // A disabled picker neither lights up under the pointer nor shows a ring.
    QCOMPARE(segmentLook(palette, {.hovered = true, .enabled = false}), disabledOther);
}

// `segment` in `image` is filled as the look of a segment in the given state says.
#define VERIFY_FILL(segment, ...)                                                                            \
    do {                                                                                                     \
        const QColor drawn = shown.fillOf(image, segment);                                                   \
        const QColor expected = segmentLook(palette, __VA_ARGS__).fill;                                      \
        QVERIFY2(sameDrawnColor(drawn, expected), qPrintable(describe(drawn, expected)));                    \
    } while (false)

void SegmentedControlTests::drawsTheLook()
{
    QFETCH(QPalette, palette);
    PickerWindow shown(palette);
    QVERIFY(shown.show());

    QImage image = shown.picture();
    VERIFY_FILL(*shown.first, {.checked = true});
    VERIFY_FILL(*shown.second, {});

    // The pointer over the second segment shades it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(shown.second, &enter);
    QVERIFY(shown.second->state().hovered);
    image = shown.picture();
    VERIFY_FILL(*shown.second, {.hovered = true});
    QVERIFY(shown.save(QStringLiteral("hovered")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(shown.second, &leave);
    QVERIFY(!shown.second->state().hovered);

    // Choosing another segment moves the fill with it.
    shown.third->click();
    image = shown.picture();
    VERIFY_FILL(*shown.third, {.checked = true});
    VERIFY_FILL(*shown.first, {});

    // Disabled, the chosen one still shows.
    shown.picker->setEnabled(false);
    image = shown.picture();
    VERIFY_FILL(*shown.third, {.checked = true, .enabled = false});
    VERIFY_FILL(*shown.first, {.enabled = false});
    QVERIFY(shown.save(QStringLiteral("disabled")));
}

void SegmentedControlTests::tabBringsAVisibleFocusAndSpaceChooses()
{
    QFETCH(QPalette, palette);
    PickerWindow shown(palette);
    QVERIFY(shown.show());
    shown.field->setFocus(Qt::OtherFocusReason);
    const QImage unfocused = shown.picture();

    // Tab leaves the field for the picker.
    QTest::keyClick(shown.field, Qt::Key_Tab);
    QApplication::processEvents();
    QTRY_VERIFY(shown.first->hasFocus());
    QVERIFY(shown.first->state().focused);
    const QImage focused = shown.picture();
    QVERIFY(shown.save(QStringLiteral("focused")));

    // The ring is drawn inside the segment in a colour that shows on its fill.
    const QRect area = areaIn(focused, *shown.picker, *shown.first);
    const QColor fill = segmentLook(palette, {.checked = true}).fill;
    int ringPixels = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor now = focused.pixelColor(x, y);
            if (now != unfocused.pixelColor(x, y) && ViewStyle::contrastRatio(now, fill) >= clearContrast) {
                ++ringPixels;
            }
        }
    }
    // Around the whole segment: at least its two long sides.
    QVERIFY2(ringPixels >= area.width(), qPrintable(QString::number(ringPixels)));

    // Space on a focused segment chooses it, however focus came there.
    shown.second->setFocus(Qt::TabFocusReason);
    QVERIFY(shown.second->hasFocus());
    QTest::keyClick(shown.second, Qt::Key_Space);
    QVERIFY(shown.second->isChecked());
    QVERIFY(!shown.first->isChecked());
    QCOMPARE(shown.picker->group()->checkedId(), 1);

    // A click chooses too, and takes no focus from the keyboard's segment.
    QTest::mouseClick(shown.third, Qt::LeftButton);
    QVERIFY(shown.third->isChecked());
    QVERIFY(shown.second->hasFocus());
}

void SegmentedControlTests::segmentsShareTheRowAndRoundItsEnds()
{
    PickerWindow shown(lightPalette());
    shown.picker->setFixedWidth(450);
    QVERIFY(shown.show());
    QCOMPARE(shown.first->position(), SegmentButton::Position::first);
    QCOMPARE(shown.second->position(), SegmentButton::Position::middle);
    QCOMPARE(shown.third->position(), SegmentButton::Position::last);
    QCOMPARE(shown.first->width(), 150);
    QCOMPARE(shown.second->width(), 150);
    QCOMPARE(shown.third->width(), 150);
    QCOMPARE(shown.second->x(), 150);
    QVERIFY(shown.picker->group()->exclusive());
    QCOMPARE(shown.picker->group()->button(2), shown.third);
    QCOMPARE(shown.first->cursor().shape(), Qt::PointingHandCursor);

    SegmentedControl alone;
    QCOMPARE(alone.addSegment(QStringLiteral("One"), 0, QStringLiteral("one"))->position(),
        SegmentButton::Position::alone);
}

QTEST_MAIN(SegmentedControlTests)
#include "tst_segmented_control.moc"
