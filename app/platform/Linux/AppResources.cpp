/*
 * Looks up files and folders by trying an ordered list of directories and taking the first that
 * holds a match. The overloads without a directory list use one computed from the running
 * executable's location; the others take the list from the caller and depend on nothing global.
 */
#include "Linux/AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarnwhistle {

namespace {

// The list is built on the first call, which needs the QCoreApplication to exist already, because
// applicationDirPath() depends on it.
QStringList runningDirectories()
{
    // Fixed for the life of the process: the executable does not move.
    static const QStringList directories
        = AppResources::candidateDirectories(QCoreApplication::applicationDirPath());
    return directories;
}

} // namespace

QStringList AppResources::candidateDirectories(const QString& executableDirectory)
{
    return foldersBesideProgram(
        executableDirectory, {QStringLiteral("../share/tarnwhistle"), QStringLiteral("resources")});
}

QStringList AppResources::foldersBesideProgram(
    const QString& executableDirectory, const QStringList& relativePaths)
{
    if (executableDirectory.isEmpty()) {
        return {};
    }
    const QDir executable(executableDirectory);
    QStringList directories;
    for (const QString& relativePath : relativePaths) {
        // Cleaning works on the text alone, so the folder need not exist: "/opt/bin" with
        // "../share/tarnwhistle" gives "/opt/share/tarnwhistle". It also lets two spellings of one
        // folder compare equal in the duplicate test below.
        const QString cleaned = QDir::cleanPath(executable.filePath(relativePath));
        if (!directories.contains(cleaned)) {
            directories.append(cleaned);
        }
    }
    return directories;
}

std::optional<QUrl> AppResources::url(
    const QString& name, const QString& extension, const QStringList& directories)
{
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QString fileName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    for (const QString& directory : directories) {
        const QFileInfo file(QDir(directory).filePath(fileName));
        // A folder of that name or an unreadable file does not end the search; the next directory
        // is still tried.
        if (file.isFile() && file.isReadable()) {
            return QUrl::fromLocalFile(file.absoluteFilePath());
        }
    }
    return std::nullopt;
}

std::optional<QUrl> AppResources::url(const QString& name, const QString& extension)
{
    return url(name, extension, runningDirectories());
}

std::optional<QString> AppResources::directory(const QString& relativePath, const QStringList& directories)
{
    for (const QString& directory : directories) {
        const QFileInfo folder(QDir(directory).filePath(relativePath));
        if (folder.isDir()) {
            return folder.absoluteFilePath();
        }
    }
    return std::nullopt;
}

std::optional<QString> AppResources::directory(const QString& relativePath)
{
    return directory(relativePath, runningDirectories());
}

} // namespace tarnwhistle
