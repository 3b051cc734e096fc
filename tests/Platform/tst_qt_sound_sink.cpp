#include "Platform/QtSoundSink.h"

#include <QFile>
#include <QMediaFormat>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwhistle;

// The real audio output, on whatever this machine has: often no audio device and no media
// decoders at all. Whatever is missing, an alert must never take the program down.
class QtSoundSinkTests : public QObject {
    Q_OBJECT

private slots:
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
        const QString wav = QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/sounds/Cuckoo.wav");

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
