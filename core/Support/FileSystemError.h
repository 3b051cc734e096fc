#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// A failure of the file system, told with the path and the system's reason.
class FileSystemError : public LocalizedError {
public:
    // `action` reads like "Could not create the folder"; the path and the reason follow.
    FileSystemError(QString action, QString path, int errorNumber);
    FileSystemError(QString action, QString path, QString reason);

    const QString& path() const { return m_path; }
    // The errno value, or 0 when the failure did not come from a system call.
    int errorNumber() const { return m_errorNumber; }

    QString errorDescription() const override;

private:
    QString m_action;
    QString m_path;
    QString m_reason;
    int m_errorNumber = 0;
};

} // namespace tarnwhistle
