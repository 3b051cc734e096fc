#include "Views/ReleaseNotesTab.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollBar>
#include <QTest>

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

    void anotherDocumentReplacesTheShownOne()
    {
        ReleaseNotesDocument notes;
        notes.releases = {release(QStringLiteral("1.0"), std::nullopt)};
        ReleaseNotesPreferences tab(notes);

        tab.setNotes(ReleaseNotesDocument::fallback());

        QCOMPARE(columnOrder(tab), QStringList{QStringLiteral("releaseNotesEmptyState")});
        QVERIFY(tab.findChildren<QWidget*>(QStringLiteral("releaseNotesRelease")).isEmpty());
    }
};

QTEST_MAIN(ReleaseNotesTabTests)
#include "tst_release_notes_tab.moc"
