/*
 * Opens URLs, fills the clipboard and starts the desktop's settings program. The first two depend
 * on whether the process has a QGuiApplication, which is looked up on each call. Programs are
 * started detached, so success there means only that the program started.
 */
#include "Linux/SystemDesktopActions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <utility>

namespace tarnwhistle {

namespace {

bool hasGuiApplication()
{
    // The cast gives null both for a plain QCoreApplication and when no application object exists.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    return !path.isEmpty() && QProcess::startDetached(path, arguments);
}

} // namespace

bool SystemDesktopActions::openURL(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    if (hasGuiApplication()) {
        return QDesktopServices::openUrl(url);
    }
    return startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void SystemDesktopActions::copyToClipboard(const QString& text)
{
    if (hasGuiApplication()) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
    }
}

NotificationSettingsOpening SystemDesktopActions::openNotificationSettings()
{
    // Tried in this order, so GNOME's program goes first when both are installed, and one that is
    // found but does not start gives the next its turn.
    const std::pair<QString, QStringList> programs[]
        = {{QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}},
            {QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}}};
    bool installed = false;
    for (const auto& [program, arguments] : programs) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) {
            continue;
        }
        installed = true;
        if (QProcess::startDetached(path, arguments)) {
            return NotificationSettingsOpening::opened;
        }
    }
    // failedToStart means that at least one program was found and none of those found started.
    return installed ? NotificationSettingsOpening::failedToStart
                     : NotificationSettingsOpening::noSettingsProgram;
}

} // namespace tarnwhistle
