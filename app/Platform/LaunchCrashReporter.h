#pragma once

#include "Foundation/Timestamp.h"
#include "Platform/LaunchCrashReporting.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

class UserDefaults;

// Tells whether the previous run ended without passing through the normal quit, with a marker
// in the user's defaults: every launch sets it, a normal quit clears it, and a launch that finds
// it still set reports a recovery once.
class LaunchCrashReporter final : public LaunchCrashReporting {
public:
    static inline const QString activeLaunchKey = QStringLiteral("LaunchCrashReporter.activeLaunch");
    static inline const QString launchStartedAtKey = QStringLiteral("LaunchCrashReporter.launchStartedAt");
    static inline const QString launchVersionKey = QStringLiteral("LaunchCrashReporter.launchVersion");

    // Reads what the previous launch left and re-arms the marker for this one. An empty
    // `runningVersion` removes the stored version.
    LaunchCrashReporter(UserDefaults& defaults, const QString& runningVersion, Timestamp now);

    std::optional<QString> recoveryMessage() const override { return m_recoveryMessage; }
    std::optional<QString> previousLaunchVersion() const override { return m_previousLaunchVersion; }

    // The normal quit: the next launch reports nothing.
    void markNormalTermination();

private:
    UserDefaults& m_defaults;
    std::optional<QString> m_previousLaunchVersion;
    std::optional<QString> m_recoveryMessage;
};

} // namespace tarnwhistle
