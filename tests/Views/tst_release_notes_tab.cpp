#include "Views/ReleaseNotesTab.h"

#include "Support/Palettes.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace tarnwhistle;

namespace {

ReleaseNotesRelease release(
    QString version, std::optional<QString> date, QList<ReleaseNotesSection> sections = {})
{
    return {std::move(version), std::move(date), std::move(sections)};
}

// The direct children of the content column, by their names, in the order they are laid out.
QStringList columnOrder(const ReleaseNotesPreferences& tab)
{
    QStringList names;
    const QLayout* layout = tab.widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget()) {
            names.append(widget->objectName());
        }
    }
    return names;
}

QStringList texts(const QWidget& root, const QString& objectName)
{
    QStringList result;
    for (const QLabel* label : root.findChildren<QLabel*>(objectName)) {
        result.append(label->text());
    }
    return result;
}

} // namespace

class ReleaseNotesTabTests : public QObject {
    Q_OBJECT

private slots:
    void theEmptyDocumentShowsTheEmptyState()
    {
        const ReleaseNotesPreferences tab(ReleaseNotesDocument::fallback());

        QCOMPARE(columnOrder(tab), QStringList{QStringLiteral("releaseNotesEmptyState")});
        QCOMPARE(texts(tab, QStringLiteral("releaseNotesEmptyText")),
            QStringList{QStringLiteral("No release notes are bundled with this build.")});
        QVERIFY(tab.findChild<QLabel*>(QStringLiteral("releaseNotesEmptySymbol")));
    }

    void dividersSeparateReleasesOnly_data()
    {
        QTest::addColumn<int>("releases");
        QTest::addColumn<QStringList>("order");
        const QString block = QStringLiteral("releaseNotesRelease");
        const QString line = QStringLiteral("releaseNotesDivider");
        QTest::newRow("one") << 1 << QStringList{block};
        QTest::newRow("two") << 2 << QStringList{block, line, block};
        QTest::newRow("three") << 3 << QStringList{block, line, block, line, block};
    }
    void dividersSeparateReleasesOnly()
    {
        QFETCH(int, releases);
        QFETCH(QStringList, order);
        ReleaseNotesDocument notes;
        for (int i = 0; i < releases; ++i) {
            notes.releases.append(release(QStringLiteral("1.%1").arg(i), std::nullopt));
        }

        const ReleaseNotesPreferences tab(notes);

        QCOMPARE(columnOrder(tab), order);
        QVERIFY(!tab.findChild<QWidget*>(QStringLiteral("releaseNotesEmptyState")));
    }

    void showsReleasesSectionsAndItemsAsWritten()
    {
        ReleaseNotesDocument notes;
        notes.releases = {
            release(QStringLiteral("2026.9.1"), std::nullopt),
            release(QStringLiteral("2026.8.42"), QStringLiteral("1 March, maybe"),
                {{QStringLiteral("Fixes"), {QStringLiteral("<b>same</b>"), QStringLiteral("<b>same</b>")}},
                    {QStringLiteral("Nothing yet"), {}}}),
        };

        const ReleaseNotesPreferences tab(notes);

        QCOMPARE(texts(tab, QStringLiteral("releaseNotesVersion")), (QStringList{"2026.9.1", "2026.8.42"}));
        // Only the dated release shows a date, verbatim.
        QCOMPARE(texts(tab, QStringLiteral("releaseNotesDate")), QStringList{"1 March, maybe"});
        const auto blocks = tab.findChildren<QWidget*>(QStringLiteral("releaseNotesRelease"));
        QCOMPARE(blocks.size(), 2);
        QVERIFY(!blocks[0]->findChild<QLabel*>(QStringLiteral("releaseNotesDate")));
        QCOMPARE(
            texts(tab, QStringLiteral("releaseNotesSectionTitle")), (QStringList{"Fixes", "Nothing yet"}));
        // Equal items both show, and markup in them is text.
        const auto items = tab.findChildren<QLabel*>(QStringLiteral("releaseNotesItem"));
        QCOMPARE(items.size(), 2);
        for (const QLabel* item : items) {
            QCOMPARE(item->text(), QStringLiteral("<b>same</b>"));
            QCOMPARE(item->textFormat(), Qt::PlainText);
        }
    }

    void longItemsWrapWithinTheWidth()
    {
        const QString longItem = QStringLiteral("A change described at length. ").repeated(40);
        ReleaseNotesDocument notes;
        notes.releases
            = {release(QStringLiteral("1.0"), std::nullopt, {{QStringLiteral("Changes"), {longItem}}})};
        ReleaseNotesPreferences tab(notes);
        tab.resize(420, 300);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));

        const QLabel* item = tab.findChild<QLabel*>(QStringLiteral("releaseNotesItem"));
        QVERIFY(item);
        QVERIFY(item->wordWrap());
        // Nothing scrolls sideways and the item stays inside the visible width, on many lines.
        QVERIFY(!tab.horizontalScrollBar()->isVisible());
        QVERIFY(item->mapTo(tab.widget(), QPoint(item->width(), 0)).x() <= tab.viewport()->width());
        QVERIFY(item->height() > 3 * item->fontMetrics().height());
        // The bullet sits beside the first line, not the middle of the block.
        const QWidget* bullet = tab.findChild<QWidget*>(QStringLiteral("releaseNotesBullet"));
        QVERIFY(bullet);
        QVERIFY(qAbs(bullet->mapTo(tab.widget(), QPoint()).y() - item->mapTo(tab.widget(), QPoint()).y())
            < item->fontMetrics().height());
    }

    void bulletAndTextShareOneRowWithEvenSpacing()
    {
        const QString longItem = QStringLiteral("A change described at some length. ").repeated(8);
        ReleaseNotesDocument notes;
        notes.releases = {release(QStringLiteral("1.0"), QStringLiteral("2026-03-01"),
            {{QStringLiteral("Changes"),
                {QStringLiteral("Short."), longItem, QStringLiteral("Also short.")}}})};
        ReleaseNotesPreferences tab(notes);
        // Wider than the lines a wrapped label asks for by itself, so a row that took its label's
        // own preferred height instead of the height at its width would show a gap.
        tab.resize(1000, 400);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));

        const auto items = tab.findChildren<QLabel*>(QStringLiteral("releaseNotesItem"));
        const auto bullets = tab.findChildren<QWidget*>(QStringLiteral("releaseNotesBullet"));
        QCOMPARE(items.size(), 3);
        QCOMPARE(bullets.size(), 3);
        const QWidget* content = tab.widget();
        const auto top = [content](const QWidget* widget) { return widget->mapTo(content, QPoint()).y(); };
        const auto left = [content](const QWidget* widget) { return widget->mapTo(content, QPoint()).x(); };
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QLabel* item = items[i];
            const QWidget* bullet = bullets[i];
            // On one row: the text right of its bullet, both starting at the row's top, and the
            // text drawn from the top of its label, so the first line is level with the bullet.
            QVERIFY(left(item) > left(bullet) + bullet->width());
            QCOMPARE(top(item), top(bullet));
            QVERIFY(item->alignment() & Qt::AlignTop);
            // No row is taller than its lines.
            QCOMPARE(item->height(), item->heightForWidth(item->width()));
            if (i > 0) {
                // The same small gap between every two rows.
                const QLabel* above = items[i - 1];
                QCOMPARE(top(item) - (top(above) + above->height()), 5);
            }
        }
        QVERIFY(items[1]->height() >= 2 * items[1]->fontMetrics().height());
        QCOMPARE(items[0]->height(), items[2]->height());
        // The document keeps a margin from the tab's edges, the scroll bar's side included.
        const QWidget* version = tab.findChild<QWidget*>(QStringLiteral("releaseNotesVersion"));
        QVERIFY(version);
        for (const QWidget* widget : QList<const QWidget*>{items[1], version, bullets[0]}) {
            QVERIFY(widget->mapTo(tab.viewport(), QPoint()).x() > 0);
        }
        QVERIFY(items[1]->mapTo(tab.viewport(), QPoint(items[1]->width(), 0)).x() < tab.viewport()->width());
    }

    // The notes the program ships tell what this version does, and say nothing is missing that
    // exists: the tray icon, the inbox and the settings window are in this version.
    void theShippedNotesDescribeThisVersion()
    {
        const ReleaseNotesDocument notes = ReleaseNotesDocument::read(
            QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/ReleaseNotes.json"));
        QVERIFY(!notes.releases.isEmpty());
        QString everything;
        for (const ReleaseNotesSection& section : notes.releases.first().sections) {
            const QString items = section.items.join(QLatin1Char('\n'));
            everything += items;
            QVERIFY2(!items.contains(QStringLiteral("still being built"), Qt::CaseInsensitive),
                qPrintable(section.title));
            if (!section.title.contains(QStringLiteral("not there yet"), Qt::CaseInsensitive)) {
                continue;
            }
            for (const QString& part :
                {QStringLiteral("tray"), QStringLiteral("inbox"), QStringLiteral("settings")}) {
                QVERIFY2(!items.contains(part, Qt::CaseInsensitive), qPrintable(part));
            }
        }
        for (const QString& part :
            {QStringLiteral("tray"), QStringLiteral("inbox"), QStringLiteral("settings window")}) {
            QVERIFY2(everything.contains(part, Qt::CaseInsensitive), qPrintable(part));
        }
    }

    void anotherDocumentReplacesTheShownOne()
    {
        ReleaseNotesDocument notes;
        notes.releases = {release(QStringLiteral("1.0"), std::nullopt)};
        ReleaseNotesPreferences tab(notes);

        tab.setNotes(ReleaseNotesDocument::fallback());

        QCOMPARE(columnOrder(tab), QStringList{QStringLiteral("releaseNotesEmptyState")});
        QVERIFY(tab.findChildren<QWidget*>(QStringLiteral("releaseNotesRelease")).isEmpty());
    }

    void theNotesAreAStopThatShowsItsFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Nothing in the notes takes the focus, so the page itself does, for the keys to scroll it: it
    // says what it is, and a ring in the palette's selection colour shows that it has the focus.
    void theNotesAreAStopThatShowsItsFocus()
    {
        QFETCH(bool, dark);
        ReleaseNotesDocument notes;
        for (int index = 0; index < 30; ++index) {
            notes.releases.append(release(QStringLiteral("1.%1").arg(index), std::nullopt,
                {{QStringLiteral("Fixed"), {QStringLiteral("Something that was broken")}}}));
        }
        QWidget window;
        window.setPalette(testing::desktopPalette(dark));
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("Before"), &window);
        auto* tab = new ReleaseNotesPreferences(notes, &window);
        layout->addWidget(before);
        layout->addWidget(tab);
        window.resize(480, 320);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::TabFocusReason);
        const QImage withoutFocus = tab->grab().toImage();

        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(tab->hasFocus());
        QCOMPARE(QAccessible::queryAccessibleInterface(tab)->text(QAccessible::Name),
            QStringLiteral("Release Notes"));
        const QImage withFocus = tab->grab().toImage();
        QVERIFY(withFocus != withoutFocus);
        const QColor edge = withFocus.pixelColor(1, withFocus.height() / 2);
        QCOMPARE(edge.rgb(), window.palette().color(QPalette::Highlight).rgb());

        // The keys scroll the notes; the ring stays where it is, over the page.
        QTest::keyClick(tab, Qt::Key_PageDown);
        QVERIFY(tab->verticalScrollBar()->value() > 0);
        QCOMPARE(tab->grab().toImage().pixelColor(1, withFocus.height() / 2).rgb(),
            window.palette().color(QPalette::Highlight).rgb());

        QTest::keyClick(tab, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(before->hasFocus());
        QCOMPARE(tab->grab().toImage().pixelColor(1, withFocus.height() / 2).rgb(),
            withoutFocus.pixelColor(1, withFocus.height() / 2).rgb());
    }
};

QTEST_MAIN(ReleaseNotesTabTests)
#include "tst_release_notes_tab.moc"
