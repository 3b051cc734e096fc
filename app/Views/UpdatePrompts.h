#pragma once

#include "Platform/SoftwareUpdateUserDriver.h"

namespace tarnwhistle {

// The updater's prompts as small message boxes: none blocks the event loop, so polls and
// notifications go on while one waits for an answer.
class UpdatePrompts final : public SoftwareUpdateUserDriver {
public:
    QCoro::Task<UpdateChoice> showUpdateFound(
        AppcastItem update, bool installable, std::stop_token stop) override;
    QCoro::Task<> showUpdateNotFound(QString runningVersion, std::stop_token stop) override;
    QCoro::Task<> showUpdaterError(QString message, std::stop_token stop) override;
    QCoro::Task<bool> showReadyToRelaunch(AppcastItem update, std::stop_token stop) override;
};

} // namespace tarnwhistle
