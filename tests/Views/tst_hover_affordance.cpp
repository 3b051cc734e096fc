// The pointer and hover affordances of clickable controls: which pointer shows, when the highlight
// lights up, and that the padding is part of the control.

#include "Views/HoverAffordance.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QtTest>

using namespace tarnwhistle;

namespace {

bool showsHand(const QWidget& widget)
{
    // A widget without a cursor of its own reports its parent's from cursor(), so the attribute is
    // checked too: only a hand set on this very widget counts.
    return widget.testAttribute(Qt::WA_SetCursor) && widget.cursor().shape() == Qt::PointingHandCursor;
}

void hover(QWidget& widget)
{
    // The event is sent straight to the widget and handled before sendEvent returns, so the real
    // pointer's position plays no part and the event can live on the stack.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&widget, &enter);
}

void unhover(QWidget& widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &leave);
}

} // namespace

class HoverAffordanceTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row of the function with the same name plus _data, so the
    // two names must stay in step.
    void handCursorFollowsItsArgumentOnly_data();
    void handCursorFollowsItsArgumentOnly();
    void affordanceStates_data();
    void affordanceStates();
    void highlightFollowsThePointer();
    void reenablingTheContainerBringsTheHandBack();
    void clickOnThePaddingClicksTheControl();
};

void HoverAffordanceTests::handCursorFollowsItsArgumentOnly_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("widgetDisabled");
    QTest::newRow("on") << true << false;
    QTest::newRow("off") << false << false;
    // Only the argument decides, not the widget's own state.
    QTest::newRow("on, widget disabled") << true << true;
}

void HoverAffordanceTests::handCursorFollowsItsArgumentOnly()
{
    QFETCH(bool, enabled);
    QFETCH(bool, widgetDisabled);
    QWidget window;
    auto* label = new QLabel(QStringLiteral("link"), &window);
    label->setEnabled(!widgetDisabled);
    // The hand is set first so that the "off" row proves it is taken away, not merely that it was
    // never there.
    handCursor(label, true);
    handCursor(label, enabled);
    QCOMPARE(showsHand(*label), enabled);
    if (!enabled) {
        // Stricter than showsHand: a leftover arrow cursor would pass there, but would still keep
        // the label from inheriting its parent's cursor.
        QVERIFY(!label->testAttribute(Qt::WA_SetCursor));
    }
}

void HoverAffordanceTests::affordanceStates_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("containerEnabled");
    QTest::addColumn<bool>("highlighted");
    QTest::newRow("enabled") << true << true << true;
    QTest::newRow("switched off") << false << true << false;
    // The highlight needs both conditions, so true and false give false here.
    QTest::newRow("inside a disabled container") << true << false << false;
    QTest::newRow("both") << false << false << false;
}

void HoverAffordanceTests::affordanceStates()
{
    QFETCH(bool, enabled);
    QFETCH(bool, containerEnabled);
    QFETCH(bool, highlighted);

    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    HoverAffordanceFrame* frame = toggleAffordance(new QCheckBox(QStringLiteral("Option")), enabled);
    layout->addWidget(frame);
    container.setEnabled(containerEnabled);
    container.show();
    // The geometry check below needs the layout to have run, which showing the window brings
    // about.
    QVERIFY(QTest::qWaitForWindowExposed(&container));

    // The padding stays whatever the state.
    QCOMPARE(frame->layout()->contentsMargins(), QMargins(6, 3, 6, 3));
    // The left and top margins, 6 and 3, are exactly where the content starts in the frame's
    // coordinates.
    QCOMPARE(frame->content()->geometry().topLeft(), QPoint(6, 3));

    hover(*frame);
    // Hovering is recorded even where nothing lights up; only the highlight and the hand depend on
    // the state.
    QVERIFY(frame->isHovered());
    QCOMPARE(frame->isHighlighted(), highlighted);
    QCOMPARE(showsHand(*frame), highlighted);
    if (!highlighted) {
        QVERIFY(!frame->testAttribute(Qt::WA_SetCursor));
    }
}

void HoverAffordanceTests::highlightFollowsThePointer()
{
    HoverAffordanceFrame* frame = toggleAffordance(new QLabel(QStringLiteral("Option")), true);
    std::unique_ptr<QWidget> owner(frame);
    QVERIFY(!frame->isHighlighted());
    hover(*frame);
    QVERIFY(frame->isHighlighted());
    unhover(*frame);
    QVERIFY(!frame->isHighlighted());
    // Hovered again, because after the leave above the highlight is already off and the next check
    // would prove nothing.
    hover(*frame);
    frame->setAffordanceEnabled(false);
    QVERIFY(!frame->isHighlighted());
    QVERIFY(!showsHand(*frame));
}

void HoverAffordanceTests::reenablingTheContainerBringsTheHandBack()
{
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    HoverAffordanceFrame* frame = toggleAffordance(new QLabel(QStringLiteral("Option")), true);
    layout->addWidget(frame);
    QVERIFY(showsHand(*frame));
    container.setEnabled(false);
    QVERIFY(!showsHand(*frame));
    container.setEnabled(true);
    QVERIFY(showsHand(*frame));
}

void HoverAffordanceTests::clickOnThePaddingClicksTheControl()
{
    auto* box = new QCheckBox(QStringLiteral("Option"));
    // The affordance is off here, so the padding must pass clicks on even without a hand or
    // highlight.
    std::unique_ptr<HoverAffordanceFrame> frame(toggleAffordance(box, false));
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    // (2, 1) lies inside the 6 by 3 padding, so the click lands on the frame and not on the box.
    QTest::mouseClick(frame.get(), Qt::LeftButton, {}, QPoint(2, 1));
    QVERIFY(box->isChecked());
    // The opposite corner, within the right and bottom padding. The box was checked by the first
    // click, so one more toggle unchecks it.
    QTest::mouseClick(frame.get(), Qt::LeftButton, {}, QPoint(frame->width() - 2, frame->height() - 1));
    QVERIFY(!box->isChecked());
}

QTEST_MAIN(HoverAffordanceTests)
#include "tst_hover_affordance.moc"
