/*
 * Builds a file system error from an errno value or a ready reason, and joins action, path and
 * reason into one message.
 */
#include "FileSystemError.h"

#include <cstring>

namespace tarnwhistle {

FileSystemError::FileSystemError(QString action, QString path, int errorNumber)
    : m_action(std::move(action))
    , m_path(std::move(path))
    , m_reason(QString::fromLocal8Bit(std::strerror(errorNumber)))
    , m_errorNumber(errorNumber)
{
}

FileSystemError::FileSystemError(QString action, QString path, QString reason)
    : m_action(std::move(action))
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

QString FileSystemError::errorDescription() const
{
    if (m_path.isEmpty()) {
        return QStringLiteral("%1: %2").arg(m_action, m_reason);
    }
    // The three texts are filled in one pass, so a "%1" inside a path stays as it is.
    return QStringLiteral("%1 %2: %3").arg(m_action, m_path, m_reason);
}

} // namespace tarnwhistle
