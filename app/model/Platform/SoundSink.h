#pragma once

#include <QString>

namespace tarnwhistle {

// Where the alert player sends its sounds: the desktop's audio output, or a recorder in the
// tests, which then need no audio device. A file is loaded on its first play and kept loaded
// for the next ones. Playing returns at once; the sound plays on its own.
class SoundSink {
public:
    virtual ~SoundSink() = default;

    // Whether this output can decode files of this kind at all. A desktop without the media
    // framework's decoders plays no MP3, and the alert player then chooses another sound
    // rather than stay silent.
    virtual bool canPlay(const QString& filePath) const = 0;

    // Ends a play of this file that is still running; nothing happens when none is.
    virtual void stop(const QString& filePath) = 0;
    // Plays the file from its start. A file the audio output cannot decode plays nothing.
    virtual void play(const QString& filePath) = 0;
};

} // namespace tarnwhistle
