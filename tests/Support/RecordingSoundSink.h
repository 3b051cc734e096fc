#pragma once

#include "Platform/SoundSink.h"

#include <QList>
#include <QString>

namespace tarnwhistle::testing {

// Plays nothing and writes down each call as "stop <path>" or "play <path>", in order. It
// decodes WAV files, and MP3 files unless told it has no decoder for them.
class RecordingSoundSink final : public SoundSink {
public:
    QList<QString> calls;
    bool decodesMP3 = true;

    bool canPlay(const QString& filePath) const override
    {
        return filePath.endsWith(QStringLiteral(".wav"))
            || (decodesMP3 && filePath.endsWith(QStringLiteral(".mp3")));
    }

    void stop(const QString& filePath) override { calls.append(QStringLiteral("stop ") + filePath); }
    void play(const QString& filePath) override { calls.append(QStringLiteral("play ") + filePath); }
};

} // namespace tarnwhistle::testing
