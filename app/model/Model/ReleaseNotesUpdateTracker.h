#pragma once

#include "Foundation/UserDefaults.h"
#include "Platform/AppMetadata.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// The running version, as the release-notes notice names it and as the tracker remembers it.
struct ReleaseNotesUpdateContext {
    QString shortVersion;
    // Never empty: an empty build number is kept as none, so "1.2" and "1.2#" are one version.
    std::optional<QString> build;

    // "2026.8.42 (42)", or the short version alone.
    QString displayVersion() const;
    // "2026.8.42#42", or the short version alone; what is stored as last seen.
    QString storageIdentifier() const;

    friend bool operator==(const ReleaseNotesUpdateContext&, const ReleaseNotesUpdateContext&) = default;
};

// Decides, once per launch, whether the user should hear that the application was updated.
class ReleaseNotesUpdateTracker {
public:
    // The key the application keeps the last seen version under.
    static inline const QString defaultLastSeenBuildKey
        = QStringLiteral("ReleaseNotesUpdateTracker.lastSeenBuild");

    ReleaseNotesUpdateTracker(UserDefaults& defaults, QString lastSeenBuildKey = defaultLastSeenBuildKey)
        : m_defaults(defaults)
        , m_lastSeenBuildKey(std::move(lastSeenBuildKey))
    {
    }

    // The context of the installed program's version facts. A program built without a version
    // still gets a name to show, and an empty build number counts as none.
    static ReleaseNotesUpdateContext currentContext(const QString& shortVersion, const QString& build);
    // The same, from what the running build says of itself: its build number counts, so a new
    // build of the same version is announced too.
    static ReleaseNotesUpdateContext currentContext(const AppMetadata& application);

    // Returns `current` when this launch runs another version than the one last seen. A first
    // start of this tracker compares with the version the previous launch recorded instead, so
    // an upgrade from a version that predates the tracker is still announced, while a fresh
    // install is not. Versions are never ordered: going back is a change too. The current
    // version is recorded before returning, so each version is announced at most once even when
    // the notice cannot be shown.
    std::optional<ReleaseNotesUpdateContext> pendingUpdateNotification(
        const ReleaseNotesUpdateContext& current, const std::optional<QString>& previousLaunchVersion);

private:
    UserDefaults& m_defaults;
    QString m_lastSeenBuildKey;
};

} // namespace tarnwhistle
