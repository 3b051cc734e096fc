// The pieces the settings window's source panes share: the logos with their fallback symbols, the
// pane header, the help icon and the disclosure groups that open from anywhere on their header.

#include "Views/SourceBuildingBlocks.h"
#include "Views/Symbols.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tarnwhistle;

namespace {

// The list holds one folder inside the source tree. TARNWHISTLE_SOURCE_DIR is joined to the path
// by the compiler, so the build must define it as a string literal. The path does not depend on
// where the test program runs.
QStringList shippedResources()
{
    return {QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources")};
}

// QImage's equality also compares the pixel format, so two pictures with the same pixels but
// different formats would count as unequal. Bringing both to ARGB32 first leaves only size and
// pixels to decide.
bool imagesEqual(const QPixmap& a, const QPixmap& b)
{
    return a.toImage().convertToFormat(QImage::Format_ARGB32)
        == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether some visible pixel of `image` leans clearly towards blue, the tint of the palette the
// tests draw with: a symbol in the palette's colour, not an empty square nor a black shape.
bool hasBluishPixel(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            // Black, white and greys have equal red and blue, giving a difference of 0. The colour
            // (20, 90, 200) gives 180, and still about 90 when an antialiased edge mixes it half
            // and half with white, so 40 separates the two well.
            if (pixel.alpha() > 0 && pixel.blue() - pixel.red() > 40) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Qt Test finds the tests through the meta-object, so each must stay a private slot. A slot ending
// in _data is not run as a test: it fills the table for the slot of the same name, which then runs
// once per row.
class SourceBuildingBlocksTests : public QObject {
    Q_OBJECT

private slots:
    void logoFiles_data();
    void logoFiles();
    void shippedLogosLoadAtTwentyPoints_data();
    void shippedLogosLoadAtTwentyPoints();
    void gitHubLogoFollowsTheAppearanceOthersDoNot();
    void missingOrUnreadableLogoGivesNothing();
    void brandIconFallsBackToTheSecondarySymbol();
    void fallbackSymbolsAreBundled_data();
    void fallbackSymbolsAreBundled();
    void detailHeaderShowsTheSourceName_data();
    void detailHeaderShowsTheSourceName();
    void helpIconShowsItsTextVerbatim_data();
    void helpIconShowsItsTextVerbatim();
    void disclosureGroupStartsCollapsed();
    void disclosureHeaderTogglesFromAnywhereOnItsLine();
    void disclosureGroupKeepsItsContentWhileClosed();
};

// QFETCH finds a column by its name and type, so both must match those in logoFiles(). Only the
// GitHub rows expect a different name for light and dark.
void SourceBuildingBlocksTests::logoFiles_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("symbol");
    // A plain string literal streamed into a row is stored as a QString, which is why these
    // columns are declared with that type.
    QTest::newRow("github light") << NotificationSource::github << false << "github_logo_light"
                                  << "svg"
                                  << "chevron.left.forwardslash.chevron.right";
    QTest::newRow("github dark") << NotificationSource::github << true << "github_logo_dark"
                                 << "svg"
                                 << "chevron.left.forwardslash.chevron.right";
    QTest::newRow("slack light") << NotificationSource::slack << false << "slack_logo"
                                 << "svg"
                                 << "number";
    QTest::newRow("slack dark") << NotificationSource::slack << true << "slack_logo"
                                << "svg"
                                << "number";
    QTest::newRow("google chat light") << NotificationSource::googleChat << false << "google-chat"
                                       << "png"
                                       << "bubble.left.and.bubble.right";
    QTest::newRow("google chat dark") << NotificationSource::googleChat << true << "google-chat"
                                      << "png"
                                      << "bubble.left.and.bubble.right";
}

void SourceBuildingBlocksTests::logoFiles()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, dark);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QString, symbol);
    QCOMPARE(logoResourceName(source, dark), name);
    QCOMPARE(logoResourceExtension(source), extension);
    QCOMPARE(fallbackSymbolName(source), symbol);
}

void SourceBuildingBlocksTests::shippedLogosLoadAtTwentyPoints_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("dark");
    QTest::newRow("github light") << NotificationSource::github << false;
    QTest::newRow("github dark") << NotificationSource::github << true;
    QTest::newRow("slack") << NotificationSource::slack << false;
    QTest::newRow("google chat") << NotificationSource::googleChat << false;
}

void SourceBuildingBlocksTests::shippedLogosLoadAtTwentyPoints()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, dark);
    const auto logo = logoImage(source, dark, shippedResources());
    QVERIFY(logo.has_value());
    // The device independent size is the pixel size divided by the pixel ratio, so a 40 by 40
    // pixmap with ratio 2 passes as 20 by 20.
    QCOMPARE(logo->deviceIndependentSize(), QSizeF(20, 20));
    // Its own colours: not a one-colour template and not empty.
    const QImage image = logo->toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The value compared includes alpha, so soft edges of a one-colour shape would count
            // as many colours. Taking only fully opaque pixels keeps such a shape at one entry,
            // and an empty picture at none.
            if (qAlpha(image.pixel(x, y)) == 255) {
                colours.insert(image.pixel(x, y));
            }
        }
    }
    QVERIFY2(colours.size() >= 2, "the logo keeps at least two opaque colours");
}

void SourceBuildingBlocksTests::gitHubLogoFollowsTheAppearanceOthersDoNot()
{
    const auto gitHubLight = logoImage(NotificationSource::github, false, shippedResources());
    const auto gitHubDark = logoImage(NotificationSource::github, true, shippedResources());
    // A failed QVERIFY returns from the test, so the optionals are dereferenced below only when
    // both hold a picture.
    QVERIFY(gitHubLight && gitHubDark);
    QVERIFY(!imagesEqual(*gitHubLight, *gitHubDark));
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const auto light = logoImage(source, false, shippedResources());
        const auto dark = logoImage(source, true, shippedResources());
        QVERIFY(light && dark);
        QVERIFY(imagesEqual(*light, *dark));
    }
}

// Two failures are tried in the same folder: first it is empty, then it holds files whose names
// fit but whose contents cannot be decoded, one for each of the two formats.
void SourceBuildingBlocksTests::missingOrUnreadableLogoGivesNothing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const NotificationSource source : allCases<NotificationSource>()) {
        QVERIFY(!logoImage(source, false, {folder.path()}).has_value());
    }
    // These names must equal the resource name, a dot and the extension that logoFiles() expects.
    // With any other name the checks below would pass merely because the file is missing.
    for (const QString& file : {QStringLiteral("slack_logo.svg"), QStringLiteral("google-chat.png")}) {
        // The file object ends with each round of the loop, which closes it and writes its text to
        // disk before logoImage() looks at the folder.
        QFile broken(folder.filePath(file));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("this is no picture");
    }
    QVERIFY(!logoImage(NotificationSource::slack, false, {folder.path()}).has_value());
    QVERIFY(!logoImage(NotificationSource::googleChat, false, {folder.path()}).has_value());
}

void SourceBuildingBlocksTests::brandIconFallsBackToTheSecondarySymbol()
{
    // The test program has no resources beside it, so every logo is missing here.
    QPalette palette;
    palette.setColor(QPalette::WindowText, QColor(20, 90, 200));
    // A white background has no blue lean of its own, so a bluish pixel in the grab can only come
    // from what the icon draws.
    palette.setColor(QPalette::Window, Qt::white);
    for (const NotificationSource source : allCases<NotificationSource>()) {
        SourceBrandIcon icon(source, 20);
        icon.setPalette(palette);
        QCOMPARE(icon.size(), QSize(20, 20));
        // Grabbing paints the widget without showing it, so it has to come before both checks on
        // what was drawn.
        const QImage drawn = icon.grab().toImage();
        QVERIFY(!icon.drewLogo());
        QVERIFY2(hasBluishPixel(drawn), qPrintable(rawValue(source)));
    }
}

// The rows come from fallbackSymbolName() itself, so a source added to allCases() is covered
// without a change here. The info symbol belongs to no source and is added by hand.
void SourceBuildingBlocksTests::fallbackSymbolsAreBundled_data()
{
    QTest::addColumn<QString>("name");
    for (const NotificationSource source : allCases<NotificationSource>()) {
        QTest::newRow(qPrintable(fallbackSymbolName(source))) << fallbackSymbolName(source);
    }
    QTest::newRow("info.circle") << QStringLiteral("info.circle");
}

void SourceBuildingBlocksTests::fallbackSymbolsAreBundled()
{
    QFETCH(QString, name);
    QVERIFY(Symbols::isBundled(name));
}

void SourceBuildingBlocksTests::detailHeaderShowsTheSourceName_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<QString>("title");
    QTest::newRow("github") << NotificationSource::github << "GitHub";
    QTest::newRow("slack") << NotificationSource::slack << "Slack";
    QTest::newRow("google chat") << NotificationSource::googleChat << "Google Chat";
}

void SourceBuildingBlocksTests::detailHeaderShowsTheSourceName()
{
    QFETCH(NotificationSource, source);
    QFETCH(QString, title);
    SourceDetailHeader header(source);
    // The label is found by its object name, so renaming it in the header breaks this test even if
    // the pane looks the same.
    auto* label = header.findChild<QLabel*>(QStringLiteral("sourceDetailHeaderTitle"));
    QVERIFY(label);
    QCOMPARE(label->text(), title);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    auto* icon = header.findChild<SourceBrandIcon*>();
    QVERIFY(icon);
    QCOMPARE(icon->source(), source);
    QCOMPARE(icon->size(), QSize(24, 24));
}

void SourceBuildingBlocksTests::helpIconShowsItsTextVerbatim_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "Mentions of you in any channel.";
    QTest::newRow("looks like markup") << "<b>not bold</b> & <i>not italic</i>";
    QTest::newRow("line breaks and spaces") << "first line\n  indented second";
}

void SourceBuildingBlocksTests::helpIconShowsItsTextVerbatim()
{
    QFETCH(QString, text);
    InfoHelpIcon icon(text);
    QCOMPARE(icon.helpText(), text);
    QCOMPARE(icon.accessibleName(), QStringLiteral("Info"));
    // What the tooltip shows, read back as a document, is the text exactly.
    QTextDocument shown;
    // Unescaped, the markup row would read back as "not bold & not italic", and the line break
    // with its two spaces would collapse into one space. Reading back turns non-breaking spaces
    // into ordinary ones, so a tooltip may use them to keep the indent.
    shown.setHtml(icon.toolTip());
    QCOMPARE(shown.toPlainText(), text);
}

void SourceBuildingBlocksTests::disclosureGroupStartsCollapsed()
{
    auto* content = new QLabel(QStringLiteral("inside"));
    DisclosureGroup group(QStringLiteral("Advanced"), content);
    group.show();
    // A child of a window not yet shown is never visible, so without this wait the check on the
    // content would pass for a group that starts open.
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QVERIFY(!group.isExpanded());
    QVERIFY(!content->isVisible());
    QCOMPARE(group.header()->title(), QStringLiteral("Advanced"));
}

void SourceBuildingBlocksTests::disclosureHeaderTogglesFromAnywhereOnItsLine()
{
    auto* content = new QLabel(QStringLiteral("inside"));
    DisclosureGroup group(QStringLiteral("Advanced"), content);
    group.resize(400, 120);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy changes(&group, &DisclosureGroup::expandedChanged);

    auto* title = group.findChild<QLabel*>(QStringLiteral("disclosureTitle"));
    QVERIFY(title);
    QTest::mouseClick(title, Qt::LeftButton);
    QVERIFY(group.isExpanded());
    QVERIFY(content->isVisible());

    // The empty space to the right of the title belongs to the line too.
    DisclosureHeaderLabel* header = group.header();
    // The point lies 4 pixels inside the right edge at half height: (396, 10) for a header 400
    // wide and 20 high. The next check makes sure the title does not reach that far, or this would
    // repeat the first click.
    const QPoint emptySpace(header->width() - 4, header->height() / 2);
    QVERIFY(header->childAt(emptySpace) != title);
    QTest::mouseClick(header, Qt::LeftButton, {}, emptySpace);
    QVERIFY(!group.isExpanded());
    QVERIFY(!content->isVisible());

    // The triangle works as well.
    QTest::mouseClick(group.findChild<QToolButton*>(QStringLiteral("disclosureIndicator")), Qt::LeftButton);
    QVERIFY(group.isExpanded());
    // Three clicks must give exactly three signals, each carrying the new state. If the triangle
    // and the line around it both reacted to one click, the group would toggle twice and the count
    // would be higher.
    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    QCOMPARE(changes.at(2).at(0).toBool(), true);

    // Setting the value it already has announces nothing.
    group.setExpanded(true);
    QCOMPARE(changes.count(), 3);
}

// Closing must hide the content, not rebuild it: both the pointer and the typed text have to
// survive a round of closing and opening.
void SourceBuildingBlocksTests::disclosureGroupKeepsItsContentWhileClosed()
{
    auto* field = new QLineEdit;
    DisclosureGroup group(QStringLiteral("Advanced"), field);
    group.show();
    group.setExpanded(true);
    field->setText(QStringLiteral("typed"));
    group.setExpanded(false);
    group.setExpanded(true);
    QCOMPARE(group.content(), field);
    QCOMPARE(field->text(), QStringLiteral("typed"));
}

// The macro supplies main() with an application object and runs the class. As the class is
// declared in a source file, the moc output has to be included after it.
QTEST_MAIN(SourceBuildingBlocksTests)
#include "tst_source_building_blocks.moc"
