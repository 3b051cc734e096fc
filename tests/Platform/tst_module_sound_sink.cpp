#include "Linux/ModuleSoundSink.h"
#include "Linux/QtSoundSink.h"

#include "Support/SoundSinkTesting.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

const QString moduleDirectory = QStringLiteral(TARNWHISTLE_SOUND_MODULE_DIR);

} // namespace

// The program's sound output: the module with the media framework, loaded when it is first
// needed, and a missing or broken module that silences the alerts without taking the program down.
class ModuleSoundSinkTests : public QObject {
    Q_OBJECT

private slots:
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*=false")); }
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void theModuleIsLookedForInTheInstalledLayoutThenBesideTheProgram()
    {
        const QStringList directories = ModuleSoundSink::candidateDirectories(QStringLiteral("/opt/tw/bin"));
        QVERIFY(directories.size() >= 2);
        QCOMPARE(directories.last(), QStringLiteral("/opt/tw/bin"));
        QVERIFY(directories.contains(QStringLiteral("/opt/tw/lib/tarnwhistle")));
        for (const QString& directory : directories) {
            QVERIFY2(
                directory.startsWith(QStringLiteral("/opt/tw/")) && QDir::cleanPath(directory) == directory,
                qPrintable(directory));
            QCOMPARE(directories.count(directory), 1);
        }
        QVERIFY(ModuleSoundSink::candidateDirectories(QString()).isEmpty());
    }

    // Making the sink, asking about WAV files and stopping what never played load nothing; the
    // first play loads the module, quietly, and plays through it.
    void theModuleLoadsOnTheFirstPlayAndQuietly()
    {
        MessageRecorder recorder;
        ModuleSoundSink sink({moduleDirectory});
        QVERIFY(sink.canPlay(cuckooSoundFile));
        QVERIFY(sink.canPlay(QStringLiteral("/sounds/LOUD.WAV")));
        sink.stop(cuckooSoundFile);
        QVERIFY(!sink.hasLookedForModule());

        sink.play(cuckooSoundFile);
        QVERIFY(sink.hasLookedForModule());
        QVERIFY(sink.hasLoadedModule());
        QTest::qWait(300);
        sink.stop(cuckooSoundFile);
        sink.play(cuckooSoundFile);
        sink.stop(cuckooSoundFile);
        for (const LoggedMessage& message : std::as_const(recorder.messages)) {
            QVERIFY2(message.type == QtDebugMsg, qPrintable(message.text));
        }
    }

    // Whether an MP3 plays is the media framework's answer, which needs the module.
    void kindsOtherThanWAVAreTheModulesAnswer_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("mp3") << QStringLiteral("/sounds/Zere.mp3");
        QTest::newRow("upper-case mp3") << QStringLiteral("/sounds/ZERE.MP3");
        QTest::newRow("other kind") << QStringLiteral("/sounds/Zere.ogg");
    }
    void kindsOtherThanWAVAreTheModulesAnswer()
    {
        QFETCH(QString, file);
        ModuleSoundSink sink({moduleDirectory});
        QCOMPARE(sink.canPlay(file), QtSoundSink().canPlay(file));
        QVERIFY(sink.hasLoadedModule());
    }

    // An installed program may have lost its module, or have one of another build: the alerts
    // are silent, which the log says once, and nothing fails.
    void aMissingOrBrokenModuleSilencesTheAlertsAndSaysSoOnce_data()
    {
        QTest::addColumn<QString>("moduleContent");
        QTest::addColumn<QString>("said");
        QTest::newRow("no module") << QString() << QStringLiteral("was not found in");
        QTest::newRow("not a library")
            << QStringLiteral("not a library") << QStringLiteral("could not be loaded");
    }
    void aMissingOrBrokenModuleSilencesTheAlertsAndSaysSoOnce()
    {
        QFETCH(QString, moduleContent);
        QFETCH(QString, said);
        QTemporaryDir folder;
        if (!moduleContent.isNull()) {
            QFile module(folder.filePath(ModuleSoundSink::moduleFileName));
            QVERIFY(module.open(QIODevice::WriteOnly));
            module.write(moduleContent.toUtf8());
        }
        const QString emptyFolder = folder.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(emptyFolder));

        MessageRecorder recorder;
        ModuleSoundSink sink({emptyFolder, folder.path()});
        sink.play(cuckooSoundFile);
        QVERIFY(sink.hasLookedForModule());
        QVERIFY(!sink.hasLoadedModule());
        QCOMPARE(recorder.messages.size(), 1);
        QCOMPARE(recorder.messages.first().type, QtWarningMsg);
        QVERIFY2(recorder.messages.first().text.contains(said), qPrintable(recorder.messages.first().text));
        QVERIFY(recorder.messages.first().text.contains(QStringLiteral("alert sounds are not played")));

        // Nothing more is said, nothing plays, and no MP3 is offered to the alert player.
        QVERIFY(!sink.canPlay(QStringLiteral("/sounds/Zere.mp3")));
        QVERIFY(sink.canPlay(cuckooSoundFile));
        sink.play(cuckooSoundFile);
        sink.stop(cuckooSoundFile);
        QCOMPARE(recorder.messages.size(), 1);
    }

    // A broken module in the first folder does not hide a working one in the next.
    void aLaterFolderWithAWorkingModuleIsUsed()
    {
        QTemporaryDir folder;
        QFile broken(folder.filePath(ModuleSoundSink::moduleFileName));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a library");
        broken.close();
        MessageRecorder recorder;
        ModuleSoundSink sink({folder.path(), moduleDirectory});
        sink.play(cuckooSoundFile);
        QVERIFY(sink.hasLoadedModule());
        sink.stop(cuckooSoundFile);
        for (const LoggedMessage& message : std::as_const(recorder.messages)) {
            QVERIFY2(message.type == QtDebugMsg, qPrintable(message.text));
        }
    }
};

QTEST_GUILESS_MAIN(ModuleSoundSinkTests)
#include "tst_module_sound_sink.moc"
