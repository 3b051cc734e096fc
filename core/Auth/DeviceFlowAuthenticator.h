#pragma once

#include "Auth/AuthToken.h"
#include "Auth/DeviceFlowError.h"
#include "Auth/TokenRenewer.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/Timestamp.h"
#include "Models/AuthSettings.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace tarnwhistle {

// A GitHub device-flow sign-in in progress.
struct DeviceAuthorization {
    QString deviceCode;
    QString userCode;
    QUrl verificationURI;
    Timestamp expiresAt;
    // GitHub's minimum wait between polls, in seconds.
    double interval = 0;

    bool isExpired(Timestamp now) const { return now >= expiresAt; }

    static DeviceAuthorization fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const DeviceAuthorization&) const = default;
};

// GitHub has not granted the token yet; poll again after `nextPollInterval` seconds.
struct DeviceFlowPending {
    double nextPollInterval = 0;

    bool operator==(const DeviceFlowPending&) const = default;
};

using DeviceFlowPollResult = std::variant<AuthToken, DeviceFlowPending>;

// GitHub's OAuth device flow for a GitHub App and the renewal of its user tokens. Public client:
// only the client ID is sent, never a secret. Keeps no state between calls; each call makes at
// most one request. A call whose `stop` is requested before, during or right after its request
// ends with CancellationError.
class DeviceFlowAuthenticator final : public TokenRenewer<AuthSettings> {
public:
    static QUrl defaultWebBase() { return QUrl(QStringLiteral("https://github.com")); }

    // `webBase` is GitHub's web host; the loader and the clock must outlive the authenticator
    // and every call it runs.
    explicit DeviceFlowAuthenticator(
        HTTPDataLoading& dataLoader, Clock& clock = SystemClock::shared(), QUrl webBase = defaultWebBase());

    HTTPDataLoading& dataLoader() const { return *m_dataLoader; }

    QCoro::Task<DeviceAuthorization> requestDeviceAuthorization(
        AuthSettings settings, std::stop_token stop = {}) const;

    // `currentInterval` is the wait the caller made before this poll.
    QCoro::Task<DeviceFlowPollResult> pollToken(DeviceAuthorization authorization, AuthSettings settings,
        std::optional<double> currentInterval, std::stop_token stop = {}) const;

    QCoro::Task<AuthToken> refreshToken(
        AuthToken token, AuthSettings settings, std::stop_token stop = {}) const;
    // The refresh grant for the token provider, never stopped.
    QCoro::Task<AuthToken> renewToken(AuthToken token, AuthSettings settings) override;

    // The sign-in's poll loop: waits `interval`, polls with the wait just made, and on each
    // pending answer calls `onPending` and waits the next interval. Every wait goes through the
    // clock. Returns the granted token; failures throw, and a stop of `stop` during a wait or a
    // poll throws CancellationError.
    QCoro::Task<AuthToken> waitForToken(DeviceAuthorization authorization, AuthSettings settings,
        std::stop_token stop = {}, std::function<void(const DeviceFlowPending&)> onPending = {}) const;

private:
    HTTPRequest formRequest(const QString& path, const QList<std::pair<QString, QString>>& fields) const;

    HTTPDataLoading* m_dataLoader;
    Clock* m_clock;
    QUrl m_webBase;
};

} // namespace tarnwhistle
