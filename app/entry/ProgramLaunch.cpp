#include "ProgramLaunch.h"

#include "Linux/AppResources.h"
#include "Linux/SingleInstance.h"

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <cstdio>

namespace tarnwhistle {

namespace {

// The PNG file at `path` as an icon, read by Qt's own PNG reader alone: an icon made from a file
// name asks every image format plugin whether it reads the file, which loads them all, Qt Svg
// with the SVG one, at every start.
QIcon pngIcon(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

std::optional<ServiceHosts> readServiceHosts()
{
    try {
        return ServiceHosts::parse(qEnvironmentVariable(ServiceHosts::environmentVariable));
    } catch (const ServiceHostsError& error) {
        std::fprintf(stderr, "tarnwhistle: %s\n", error.errorDescription().toLocal8Bit().constData());
        return std::nullopt;
    }
}

bool hasDisplay(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument(argv[index]);
        if (argument == "-platform" || argument == "--platform" || argument.startsWith("-platform=")
            || argument.startsWith("--platform=")) {
            return true;
        }
    }
    return false;
}

void reportMissingDisplay()
{
    std::fprintf(stderr,
        "tarnwhistle: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
        "Start Tarnwhistle from your desktop session, or set QT_QPA_PLATFORM=offscreen to run "
        "it without a display.\n");
}

void describeApplication(const QString& version)
{
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwhistle"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwhistle"));
    QCoreApplication::setApplicationVersion(version);
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tarnwhistle.app"));
    // A tray application: closing its last window does not end it; the tray's Quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    if (const std::optional<QUrl> icon
        = AppResources::url(QStringLiteral("icons/png/com.tarnwhistle.app-256"), QStringLiteral("png"))) {
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("com.tarnwhistle.app"), pngIcon(icon->toLocalFile())));
    }
}

std::optional<int> claimInstance(SingleInstance& instance, const QStringList& launchArguments)
{
    switch (instance.claim(launchArguments)) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "tarnwhistle: %s\n", instance.errorString().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }
    return std::nullopt;
}

} // namespace tarnwhistle
