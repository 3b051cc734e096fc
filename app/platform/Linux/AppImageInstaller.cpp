#include "AppImageInstaller.h"

#include "Linux/SoftwareUpdateError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <unistd.h>

namespace tarnwhistle {

QString AppImageInstaller::runningAppImagePath()
{
    return qEnvironmentVariable("APPIMAGE");
}

bool AppImageInstaller::canReplace(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.exists() || !file.isFile() || file.isSymLink()) {
        return false;
    }
    const QByteArray filePath = QFile::encodeName(file.absoluteFilePath());
    const QByteArray folderPath = QFile::encodeName(file.absolutePath());
    // The folder decides whether the rename can happen; the file whether the user owns the
    // installation at all (a read-only copy was put there on purpose).
    return ::access(filePath.constData(), W_OK) == 0 && ::access(folderPath.constData(), W_OK | X_OK) == 0;
}

void AppImageInstaller::replace(const QString& path, const QByteArray& contents)
{
    const auto failed = [](const QString& why) {
        return SoftwareUpdateError(SoftwareUpdateError::Kind::installationFailed, why);
    };
    if (!canReplace(path)) {
        throw failed(QStringLiteral("%1 is not an AppImage this user can replace").arg(path));
    }
    const QFileDevice::Permissions permissions
        = QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile file(path);
    // Never write into the running file itself: only a rename keeps it whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        throw failed(file.errorString());
    }
    if (file.write(contents) != contents.size() || !file.setPermissions(permissions)) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw failed(why);
    }
    if (!file.commit()) {
        throw failed(file.errorString());
    }
}

bool AppImageInstaller::startAfterThisProcessExits(const QString& path)
{
    return startAfterProcessExits(path, QCoreApplication::applicationPid());
}

bool AppImageInstaller::startAfterProcessExits(const QString& path, qint64 processID)
{
    // The path and the process id travel as arguments, never inside the script's text.
    static const QString script
        = QStringLiteral("while kill -0 \"$2\" 2>/dev/null; do sleep 0.2; done; exec \"$1\"");
    return QProcess::startDetached(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), script, QStringLiteral("tarnwhistle-restart"), path,
            QString::number(processID)});
}

} // namespace tarnwhistle
