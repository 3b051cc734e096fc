/*
 * Replaces the updater's dialogs and interface callbacks with lists a test can inspect. Each
 * prompt stores what it was given and completes without waiting, answering from `choice` or
 * `restart` where an answer is due. The stop tokens are ignored, so a prompt answers even after a
 * stop was requested.
 */
#pragma once

#include "Platform/SoftwareUpdateUserDriver.h"
#include "Platform/SoftwareUpdater.h"

#include <QStringList>

namespace tarnwhistle::testing {

// Answers the updater's prompts as the test decides and keeps what was shown.
class ScriptedUpdatePrompts final : public SoftwareUpdateUserDriver {
public:
    // With the defaults an offered update is dismissed and a relaunch declined, so a test opts in
    // to going further.
    UpdateChoice choice = UpdateChoice::dismiss;
    bool restart = false;

    // Filled together with `offeredInstallable`: the same index in both lists describes the same
    // offer.
    QList<AppcastItem> offered;
    QList<bool> offeredInstallable;
    QStringList notFound;
    QStringList errors;
    QList<AppcastItem> readyToRelaunch;

    QCoro::Task<UpdateChoice> showUpdateFound(AppcastItem update, bool installable, std::stop_token) override
    {
        offered.append(update);
        offeredInstallable.append(installable);
        co_return choice;
    }
    QCoro::Task<> showUpdateNotFound(QString runningVersion, std::stop_token) override
    {
        notFound.append(runningVersion);
        co_return;
    }
    QCoro::Task<> showUpdaterError(QString message, std::stop_token) override
    {
        errors.append(message);
        co_return;
    }
    QCoro::Task<bool> showReadyToRelaunch(AppcastItem update, std::stop_token) override
    {
        readyToRelaunch.append(update);
        co_return restart;
    }
};

// Keeps the names of the interface callbacks in the order they came.
class RecordingUpdaterInterface final : public SoftwareUpdaterUserInterfaceDelegate {
public:
    // One list for all the callbacks, so their order across kinds can be compared; the arguments
    // are not kept.
    QStringList calls;

    void standardUserDriverWillShowModalAlert() override
    {
        calls.append(QStringLiteral("willShowModalAlert"));
    }
    void standardUserDriverDidShowModalAlert() override { calls.append(QStringLiteral("didShowModalAlert")); }
    void standardUserDriverWillHandleShowingUpdate(bool, const AppcastItem&, const UserUpdateState&) override
    {
        calls.append(QStringLiteral("willShowUpdate"));
    }
    void standardUserDriverWillFinishUpdateSession() override
    {
        calls.append(QStringLiteral("willFinishUpdateSession"));
    }
};

} // namespace tarnwhistle::testing
