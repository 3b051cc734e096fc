#pragma once

#include <QString>

#include <optional>

namespace tarnwhistle {

// What the previous launch left behind. The marker is read and re-armed once, when the process
// starts, so every answer here is about the launch before this one and does not change while
// the process runs. The desktop implementation is LaunchCrashReporter.
class LaunchCrashReporting {
public:
    virtual ~LaunchCrashReporting() = default;

    // Present when the previous launch did not end normally: the model shows it and posts it as
    // a notice once, so a crash is never silently forgotten.
    virtual std::optional<QString> recoveryMessage() const = 0;
    // The version the previous launch ran, which tells the release-notes tracker whether an
    // upgrade happened on a machine that has never recorded a version of its own.
    virtual std::optional<QString> previousLaunchVersion() const = 0;
};

} // namespace tarnwhistle
