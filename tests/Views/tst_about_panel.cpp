/*
 * Checks the About panel from the data behind it to the window on screen: the version text built
 * from metadata, the metadata of the running build, and the shown panel with its icon, texts, size
 * and button. Slots with a matching _data slot run once per row, and QFETCH reads the columns by
 * name. Each panel test builds its own panel, so nothing carries over between rows. Icons come
 * from files in a temporary folder, loaded through aboutPanelIcon before the panel is presented.
 */
#include "Platform/AppMetadata.h"
#include "Views/AboutPanel.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;

class AboutPanelTests : public QObject {
    Q_OBJECT

private slots:
    void versionLine_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("text");
        // With both parts the build goes in brackets after the version: "1.4" and "57" give
        // "Version 1.4 (57)". Each later row drops a part, and a lone build gets its own word,
        // "Build 57".
        QTest::newRow("both") << QStringLiteral("1.4") << QStringLiteral("57")
                              << QStringLiteral("Version 1.4 (57)");
        QTest::newRow("no build") << QStringLiteral("1.4") << QString() << QStringLiteral("Version 1.4");
        QTest::newRow("no version") << QString() << QStringLiteral("57") << QStringLiteral("Build 57");
        QTest::newRow("neither") << QString() << QString() << QString();
    }
    void versionLine()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, text);
        // The display name is passed too, yet no expected text holds it.
        QCOMPARE(aboutVersionText({QStringLiteral("Tarnwhistle"), version, build}), text);
    }

    void theRunningBuildDescribesItself()
    {
        const AppMetadata metadata = AppMetadata::current();
        QCOMPARE(metadata.displayName, QStringLiteral("Tarnwhistle"));
        // The macro has to expand to a string literal, since QStringLiteral accepts nothing else.
        // The build number has no fixed value to compare with, so it only has to be present.
        QCOMPARE(metadata.shortVersion, QStringLiteral(TARNWHISTLE_PROJECT_VERSION));
        QVERIFY(!metadata.buildVersion.isEmpty());
    }

    void panelShowsIconNameAndVersion_data()
    {
        QTest::addColumn<QString>("iconName");
        QTest::newRow("PNG icon") << QStringLiteral("tarnwhistle.png");
        QTest::newRow("SVG icon") << QStringLiteral("tarnwhistle.svg");
    }
    void panelShowsIconNameAndVersion()
    {
        QFETCH(QString, iconName);
        QTemporaryDir folder;
        const QString iconFile = folder.filePath(iconName);
        if (iconName.endsWith(QStringLiteral(".png"))) {
            QImage image(128, 128, QImage::Format_ARGB32);
            // A QImage made from a size starts with uninitialised pixels, so it is filled before
            // saving.
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(iconFile));
        } else {
            // The file closes at the end of this block, which flushes the SVG to disk before
            // aboutPanelIcon reads it.
            QFile file(iconFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                       "<circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"teal\"/></svg>");
        }

        AboutPanel panel({QStringLiteral("Tarnwhistle"), QStringLiteral("1.4"), QStringLiteral("57")},
            aboutPanelIcon(iconFile));
        panel.present();
        QVERIFY(panel.isVisible());
        QCOMPARE(panel.nameText(), QStringLiteral("Tarnwhistle"));
        QCOMPARE(panel.versionText(), QStringLiteral("Version 1.4 (57)"));
        QVERIFY(panel.showsIcon());
        // Asked again while open, it stays the one panel.
        panel.present();
        QVERIFY(panel.isVisible());
    }

    // Window managers cut a title that does not fit and offer maximise unless told otherwise.
    void panelFitsItsTitleWithAPlainOKButton_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("short name") << QStringLiteral("Tarnwhistle");
        QTest::newRow("long name") << QStringLiteral("Tarnwhistle for the Whole Engineering Department");
    }
    void panelFitsItsTitleWithAPlainOKButton()
    {
        QFETCH(QString, name);
        AboutPanel panel({name, QStringLiteral("1.4"), QStringLiteral("57")}, {});
        panel.present();
        // Sizes and visibility are read only once the window is exposed, when its layout has been
        // applied.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        QCOMPARE(panel.windowTitle(), QStringLiteral("About ") + name);
        // Measured in bold, which usually runs wider than the regular font, so the limit leans to
        // the wide side.
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        // The title's text and at least a close button and some padding beside it.
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(panel.windowTitle()) + 100;
        QVERIFY2(
            panel.sizeHint().width() >= titleWidth, qPrintable(QString::number(panel.sizeHint().width())));
        QVERIFY(panel.width() >= titleWidth);
        // Every line of the panel shows whole.
        for (const QLabel* label : panel.findChildren<QLabel*>()) {
            // Hidden labels are skipped, as their width says nothing about cut text.
            QVERIFY(!label->isVisible() || label->width() >= label->sizeHint().width());
        }
        QVERIFY(!(panel.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(panel.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(panel.windowFlags() & Qt::WindowCloseButtonHint);
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(panel.minimumSize(), panel.maximumSize());

        QList<QPushButton*> buttons = panel.findChildren<QPushButton*>();
        // A failed QCOMPARE leaves the test here, so first() below never meets an empty list.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
        QVERIFY(buttons.first()->icon().isNull());
        // click() emits its signal at once, so the panel must already be hidden on the next line.
        buttons.first()->click();
        QVERIFY(!panel.isVisible());
    }

    void panelWithoutIconOrVersionLeavesThemOut_data()
    {
        QTest::addColumn<QByteArray>("iconContents");
        QTest::newRow("no icon file") << QByteArray();
        QTest::newRow("icon file that is no image") << QByteArray("not an image");
    }
    void panelWithoutIconOrVersionLeavesThemOut()
    {
        QFETCH(QByteArray, iconContents);
        QTemporaryDir folder;
        const QString iconFile = folder.filePath(QStringLiteral("tarnwhistle.png"));
        // Empty contents mean no file is written, so the path points at nothing. The other row
        // writes text under a .png name.
        if (!iconContents.isEmpty()) {
            QFile file(iconFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(iconContents);
        }
        AboutPanel panel({QStringLiteral("Tarnwhistle"), QString(), QString()}, aboutPanelIcon(iconFile));
        panel.present();
        QCOMPARE(panel.nameText(), QStringLiteral("Tarnwhistle"));
        // A null QString equals an empty one here, so either passes.
        QCOMPARE(panel.versionText(), QString());
        QVERIFY(!panel.showsIcon());
    }
};

QTEST_MAIN(AboutPanelTests)
#include "tst_about_panel.moc"
