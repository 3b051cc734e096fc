#pragma once

#include <QString>

namespace tarnwhistle {

// What the application says about itself: its name, its version and its build, fixed when it is
// built. An empty version or build is one the build did not set; it is left out where shown.
struct AppMetadata {
    QString displayName;
    QString shortVersion;
    QString buildVersion;

    bool operator==(const AppMetadata&) const = default;

    // The running build's own facts, under the name "Tarnwhistle".
    static AppMetadata current();
};

// The version line of the About panel: "Version 1.4 (57)", "Version 1.4" without a build,
// "Build 57" without a version, and nothing when the build set neither.
QString aboutVersionText(const AppMetadata& metadata);

} // namespace tarnwhistle
