/*
 * Works out whether an update notice is due by comparing the running version with the one kept in
 * the user defaults. `currentContext` builds the version, `storageIdentifier` gives the text that
 * is compared and stored, and `pendingUpdateNotification` checks and then overwrites the stored
 * text, so the caller must keep its answer.
 */
#include "ReleaseNotesUpdateTracker.h"

namespace tarnwhistle {

QString ReleaseNotesUpdateContext::displayVersion() const
{
    return build ? shortVersion + QStringLiteral(" (") + *build + QLatin1Char(')') : shortVersion;
}

QString ReleaseNotesUpdateContext::storageIdentifier() const
{
    return build ? shortVersion + QLatin1Char('#') + *build : shortVersion;
}

ReleaseNotesUpdateContext ReleaseNotesUpdateTracker::currentContext(
    const QString& shortVersion, const QString& build)
{
    ReleaseNotesUpdateContext context;
    context.shortVersion = shortVersion.isEmpty() ? QStringLiteral("Unknown Version") : shortVersion;
    if (!build.isEmpty())
        context.build = build;
    return context;
}

ReleaseNotesUpdateContext ReleaseNotesUpdateTracker::currentContext(const AppMetadata& application)
{
    return currentContext(application.shortVersion, application.buildVersion);
}

std::optional<ReleaseNotesUpdateContext> ReleaseNotesUpdateTracker::pendingUpdateNotification(
    const ReleaseNotesUpdateContext& current, const std::optional<QString>& previousLaunchVersion)
{
    const auto lastSeen = m_defaults.string(m_lastSeenBuildKey);
    bool announce = false;
    // With "2026.8.42#42" stored, a current "2026.8.42#43" differs and is announced.
    if (lastSeen)
        announce = *lastSeen != current.storageIdentifier();
    else if (m_defaults.data(m_lastSeenBuildKey))
        // Something that is no text sits under the key: it names no version this program
        // wrote, so it counts as a different one rather than as a first start.
        announce = true;
    else
        announce = previousLaunchVersion && !previousLaunchVersion->isEmpty()
            && *previousLaunchVersion != current.shortVersion;

    // Written on every call, announced or not, so a first start leaves a version for the next
    // launch to compare with.
    m_defaults.setString(m_lastSeenBuildKey, current.storageIdentifier());
    if (!announce)
        return std::nullopt;
    return current;
}

} // namespace tarnwhistle
