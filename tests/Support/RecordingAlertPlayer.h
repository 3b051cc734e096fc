#pragma once

#include "Platform/AlertPlaying.h"

#include <QList>
#include <QString>

namespace tarnwhistle::testing {

// Plays nothing and writes down each alert: "Zere" or the bundled sound's name.
class RecordingAlertPlayer final : public AlertPlaying {
public:
    QList<QString> played;

    void playZere() override { played.append(QStringLiteral("Zere")); }
    void playBundledSound(const QString& name) override { played.append(name); }
};

} // namespace tarnwhistle::testing
