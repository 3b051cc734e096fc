/*
 * Checks the alert sounds on three levels: the bytes of the synthesised WAV, the functions that
 * recognise WAV and MP3 data, and the player that picks a file and hands it to a sound sink. The
 * small byte builders nest, from little-endian numbers through chunks to a whole RIFF file, so a
 * row can break one detail and leave the rest sound. The player tests work in a fresh temporary
 * directory with a sink that records its calls as "stop path" and "play path" strings. Comparing
 * that list shows which file was chosen, in what order, and that silence means no call was made.
 */
#include "Linux/SystemAlertPlayer.h"
#include "Linux/ZereSound.h"
#include "Support/RecordingSoundSink.h"
#include "Support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;
using tarnwhistle::testing::RecordingSoundSink;

namespace {

// Writes the bytes in file order whatever the host's byte order: 16 becomes 10 00 00 00. The
// explicit length of 4 matters, because without it the array would end at the first zero byte.
QByteArray le32(quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    return QByteArray(buffer, 4);
}

QByteArray le16(quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    return QByteArray(buffer, 2);
}

// The size field counts the body without its padding, while the padding byte keeps the next chunk
// on an even offset. A body of 5 bytes gives 4 + 4 + 5 + 1 = 14 bytes with 5 in the size field.
// The id must hold at least four characters, as exactly four are copied.
QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray bytes = QByteArray(id, 4) + le32(static_cast<quint32>(body.size())) + body;
    if (body.size() % 2 != 0) {
        bytes.append('\0');
    }
    return bytes;
}

QByteArray formatChunk(quint16 format, quint16 channels, quint32 rate, quint16 bits)
{
    // Bytes for one sample of every channel: mono at 16 bits gives 1 * 16 / 8 = 2, and so 88200
    // bytes a second at 44100. No channels, or mono at 4 bits, gives 0 by integer division.
    const quint16 frame = static_cast<quint16>(channels * bits / 8);
    return chunk(
        "fmt ", le16(format) + le16(channels) + le32(rate) + le32(rate * frame) + le16(frame) + le16(bits));
}

QByteArray riff(const QByteArray& chunks)
{
    // The RIFF size leaves out its own tag and size field but counts the four letters of WAVE,
    // hence the 4 added to the chunks.
    return "RIFF" + le32(static_cast<quint32>(4 + chunks.size())) + "WAVE" + chunks;
}

QByteArray shortWAV()
{
    // A format chunk of 24 bytes and a data chunk of 208 make a file of 244 bytes whose RIFF size
    // is 236.
    return riff(formatChunk(1, 1, 44100, 16) + chunk("data", QByteArray(200, '\x01')));
}

// An MPEG-1 layer III frame header followed by silence: what the player takes for an MP3.
QByteArray fakeMP3()
{
    return QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(400, '\0');
}

QByteArray bundledCuckoo()
{
    // Read from the source tree through a path fixed at build time. A file that cannot be opened
    // gives an empty array, which the tests then notice as unplayable.
    QFile file(QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/sounds/Cuckoo.wav"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A sounds folder and a private folder (not made yet) in one temporary directory.
struct PlayerSetUp {
    // The order of these members matters: both paths are built from root, and the player is given
    // the sink and the paths, so they must exist before it. On destruction the player goes first
    // and the temporary directory last. The sounds folder is made in the constructor's body, after
    // the player, so the player must look for files when asked to play and not when it is built.
    QTemporaryDir root;
    QString sounds = root.filePath(QStringLiteral("sounds"));
    QString privateFolder = root.filePath(QStringLiteral("private"));
    RecordingSoundSink sink;
    SystemAlertPlayer player{sink, sounds, privateFolder};

    PlayerSetUp() { QDir().mkpath(sounds); }
    QString sound(const QString& name) const { return QDir(sounds).filePath(name); }
    QString fallback() const { return QDir(privateFolder).filePath(SystemAlertPlayer::fallbackZereFileName); }
};

// The calls expected when one path is played a number of times. A stop comes before every play,
// the first included, so two times give stop, play, stop, play.
QList<QString> stopThenPlay(const QString& path, int times = 1)
{
    QList<QString> calls;
    for (int i = 0; i < times; ++i) {
        calls << QStringLiteral("stop ") + path << QStringLiteral("play ") + path;
    }
    return calls;
}

} // namespace

class AlertSoundTests : public QObject {
    Q_OBJECT

private slots:
    void synthesisedZereIsTheExactWAV()
    {
        const QByteArray wav = fallbackZereWAVData();
        // 44 bytes of header and 37926 samples of 2 bytes each: 44 + 75852 = 75896. The sizes
        // inside the header must agree with this, so a change of the sound's length changes both
        // checks.
        QCOMPARE(wav.size(), 75896);
        QCOMPARE(wav.left(44).toHex(' '),
            QByteArray(
                "52 49 46 46 70 28 01 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 01 00 44 ac 00 00 88 58 "
                "01 00 02 00 10 00 64 61 74 61 4c 28 01 00"));
        QVERIFY(isPlayableWAV(wav));
        // The same bytes every time: it is computed once per process but must never differ.
        QCOMPARE(fallbackZereWAVData(), wav);
    }

    void synthesisedZereSamples_data()
    {
        // Counts samples, not bytes. The rows pin points in both tones and at the borders of the
        // gap, so a change in the formula or its rounding shows up as a wrong value.
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 4;
        QTest::newRow("10") << 10 << 85;
        QTest::newRow("100") << 100 << 960;
        QTest::newRow("1000") << 1000 << 7224;
        QTest::newRow("1764") << 1764 << -16847;
        QTest::newRow("last of the first tone") << 14111 << -1064;
        QTest::newRow("gap starts") << 14112 << 0;
        QTest::newRow("gap ends") << 20286 << 0;
        QTest::newRow("25000") << 25000 << -4347;
        QTest::newRow("30000") << 30000 << -2207;
        QTest::newRow("last") << 37925 << -105;
    }
    void synthesisedZereSamples()
    {
        QFETCH(int, index);
        QFETCH(int, value);
        const QByteArray wav = fallbackZereWAVData();
        // Samples start after the 44 header bytes and take 2 bytes each, so the last index, 37925,
        // reads bytes 75894 and 75895. Nothing checks the offset here, and a larger index would
        // read past the end.
        QCOMPARE(static_cast<int>(qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index)), value);
    }

    void synthesisedZereGapIsSilentAndNothingClips()
    {
        const QByteArray wav = fallbackZereWAVData();
        int lowest = 0;
        int highest = 0;
        for (int index = 0; index < 37926; ++index) {
            const int sample = qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index);
            // Both borders belong to the silence: samples 14112 and 20286 must themselves be 0.
            if (index >= 14112 && index <= 20286) {
                QCOMPARE(sample, 0);
            }
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
        // Clipped samples would sit at -32768 or 32767. The exact extremes, about half of that
        // range, also catch a change in loudness that the single samples might miss.
        QCOMPARE(lowest, -17930);
        QCOMPARE(highest, 15324);
    }

    void bundledCuckooIsAShortMonoWAV()
    {
        const QByteArray wav = bundledCuckoo();
        // Must come before the reads below: a missing file gives an empty array, and QVERIFY
        // leaves the test before the fixed offsets are used.
        QVERIFY(isPlayableWAV(wav));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        const quint32 rate = qFromLittleEndian<quint32>(wav.constData() + 24);
        // The two checks above make a sample 2 bytes, so the byte count divided by twice the rate
        // is the length. At 44100 a file of 88244 bytes would last 1 second.
        const double seconds = double(wav.size() - 44) / (2.0 * rate);
        QVERIFY(seconds > 0.3 && seconds < 1.5);
    }

    void recognisesPlayableWAV_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("playable");
        QTest::newRow("16-bit PCM") << shortWAV() << true;
        QTest::newRow("floating point")
            << riff(formatChunk(3, 2, 48000, 32) + chunk("data", QByteArray(64, '\0'))) << true;
        // The body of 5 bytes is followed by a padding byte. A reader that did not skip it would
        // look for the format chunk one byte too early.
        QTest::newRow("a list chunk of odd size first") << riff(chunk("LIST", QByteArray(5, 'x'))
            + formatChunk(1, 1, 44100, 16) + chunk("data", QByteArray(8, '\0')))
                                                        << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not RIFF") << QByteArray("OggS").append(QByteArray(100, '\0')) << false;
        QTest::newRow("RIFF but not WAVE")
            << QByteArray("RIFF").append(le32(100)).append("AVI ").append(QByteArray(100, '\0')) << false;
        QTest::newRow("no data chunk") << riff(formatChunk(1, 1, 44100, 16)) << false;
        // Both chunks are present and well formed, so the order alone is the reason to refuse: the
        // samples mean nothing before their format is known.
        QTest::newRow("data before format")
            << riff(chunk("data", QByteArray(8, '\0')) + formatChunk(1, 1, 44100, 16)) << false;
        QTest::newRow("empty data") << riff(formatChunk(1, 1, 44100, 16) + chunk("data", {})) << false;
        QTest::newRow("compressed samples")
            << riff(formatChunk(2, 1, 44100, 4) + chunk("data", QByteArray(8, 'x'))) << false;
        QTest::newRow("no channels") << riff(formatChunk(1, 0, 44100, 16) + chunk("data", QByteArray(8, 'x')))
                                     << false;
        // The size field promises 16 bytes but 6 follow, so the fields must not be read on the
        // strength of the size alone.
        QTest::newRow("format chunk cut short")
            << riff(QByteArray("fmt ") + le32(16) + QByteArray(6, '\x01')) << false;
        // The size is chosen near the top of 32 bits. Added to the body's offset of 20 in 32-bit
        // arithmetic it would wrap round to 4 and seem to lie inside the file.
        QTest::newRow("chunk size past the end")
            << riff(QByteArray("LIST") + le32(0xFFFFFFF0u) + QByteArray(4, 'x')) << false;
    }
    void recognisesPlayableWAV()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, playable);
        QCOMPARE(isPlayableWAV(bytes), playable);
    }

    void recognisesMP3_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("mp3");
        QTest::newRow("frame header") << fakeMP3() << true;
        QTest::newRow("ID3 tag") << QByteArray("ID3\x04").append(QByteArray(100, '\0')) << true;
        QTest::newRow("empty") << QByteArray() << false;
        // Differs from the valid header in the two layer bits of the second byte: FB says layer
        // III, F9 holds the reserved value. The sync bits alone are therefore not enough.
        QTest::newRow("reserved layer") << QByteArray("\xFF\xF9\x90\x64", 4) << false;
        QTest::newRow("a WAV") << shortWAV() << false;
        QTest::newRow("text") << QByteArray("not a sound at all") << false;
    }
    void recognisesMP3()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, mp3);
        QCOMPARE(looksLikeMP3(bytes), mp3);
    }

    void zereWithoutItsFilePlaysTheSynthesisedSoundAndKeepsIt()
    {
        PlayerSetUp setUp;
        setUp.player.playZere();
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.fallback()));
        QCOMPARE(readFile(setUp.fallback()), fallbackZereWAVData());
        // In Qt's permission flags 0x0077 covers reading, writing and running for the group and
        // for others. An empty result means that just the owner has access.
        QCOMPARE(QFileInfo(setUp.fallback()).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(setUp.privateFolder).permissions() & 0x0077, QFileDevice::Permissions());

        // The second alert stops the first and plays the same sound again, without synthesising
        // it anew.
        QVERIFY(QFile::remove(setUp.fallback()));
        setUp.player.playZere();
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.fallback(), 2));
        // Still missing after the second alert, although its path went to the sink again: the
        // player remembered the path and did not write the file anew.
        QVERIFY(!QFile::exists(setUp.fallback()));
    }

    void zerePlaysItsBundledFile()
    {
        PlayerSetUp setUp;
        QVERIFY(writeFile(setUp.sound(QStringLiteral("Zere.mp3")), fakeMP3()));
        setUp.player.playZere();
        setUp.player.playZere();
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.sound(QStringLiteral("Zere.mp3")), 2));
        // The private folder is made for the synthesised sound alone, so playing a bundled file
        // must leave no trace there.
        QVERIFY(!QFileInfo::exists(setUp.privateFolder));
    }

    void zereFileTheDesktopCannotDecodeFallsBackToTheSynthesisedSound()
    {
        PlayerSetUp setUp;
        // The file written below is a good MP3, so the sink's answer is the one reason left for
        // the fallback. The bundled path must not appear in the calls, not even as a stop.
        setUp.sink.decodesMP3 = false;
        QVERIFY(writeFile(setUp.sound(QStringLiteral("Zere.mp3")), fakeMP3()));
        setUp.player.playZere();
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.fallback()));
    }

    void unreadableZereFileFallsBackToTheSynthesisedSound_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a sound") << QStringLiteral("text");
        QTest::newRow("empty file") << QStringLiteral("empty");
        QTest::newRow("a folder of that name") << QStringLiteral("folder");
    }
    void unreadableZereFileFallsBackToTheSynthesisedSound()
    {
        QFETCH(QString, kind);
        PlayerSetUp setUp;
        const QString zere = setUp.sound(QStringLiteral("Zere.mp3"));
        if (kind == QStringLiteral("folder")) {
            // The path exists but cannot be read as a file, so a mere check for existence would
            // not be enough to choose it.
            QVERIFY(QDir().mkpath(zere));
        } else {
            QVERIFY(
                writeFile(zere, kind == QStringLiteral("text") ? QByteArray("not a sound") : QByteArray()));
        }
        setUp.player.playZere();
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.fallback()));
        QCOMPARE(readFile(setUp.fallback()), fallbackZereWAVData());
    }

    void zereThatCannotBeWrittenPlaysNothingAndIsTriedAgain()
    {
        PlayerSetUp setUp;
        // A file where the private folder should be: nothing can be written there.
        QVERIFY(writeFile(setUp.privateFolder, "in the way"));
        setUp.player.playZere();
        // Not even a stop is recorded, and the failure must not be remembered: once the obstacle
        // is gone, the next alert writes the file and plays it.
        QVERIFY(setUp.sink.calls.isEmpty());

        QVERIFY(QFile::remove(setUp.privateFolder));
        setUp.player.playZere();
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.fallback()));
    }

    void cuckooPlaysTheBundledWAV()
    {
        PlayerSetUp setUp;
        QVERIFY(writeFile(setUp.sound(QStringLiteral("Cuckoo.wav")), bundledCuckoo()));
        setUp.player.playBundledSound(QStringLiteral("Cuckoo"));
        setUp.player.playBundledSound(QStringLiteral("Cuckoo"));
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.sound(QStringLiteral("Cuckoo.wav")), 2));
        QVERIFY(!QFileInfo::exists(setUp.privateFolder));
    }

    void missingOrBrokenCuckooIsSilentAndLookedForAgain_data()
    {
        // Empty contents mean that no file is written at all, not that an empty one is.
        QTest::addColumn<QByteArray>("firstContents");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a WAV") << QByteArray("RIFF but nothing more");
    }
    void missingOrBrokenCuckooIsSilentAndLookedForAgain()
    {
        QFETCH(QByteArray, firstContents);
        PlayerSetUp setUp;
        const QString cuckoo = setUp.sound(QStringLiteral("Cuckoo.wav"));
        if (!firstContents.isEmpty()) {
            QVERIFY(writeFile(cuckoo, firstContents));
        }
        setUp.player.playBundledSound(QStringLiteral("Cuckoo"));
        QVERIFY(setUp.sink.calls.isEmpty());
        QVERIFY(!QFileInfo::exists(setUp.privateFolder));

        // The file turns up only after the first attempt, so a player that remembered the earlier
        // failure would stay silent here.
        QVERIFY(writeFile(cuckoo, shortWAV()));
        setUp.player.playBundledSound(QStringLiteral("Cuckoo"));
        QCOMPARE(setUp.sink.calls, stopThenPlay(cuckoo));
    }

    void bundledSoundNamesStayInTheSoundsFolder()
    {
        PlayerSetUp setUp;
        // A playable WAV right beside the sounds folder.
        QVERIFY(writeFile(setUp.root.filePath(QStringLiteral("Elsewhere.wav")), shortWAV()));
        // With the extension added this would lead to the file just written, which is playable.
        // Silence can therefore come only from refusing the name.
        setUp.player.playBundledSound(QStringLiteral("../Elsewhere"));
        setUp.player.playBundledSound(QString());
        QVERIFY(setUp.sink.calls.isEmpty());
    }

    void eachSoundStopsOnlyItself()
    {
        PlayerSetUp setUp;
        const QString cuckoo = setUp.sound(QStringLiteral("Cuckoo.wav"));
        QVERIFY(writeFile(cuckoo, shortWAV()));
        setUp.player.playZere();
        setUp.player.playBundledSound(QStringLiteral("Cuckoo"));
        // No stop of the first sound stands between the two pairs: starting another sound leaves
        // one that is already playing alone.
        QCOMPARE(setUp.sink.calls, stopThenPlay(setUp.fallback()) + stopThenPlay(cuckoo));
    }
};

QTEST_GUILESS_MAIN(AlertSoundTests)
#include "tst_alert_sounds.moc"
