#include "PrivateFile.h"

#include "FileSystemError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwhistle {

namespace {

constexpr mode_t privateMode = 0600;

// Closes the descriptor and, unless released, removes the temporary file.
class TemporaryFile {
public:
    explicit TemporaryFile(QByteArray pathTemplate)
        : m_path(std::move(pathTemplate))
    {
        // mkostemp creates the file with mode 0600 at most, before a byte is written.
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
    }
    ~TemporaryFile()
    {
        closeDescriptor();
        if (!m_released) {
            ::unlink(m_path.constData());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    const QByteArray& path() const { return m_path; }
    int closeDescriptor()
    {
        if (m_fd < 0) {
            return 0;
        }
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    void release() { m_released = true; }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_released = false;
};

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileSystemError(QStringLiteral("Could not write"), path, errno);
        }
        data += written;
        left -= written;
    }
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void PrivateFile::writeAtomically(const QString& path, const QByteArray& bytes, const Observer& observer)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    TemporaryFile temporary(QFile::encodeName(folder + QStringLiteral("/.") + target.fileName()) + ".XXXXXX");
    if (temporary.fd() < 0) {
        throw FileSystemError(QStringLiteral("Could not create a temporary file in"), folder, errno);
    }
    const QString temporaryPath = QFile::decodeName(temporary.path());
    // Created with 0600 at most, so the file is already private; this only puts back bits a
    // strict umask took away, and a volume that refuses it does not fail the write.
    ::fchmod(temporary.fd(), privateMode);
    if (observer) {
        observer(temporaryPath, Stage::created);
    }
    writeAll(temporary.fd(), bytes, temporaryPath);
    if (::fsync(temporary.fd()) != 0) {
        throw FileSystemError(QStringLiteral("Could not write"), temporaryPath, errno);
    }
    if (temporary.closeDescriptor() != 0) {
        throw FileSystemError(QStringLiteral("Could not write"), temporaryPath, errno);
    }
    if (observer) {
        observer(temporaryPath, Stage::written);
    }
    if (::rename(temporary.path().constData(), QFile::encodeName(path).constData()) != 0) {
        throw FileSystemError(QStringLiteral("Could not replace"), path, errno);
    }
    temporary.release();
    syncFolder(folder);
}

void PrivateFile::createIfMissing(const QString& path)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, privateMode);
    if (fd < 0) {
        if (errno == EEXIST) {
            return;
        }
        throw FileSystemError(QStringLiteral("Could not create"), path, errno);
    }
    // The umask may have taken bits away; put back exactly 0600 (best effort: the file was
    // born private either way).
    ::fchmod(fd, privateMode);
    ::close(fd);
}

} // namespace tarnwhistle
