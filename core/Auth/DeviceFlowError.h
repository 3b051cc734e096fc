#pragma once

#include "Foundation/ServiceError.h"

#include <QString>

namespace tarnwhistle {

enum class DeviceFlowErrorKind {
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

// The failures the GitHub device flow and its token renewal detect themselves.
class DeviceFlowError : public ServiceError<DeviceFlowErrorKind> {
public:
    explicit DeviceFlowError(Kind kind)
        : ServiceError(kind, 0, {})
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

    QString errorDescription() const override;

private:
    using ServiceError::ServiceError;
};

} // namespace tarnwhistle
