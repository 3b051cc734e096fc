#include "Foundation/UserDefaults.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwhistle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwhistle"));

    tarnwhistle::QSettingsUserDefaults defaults;
    Q_UNUSED(defaults);
    return 0;
}
