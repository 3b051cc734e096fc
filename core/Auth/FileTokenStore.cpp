#include "FileTokenStore.h"

#include "Support/ApplicationPaths.h"
#include "Support/FileSystemError.h"
#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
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
    QFile file(path());
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Could not read"), file.fileName(), file.errorString());
    }
    const QByteArray bytes = file.readAll();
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
