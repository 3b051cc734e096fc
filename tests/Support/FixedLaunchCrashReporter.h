#pragma once

#include "Platform/LaunchCrashReporting.h"

namespace tarnwhistle::testing {

// A previous launch chosen by the test: crashed or not, and which version it ran.
class FixedLaunchCrashReporter final : public LaunchCrashReporting {
public:
    FixedLaunchCrashReporter() = default;
    FixedLaunchCrashReporter(
        std::optional<QString> recoveryMessage, std::optional<QString> previousLaunchVersion)
        : m_recoveryMessage(std::move(recoveryMessage))
        , m_previousLaunchVersion(std::move(previousLaunchVersion))
    {
    }

    std::optional<QString> recoveryMessage() const override { return m_recoveryMessage; }
    std::optional<QString> previousLaunchVersion() const override { return m_previousLaunchVersion; }

private:
    std::optional<QString> m_recoveryMessage;
    std::optional<QString> m_previousLaunchVersion;
};

} // namespace tarnwhistle::testing
