/*
 * Plays local files by their ending: WAV through QSoundEffect, MP3 through QMediaPlayer, others
 * not at all. Players are created on first use and kept by file path, so later plays reuse the
 * loaded source. `m_owner` is their parent and deletes them.
 */
#include "QtSoundSink.h"

#include <QAudioOutput>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QUrl>

namespace tarnwhistle {

namespace {

bool isWAV(const QString& filePath)
{
    return filePath.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
}

bool isMP3(const QString& filePath)
{
    return filePath.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
}

} // namespace

QtSoundSink::QtSoundSink() = default;

QtSoundSink::~QtSoundSink() = default;

QSoundEffect* QtSoundSink::effect(const QString& filePath)
{
    // A reference into the map, so the assignment below stores the new effect there.
    QSoundEffect*& effect = m_effects[filePath];
    if (effect == nullptr) {
        effect = new QSoundEffect(&m_owner);
        effect->setSource(QUrl::fromLocalFile(filePath));
    }
    return effect;
}

QtSoundSink::MediaPlayer QtSoundSink::mediaPlayer(const QString& filePath)
{
    MediaPlayer& entry = m_mediaPlayers[filePath];
    if (entry.player == nullptr) {
        entry.player = new QMediaPlayer(&m_owner);
        entry.output = new QAudioOutput(&m_owner);
        entry.player->setAudioOutput(entry.output);
        entry.player->setSource(QUrl::fromLocalFile(filePath));
    }
    return entry;
}

bool QtSoundSink::canPlay(const QString& filePath) const
{
    // QSoundEffect reads WAV files itself, whatever the media framework offers.
    if (isWAV(filePath)) {
        return true;
    }
    // MP3 support depends on the decoders the media framework offers on this machine.
    return isMP3(filePath) && QMediaFormat(QMediaFormat::MP3).isSupported(QMediaFormat::Decode);
}

void QtSoundSink::stop(const QString& filePath)
{
    if (isWAV(filePath)) {
        // Looks up without creating, so stopping a sound that was never played does nothing.
        if (QSoundEffect* found = m_effects.value(filePath)) {
            found->stop();
        }
        return;
    }
    if (const auto found = m_mediaPlayers.constFind(filePath); found != m_mediaPlayers.constEnd()) {
        found->player->stop();
    }
}

void QtSoundSink::play(const QString& filePath)
{
    if (isWAV(filePath)) {
        // A sound that is still loading plays as soon as it is ready.
        effect(filePath)->play();
        return;
    }
    // A file that cannot be played is passed over silently and gets no player.
    if (canPlay(filePath)) {
        mediaPlayer(filePath).player->play();
    }
}

} // namespace tarnwhistle
