// The shared pieces of the windows: a busy indicator that wakes the program only while someone can
// see it, a one-line label that cuts what it shows but never what it holds, the keyed rows of
// widget lists, which keep a row for as long as its key stays listed, and the tooltip that shows a
// text as written while a screen reader reads the same words. A scrolled page shows the control the
// keyboard or a call focuses, and never moves a control the pointer focused out from under it.

#include "Views/KeyedRows.h"
#include "Views/ViewWidgets.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <qtestspontaneevent.h>

using namespace tarnwhistle;

class ViewWidgetsTests : public QObject {
    Q_OBJECT

private slots:
    void busyIndicatorTurnsOnlyWhileShown();
    void elidedLabelKeepsTheWholeText_data();
    void elidedLabelKeepsTheWholeText();
    void cappedLinesAreWholeLinesOfWholeCharacters_data();
    void cappedLinesAreWholeLinesOfWholeCharacters();
    void keyedRowsFollowTheKeys_data();
    void keyedRowsFollowTheKeys();
    void keyedRowsRemovedLaterLeaveAtOnce();
    void verbatimToolTipIsReadAsWritten_data();
    void verbatimToolTipIsReadAsWritten();
    void aSearchFieldsClearButtonHasAName();
    void aPageFollowsOnlyTheFocusThePointerDidNotGive_data();
    void aPageFollowsOnlyTheFocusThePointerDidNotGive();
};

namespace {

// A list whose rows are labels of "key:value" items, between two widgets of its own layout, so a
// row put before or after the rows' place shows.
struct LabelList {
    QWidget list;
    QVBoxLayout* layout = new QVBoxLayout(&list);
    QLabel* before = new QLabel(QStringLiteral("before"), &list);
    QLabel* after = new QLabel(QStringLiteral("after"), &list);
    std::optional<KeyedRows<QString, QLabel>> rows;
    int made = 0;
    int updated = 0;

    explicit LabelList(
        KeyedRows<QString, QLabel>::Disposal disposal = KeyedRows<QString, QLabel>::Disposal::now)
    {
        layout->addWidget(before);
        layout->addWidget(after);
        rows.emplace(layout, 1, disposal);
    }

    void show(const QStringList& items)
    {
        rows->setItems(
            items, [](const QString& item) { return item.section(QLatin1Char(':'), 0, 0); },
            [this](const QString& item) {
                ++made;
                return new QLabel(item, &list);
            },
            [this](QLabel& row, const QString& item) {
                ++updated;
                row.setText(item);
            });
    }

    // The texts of the layout's widgets, in the layout's order.
    QStringList shown() const
    {
        QStringList texts;
        for (int index = 0; index < layout->count(); ++index) {
            texts.append(qobject_cast<QLabel*>(layout->itemAt(index)->widget())->text());
        }
        return texts;
    }
};

} // namespace

void ViewWidgetsTests::busyIndicatorTurnsOnlyWhileShown()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* indicator = new BusyIndicator(&window);
    layout->addWidget(indicator);
    QVERIFY(!indicator->isSpinning());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(indicator->isSpinning());

    indicator->hide();
    QVERIFY(!indicator->isSpinning());
    indicator->show();
    QVERIFY(indicator->isSpinning());

    // Closing the window (the tray popup going away) stops it too, and opening it again restarts it.
    window.hide();
    QVERIFY(!indicator->isSpinning());
    window.show();
    QVERIFY(indicator->isSpinning());

    // Hidden while its window is closed, it stays still when the window comes back.
    window.hide();
    indicator->hide();
    window.show();
    QVERIFY(!indicator->isSpinning());
}

void ViewWidgetsTests::elidedLabelKeepsTheWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("long") << QStringLiteral("octo-org/a-repository-with-a-very-long-name-indeed");
    QTest::newRow("markup-like") << QStringLiteral("<b>not bold</b> & more");
    QTest::newRow("two lines") << QStringLiteral("first line\nsecond line");
}

void ViewWidgetsTests::elidedLabelKeepsTheWholeText()
{
    QFETCH(QString, text);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new ElidedLabel(&window);
    layout->addWidget(label);
    label->setFullText(text);
    window.resize(40, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(label->fullText(), text);
    QCOMPARE(label->property("fullText").toString(), text);
    QCOMPARE(label->accessibleName(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // It gives way to its neighbours instead of widening the window, and shows one cut line.
    QCOMPARE(label->minimumSizeHint().width(), 0);
    QVERIFY(label->width() <= 40);
    QVERIFY(label->text().size() < text.size());
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(!label->text().contains(QLatin1Char('\n')));

    // Given room, it shows the whole text on one line.
    window.resize(1000, 40);
    QTRY_COMPARE(label->text(), QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    QCOMPARE(label->fullText(), text);
}

void ViewWidgetsTests::cappedLinesAreWholeLinesOfWholeCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("expected");
    // Empty when only the rules below are checked.
    QTest::newRow("fits") << QStringLiteral("a short line") << 400 << QStringList{"a short line"};
    QTest::newRow("three paragraphs fit")
        << QStringLiteral("one\ntwo\nthree") << 400 << QStringList{"one", "two", "three"};
    QTest::newRow("a fourth paragraph is cut")
        << QStringLiteral("one\ntwo\nthree\nfour") << 400 << QStringList{"one", "two", "three\u2026"};
    QTest::newRow("an empty line in between")
        << QStringLiteral("one\n\nthree") << 400 << QStringList{"one", "", "three"};
    QTest::newRow("wrapped words") << QStringLiteral("word ").repeated(80) << 120 << QStringList();
    QTest::newRow("a word longer than a line") << QStringLiteral("x").repeated(300) << 90 << QStringList();
    QTest::newRow("family emoji") << QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467").repeated(60)
                                  << 70 << QStringList();
    QTest::newRow("combining accents") << QStringLiteral("e\u0301").repeated(200) << 60 << QStringList();
    QTest::newRow("a line of spaces")
        << QStringLiteral(" ").repeated(500) + QStringLiteral("end") << 50 << QStringList();
}

// At most three lines, each within its width, and a cut text ends in an ellipsis after a whole
// character: what shows is the text's beginning.
void ViewWidgetsTests::cappedLinesAreWholeLinesOfWholeCharacters()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, expected);
    const QFont font = QApplication::font();
    const QStringList lines = LineCappedLabel::cappedLines(text, font, width, 3);
    if (!expected.isEmpty()) {
        QCOMPARE(lines, expected);
    }
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.size() <= 3);
    const QFontMetrics metrics(font);
    for (const QString& line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    }
    const QChar ellipsis(0x2026);
    QString shown = lines.join(QString());
    shown.remove(QRegularExpression(QStringLiteral("\\s")));
    QString whole = text;
    whole.remove(QRegularExpression(QStringLiteral("\\s")));
    if (shown.endsWith(ellipsis) && !whole.endsWith(ellipsis)) {
        shown.chop(1);
        QVERIFY(lines.size() == 3 || metrics.horizontalAdvance(text) > width);
    } else {
        QCOMPARE(shown, whole);
    }
    QVERIFY2(whole.startsWith(shown), qPrintable(shown));
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    characters.setPosition(shown.size());
    QVERIFY(characters.isAtBoundary());
}

void ViewWidgetsTests::keyedRowsFollowTheKeys_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    // The layout's texts after the second update, between "before" and "after".
    QTest::addColumn<QStringList>("expected");
    // The keys whose rows are the same widgets after the second update.
    QTest::addColumn<QStringList>("kept");

    const QStringList abc{QStringLiteral("a:1"), QStringLiteral("b:1"), QStringLiteral("c:1")};
    QTest::newRow("unchanged") << abc << abc << abc << QStringList{"a", "b", "c"};
    QTest::newRow("new values in place") << abc << QStringList{"a:2", "b:2", "c:2"}
                                         << QStringList{"a:2", "b:2", "c:2"} << QStringList{"a", "b", "c"};
    QTest::newRow("insert in the middle")
        << abc << QStringList{"a:1", "x:1", "b:1", "c:1"} << QStringList{"a:1", "x:1", "b:1", "c:1"}
        << QStringList{"a", "b", "c"};
    QTest::newRow("remove the first")
        << abc << QStringList{"b:1", "c:1"} << QStringList{"b:1", "c:1"} << QStringList{"b", "c"};
    QTest::newRow("remove the last") << abc << QStringList{"a:1", "b:1"} << QStringList{"a:1", "b:1"}
                                     << QStringList{"a", "b"};
    QTest::newRow("move the last to the top")
        << abc << QStringList{"c:1", "a:1", "b:1"} << QStringList{"c:1", "a:1", "b:1"}
        << QStringList{"a", "b", "c"};
    QTest::newRow("reverse") << abc << QStringList{"c:1", "b:1", "a:1"} << QStringList{"c:1", "b:1", "a:1"}
                             << QStringList{"a", "b", "c"};
    QTest::newRow("replace all") << abc << QStringList{"x:1", "y:1"} << QStringList{"x:1", "y:1"}
                                 << QStringList{};
    QTest::newRow("empty") << abc << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("from empty") << QStringList{} << abc << abc << QStringList{};
    QTest::newRow("a key listed twice keeps its first place and value")
        << abc << QStringList{"b:2", "a:1", "b:3"} << QStringList{"b:2", "a:1"} << QStringList{"a", "b"};
}

void ViewWidgetsTests::keyedRowsFollowTheKeys()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, kept);

    LabelList list;
    list.show(first);
    QHash<QString, QPointer<QLabel>> firstRows;
    for (const QString& key : list.rows->keys()) {
        firstRows.insert(key, list.rows->row(key));
    }
    const int madeBefore = list.made;
    list.updated = 0;

    list.show(second);

    QCOMPARE(list.shown(), QStringList{"before"} + expected + QStringList{"after"});
    QList<QLabel*> inOrder;
    for (int index = 1; index <= expected.size(); ++index) {
        inOrder.append(qobject_cast<QLabel*>(list.layout->itemAt(index)->widget()));
    }
    QCOMPARE(list.rows->rows(), inOrder);
    for (auto row = firstRows.cbegin(); row != firstRows.cend(); ++row) {
        if (kept.contains(row.key())) {
            QVERIFY2(row.value() && list.rows->row(row.key()) == row.value(), qPrintable(row.key()));
        } else {
            // A row whose key left is gone, not merely out of the layout.
            QVERIFY2(row.value().isNull(), qPrintable(row.key()));
        }
    }
    QCOMPARE(list.updated, kept.size());
    QCOMPARE(list.made - madeBefore, expected.size() - kept.size());
    QCOMPARE(list.list.findChildren<QLabel*>().size(), expected.size() + 2);
}

void ViewWidgetsTests::keyedRowsRemovedLaterLeaveAtOnce()
{
    LabelList list(KeyedRows<QString, QLabel>::Disposal::later);
    list.list.show();
    list.show({QStringLiteral("a:1"), QStringLiteral("b:1")});
    const QPointer<QLabel> a = list.rows->row(QStringLiteral("a"));
    QVERIFY(a->isVisible());

    list.show({QStringLiteral("b:1")});

    // Still alive for whatever signal of its own led here, but no longer shown or listed.
    QVERIFY(a);
    QVERIFY(!a->isVisible());
    QCOMPARE(list.shown(), (QStringList{"before", "b:1", "after"}));
    QCOMPARE(list.rows->keys(), QStringList{QStringLiteral("b")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(a.isNull());
}

void ViewWidgetsTests::verbatimToolTipIsReadAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("acme/app");
    QTest::newRow("looks like markup")
        << QStringLiteral("<b>not bold</b> & <img src=\"file:///etc/passwd\">");
    QTest::newRow("escapes stay escapes") << QStringLiteral("&lt;p&gt; &amp; &#60;");
    QTest::newRow("line breaks and runs of spaces")
        << QStringLiteral("Deployment a1b2c3d\n  Actor:   hubot\nOpen https://github.com/a/b?x=1&y=2");
}

// The pointer shows the text exactly, white space kept and nothing read as markup; a screen
// reader, which reads a tooltip as the description of what it belongs to, gets the same words
// without the markup that keeps them so.
void ViewWidgetsTests::verbatimToolTipIsReadAsWritten()
{
    QFETCH(QString, text);
    QWidget window;
    auto* box = new QCheckBox(QStringLiteral("acme/app"), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible);

    setVerbatimToolTip(box, text);
    QCOMPARE(accessible->text(QAccessible::Description), text);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("acme/app"));

    const QPoint inside(2, 2);
    QHelpEvent help(QEvent::ToolTip, inside, box->mapToGlobal(inside));
    QApplication::sendEvent(box, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The tooltip's label takes it as markup, whose text is the text as written.
    QVERIFY(Qt::mightBeRichText(QToolTip::text()));
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    QCOMPARE(shown.toPlainText(), text);
    QToolTip::hideText();

    // A later text takes the place of both; none leaves no tooltip and nothing to read.
    setVerbatimToolTip(box, QStringLiteral("acme/app & more"));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("acme/app & more"));
    setVerbatimToolTip(box, QString());
    QVERIFY(box->toolTip().isEmpty());
    QVERIFY(accessible->text(QAccessible::Description).isEmpty());
}

// The button that clears a search field shows once there is text to clear; a screen reader reads
// the field's accessible children and must not find a button without a name among them.
void ViewWidgetsTests::aSearchFieldsClearButtonHasAName()
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("Search repositories"));
    enableClearButton(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setText(QStringLiteral("acme"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible);
    QStringList buttons;
    for (int index = 0; index < accessible->childCount(); ++index) {
        QAccessibleInterface* child = accessible->child(index);
        if (child && child->role() == QAccessible::Button) {
            buttons.append(child->text(QAccessible::Name));
        }
    }
    QCOMPARE(buttons, QStringList{QStringLiteral("Clear")});
}

namespace {

// How a control of a scrolled page gets the focus.
enum class Arrival { click, twoQuickClicks, doubleClick, wheel, tab, backtab, mnemonic, call };

// A window with a field, a page of eight buttons "Button 1" to "Button 8" and another field, in
// that order for Tab. The page shows about two buttons at a time. Where `stepperAt` is given, that
// control is a stepper instead, which takes the focus from the wheel. The label "Jump" above the
// page has Alt+J take the focus to `jumpTo`'s control.
struct ButtonPage {
    QWidget window;
    QLineEdit* before = nullptr;
    QScrollArea* page = nullptr;
    QLineEdit* after = nullptr;
    QList<QWidget*> controls;

    ButtonPage(int stepperAt, int jumpTo)
    {
        auto* layout = new QVBoxLayout(&window);
        auto* jump = new QLabel(QStringLiteral("&Jump"), &window);
        layout->addWidget(jump);
        before = new QLineEdit(&window);
        layout->addWidget(before);
        page = new QScrollArea(&window);
        layout->addWidget(page);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(20);
        for (int number = 1; number <= 8; ++number) {
            QWidget* control = nullptr;
            if (number - 1 == stepperAt) {
                auto* stepper = new QSpinBox(content);
                stepper->setFocusPolicy(Qt::WheelFocus);
                stepper->setRange(0, 100);
                stepper->setValue(50);
                control = stepper;
            } else {
                control = new QPushButton(QStringLiteral("Button %1").arg(number), content);
            }
            control->setObjectName(QStringLiteral("control%1").arg(number));
            control->setFixedHeight(30);
            column->addWidget(control);
            controls.append(control);
        }
        jump->setBuddy(controls.at(jumpTo));
        page->setWidgetResizable(true);
        page->setFrameShape(QFrame::NoFrame);
        page->setFocusPolicy(Qt::NoFocus);
        page->setFixedHeight(100);
        page->setWidget(content);
        keepFocusInSight(page);
        after = new QLineEdit(&window);
        layout->addWidget(after);
        window.resize(240, window.sizeHint().height());
    }

    QScrollBar* bar() const { return page->verticalScrollBar(); }

    // Where `control` is in the page's viewport.
    QRect area(const QWidget* control) const
    {
        return QRect(control->mapTo(page->viewport(), QPoint(0, 0)), control->size());
    }

    // Scrolls so that half of `control` is hidden by the page's top or bottom edge; returns a point
    // of the half in sight, in the window.
    std::optional<QPoint> cut(QWidget* control, bool atTop)
    {
        const int top = control->mapTo(page->widget(), QPoint(0, 0)).y();
        const int half = control->height() / 2;
        const int value = atTop ? top + half : top + half - page->viewport()->height();
        if (value < 0 || value > bar()->maximum()) {
            return std::nullopt;
        }
        bar()->setValue(value);
        return control->mapTo(&window, QPoint(control->width() / 2, atTop ? half + half / 2 : half / 2));
    }
};

// A wheel turn over `widget` at `at` as the window system sends one.
void turnWheel(QWidget* widget, QPoint at)
{
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(widget, &wheel);
}

} // namespace

void ViewWidgetsTests::aPageFollowsOnlyTheFocusThePointerDidNotGive_data()
{
    QTest::addColumn<Arrival>("arrival");
    // The control that gets the focus, counted from 0, and the edge of the page that hides half
    // of it beforehand.
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("atTop");
    QTest::newRow("click, cut at the bottom") << Arrival::click << 2 << false;
    QTest::newRow("click, cut at the top") << Arrival::click << 5 << true;
    QTest::newRow("two quick clicks, cut at the bottom") << Arrival::twoQuickClicks << 2 << false;
    QTest::newRow("two quick clicks, cut at the top") << Arrival::twoQuickClicks << 5 << true;
    QTest::newRow("double click, cut at the bottom") << Arrival::doubleClick << 2 << false;
    QTest::newRow("double click, cut at the top") << Arrival::doubleClick << 5 << true;
    QTest::newRow("wheel") << Arrival::wheel << 2 << false;
    QTest::newRow("Tab from the field before") << Arrival::tab << 0 << true;
    QTest::newRow("Shift+Tab from the field after") << Arrival::backtab << 7 << false;
    QTest::newRow("mnemonic") << Arrival::mnemonic << 3 << false;
    QTest::newRow("call") << Arrival::call << 4 << true;
}

// The page scrolls to show a control that the keyboard or the program focuses. A control the
// pointer focuses stays where it is: the page does not move under the pointer, so a second click
// at the same point, or the second half of a double click, presses that control again rather
// than the one the scroll would have brought there.
void ViewWidgetsTests::aPageFollowsOnlyTheFocusThePointerDidNotGive()
{
    QFETCH(Arrival, arrival);
    QFETCH(int, target);
    QFETCH(bool, atTop);
    ButtonPage page(arrival == Arrival::wheel ? target : -1, target);
    page.window.show();
    page.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page.window));
    QWidget* control = page.controls.at(target);
    const std::optional<QPoint> pointer = page.cut(control, atTop);
    QVERIFY(pointer);
    const int scrolledTo = page.bar()->value();
    QVERIFY(!page.page->viewport()->rect().contains(page.area(control)));
    QMap<QString, int> clicks;
    for (QWidget* each : std::as_const(page.controls)) {
        if (auto* button = qobject_cast<QPushButton*>(each)) {
            connect(button, &QPushButton::clicked, &page.window,
                [&clicks, button] { clicks[button->objectName()] += 1; });
        }
    }

    QWindow* screen = page.window.windowHandle();
    int clicksMade = 0;
    switch (arrival) {
    case Arrival::click:
        QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, *pointer);
        clicksMade = 1;
        break;
    case Arrival::twoQuickClicks:
        // The second comes after the event loop has taken its turn, as a hand's does.
        QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, *pointer);
        QCoreApplication::processEvents();
        QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, *pointer);
        clicksMade = 2;
        break;
    case Arrival::doubleClick:
        QTest::mouseDClick(screen, Qt::LeftButton, Qt::NoModifier, *pointer);
        clicksMade = 2;
        break;
    case Arrival::wheel:
        turnWheel(control, control->mapFrom(&page.window, *pointer));
        break;
    case Arrival::tab:
        page.before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(page.before, Qt::Key_Tab);
        break;
    case Arrival::backtab:
        page.after->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(page.after, Qt::Key_Tab, Qt::ShiftModifier);
        break;
    case Arrival::mnemonic:
        QTest::keyClick(&page.window, Qt::Key_J, Qt::AltModifier);
        // The label's mnemonic presses the button too, once its press has shown.
        QTRY_COMPARE(clicks.value(control->objectName()), 1);
        break;
    case Arrival::call:
        control->setFocus(Qt::OtherFocusReason);
        break;
    }
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), control);

    switch (arrival) {
    case Arrival::click:
    case Arrival::twoQuickClicks:
    case Arrival::doubleClick:
        // Every click pressed the button aimed at, and nothing else.
        QCOMPARE(clicks, (QMap<QString, int>{{control->objectName(), clicksMade}}));
        Q_FALLTHROUGH();
    case Arrival::wheel:
        QCOMPARE(page.bar()->value(), scrolledTo);
        QVERIFY(!page.page->viewport()->rect().contains(page.area(control)));
        break;
    case Arrival::tab:
    case Arrival::backtab:
    case Arrival::mnemonic:
    case Arrival::call:
        QVERIFY(page.page->viewport()->rect().contains(page.area(control)));
        break;
    }
}

QTEST_MAIN(ViewWidgetsTests)
#include "tst_view_widgets.moc"
