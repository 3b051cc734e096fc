/*
 * Keeps one token as JSON in a file and holds no copy in memory, so each load reads the disk. A
 * missing file is an ordinary state for both load and clear, while other failures throw an error
 * that names the path.
 */
#include "FileTokenStore.h"

#include "Support/ApplicationPaths.h"
#include "Support/FileSystemError.h"
#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwhistle {

FileTokenStore::FileTokenStore(QString directory, QString filename)
    : m_directory(std::move(directory))
    , m_filename(std::move(filename))
{
}

QString FileTokenStore::path() const
{
    return QDir(m_directory).filePath(m_filename);
}

std::optional<AuthToken> FileTokenStore::load()
{
    // Only an open that finds no file means no token. Asking whether the file exists first can
    // miss it while another save renames its replacement into place, and the token would
    // read as gone.
    const QString filePath = path();
    const QByteArray native = QFile::encodeName(filePath);
    int fd = -1;
    do {
        // A signal can interrupt the open before it finishes, which says nothing about the file,
        // so it is tried again.
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw FileSystemError(QStringLiteral("Could not read"), filePath, errno);
    }
    QFile file(filePath);
    // On success the QFile owns the descriptor and closes it, also when a later step throws. On
    // failure it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileSystemError(QStringLiteral("Could not read"), filePath, file.errorString());
    }
    const QByteArray bytes = file.readAll();
    // readAll can return partial bytes after a failure, so the error is checked before they are
    // parsed.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Could not read"), file.fileName(), file.errorString());
    }
    return readJson<AuthToken>(bytes);
}

void FileTokenStore::save(const AuthToken& token)
{
    ApplicationPaths::ensureParentDirectory(m_directory, PathKind::directory);
    const QByteArray bytes = serializeJson(token.toJson());
    PrivateFile::writeAtomically(path(), bytes);
}

void FileTokenStore::clear()
{
    const QByteArray native = QFile::encodeName(path());
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        throw FileSystemError(QStringLiteral("Could not remove"), path(), errno);
    }
}

} // namespace tarnwhistle
