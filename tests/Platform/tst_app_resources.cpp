/*
 * Checks where the program looks for its resource files and what it reports when one is missing. A
 * list of candidate directories is derived from the program's own folder, and the lookups for
 * files and folders then search that list in order. Most tests build a small installation in a
 * temporary directory, so they control which places hold a file. The last two look beside the
 * program the build really made, and so also check the icons and the desktop entry that were
 * copied there.
 */
#include "Linux/AppResources.h"
#include "Models/BundledApps.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;

namespace {

// Makes the parent folders first, so a test can name a deep path directly. It returns nothing
// because a failed QVERIFY leaves with a bare return; that ends this helper, not the test that
// called it.
void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The folder of the program the build made, with the resources the build copied beside it.
QString builtProgramDirectory()
{
    return QFileInfo(QStringLiteral(TARNWHISTLE_EXECUTABLE)).absolutePath();
}

} // namespace

// The program finds its files installed beside its prefix or copied beside it in the build, the
// installed ones first, and reports a missing one as missing so its caller can fall back.
class AppResourcesTests : public QObject {
    Q_OBJECT

private slots:
    void candidateDirectoriesOfAnInstalledProgram();
    void findsTheFileWhereItIs_data();
    void findsTheFileWhereItIs();
    void findsSubfolders();
    void theBuildCopiesTheResourcesBesideTheProgram();
    void theDesktopEntryHandlesTheGoogleSignInRedirect();
};

void AppResourcesTests::candidateDirectoriesOfAnInstalledProgram()
{
    // The order is part of the contract, since the lookup takes the first match: the share folder
    // beside the program's folder, then the resources folder inside it.
    QCOMPARE(AppResources::candidateDirectories(QStringLiteral("/usr/bin")),
        (QStringList{QStringLiteral("/usr/share/tarnwhistle"), QStringLiteral("/usr/bin/resources")}));
    // A trailing slash must not count as another level, or the parent would come out as
    // /opt/tw/bin and not /opt/tw.
    QCOMPARE(AppResources::candidateDirectories(QStringLiteral("/opt/tw/bin/")),
        (QStringList{QStringLiteral("/opt/tw/share/tarnwhistle"), QStringLiteral("/opt/tw/bin/resources")}));
    // An unknown program folder gives no candidates at all, not paths that would depend on the
    // current directory.
    QVERIFY(AppResources::candidateDirectories(QString{}).isEmpty());
}

void AppResourcesTests::findsTheFileWhereItIs_data()
{
    QTest::addColumn<QStringList>("files"); // relative to the prefix
    QTest::addColumn<QString>("expected"); // relative to the prefix; empty: nothing found

    const QString installed = QStringLiteral("share/tarnwhistle/ReleaseNotes.json");
    const QString built = QStringLiteral("bin/resources/ReleaseNotes.json");
    QTest::newRow("installed") << QStringList{installed} << installed;
    QTest::newRow("build tree") << QStringList{built} << built;
    // The build tree's file is listed, and so written, first. The installed one can win only by
    // the order of the directories.
    QTest::newRow("both: the installed one wins") << QStringList{built, installed} << installed;
    QTest::newRow("missing") << QStringList{} << QString();
    QTest::newRow("another name only")
        << QStringList{QStringLiteral("share/tarnwhistle/ReleaseNotes.txt")} << QString();
    // Writing the inner file turns ReleaseNotes.json into a folder, so the path exists but is not
    // a file.
    QTest::newRow("a folder of that name is no file")
        << QStringList{QStringLiteral("share/tarnwhistle/ReleaseNotes.json/inner")} << QString();
}

void AppResourcesTests::findsTheFileWhereItIs()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    for (const QString& file : files) {
        writeFile(prefix.filePath(file));
    }
    const QStringList directories
        = AppResources::candidateDirectories(prefix.filePath(QStringLiteral("bin")));
    const std::optional<QUrl> found
        = AppResources::url(QStringLiteral("ReleaseNotes"), QStringLiteral("json"), directories);
    if (expected.isEmpty()) {
        QVERIFY(!found);
        // The rows that expect nothing end here, because there is no address to read below.
        return;
    }
    QVERIFY(found);
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link. A path that does not exist would give an empty string, but the expected file
    // was written above.
    QCOMPARE(QFileInfo(found->toLocalFile()).canonicalFilePath(),
        QFileInfo(prefix.filePath(expected)).canonicalFilePath());
}

void AppResourcesTests::findsSubfolders()
{
    QTemporaryDir prefix;
    writeFile(prefix.filePath(QStringLiteral("bin/resources/sounds/Cuckoo.wav")));
    const QStringList directories
        = AppResources::candidateDirectories(prefix.filePath(QStringLiteral("bin")));
    const std::optional<QString> sounds = AppResources::directory(QStringLiteral("sounds"), directories);
    QVERIFY(sounds);
    QVERIFY(QFileInfo::exists(QDir(*sounds).filePath(QStringLiteral("Cuckoo.wav"))));
    // A name may carry a folder in front, so files in subfolders are found without asking for the
    // folder first.
    QVERIFY(AppResources::url(QStringLiteral("sounds/Cuckoo"), QStringLiteral("wav"), directories));
    QVERIFY(!AppResources::directory(QStringLiteral("images"), directories));
}

void AppResourcesTests::theBuildCopiesTheResourcesBesideTheProgram()
{
    const QStringList directories = AppResources::candidateDirectories(builtProgramDirectory());
    QVERIFY(AppResources::url(QStringLiteral("com.tarnwhistle.app"), QStringLiteral("desktop"), directories));
    QVERIFY(
        AppResources::url(QStringLiteral("icons/com.tarnwhistle.app"), QStringLiteral("svg"), directories));
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const std::optional<QUrl> png = AppResources::url(
            QStringLiteral("icons/png/com.tarnwhistle.app-%1").arg(size), QStringLiteral("png"), directories);
        // The size is given as the message, so a failure tells which of the six icons is missing.
        QVERIFY2(png, qPrintable(QString::number(size)));
        QFile file(png->toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The PNG header's width and height, big-endian, right after the IHDR tag.
        const QByteArray header = file.read(24);
        QVERIFY(header.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(qFromBigEndian<quint32>(header.constData() + 16), quint32(size));
        QCOMPARE(qFromBigEndian<quint32>(header.constData() + 20), quint32(size));
    }
}

void AppResourcesTests::theDesktopEntryHandlesTheGoogleSignInRedirect()
{
    const std::optional<QUrl> entry = AppResources::url(QStringLiteral("com.tarnwhistle.app"),
        QStringLiteral("desktop"), AppResources::candidateDirectories(builtProgramDirectory()));
    QVERIFY(entry);
    QFile file(entry->toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> keys;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // The position is -1 without an equals sign and 0 when the key is empty, and both are
        // skipped along with comments and group headings. The split is at the first sign, so a
        // value may contain more. Keys of all groups share one map, where a later one replaces an
        // earlier one of the same name.
        if (equals > 0 && !line.startsWith('#') && !line.startsWith('[')) {
            keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    // Compared whole, with the semicolon that ends a desktop entry's list, so the entry must name
    // exactly this scheme. If the client ID changes, the desktop file has to change with it.
    QCOMPARE(keys.value(QStringLiteral("MimeType")),
        QStringLiteral("x-scheme-handler/") + BundledGoogleChatApp::reversedClientID + QLatin1Char(';'));
    // The browser passes the redirect as the program's argument.
    QVERIFY(keys.value(QStringLiteral("Exec")).endsWith(QStringLiteral(" %u")));
    QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("com.tarnwhistle.app"));
    QVERIFY(!keys.value(QStringLiteral("Categories")).isEmpty());
}

QTEST_GUILESS_MAIN(AppResourcesTests)
#include "tst_app_resources.moc"
