#pragma once

#include "Platform/SoundSink.h"

#include <QList>
#include <QString>

namespace tarnwhistle::testing {

// Plays nothing and writes down each call as "stop <path>" or "play <path>", in order.
class RecordingSoundSink final : public SoundSink {
public:
    QList<QString> calls;

    void stop(const QString& filePath) override { calls.append(QStringLiteral("stop ") + filePath); }
    void play(const QString& filePath) override { calls.append(QStringLiteral("play ") + filePath); }
};

} // namespace tarnwhistle::testing
