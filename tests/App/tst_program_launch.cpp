// The application's own icon as the program reads it at start, from the PNG it ships.

#include "ProgramLaunch.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;

namespace {

QString shippedIcon()
{
    return QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/icons/png/com.tarnwhistle.app-256.png");
}

// The image format plugins this process has loaded so far.
QStringList loadedImagePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("(unreadable /proc/self/maps)")};
    }
    QStringList plugins;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int path = line.indexOf('/');
        if (path >= 0 && line.contains("/imageformats/")) {
            const QString plugin = QString::fromLocal8Bit(line.mid(path));
            if (!plugins.contains(plugin)) {
                plugins.append(plugin);
            }
        }
    }
    return plugins;
}

} // namespace

class ProgramLaunchTests : public QObject {
    Q_OBJECT

private slots:
    // First, while nothing else in this process has read an image.
    void theShippedIconIsReadWithoutImagePlugins();
    void theIconIsThePictureInTheFile();
    void aFileThatIsNoPngGivesNoIcon_data();
    void aFileThatIsNoPngGivesNoIcon();
};

void ProgramLaunchTests::theShippedIconIsReadWithoutImagePlugins()
{
    QVERIFY2(loadedImagePlugins().isEmpty(), qPrintable(loadedImagePlugins().join(QLatin1Char(' '))));
    const QIcon icon = pngIcon(shippedIcon());
    QVERIFY(!icon.isNull());
    // Each plugin is a library of its own (and the SVG one brings Qt's SVG renderer): loading them
    // all to read one PNG is a good part of a tray program's start.
    QVERIFY2(loadedImagePlugins().isEmpty(), qPrintable(loadedImagePlugins().join(QLatin1Char(' '))));
}

void ProgramLaunchTests::theIconIsThePictureInTheFile()
{
    const QIcon icon = pngIcon(shippedIcon());
    const QSize fileSize = QImage(shippedIcon()).size();
    QVERIFY(fileSize.isValid());
    QCOMPARE(icon.availableSizes(), QList<QSize>{fileSize});
    // Drawn at any size as Qt's own icon of the file draws it.
    const QIcon qtsOwn(shippedIcon());
    QCOMPARE(icon.availableSizes(), qtsOwn.availableSizes());
    for (const QSize size : {fileSize, QSize(32, 32), QSize(300, 300)}) {
        QCOMPARE(icon.actualSize(size), qtsOwn.actualSize(size));
        QCOMPARE(icon.pixmap(size, 1.0).toImage(), qtsOwn.pixmap(size, 1.0).toImage());
    }
}

void ProgramLaunchTests::aFileThatIsNoPngGivesNoIcon_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a picture\n");
    QFile shipped(shippedIcon());
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QTest::newRow("cut short") << shipped.read(64);
}

void ProgramLaunchTests::aFileThatIsNoPngGivesNoIcon()
{
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(pngIcon(folder.filePath(QStringLiteral("missing.png"))).isNull());
    const QString path = folder.filePath(QStringLiteral("icon.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QVERIFY(pngIcon(path).isNull());
}

QTEST_MAIN(ProgramLaunchTests)
#include "tst_program_launch.moc"
