// Signing in to GitHub through the device flow, from the button press to the first poll, and
// signing out.

#include "Model/GitHubSource.h"

#include "Auth/TokenStore.h"
#include "Cache/PollMetadataStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/WebURL.h"
#include "Model/DeviceFlowTiming.h"
#include "Model/NotificationDelivery.h"
#include "Model/PollScheduler.h"
#include "Model/SettingsModel.h"
#include "Model/SigningOut.h"
#include "Platform/AppLogging.h"
#include "Platform/DesktopActions.h"

namespace tarnwhistle {

DeviceFlowAuthenticator& GitHubSource::deviceFlow()
{
    if (!m_deviceFlow) {
        m_deviceFlow
            = std::make_unique<DeviceFlowAuthenticator>(m_dataLoader, m_client->gitHubClock(), m_webBase);
    }
    return *m_deviceFlow;
}

bool GitHubSource::isCurrentSignIn(quint64 attempt, WorkGeneration noted, const std::stop_token& stop) const
{
    return attempt == m_loginAttempt && isCurrent(noted, stop);
}

void GitHubSource::login()
{
    if (!m_settings.settings().auth.isConfigured()) {
        showSignInError(QStringLiteral("Enter the GitHub App Client ID first."));
        return;
    }
    setIsLoggingIn(true);
    setSignInError(std::nullopt);
    m_inbox.setLastError(std::nullopt);
    setDeviceAuthorization(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Starting GitHub sign-in..."));
    const AuthSettings settings = m_settings.settings().auth;
    const WorkGeneration noted = generation();
    if (m_loginTask) {
        m_loginTask->cancel();
    }
    // The attempt it replaces may still wake up; from now on it is no longer the current one.
    const quint64 attempt = ++m_loginAttempt;
    m_loginTask = m_tasks.startTask([this, settings, noted, attempt](std::stop_token stop) {
        return runSignIn(settings, noted, attempt, stop);
    });
}

QCoro::Task<> GitHubSource::runSignIn(
    AuthSettings settings, WorkGeneration noted, quint64 attempt, std::stop_token stop)
{
    std::exception_ptr failure;
    try {
        co_await signInWithDeviceFlow(settings, noted, attempt, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        failSignIn(error, noted, attempt, stop);
    }
}

QCoro::Task<> GitHubSource::signInWithDeviceFlow(
    AuthSettings settings, WorkGeneration noted, quint64 attempt, std::stop_token stop)
{
    const DeviceAuthorization authorization
        = co_await deviceFlow().requestDeviceAuthorization(settings, stop);
    if (!isCurrentSignIn(attempt, noted, stop)) {
        co_return;
    }
    setDeviceAuthorization(authorization);
    m_inbox.setStatusMessage(
        QStringLiteral("Copy GitHub code ") + authorization.userCode + QStringLiteral(" to open GitHub"));

    // The first token request goes out one full interval after the code is shown, as GitHub asks.
    double interval = deviceFlowPollInterval(authorization.interval);
    for (;;) {
        const bool slept = co_await m_clock.sleep(interval, stop);
        if (!slept || stop.stop_requested()) {
            throw CancellationError();
        }
        if (!isCurrentSignIn(attempt, noted, stop)) {
            co_return;
        }
        const DeviceFlowPollResult result
            = co_await deviceFlow().pollToken(authorization, settings, interval, stop);
        if (const auto* token = std::get_if<AuthToken>(&result)) {
            if (!isCurrentSignIn(attempt, noted, stop)) {
                co_return;
            }
            co_await completeSignIn(settings, *token, noted, attempt, stop);
            co_return;
        }
        // A slow-down lengthens every later wait of this sign-in.
        interval = deviceFlowPollInterval(std::get<DeviceFlowPending>(result).nextPollInterval);
        if (!isCurrentSignIn(attempt, noted, stop)) {
            co_return;
        }
        m_inbox.setStatusMessage(QStringLiteral("Waiting for GitHub authorization..."));
    }
}

QCoro::Task<> GitHubSource::completeSignIn(
    AuthSettings settings, AuthToken token, WorkGeneration noted, quint64 attempt, std::stop_token stop)
{
    m_tokenStore.save(token);
    emit tokenSaved();
    setDeviceAuthorization(std::nullopt);
    const GitHubAccount user = co_await m_client->currentUser(settings, stop);
    if (!isCurrentSignIn(attempt, noted, stop)) {
        co_return;
    }
    setAccount(user);
    co_await loadRepositories(stop);
    if (!isCurrentSignIn(attempt, noted, stop)) {
        co_return;
    }
    co_await poll(true, stop);
    if (!isCurrentSignIn(attempt, noted, stop)) {
        co_return;
    }
    if (hasEnvironmentsToRefresh()) {
        co_await refreshEnvironments(false, stop);
    }
    if (!isCurrentSignIn(attempt, noted, stop)) {
        co_return;
    }
    m_inbox.setStatusMessage(QStringLiteral("Signed in as ") + user.login);
    setSignInError(std::nullopt);
    setIsLoggingIn(false);
}

void GitHubSource::failSignIn(
    const std::exception& error, WorkGeneration noted, quint64 attempt, const std::stop_token& stop)
{
    // An attempt that was cancelled, replaced or overtaken by a reset leaves everything to
    // whoever did that: its late word would undo theirs.
    if (attempt != m_loginAttempt || noted != generation()) {
        return;
    }
    if (isCancellation(error) || stop.stop_requested()) {
        m_inbox.setStatusMessage(QStringLiteral("Sign-in cancelled"));
        setDeviceAuthorization(std::nullopt);
        setIsLoggingIn(false);
        return;
    }
    showSignInError(localizedDescription(error));
    m_inbox.setStatusMessage(QStringLiteral("Login failed"));
    setDeviceAuthorization(std::nullopt);
    setIsLoggingIn(false);
}

void GitHubSource::cancelLogin()
{
    ++m_loginAttempt;
    if (m_loginTask) {
        m_loginTask->cancel();
        m_loginTask.reset();
    }
    setDeviceAuthorization(std::nullopt);
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Sign-in cancelled"));
}

void GitHubSource::copyDeviceCode()
{
    if (!m_deviceAuthorization) {
        return;
    }
    const DeviceAuthorization authorization = *m_deviceAuthorization;
    m_desktop.copyToClipboard(authorization.userCode);
    // The address comes from the network: only a web page goes to the browser.
    if (!isOpenableWebURL(authorization.verificationURI)) {
        m_inbox.setStatusMessage(QStringLiteral("Copied GitHub code"));
        showSignInError(QStringLiteral("GitHub sent a verification address that is not a web page: %1")
                            .arg(authorization.verificationURI.toDisplayString()));
        return;
    }
    if (!m_desktop.openURL(authorization.verificationURI)) {
        m_inbox.setStatusMessage(QStringLiteral("Copied GitHub code"));
        showSignInError(QStringLiteral("Could not open a browser. Open %1 and enter the GitHub code.")
                            .arg(authorization.verificationURI.toDisplayString()));
        return;
    }
    setSignInError(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Copied GitHub code and opened GitHub"));
}

void GitHubSource::openInstallPage()
{
    const std::optional<QUrl> url = m_settings.settings().auth.installURL();
    if (!url) {
        return;
    }
    if (!m_desktop.openURL(*url)) {
        m_inbox.setLastError(QStringLiteral("Could not open a browser. Open %1 to install the GitHub App.")
                                 .arg(url->toDisplayString()));
    }
}

void GitHubSource::logout()
{
    cancelLogin();
    signOut(
        m_tokenStore, m_inbox,
        [this] {
            // What runs for the account that signs out stores, announces and records nothing; the
            // busy flags it holds are cleared here, as a reset clears them.
            invalidateWork();
            setIsRefreshing(false);
            setIsRefreshingEnvironments(false);
            setLoadingEnvironmentRepositoryIDs({});
            setAccount(std::nullopt);
            setEnvironmentRows({});
            setEnvironmentNamesByRepositoryID({});
            return clearStoredState();
        },
        {PollErrorArea::gitHubPoll, PollErrorArea::environmentRefresh}, QStringLiteral("Signed out"));
}

std::optional<QString> GitHubSource::clearStoredState()
{
    // Each on its own: one that cannot be cleared does not keep the other.
    try {
        m_pollMetadata.clearEnvironmentSnapshot();
    } catch (const std::exception& error) {
        // Without a token the next launch ignores the snapshot anyway.
        qCDebug(lcApp) << "clearing the environment snapshot failed:" << localizedDescription(error);
    }
    // What the polls read was read for the account that is gone: the next one's items are judged
    // from their own times.
    return m_forgetting.forget();
}

} // namespace tarnwhistle
