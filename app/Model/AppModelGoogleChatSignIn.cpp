// Signing in to Google Chat through the browser and the custom-scheme callback, signing out, and
// loading the spaces.

#include "AppModel.h"

#include "Auth/TokenStore.h"
#include "Foundation/CancellationError.h"
#include "Platform/AppLogging.h"
#include "Platform/BrowserWebAuthenticationPrompt.h"
#include "Platform/DesktopActions.h"

#include <QLocale>

namespace tarnwhistle {

// Runs the Google Chat sign-in as a numbered attempt: browser prompt, token storage, account
// look-up, space load, then a first poll. The callback URL is passed to the coordinator, while the
// attempt itself runs as a coroutine that checks after its waits whether it has been replaced or
// the state was reset. Starting, cancelling and signing out all raise the attempt number, which is
// how an older coroutine learns to leave the shared texts and flags alone. Spaces can also be
// loaded on their own, and what is found is merged into the saved settings.
void AppModel::setUpChatSignIns(HTTPDataLoading& loader)
{
    const ServiceEndpoints& endpoints = m_services.endpoints;
    WebAuthenticationPrompt* prompt = m_services.webAuthenticationPrompt;
    if (prompt == nullptr) {
        // The lambda outlives this method, so it copies a pointer to the member instead of
        // capturing the local by reference.
        DesktopActions* desktop = &m_desktop;
        m_ownWebAuthenticationPrompt = std::make_unique<BrowserWebAuthenticationPrompt>(
            [desktop](const QUrl& url) { return desktop->openURL(url); });
        // The model keeps ownership through the member, because the coordinator is only handed a
        // reference below.
        prompt = m_ownWebAuthenticationPrompt.get();
    }
    m_googleChatSignIn = std::make_unique<GoogleChatSignInCoordinator>(
        GoogleChatOAuthAuthenticator(loader, m_clock, GoogleChatOAuthAuthenticator::defaultAccountsBase(),
            endpoints.googleChat.tokenBase),
        *prompt);
}

void AppModel::startGoogleChatLogin()
{
    if (!m_settings.googleChat.auth.isOAuthConfigured()) {
        setLastError(QStringLiteral("Enter the Google OAuth Client ID first."));
        return;
    }
    // Remembered so that a state reset during the sign-in can be told apart from the state it
    // began in.
    const int noted = m_stateResetGeneration;
    // The page opens in the user's browser, so no window of ours has to be there to present it.
    setIsLoggingInGoogleChat(true);
    setLastError(std::nullopt);
    setStatusMessage(QStringLiteral("Opening Google Chat sign-in..."));
    if (m_googleChatLoginTask) {
        m_googleChatLoginTask->cancel();
    }
    // Raised before the task starts, so the body already finds its own number current, and an
    // earlier attempt finds a different one when it resumes.
    const quint64 attempt = ++m_googleChatLoginAttempt;
    m_googleChatLoginTask = startTask(
        [this, noted, attempt](std::stop_token stop) { return runGoogleChatSignIn(noted, attempt, stop); });
}

void AppModel::cancelGoogleChatLogin()
{
    // The attempt ends before the prompt is taken down, so the sign-in that resumes from it finds
    // itself replaced and leaves the texts to this action.
    ++m_googleChatLoginAttempt;
    if (m_googleChatLoginTask) {
        m_googleChatLoginTask->cancel();
        m_googleChatLoginTask.reset();
    }
    m_googleChatSignIn->cancel();
    setIsLoggingInGoogleChat(false);
    setStatusMessage(QStringLiteral("Google Chat sign-in cancelled"));
}

void AppModel::logoutGoogleChat()
{
    // Comes first so that an attempt still under way cannot store its token after the store has
    // been cleared.
    cancelGoogleChatLogin();
    try {
        m_services.googleChatTokenStore->clear();
    } catch (const std::exception& error) {
        // If the token cannot be cleared, account and spaces stay as they are: the user is not
        // shown as signed out while the token may still be there.
        setLastError(localizedDescription(error));
        return;
    }
    setGoogleChatAccount(std::nullopt);
    forgetPollErrors({PollErrorArea::googleChatPoll});
    setAvailableGoogleChatSpaces({});
    setIsLoadingGoogleChatSpaces(false);
    setLastGoogleChatSpaceLoadStatus(QStringLiteral("No Google Chat space refresh yet"));
    setStatusMessage(QStringLiteral("Signed out of Google Chat"));
}

bool AppModel::handleGoogleChatCallbackURL(const QUrl& url)
{
    // Status and error texts are not touched here; the attempt's coroutine sets them.
    return m_googleChatSignIn->handleCallbackURL(url);
}

QCoro::Task<> AppModel::runGoogleChatSignIn(int noted, quint64 attempt, std::stop_token stop)
{
    // A copy, so the sign-in and the account look-up use the same client settings even if the user
    // edits them while the browser is open.
    const GoogleChatAuthSettings settings = m_settings.googleChat.auth;
    // The outcome is only recorded in the handlers. One check after them then decides for success,
    // failure and cancellation alike whether this attempt may still show anything.
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        const AuthToken token = co_await m_googleChatSignIn->signIn(settings, stop);
        // Checked before saving: a token won by a replaced attempt, or after signing out, must not
        // reach the store.
        if (!isCurrentGoogleChatAttempt(noted, attempt, stop)) {
            co_return;
        }
        // An error while saving lands in the handler below and is shown as a failed sign-in.
        m_services.googleChatTokenStore->save(token);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    if (!isCurrentGoogleChatAttempt(noted, attempt, stop)) {
        co_return;
    }
    if (cancelled) {
        // Nothing of ours cancelled it, so the user closed the sign-in: say so, and let the
        // sign-in be started again.
        setIsLoggingInGoogleChat(false);
        setStatusMessage(QStringLiteral("Google Chat sign-in cancelled"));
        co_return;
    }
    if (failure) {
        failGoogleChatSignIn(*failure);
        co_return;
    }

    std::optional<GoogleChatAccount> account;
    try {
        account = co_await m_googleChatClient->currentUser(settings, stop);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    if (!isCurrentGoogleChatAttempt(noted, attempt, stop)) {
        co_return;
    }
    if (!account) {
        // The token stays: the next poll or space load looks the account up again.
        failGoogleChatSignIn(failure.value_or(QString()));
        co_return;
    }
    // Signing in counts as finished here, so a slow space load or poll does not keep the sign-in
    // marked as running.
    setStatusMessage(QStringLiteral("Signed in to Google Chat"));
    setIsLoggingInGoogleChat(false);
    setLastError(std::nullopt);
    setGoogleChatAccount(account);

    // Uses the attempt's own stop token, so cancelling the sign-in also reaches the space load and
    // the poll after it.
    co_await loadGoogleChatSpaces(stop);
    if (!isCurrentGoogleChatAttempt(noted, attempt, stop)) {
        co_return;
    }
    co_await refreshGoogleChat(QStringLiteral("Google Chat startup poll"), stop);
    if (noted == m_stateResetGeneration && attempt == m_googleChatLoginAttempt) {
        setIsLoggingInGoogleChat(false);
    }
}

// Callers first make sure their attempt is still current, since this overwrites the shared error
// and status texts. Lowering the flag ends the signing-in state.
void AppModel::failGoogleChatSignIn(const QString& error)
{
    setLastError(error);
    setStatusMessage(QStringLiteral("Google Chat sign-in failed"));
    setIsLoggingInGoogleChat(false);
}

// ---- Spaces -----------------------------------------------------------------------------------

QCoro::Task<> AppModel::loadGoogleChatSpaces()
{
    // A load started on its own is bound to the model's lifetime instead of a sign-in attempt.
    return tracked(loadGoogleChatSpaces(m_lifetime.get_token()));
}

QCoro::Task<> AppModel::loadGoogleChatSpaces(std::stop_token stop)
{
    if (!hasGoogleChatToken()) {
        setLastGoogleChatSpaceLoadStatus(QStringLiteral("Connect Google Chat to load spaces"));
        co_return;
    }
    // One load at a time: a second caller returns at once and does not wait for the first one's
    // result.
    if (m_isLoadingGoogleChatSpaces) {
        co_return;
    }
    const int noted = m_stateResetGeneration;
    setIsLoadingGoogleChatSpaces(true);
    setLastGoogleChatSpaceLoadStatus(QStringLiteral("Loading Google Chat spaces..."));
    const GoogleChatAuthSettings settings = m_settings.googleChat.auth;

    std::optional<QList<GoogleChatSpace>> spaces;
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        spaces = co_await m_googleChatClient->accessibleSpaces(settings, stop);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    // A cancelled or outdated load writes no spaces, texts or settings. Past this point either the
    // spaces are there or the failure text is.
    if (!cancelled && isCurrent(noted, stop)) {
        if (spaces) {
            setAvailableGoogleChatSpaces(*spaces);
            mergeGoogleChatSpaces(*spaces);
            // Has to follow the merge, which replaces m_settings; saved earlier, the newly found
            // spaces would be missing from the store.
            m_settingsStore.save(m_settings);
            const QString time
                = QLocale().toString(m_clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
            setLastError(std::nullopt);
            if (!spaces->isEmpty()) {
                setLastGoogleChatSpaceLoadStatus(QStringLiteral("Loaded ") + QString::number(spaces->size())
                    + QStringLiteral(" Google Chat spaces at ") + time);
                setStatusMessage(QStringLiteral("Google Chat spaces updated"));
            } else {
                // The account may still be unknown here, as its look-up only comes further down.
                const QString who = m_googleChatAccount ? m_googleChatAccount->displayLabel()
                                                        : QStringLiteral("the signed-in account");
                setLastGoogleChatSpaceLoadStatus(QStringLiteral("No Google Chat spaces returned at ") + time);
                setLastGoogleChatDiagnosticDetails(QStringLiteral("Google Chat returned zero spaces for ")
                    + who
                    + QStringLiteral(
                        ". Google only lists spaces that account has joined; group chats and direct "
                        "messages are omitted until they have at least one message."));
                setStatusMessage(QStringLiteral("No Google Chat spaces found"));
            }
            // During a sign-in the account is already set before the load. This serves loads that
            // start with a stored token but no known account.
            if (!m_googleChatAccount) {
                std::optional<GoogleChatAccount> account;
                try {
                    account = co_await m_googleChatClient->currentUser(settings, stop);
                } catch (const CancellationError&) {
                    cancelled = true;
                } catch (const std::exception& error) {
                    // Not shown: the spaces did load, which is what was asked for.
                    qCDebug(lcApp) << "Google account look-up after the space load failed:"
                                   << localizedDescription(error);
                }
                // Asked again because the look-up waited, and the user may have signed out or
                // reset the state meanwhile. After a failed look-up the account is simply set to
                // empty again.
                if (!cancelled && isCurrent(noted, stop)) {
                    setGoogleChatAccount(account);
                }
            }
            if (!cancelled && isCurrent(noted, stop)) {
                loadAPICallDiagnostics();
            }
        } else {
            // Loaded before the texts are set, because a failure in there writes the error line
            // too and would otherwise replace the reason the spaces did not load.
            loadAPICallDiagnostics();
            const QString description = failure.value_or(QString());
            setLastGoogleChatSpaceLoadStatus(QStringLiteral("Google Chat space refresh failed"));
            setLastGoogleChatDiagnosticDetails(description);
            setLastError(description);
            setStatusMessage(QStringLiteral("Google Chat space refresh failed"));
        }
    }
    // Only the reset generation counts here, not the stop token: a cancelled load must still lower
    // the flag, or the check at the top would turn away later loads. After a reset the flag is no
    // longer this load's to change.
    if (noted == m_stateResetGeneration) {
        setIsLoadingGoogleChatSpaces(false);
    }
}

void AppModel::mergeGoogleChatSpaces(const QList<GoogleChatSpace>& spaces)
{
    // Works on a copy and hands it over whole, so the change goes through setSettings instead of
    // altering m_settings in place.
    UserSettings settings = m_settings;
    settings.googleChat.mergeDiscoveredSpaces(spaces);
    setSettings(std::move(settings));
}

} // namespace tarnwhistle
