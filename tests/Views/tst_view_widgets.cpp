// The shared pieces of the windows: a busy indicator that wakes the program only while someone can
// see it, a one-line label that cuts what it shows but never what it holds, the keyed rows of
// widget lists, which keep a row for as long as its key stays listed, and the tooltip that shows a
// text as written while a screen reader reads the same words.

#include "Views/KeyedRows.h"
#include "Views/ViewWidgets.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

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

QTEST_MAIN(ViewWidgetsTests)
#include "tst_view_widgets.moc"
