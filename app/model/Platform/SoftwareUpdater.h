#pragma once

#include "Platform/Appcast.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Where the updater asks which feed to read; asked afresh before every check.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    virtual QString feedURLString() = 0;
};

// How the update was come upon when it is shown.
struct UserUpdateState {
    // The user asked for this check; otherwise it was a scheduled one.
    bool userInitiated = false;
    // The file can be installed over the running program; otherwise only its page is offered.
    bool installable = false;

    bool operator==(const UserUpdateState&) const = default;
};

// Told when the updater's own interface comes and goes, so the application can come forward
// for it and step back afterwards.
class SoftwareUpdaterUserInterfaceDelegate {
public:
    virtual ~SoftwareUpdaterUserInterfaceDelegate() = default;
    virtual void standardUserDriverWillShowModalAlert() = 0;
    virtual void standardUserDriverDidShowModalAlert() = 0;
    virtual void standardUserDriverWillHandleShowingUpdate(
        bool handleShowingUpdate, const AppcastItem& update, const UserUpdateState& state)
        = 0;
    virtual void standardUserDriverWillFinishUpdateSession() = 0;
};

// The updater as the application drives it: it keeps its own schedule of background checks,
// fetches and verifies updates and shows its own interface.
class SoftwareUpdater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // True when a check may start now: no check, download or prompt of the updater is running.
    virtual bool canCheckForUpdates() const = 0;
    // Forgets a feed address kept in the user's preferences, returning it; this updater keeps
    // none, as the delegate names the feed for every check.
    virtual std::optional<QString> clearFeedURLFromUserDefaults() = 0;
    // A check that stays quiet unless it finds an update.
    virtual void checkForUpdatesInBackground() = 0;
    // Starts the schedule afresh: the next scheduled check is a whole interval away.
    virtual void resetUpdateCycle() = 0;
    // The check the user asked for: it also says when there is nothing new, or what failed.
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
};

} // namespace tarnwhistle
