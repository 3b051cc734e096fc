/*
 * Checks the login entry that a desktop reads from its autostart folder, using real files in
 * temporary folders. Apart from the environment case, each test builds an item from a folder and a
 * program path, acts on it directly or through the controller, and looks at its status or at the
 * file on disk. The Exec line that was written is read back by two small parsers that follow a
 * desktop's own rules, so the escaping is judged by what would be started as well as by its text.
 * The file is what items have in common: two items on one folder see the same entry.
 */
#include "Linux/AutostartLoginItem.h"
#include "Model/LaunchAtLoginController.h"
#include "Support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// Lets a status be a column of a test data table, whose cells are stored by meta type. The macro
// stands at global scope, hence the full name.
Q_DECLARE_METATYPE(tarnwhistle::LoginItemStatus)

namespace {

// Gives the raw value of the first Exec line, with its escapes still in place. Groups are not
// looked at, which is enough for the single-group entries the item writes. Without such a line the
// result is empty, and the comparison in the test fails.
QString execLine(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec=")) {
            return QString::fromUtf8(line.mid(5));
        }
    }
    return {};
}

// How a desktop reads an "Exec" value back into its arguments: first the general escapes of
// a value, then the quoting of the command line, then "%%" as a literal "%".
QStringList launchedArguments(const QString& value)
{
    // First pass, the general escapes. With the value "/tmp/a\\\\b" in the file, four backslashes
    // become two here, and the second pass turns those two into the one that is in the path. A
    // lone backslash at the very end is kept as it is.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            // Stepping over the escaped character keeps the second backslash of a pair from
            // starting an escape of its own.
            const QChar next = value.at(++i);
            unescaped += next == QLatin1Char('n') ? QChar(u'\n')
                : next == QLatin1Char('t')        ? QChar(u'\t')
                : next == QLatin1Char('r')        ? QChar(u'\r')
                                                  : next;
        } else {
            unescaped += value.at(i);
        }
    }
    // Second pass, the quoting. It must run on the finished result of the first pass: done
    // together, the two layers of backslashes could not be told apart.
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Tells an empty quoted argument from no argument at all, which the text in `current` alone
    // cannot do.
    bool started = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar character = unescaped.at(i);
        // Tested before the quote character, so that \" inside quotes adds a quote to the argument
        // instead of ending it. Outside quotes a backslash is an ordinary character.
        if (quoted && character == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            current += unescaped.at(++i);
        } else if (character == QLatin1Char('"')) {
            quoted = !quoted;
            started = true;
        } else if (!quoted && character == QLatin1Char(' ')) {
            // A run of spaces ends one argument and adds no empty ones.
            if (started) {
                arguments << current;
            }
            current.clear();
            started = false;
        } else if (character == QLatin1Char('%') && i + 1 < unescaped.size()
            && unescaped.at(i + 1) == QLatin1Char('%')) {
            current += QLatin1Char('%');
            // Skips the second sign of the pair, so "100%%" gives "100%" and "%%%%" gives "%%". A
            // single "%" falls through to the last branch and is kept.
            ++i;
            started = true;
        } else {
            current += character;
            started = true;
        }
    }
    // The last argument has no space after it to end it.
    if (started) {
        arguments << current;
    }
    return arguments;
}

// Root writes into read-only folders anyway; there the permission cases prove nothing.
bool permissionsBind()
{
    // The effective user is the one whose rights count when a file is opened, so that is the one
    // asked for.
    return ::geteuid() != 0;
}

} // namespace

// Qt Test calls the private slots in turn. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Every test makes its own temporary folder, so no
// entry is carried over from one to the next.
class AutostartLoginItemTests : public QObject {
    Q_OBJECT

private slots:
    void registeringWritesTheEntryAndUnregisteringRemovesIt()
    {
        QTemporaryDir home;
        // Neither "config" nor "autostart" exists yet, so registering has to create both levels.
        const QString autostart = home.filePath(QStringLiteral("config/autostart"));
        AutostartLoginItem item(autostart, QStringLiteral("/usr/bin/tarnwhistle"));
        QCOMPARE(item.filePath(), autostart + QStringLiteral("/com.tarnwhistle.app.desktop"));
        // A known program without a file is "not registered"; "not found" is kept for a copy that
        // has no program to start.
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);

        item.registerItem();
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        // Compared byte for byte: a new key, another order or a missing last newline in the entry
        // has to be changed here as well.
        QCOMPARE(readFile(item.filePath()),
            QByteArray("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Tarnwhistle\n"
                       "Comment=Starts Tarnwhistle at login\n"
                       "Exec=/usr/bin/tarnwhistle\n"
                       "Icon=com.tarnwhistle.app\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n"));
        // Written whole into place: no temporary file is left beside it.
        QCOMPARE(QDir(autostart).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("com.tarnwhistle.app.desktop")});

        item.unregisterItem();
        QVERIFY(!QFile::exists(item.filePath()));
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        // Nothing left to remove is no failure.
        item.unregisterItem();
    }

    void theControllerFollowsTheSettingThroughTheFile()
    {
        QTemporaryDir home;
        AutostartLoginItem item(
            home.filePath(QStringLiteral("autostart")), QStringLiteral("/opt/tarnwhistle"));
        LaunchAtLoginController controller(item);
        controller.enable();
        QVERIFY(QFile::exists(item.filePath()));
        // Enabling what is already enabled must not throw, and must leave the entry in force.
        controller.enable();
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        controller.disable();
        QVERIFY(!QFile::exists(item.filePath()));
    }

    // The expected texts carry two layers of escaping below those of the C++ literals. The path
    // /tmp/a"b is first quoted as "/tmp/a\"b", then each backslash is doubled for the value, which
    // puts "/tmp/a\\"b" into the file.
    void execStartsTheExactProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain path") << QStringLiteral("/usr/bin/tarnwhistle")
                                    << QStringLiteral("/usr/bin/tarnwhistle");
        QTest::newRow("space") << QStringLiteral("/home/ann/My Apps/Tarnwhistle.AppImage")
                               << QStringLiteral("\"/home/ann/My Apps/Tarnwhistle.AppImage\"");
        // The sign is doubled because a single one starts a field code in an Exec line. It does
        // not call for quotes.
        QTest::newRow("percent") << QStringLiteral("/opt/100%/tarnwhistle")
                                 << QStringLiteral("/opt/100%%/tarnwhistle");
        QTest::newRow("double quote") << QStringLiteral("/tmp/a\"b") << QStringLiteral("\"/tmp/a\\\\\"b\"");
        QTest::newRow("dollar and backtick")
            << QStringLiteral("/tmp/$HOME`x`") << QStringLiteral("\"/tmp/\\\\$HOME\\\\`x\\\\`\"");
        // One backslash becomes two by the quoting and four by the value's own escape.
        QTest::newRow("backslash") << QStringLiteral("/tmp/a\\b") << QStringLiteral("\"/tmp/a\\\\\\\\b\"");
        // These characters call for quotes around the path but are not escaped inside them.
        QTest::newRow("apostrophe and semicolon")
            << QStringLiteral("/tmp/it's;here") << QStringLiteral("\"/tmp/it's;here\"");
        // A raw line break would end the Exec line in the middle of the path. It is written as \n,
        // with one backslash, because it belongs to the value's escapes and not to the quoting.
        QTest::newRow("newline") << QStringLiteral("/tmp/two\nlines")
                                 << QStringLiteral("\"/tmp/two\\nlines\"");
        QTest::newRow("non-ASCII") << QStringLiteral("/home/jörg/tarnwhistle")
                                   << QStringLiteral("/home/jörg/tarnwhistle");
    }
    void execStartsTheExactProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QTemporaryDir home;
        // Here the temporary folder itself serves as the autostart folder, so it exists already.
        AutostartLoginItem item(home.path(), program);
        item.registerItem();
        const QString written = execLine(readFile(item.filePath()));
        QCOMPARE(written, exec);
        // The round trip does not depend on the table's expected text: whatever was written must
        // come back as exactly one argument equal to the path.
        QCOMPARE(launchedArguments(written), QStringList{program});
    }

    void defaultsFollowTheEnvironment()
    {
        QTemporaryDir config;
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const QByteArray savedAppImage = qgetenv("APPIMAGE");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // The variable must be gone before the first question about the executable, because a
        // value in it decides the answer, as the second question shows.
        qunsetenv("APPIMAGE");
        QCOMPARE(
            AutostartLoginItem::defaultAutostartDirectory(), config.filePath(QStringLiteral("autostart")));
        // This test runs from the build folder: not installed.
        QCOMPARE(AutostartLoginItem::defaultExecutable(), std::nullopt);
        qputenv("APPIMAGE", "/home/ann/Apps/Tarnwhistle-x86_64.AppImage");
        QCOMPARE(AutostartLoginItem::defaultExecutable(),
            std::optional<QString>(QStringLiteral("/home/ann/Apps/Tarnwhistle-x86_64.AppImage")));
        qputenv("XDG_CONFIG_HOME", savedConfig);
        if (savedAppImage.isEmpty()) {
            qunsetenv("APPIMAGE");
        } else {
            qputenv("APPIMAGE", savedAppImage);
        }
    }

    // Folders made under a temporary root ("" for none), the executable's path in it and the
    // AppImage variable; whether that copy is installed, and the program its entry starts.
    void onlyAnInstalledCopyHasALoginItem_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("appImage");
        // Empty where the copy must not count as installed. Otherwise it is a path below the
        // temporary root, except in the AppImage rows, where it is complete and taken as it
        // stands.
        QTest::addColumn<QString>("starts");
        QTest::newRow("build folder") << QStringList{QStringLiteral("build/app/resources/sounds")}
                                      << QStringLiteral("build/app/tarnwhistle") << QString() << QString();
        QTest::newRow("installed under a prefix")
            << QStringList{QStringLiteral("prefix/bin"), QStringLiteral("prefix/share/tarnwhistle/sounds")}
            << QStringLiteral("prefix/bin/tarnwhistle") << QString()
            << QStringLiteral("prefix/bin/tarnwhistle");
        // The program is reported with its plain path; quotes for the space appear in the written
        // entry alone.
        QTest::newRow("installed under a prefix with a space")
            << QStringList{QStringLiteral("My Apps/bin"), QStringLiteral("My Apps/share/tarnwhistle")}
            << QStringLiteral("My Apps/bin/tarnwhistle") << QString()
            << QStringLiteral("My Apps/bin/tarnwhistle");
        // A "bin" folder alone is no installation: the program's files must be beside it.
        QTest::newRow("bin without the shared files")
            << QStringList{QStringLiteral("prefix/bin"), QStringLiteral("prefix/share/other")}
            << QStringLiteral("prefix/bin/tarnwhistle") << QString() << QString();
        // The shared files are in the right place here, but the executable is not in a folder
        // named "bin", and both are needed.
        QTest::newRow("shared files beside another folder")
            << QStringList{QStringLiteral("prefix/libexec"), QStringLiteral("prefix/share/tarnwhistle")}
            << QStringLiteral("prefix/libexec/tarnwhistle") << QString() << QString();
        // An AppImage runs from a mount that is gone once it exits, so the entry has to start the
        // image file and not the binary inside.
        QTest::newRow("AppImage") << QStringList{QStringLiteral("mount/usr/bin"),
            QStringLiteral("mount/usr/share/tarnwhistle")}
                                  << QStringLiteral("mount/usr/bin/tarnwhistle")
                                  << QStringLiteral("/home/ann/My Apps/Tarnwhistle.AppImage")
                                  << QStringLiteral("/home/ann/My Apps/Tarnwhistle.AppImage");
        // The variable outweighs the folders: this layout alone would not count as installed, yet
        // the image is accepted. The image file itself is never created, so its existence is not
        // asked for.
        QTest::newRow("AppImage started from a build folder")
            << QStringList{QStringLiteral("build/app")} << QStringLiteral("build/app/tarnwhistle")
            << QStringLiteral("/opt/Tarnwhistle-x86_64.AppImage")
            << QStringLiteral("/opt/Tarnwhistle-x86_64.AppImage");
    }
    void onlyAnInstalledCopyHasALoginItem()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, executable);
        QFETCH(QString, appImage);
        QFETCH(QString, starts);
        QTemporaryDir root;
        for (const QString& folder : folders) {
            QVERIFY(QDir().mkpath(root.filePath(folder)));
        }
        const QString binary = root.filePath(executable);
        // Each row's folders include the one that holds the executable, so the file has a place to
        // go.
        QVERIFY(writeFile(binary, "#!/bin/sh\n"));
        const std::optional<QString> program = AutostartLoginItem::installedExecutable(binary, appImage);
        // Left uncreated on purpose: if it is still missing after a failed enable, nothing was
        // written on the way to the failure.
        const QString autostart = root.filePath(QStringLiteral("config/autostart"));
        AutostartLoginItem item(autostart, program);
        LaunchAtLoginController controller(item);

        if (starts.isEmpty()) {
            QCOMPARE(program, std::nullopt);
            QCOMPARE(
                launchAtLoginStatusText(item.status()), QStringLiteral("Unavailable for this installation."));
            // Caught by hand because the message is checked too, not just the type of the
            // exception.
            try {
                controller.enable();
                QFAIL("a copy that is not installed was registered");
            } catch (const LoginItemError& error) {
                QVERIFY2(error.errorDescription().contains(QStringLiteral("not installed")),
                    qPrintable(error.errorDescription()));
            }
            QVERIFY(!QFileInfo::exists(autostart));
            QCOMPARE(item.status(), LoginItemStatus::notFound);
            return;
        }
        const QString expected = appImage.isEmpty() ? root.filePath(starts) : starts;
        QCOMPARE(program, std::optional<QString>(expected));
        QCOMPARE(item.status(), LoginItemStatus::notRegistered);
        controller.enable();
        QCOMPARE(launchAtLoginStatusText(item.status()), QStringLiteral("Enabled: starts at login."));
        // A single-element list also shows that a path with a space was not split in two.
        QCOMPARE(launchedArguments(execLine(readFile(item.filePath()))), QStringList{expected});
    }

    // The entry of an installed copy is that copy's: a copy run from a build folder neither
    // reports it as its own nor removes it.
    void aCopyThatIsNotInstalledLeavesTheEntryAlone()
    {
        QTemporaryDir home;
        AutostartLoginItem installed(home.path(), QStringLiteral("/usr/bin/tarnwhistle"));
        installed.registerItem();
        const QByteArray written = readFile(installed.filePath());

        // Same folder, hence the same file, but no program of its own.
        AutostartLoginItem buildCopy(home.path(), std::nullopt);
        QCOMPARE(buildCopy.status(), LoginItemStatus::notFound);
        QVERIFY(buildCopy.entryContents().isEmpty());
        LaunchAtLoginController controller(buildCopy);
        // Both ways of removing are tried, through the controller and directly. They must do
        // nothing without throwing, while enabling has to throw.
        controller.disable();
        buildCopy.unregisterItem();
        QVERIFY_THROWS_EXCEPTION(LoginItemError, controller.enable());
        QCOMPARE(readFile(installed.filePath()), written);
        QCOMPARE(installed.status(), LoginItemStatus::enabled);
    }

    void userSwitchesInTheEntryCount_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<LoginItemStatus>("status");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=x\nHidden=true\n")
                                << LoginItemStatus::notRegistered;
        QTest::newRow("switched off by GNOME")
            << QByteArray("[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n")
            << LoginItemStatus::notRegistered;
        // Desktop files allow spaces around the equals sign, so a search for the text
        // "Hidden=true" would miss this one.
        QTest::newRow("spaces around the equals sign")
            << QByteArray("[Desktop Entry]\nHidden = true\n") << LoginItemStatus::notRegistered;
        QTest::newRow("hidden false")
            << QByteArray("[Desktop Entry]\nHidden=false\n") << LoginItemStatus::enabled;
        QTest::newRow("switched on") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n")
                                     << LoginItemStatus::enabled;
        // The key counts in the [Desktop Entry] group alone; here it belongs to an action.
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=x\n\n[Desktop Action quit]\nHidden=true\n")
            << LoginItemStatus::enabled;
        QTest::newRow("commented out")
            << QByteArray("[Desktop Entry]\n# Hidden=true\n") << LoginItemStatus::enabled;
        // The file being there is what enables the item, and the keys can only switch it off. With
        // no keys at all it stays enabled.
        QTest::newRow("empty file") << QByteArray() << LoginItemStatus::enabled;
    }
    void userSwitchesInTheEntryCount()
    {
        QFETCH(QByteArray, entry);
        QFETCH(LoginItemStatus, status);
        QTemporaryDir home;
        AutostartLoginItem item(home.path(), QStringLiteral("/usr/bin/tarnwhistle"));
        // Written past the item, since the status has to cope with what a user or a desktop put
        // there.
        QVERIFY(writeFile(item.filePath(), entry));
        QCOMPARE(item.status(), status);
    }

    void registeringReplacesAnEntryTheUserSwitchedOff()
    {
        QTemporaryDir home;
        AutostartLoginItem item(home.path(), QStringLiteral("/usr/bin/tarnwhistle"));
        QVERIFY(writeFile(item.filePath(), "[Desktop Entry]\nExec=/old/path\nHidden=true\n"));
        LaunchAtLoginController(item).enable();
        QCOMPARE(item.status(), LoginItemStatus::enabled);
        // The entry is replaced as a whole and not merged, so neither the old path nor the Hidden
        // key survives.
        QCOMPARE(readFile(item.filePath()), item.entryContents());
    }

    void anEntryThatCannotBeReadIsNeitherOnNorOff()
    {
        QTemporaryDir home;
        AutostartLoginItem item(home.path(), QStringLiteral("/usr/bin/tarnwhistle"));
        // A folder in the file's place exists but cannot be read as a file. Unlike permission
        // bits, this obstacle holds for root too.
        QVERIFY(QDir().mkpath(item.filePath()));
        QCOMPARE(item.status(), LoginItemStatus::other);
    }

    void failuresAreReportedWithThePlace_data()
    {
        // The test compares these names as text. One that it does not know is treated as the
        // read-only case.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder path is a file") << QStringLiteral("file as folder") << true
                                               << QStringLiteral("Could not create the autostart folder");
        QTest::newRow("entry path is a folder, registering") << QStringLiteral(
            "folder as entry") << true << QStringLiteral("Could not write the autostart entry");
        QTest::newRow("entry path is a folder, unregistering") << QStringLiteral(
            "folder as entry") << false << QStringLiteral("Could not remove the autostart entry");
        QTest::newRow("read-only folder, registering")
            << QStringLiteral("read-only") << true << QStringLiteral("Could not write the autostart entry");
        QTest::newRow("read-only folder, unregistering")
            << QStringLiteral("read-only") << false << QStringLiteral("Could not remove the autostart entry");
    }
    void failuresAreReportedWithThePlace()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, registering);
        QFETCH(QString, expected);
        QTemporaryDir home;
        const QString autostart = home.filePath(QStringLiteral("autostart"));
        AutostartLoginItem item(autostart, QStringLiteral("/usr/bin/tarnwhistle"));
        if (obstacle == QStringLiteral("file as folder")) {
            QVERIFY(writeFile(autostart, "not a folder"));
        } else if (obstacle == QStringLiteral("folder as entry")) {
            QVERIFY(QDir().mkpath(item.filePath()));
        } else {
            if (!permissionsBind()) {
                QSKIP("running as root, which may write into read-only folders");
            }
            QVERIFY(QDir().mkpath(autostart));
            // There must be an entry to remove, and it has to be written before the folder is
            // locked.
            if (!registering) {
                QVERIFY(writeFile(item.filePath(), item.entryContents()));
            }
            // Creating or removing a file needs write access to its folder. Read and search rights
            // stay, so the status can still be read.
            QVERIFY(QFile::setPermissions(autostart, QFile::ReadOwner | QFile::ExeOwner));
        }
        // The failed call must leave this as it was, whatever the obstacle made of it.
        const LoginItemStatus before = item.status();
        try {
            if (registering) {
                item.registerItem();
            } else {
                item.unregisterItem();
            }
            QFAIL("the failure was not reported");
        } catch (const LoginItemError& error) {
            QVERIFY2(error.errorDescription().startsWith(expected), qPrintable(error.errorDescription()));
            // The text must name the place, so that a user can find the folder in question.
            QVERIFY2(error.errorDescription().contains(autostart), qPrintable(error.errorDescription()));
        }
        QCOMPARE(item.status(), before);
        // Write access is needed again for QTemporaryDir to delete what is inside.
        QFile::setPermissions(autostart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void registeringWithoutAProgramPathFails()
    {
        QTemporaryDir home;
        // Not the same as having no program: a path is given here, but it is empty. It must be
        // refused before a file is made.
        AutostartLoginItem item(home.path(), QString());
        QVERIFY_THROWS_EXCEPTION(LoginItemError, item.registerItem());
        QVERIFY(!QFile::exists(item.filePath()));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AutostartLoginItemTests)
#include "tst_autostart_login_item.moc"
