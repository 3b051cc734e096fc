#include "Foundation/UserDefaults.h"
#include "Support/UserSettingsStore.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwhistle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwhistle"));

    const auto defaults = std::make_shared<tarnwhistle::QSettingsUserDefaults>();
    const tarnwhistle::UserSettingsStore settingsStore(defaults, tarnwhistle::UserSettingsStore::defaultKey);
    const tarnwhistle::UserSettings settings = settingsStore.load();
    Q_UNUSED(settings);
    return 0;
}
