#pragma once

#include "Platform/SoundSink.h"

#include <QHash>
#include <QObject>

class QAudioOutput;
class QMediaPlayer;
class QSoundEffect;

namespace tarnwhistle {

// The desktop's audio output through Qt Multimedia: WAV files through QSoundEffect, which keeps
// the decoded samples in memory for quick repeats, and anything else (the MP3 alert) through a
// media player. One player object per file, made on its first play and kept. A media player is
// only made for a format the media framework reports it can decode: without its decoders, Qt's
// GStreamer back-end crashes while it builds the player.
//
// Nothing of the audio output is opened before the first play, so a start that plays nothing
// never reaches the sound server, and without an output device nothing is played at all. What
// the media framework says while it looks for the output and plays (most often that there is no
// sound server) goes to the application's debug log instead of the terminal: a missing sound
// server is the desktop's business, not a fault of ours.
class QtSoundSink final : public SoundSink {
public:
    QtSoundSink();
    ~QtSoundSink() override;

    bool canPlay(const QString& filePath) const override;
    void stop(const QString& filePath) override;
    void play(const QString& filePath) override;

    // Whether a player object of the media framework exists yet: none before the first play
    // that found an output device.
    bool hasOpenedAudioOutput() const;

private:
    struct MediaPlayer {
        QMediaPlayer* player = nullptr;
        QAudioOutput* output = nullptr;
    };

    QSoundEffect* effect(const QString& filePath);
    MediaPlayer mediaPlayer(const QString& filePath);

    // Parent of every player object, so they go with the sink.
    QObject m_owner;
    QHash<QString, QSoundEffect*> m_effects;
    QHash<QString, MediaPlayer> m_mediaPlayers;
};

} // namespace tarnwhistle
