#pragma once

#include "Foundation/Timestamp.h"
#include "Platform/LaunchCrashReporting.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace tarnwhistle {

class UserDefaults;

// The text that tells the user the previous run did not end normally, with that run's version
// and start when they are known. `startedAt` is shown as it is (already in the user's time
// zone), in the locale's abbreviated date and short time: "Mar 3, 2026 at 9:41 AM".
QString launchRecoveryMessage(
    const std::optional<QString>& version, const std::optional<QDateTime>& startedAt, const QLocale& locale);

// Tells whether the previous run ended without passing through the normal quit, with a marker
// in the user's defaults: every launch sets it, a normal quit clears it, and a launch that finds
// it still set reports a recovery once. The start is stored as an ISO 8601 time in UTC.
class LaunchCrashReporter final : public LaunchCrashReporting {
public:
    static inline const QString activeLaunchKey = QStringLiteral("LaunchCrashReporter.activeLaunch");
    static inline const QString launchStartedAtKey = QStringLiteral("LaunchCrashReporter.launchStartedAt");
    static inline const QString launchVersionKey = QStringLiteral("LaunchCrashReporter.launchVersion");

    // Reads what the previous launch left and re-arms the marker for this one, written through
    // at once so that a crash a moment later is still noticed. An empty `runningVersion` removes
    // the stored version. The recovery text uses `locale` and the local time zone.
    LaunchCrashReporter(UserDefaults& defaults, const QString& runningVersion, Timestamp now,
        const QLocale& locale = QLocale());

    std::optional<QString> recoveryMessage() const override { return m_recoveryMessage; }
    std::optional<QString> previousLaunchVersion() const override { return m_previousLaunchVersion; }

    // The normal quit: the next launch reports nothing. The version and start stay stored.
    void markNormalTermination();

private:
    UserDefaults& m_defaults;
    std::optional<QString> m_previousLaunchVersion;
    std::optional<QString> m_recoveryMessage;
};

} // namespace tarnwhistle
