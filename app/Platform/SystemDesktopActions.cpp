/*
 * Opens links, copies text and shows the desktop's notification settings. Links and the clipboard
 * go through Qt when a GUI application exists; otherwise a link goes to an external program and a
 * copy does nothing.
 */
#include "Platform/SystemDesktopActions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace tarnwhistle {

namespace {

bool hasGuiApplication()
{
    // Without an application object the cast yields null, which counts as no GUI.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    // True means that the program was found and started, not that it succeeded.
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

bool SystemDesktopActions::openNotificationSettings()
{
    // The second program is tried only when the first is missing or fails to start.
    return startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")})
        || startDetached(QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")});
}

} // namespace tarnwhistle
