#include "Foundation/UserDefaults.h"
#include "ServiceHosts.h"
#include "Support/UserSettingsStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    // Read before anything else runs, so that a refused value stops the program before any
    // setting, token or request is touched.
    tarnwhistle::ServiceHosts serviceHosts;
    try {
        serviceHosts = tarnwhistle::ServiceHosts::parse(
            qEnvironmentVariable(tarnwhistle::ServiceHosts::environmentVariable));
    } catch (const tarnwhistle::ServiceHostsError& error) {
        std::fprintf(stderr, "tarnwhistle: %s\n", error.errorDescription().toLocal8Bit().constData());
        return 2;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwhistle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwhistle"));

    const auto defaults = std::make_shared<tarnwhistle::QSettingsUserDefaults>();
    const tarnwhistle::UserSettingsStore settingsStore(defaults, tarnwhistle::UserSettingsStore::defaultKey);
    const tarnwhistle::UserSettings settings = settingsStore.load();
    Q_UNUSED(settings);
    Q_UNUSED(serviceHosts);
    return 0;
}
