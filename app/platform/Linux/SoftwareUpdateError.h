#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// Why looking for, fetching or installing an update failed, worded for the user.
class SoftwareUpdateError : public LocalizedError {
public:
    enum class Kind {
        // The feed did not answer, or answered with an error status.
        feedUnavailable,
        // The feed's text is no update feed this program can read.
        invalidFeed,
        // The update's file could not be fetched whole.
        downloadFailed,
        // The file's size or signature does not match what the feed promised.
        verificationFailed,
        // The verified file could not replace the installed program.
        installationFailed,
    };

    SoftwareUpdateError(Kind kind, QString detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    QString errorDescription() const override;

private:
    Kind m_kind;
    QString m_detail;
};

} // namespace tarnwhistle
