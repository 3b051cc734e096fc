// The shared pieces of the windows: a busy indicator that wakes the program only while someone can
// see it, and a one-line label that cuts what it shows but never what it holds.

#include "Views/ViewWidgets.h"

#include <QVBoxLayout>
#include <QtTest>

using namespace tarnwhistle;

class ViewWidgetsTests : public QObject {
    Q_OBJECT

private slots:
    void busyIndicatorTurnsOnlyWhileShown();
    void elidedLabelKeepsTheWholeText_data();
    void elidedLabelKeepsTheWholeText();
};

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

QTEST_MAIN(ViewWidgetsTests)
#include "tst_view_widgets.moc"
