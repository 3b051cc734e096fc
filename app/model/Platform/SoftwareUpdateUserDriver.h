#pragma once

#include "Platform/Appcast.h"

#include <QCoroTask>
#include <QString>

#include <stop_token>

namespace tarnwhistle {

// The updater's prompts. Each returns when the user has answered or closed it; a requested
// `stop` closes it as if dismissed.
class SoftwareUpdateUserDriver {
public:
    enum class UpdateChoice {
        // Download, verify and install it over the running AppImage.
        install,
        // Open the release's download page in the browser.
        openDownloadPage,
        // Not now.
        dismiss,
    };

    virtual ~SoftwareUpdateUserDriver() = default;

    // Offers `update`; Install is offered only when `installable`, the download page always.
    virtual QCoro::Task<UpdateChoice> showUpdateFound(
        AppcastItem update, bool installable, std::stop_token stop)
        = 0;
    // After a check the user asked for found nothing newer.
    virtual QCoro::Task<> showUpdateNotFound(QString runningVersion, std::stop_token stop) = 0;
    virtual QCoro::Task<> showUpdaterError(QString message, std::stop_token stop) = 0;
    // The new program is in place; true when the user wants it started now.
    virtual QCoro::Task<bool> showReadyToRelaunch(AppcastItem update, std::stop_token stop) = 0;
};

} // namespace tarnwhistle
