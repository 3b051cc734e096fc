#include "Linux/ModuleSoundSink.h"
#include "Linux/QtSoundSink.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;

namespace {

const QString cuckoo = QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/sounds/Cuckoo.wav");
const QString moduleDirectory = QStringLiteral(TARNWHISTLE_SOUND_MODULE_DIR);

// Every message that reaches the handler installed before it; passed on to that handler too.
class MessageRecorder {
public:
    MessageRecorder()
    {
        m_previous = qInstallMessageHandler(&MessageRecorder::record);
        current = this;
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }

    QList<std::pair<QtMsgType, QString>> messages;

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        current->messages.append({type, text});
        current->m_previous(type, context, text);
    }

    static inline MessageRecorder* current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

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
        QVERIFY(sink.canPlay(cuckoo));
        QVERIFY(sink.canPlay(QStringLiteral("/sounds/LOUD.WAV")));
        sink.stop(cuckoo);
        QVERIFY(!sink.hasLookedForModule());

        sink.play(cuckoo);
        QVERIFY(sink.hasLookedForModule());
        QVERIFY(sink.hasLoadedModule());
        QTest::qWait(300);
        sink.stop(cuckoo);
        sink.play(cuckoo);
        sink.stop(cuckoo);
        for (const auto& [type, text] : std::as_const(recorder.messages)) {
            QVERIFY2(type == QtDebugMsg, qPrintable(text));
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
        sink.play(cuckoo);
        QVERIFY(sink.hasLookedForModule());
        QVERIFY(!sink.hasLoadedModule());
        QCOMPARE(recorder.messages.size(), 1);
        QCOMPARE(recorder.messages.first().first, QtWarningMsg);
        QVERIFY2(
            recorder.messages.first().second.contains(said), qPrintable(recorder.messages.first().second));
        QVERIFY(recorder.messages.first().second.contains(QStringLiteral("alert sounds are not played")));

        // Nothing more is said, nothing plays, and no MP3 is offered to the alert player.
        QVERIFY(!sink.canPlay(QStringLiteral("/sounds/Zere.mp3")));
        QVERIFY(sink.canPlay(cuckoo));
        sink.play(cuckoo);
        sink.stop(cuckoo);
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
        sink.play(cuckoo);
        QVERIFY(sink.hasLoadedModule());
        sink.stop(cuckoo);
        for (const auto& [type, text] : std::as_const(recorder.messages)) {
            QVERIFY2(type == QtDebugMsg, qPrintable(text));
        }
    }
};

QTEST_GUILESS_MAIN(ModuleSoundSinkTests)
#include "tst_module_sound_sink.moc"
