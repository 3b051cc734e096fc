#include "Linux/QtSoundSink.h"
#include "Linux/SystemAlertPlayer.h"
#include "Platform/AppLogging.h"

#include "Support/SoundSinkTesting.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Restores a variable of the environment when the test ends.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const char* name)
        : m_name(name)
        , m_set(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    ~SavedEnvironment()
    {
        if (m_set) {
            qputenv(m_name, m_value);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_set;
    QByteArray m_value;
};

} // namespace

// The real audio output, on whatever this machine has: often no audio device and no media
// decoders at all. Whatever is missing, an alert must never take the program down.
class QtSoundSinkTests : public QObject {
    Q_OBJECT

private slots:
    // The first play of the process, so that the media framework opens the audio output here. A
    // start that plays nothing never reaches the sound server: making the sink and the alert
    // player, and asking which files they would play, opens nothing and says nothing. What the
    // framework says once a sound plays (on a machine without a sound server: that it found none)
    // goes to the application's debug log, never to the terminal as a warning of its own.
    void theAudioOutputOpensOnlyToPlayAndQuietly()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*=false\ntarnwhistle.app.debug=true"));
        QTemporaryDir privateFolder;
        MessageRecorder recorder;
        {
            QtSoundSink sink;
            SystemAlertPlayer alerts(
                sink, QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/sounds"), privateFolder.path());
            QVERIFY(sink.canPlay(cuckooSoundFile));
            sink.canPlay(QStringLiteral("/sounds/Zere.mp3"));
            QVERIFY(alerts.soundFile(NotificationSound::zere).has_value());
            QCOMPARE(alerts.soundFile(NotificationSound::cuckoo), std::optional<QString>(cuckooSoundFile));
            sink.stop(cuckooSoundFile);
            QVERIFY(!sink.hasOpenedAudioOutput());
            QVERIFY(recorder.messages.isEmpty());

            alerts.playBundledSound(QStringLiteral("Cuckoo"));
            alerts.playZere();
            // Long enough for the sounds to load and start, which the framework does later.
            QTest::qWait(500);
            sink.stop(cuckooSoundFile);
        }
        QLoggingCategory::setFilterRules(QString());
        for (const LoggedMessage& message : std::as_const(recorder.messages)) {
            QVERIFY2(message.category == "tarnwhistle.app" && message.type == QtDebugMsg,
                qPrintable(message.category + ": " + message.text));
        }
        // Our own warnings, and anyone's, still reach the terminal after a play.
        qWarning("a warning of the application");
        QCOMPARE(recorder.messages.last().type, QtWarningMsg);
        QCOMPARE(recorder.messages.last().text, QStringLiteral("a warning of the application"));
    }

    void playingOpensTheOutputWhereThereIsOne()
    {
        QtSoundSink sink;
        sink.play(cuckooSoundFile);
        QCOMPARE(sink.hasOpenedAudioOutput(), !QMediaDevices::audioOutputs().isEmpty());
        sink.stop(cuckooSoundFile);
    }

    void mediaFrameworkLoggingIsQuietUnlessAskedFor()
    {
        const SavedEnvironment saved("QT_LOGGING_RULES");
        qputenv("QT_LOGGING_RULES", "tarnwhistle.*=true");
        quietenMediaFrameworkLogging();
        QVERIFY(QLoggingCategory("qt.multimedia.gstreamer").isWarningEnabled());

        qunsetenv("QT_LOGGING_RULES");
        quietenMediaFrameworkLogging();
        QVERIFY(!QLoggingCategory("qt.multimedia").isWarningEnabled());
        QVERIFY(!QLoggingCategory("qt.multimedia.gstreamer").isWarningEnabled());
        QVERIFY(!QLoggingCategory("qt.multimedia.ffmpeg").isCriticalEnabled());
        // Ours and Qt's other categories keep their defaults.
        QVERIFY(lcApp().isWarningEnabled());
        QVERIFY(!lcApp().isDebugEnabled());
        QVERIFY(QLoggingCategory("tarnwhistle.slack").isWarningEnabled());
        QVERIFY(QLoggingCategory("qt.network.ssl").isWarningEnabled());
        QVERIFY(QLoggingCategory("default").isWarningEnabled());
        QLoggingCategory::setFilterRules(QString());
    }

    void decodesWAVAlwaysAndMP3OnlyWithADecoder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("playable");
        const bool mp3 = QMediaFormat(QMediaFormat::MP3).isSupported(QMediaFormat::Decode);
        QTest::newRow("wav") << QStringLiteral("/sounds/Cuckoo.wav") << true;
        QTest::newRow("upper-case wav") << QStringLiteral("/sounds/CUCKOO.WAV") << true;
        QTest::newRow("mp3") << QStringLiteral("/sounds/Zere.mp3") << mp3;
        QTest::newRow("other kind") << QStringLiteral("/sounds/Zere.ogg") << false;
    }
    void decodesWAVAlwaysAndMP3OnlyWithADecoder()
    {
        QFETCH(QString, file);
        QFETCH(bool, playable);
        QCOMPARE(QtSoundSink().canPlay(file), playable);
    }

    void playingAndStoppingNeverFail()
    {
        QTemporaryDir folder;
        const QString mp3 = folder.filePath(QStringLiteral("Zere.mp3"));
        QFile file(mp3);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(400, '\0'));
        file.close();
        const QString wav = cuckooSoundFile;

        QtSoundSink sink;
        // Stopping a sound that never played, then playing each kind twice.
        for (const QString& path : {wav, mp3, folder.filePath(QStringLiteral("missing.wav"))}) {
            sink.stop(path);
            sink.play(path);
            sink.stop(path);
            sink.play(path);
        }
        // Let the output load and start what it can.
        QTest::qWait(300);
        sink.stop(wav);
    }
};

QTEST_GUILESS_MAIN(QtSoundSinkTests)
#include "tst_qt_sound_sink.moc"
