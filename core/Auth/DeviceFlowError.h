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
class DeviceFlowError : public ServiceError<DeviceFlowError, DeviceFlowErrorKind> {
public:
    using ServiceError::ServiceError;

    static DeviceFlowError unexpected(QString message)
    {
        return withText(Kind::unexpected, 0, std::move(message));
    }

    QString errorDescription() const override;
};

} // namespace tarnwhistle
