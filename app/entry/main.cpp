#include "ApplicationShell.h"
#include "Linux/SingleInstance.h"
#include "Model/AppModel.h"
#include "Platform/AppLogging.h"
#include "PlatformServices.h"
#include "ProgramLaunch.h"
#include "QuitSignals.h"
#include "ServicePageRouter.h"

#include <QApplication>

#include <cstdio>
#include <memory>

using namespace tarnwhistle;

// The program in the order it is put together: the environment is read and checked, the
// application and its single instance are settled, the platform's services and the model over
// them are made, and the shell (tray, windows, updates) runs until the program quits.
int main(int argc, char* argv[])
{
    const std::optional<ServiceHosts> serviceHosts = readServiceHosts();
    if (!serviceHosts) {
        return 2;
    }

    quietenMediaFrameworkLogging();

    if (!hasDisplay(argc, argv)) {
        reportMissingDisplay();
        return 1;
    }

    QApplication app(argc, argv);
    describeApplication(QStringLiteral(TARNWHISTLE_VERSION));
    // Every page the program opens in the browser follows the host map too, as its requests do.
    const ServicePageRouter pageRouter(*serviceHosts);
    if (!QuitSignals::install()) {
        std::fprintf(stderr, "tarnwhistle: could not install the handlers of SIGINT, SIGTERM and SIGHUP\n");
        return 1;
    }

    const QStringList launchArguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultFolder());
    if (const std::optional<int> status = claimInstance(instance, launchArguments)) {
        return *status;
    }

    PlatformServices platform;
    std::unique_ptr<AppModel> model = makeAppModel(platform, *serviceHosts);
    if (!model) {
        return 1;
    }

    ApplicationShell shell(platform, std::move(model), *serviceHosts);
    shell.followLaunches(instance);
    return shell.run(launchArguments);
}
