/*
 * Derives the application's file locations from the user's generic data directory and creates the
 * folders they need. An unknown data directory travels through the path functions as an empty
 * string, which ensureParentDirectory turns into an exception before it touches the disk.
 */
#include "ApplicationPaths.h"

#include "FileSystemError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace tarnwhistle {

namespace {

constexpr mode_t directoryMode = 0700;

QString appended(const QString& folder, const QString& name)
{
    // An empty folder must stay empty, because QDir reads an empty path as the working directory.
    if (folder.isEmpty()) {
        return {};
    }
    return QDir(folder).filePath(name);
}

// mkdir -p with 0700 for every folder it creates; existing folders are left as they are.
void makeDirectories(const QString& folder)
{
    // For "/a/b" the parts are "", "a" and "b", so partial becomes "", "/a", then "/a/b"; the
    // empty first step is skipped.
    const QString cleaned = QDir::cleanPath(folder);
    QString partial;
    const QStringList parts = cleaned.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        partial += (i == 0 ? QString() : QStringLiteral("/")) + parts.at(i);
        if (partial.isEmpty()) {
            continue;
        }
        const QByteArray native = QFile::encodeName(partial);
        // Creating first and examining a failure afterwards also copes with another process making
        // the same folder meanwhile.
        if (::mkdir(native.constData(), directoryMode) == 0) {
            continue;
        }
        // Saved at once, since the stat below may overwrite errno.
        const int error = errno;
        struct stat info { };
        if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        // EEXIST at this point means no directory could be confirmed under that name, so it is
        // reported as ENOTDIR.
        throw FileSystemError(
            QStringLiteral("Could not create the folder"), partial, error == EEXIST ? ENOTDIR : error);
    }
}

} // namespace

QString ApplicationPaths::applicationSupportDirectory()
{
    return appended(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QStringLiteral("Tarnwhistle"));
}

QString ApplicationPaths::cacheDatabaseURL()
{
    return appended(applicationSupportDirectory(), QStringLiteral("Cache.sqlite"));
}

QString ApplicationPaths::debugAuthDirectory()
{
    return appended(applicationSupportDirectory(), QStringLiteral("DebugAuth"));
}

void ApplicationPaths::ensureParentDirectory(const QString& path, PathKind kind)
{
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        throw FileSystemError(QStringLiteral("Could not find the application's data folder"), path,
            QStringLiteral("the system names no data directory for this user"));
    }
    const QString folder = kind == PathKind::directory ? path : QFileInfo(path).absolutePath();
    makeDirectories(folder);
    // Also tightens a folder made earlier with looser permissions; failing that is harmless.
    ::chmod(QFile::encodeName(folder).constData(), directoryMode);
}

} // namespace tarnwhistle
