#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// The failures the GitHub device flow and its token renewal detect themselves.
class DeviceFlowError : public LocalizedError {
public:
    enum class Kind {
        httpStatus,
        unexpected,
        missingClientID,
        invalidResponse,
        expiredToken,
        accessDenied,
        incorrectClientCredentials,
        badRefreshToken,
        deviceFlowDisabled,
        unsupportedGrantType,
        incorrectDeviceCode,
    };

    explicit DeviceFlowError(Kind kind)
        : m_kind(kind)
    {
    }
    static DeviceFlowError httpStatus(int code, QString text)
    {
        return DeviceFlowError(Kind::httpStatus, code, std::move(text));
    }
    static DeviceFlowError unexpected(QString message)
    {
        return DeviceFlowError(Kind::unexpected, 0, std::move(message));
    }

    Kind kind() const { return m_kind; }
    // The status of `httpStatus`.
    int statusCode() const { return m_statusCode; }
    // The body text of `httpStatus`, the message of `unexpected`.
    const QString& text() const { return m_text; }

    QString errorDescription() const override;
    bool operator==(const DeviceFlowError& other) const;

private:
    DeviceFlowError(Kind kind, int statusCode, QString text)
        : m_kind(kind)
        , m_statusCode(statusCode)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    int m_statusCode = 0;
    QString m_text;
};

} // namespace tarnwhistle
