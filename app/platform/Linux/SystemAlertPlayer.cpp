/*
 * Finds a playable file for an alert and hands its path to the sink. A bundled file has to pass a
 * check of its leading bytes or chunks and then the sink's own canPlay(); failing either counts as
 * missing. Only the zere sound has a second source, a synthesised WAV written to the private
 * folder. The play methods keep a path once found, so later plays skip the search and the checks,
 * while a failure is not kept.
 */
#include "SystemAlertPlayer.h"

#include "Linux/ZereSound.h"
#include "Platform/AppLogging.h"
#include "Platform/SoundSink.h"
#include "Support/ApplicationPaths.h"
#include "Support/FileSystemError.h"
#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace tarnwhistle {

namespace {

// Alert sounds are short; a file far larger than any alert is not one, and is not read whole.
constexpr qint64 largestSoundFile = 16 * 1024 * 1024;

std::optional<QByteArray> readSoundFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestSoundFile) {
        return std::nullopt;
    }
    return file.readAll();
}

// The caller must know that four bytes from the offset exist, as nothing is checked here;
// isPlayableWAV() makes sure with its offset + 8 test.
quint32 le32(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

bool isPlayableFormat(const QByteArray& bytes, qsizetype offset, quint32 size)
{
    // The fields read below end at byte 16 of the chunk. The caller has already checked that the
    // chunk lies wholly within the bytes.
    if (size < 16) {
        return false;
    }
    const quint16 format = le16(bytes, offset);
    const quint16 channels = le16(bytes, offset + 2);
    const quint32 rate = le32(bytes, offset + 4);
    const quint16 bits = le16(bytes, offset + 14);
    // As WAVE format tags, 1 is PCM, 3 is floating point and 0xFFFE is the extensible form, which
    // names its real format further on; that one is accepted without looking there.
    const bool knownFormat = format == 1 || format == 3 || format == 0xFFFE;
    const bool knownBits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return knownFormat && knownBits && channels > 0 && rate > 0;
}

} // namespace

bool isPlayableWAV(const QByteArray& bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return false;
    }
    // Must be true by the time the data chunk comes, so a file with its data first is rejected.
    bool formatSeen = false;
    qsizetype offset = 12;
    // Each round needs a whole chunk header, a 4-byte id and a 4-byte size. With a 16-byte format
    // chunk first, the headers stand at 12 and 36 and the samples begin at 44. Unknown chunks are
    // stepped over.
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 size = le32(bytes, offset + 4);
        const qsizetype body = offset + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
            if (size > static_cast<quint64>(available) || !isPlayableFormat(bytes, body, size)) {
                return false;
            }
            formatSeen = true;
        } else if (id == "data") {
            // A data chunk cut short still plays what it holds.
            return formatSeen && size > 0 && available > 0;
        }
        // Chunks are padded to an even size.
        const quint64 next = static_cast<quint64>(body) + size + (size % 2);
        // The sum is made in 64 bits, so a size near 4 GiB cannot wrap round to an earlier offset.
        // A 5-byte chunk whose body starts at 20 leads to 26.
        if (next > static_cast<quint64>(bytes.size())) {
            return false;
        }
        offset = static_cast<qsizetype>(next);
    }
    return false;
}

bool looksLikeMP3(const QByteArray& bytes)
{
    if (bytes.startsWith("ID3")) {
        // The ID3v2 header alone takes 10 bytes, so something has to follow it.
        return bytes.size() > 10;
    }
    if (bytes.size() < 4) {
        return false;
    }
    // Unsigned, because a plain char holding 0xFF may be -1 and would not equal 0xFF. The bytes FF
    // FB pass, as FB & 06 is 02; FF F1 fails, as its layer bits are 00.
    const auto first = static_cast<unsigned char>(bytes.at(0));
    const auto second = static_cast<unsigned char>(bytes.at(1));
    // Frame sync (eleven set bits), then a layer other than the reserved 00.
    return first == 0xFF && (second & 0xE0) == 0xE0 && (second & 0x06) != 0;
}

SystemAlertPlayer::SystemAlertPlayer(SoundSink& sink, QString soundsDirectory, QString privateDirectory)
    : m_sink(sink)
    , m_soundsDirectory(std::move(soundsDirectory))
    , m_privateDirectory(std::move(privateDirectory))
{
}

void SystemAlertPlayer::playZere()
{
    // Once the fallback's path is kept, this player does not look for the bundled file again.
    if (!m_zereSound) {
        m_zereSound = bundledZere();
    }
    if (!m_zereSound) {
        m_zereSound = writtenFallbackZere();
    }
    if (!m_zereSound) {
        return;
    }
    stopAndPlay(*m_zereSound);
}

void SystemAlertPlayer::playBundledSound(const QString& name)
{
    if (!m_bundledSounds.contains(name)) {
        const std::optional<QString> found = bundledWAV(name);
        if (!found) {
            return;
        }
        m_bundledSounds.insert(name, *found);
    }
    stopAndPlay(m_bundledSounds.value(name));
}

std::optional<QString> SystemAlertPlayer::soundFile(NotificationSound sound)
{
    switch (sound) {
    // Shares m_zereSound with playZere(), so whichever runs first settles the file for both. The
    // cuckoo is looked up afresh on each call and leaves m_bundledSounds alone.
    case NotificationSound::zere:
        if (!m_zereSound) {
            m_zereSound = bundledZere();
        }
        if (!m_zereSound) {
            m_zereSound = writtenFallbackZere();
        }
        return m_zereSound;
    case NotificationSound::cuckoo:
        return bundledWAV(QStringLiteral("Cuckoo"));
    case NotificationSound::none:
        break;
    }
    return std::nullopt;
}

std::optional<QString> SystemAlertPlayer::bundledZere() const
{
    const QString path = QDir(m_soundsDirectory).filePath(zereFileName);
    const std::optional<QByteArray> bytes = readSoundFile(path);
    if (!bytes || !looksLikeMP3(*bytes) || !m_sink.canPlay(path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> SystemAlertPlayer::writtenFallbackZere() const
{
    const QString path = QDir(m_privateDirectory).filePath(fallbackZereFileName);
    // A FileSystemError from either step ends here as nullopt, so playZere() stays quiet instead
    // of throwing.
    try {
        ApplicationPaths::ensureParentDirectory(path);
        PrivateFile::writeAtomically(path, fallbackZereWAVData());
    } catch (const FileSystemError& error) {
        qCDebug(lcApp).noquote() << "Could not write the synthesised alert sound:"
                                 << error.errorDescription();
        return std::nullopt;
    }
    return path;
}

std::optional<QString> SystemAlertPlayer::bundledWAV(const QString& name) const
{
    // Only a plain file name of the sounds folder, never a path out of it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    const QString path = QDir(m_soundsDirectory).filePath(name + QStringLiteral(".wav"));
    const std::optional<QByteArray> bytes = readSoundFile(path);
    if (!bytes || !isPlayableWAV(*bytes) || !m_sink.canPlay(path)) {
        return std::nullopt;
    }
    return path;
}

void SystemAlertPlayer::stopAndPlay(const QString& filePath)
{
    // Stopping comes first, or it would end the play just begun.
    m_sink.stop(filePath);
    m_sink.play(filePath);
}

} // namespace tarnwhistle
