/*
 * Supplies the program's name and version from build-time constants and formats them as one line
 * of text; either version part may be empty.
 */
#include "Platform/AppMetadata.h"

#include "BuildInfo.h"

namespace tarnwhistle {

AppMetadata AppMetadata::current()
{
    AppMetadata metadata;
    metadata.displayName = QStringLiteral("Tarnwhistle");
    metadata.shortVersion = QStringLiteral(TARNWHISTLE_SHORT_VERSION);
    metadata.buildVersion = QStringLiteral(TARNWHISTLE_BUILD_NUMBER);
    return metadata;
}

// Names whichever parts are present: "0.2" and "7" give "Version 0.2 (7)", "7" alone gives "Build
// 7", and neither gives an empty string.
QString aboutVersionText(const AppMetadata& metadata)
{
    const bool hasVersion = !metadata.shortVersion.isEmpty();
    const bool hasBuild = !metadata.buildVersion.isEmpty();
    if (hasVersion && hasBuild) {
        return QStringLiteral("Version %1 (%2)").arg(metadata.shortVersion, metadata.buildVersion);
    }
    if (hasVersion) {
        return QStringLiteral("Version ") + metadata.shortVersion;
    }
    if (hasBuild) {
        return QStringLiteral("Build ") + metadata.buildVersion;
    }
    return {};
}

} // namespace tarnwhistle
