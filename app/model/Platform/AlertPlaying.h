#pragma once

#include <QString>

namespace tarnwhistle {

// The alert the model plays itself when new items arrive, before it hands them to the desktop's
// notifications, so the user hears new work even where notifications are muted. The desktop
// implementation loads each sound on first use; the tests record what was played.
class AlertPlaying {
public:
    virtual ~AlertPlaying() = default;

    // The default alert; a synthesised replacement plays when its file is missing.
    virtual void playZere() = 0;
    // A bundled WAV sound by name ("Cuckoo"); nothing plays when the file is missing.
    virtual void playBundledSound(const QString& name) = 0;
};

} // namespace tarnwhistle
