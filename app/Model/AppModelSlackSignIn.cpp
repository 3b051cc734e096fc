// Signing in to Slack through the browser and the loopback receiver, and loading the channels.

#include "AppModel.h"

#include "Auth/OAuthSupport.h"
#include "Auth/TokenStore.h"
#include "Foundation/CancellationError.h"
#include "Model/SettingsRules.h"
#include "Platform/AppLogging.h"
#include "Platform/BrowserWebAuthenticationPrompt.h"
#include "Platform/DesktopActions.h"

#include <QCollator>
#include <QHash>
#include <QPointer>

#include <algorithm>

namespace tarnwhistle {

namespace {

const QString slackServiceName = QStringLiteral("Slack");

// What a remote step of the sign-in came to: its value, or what went wrong, or neither when it
// was cancelled.
template <class T> struct StepOutcome {
    std::optional<T> value;
    std::optional<QString> failure;
    bool cancelled = false;
};

// Turns what a step throws into a value, so the completion can test for cancellation before it
// looks at a failure. The task is taken by value and so lives in this coroutine's frame while it
// is awaited. CancellationError is caught ahead of std::exception, so that a cancelled step is not
// reported to the user as an error.
template <class T> QCoro::Task<StepOutcome<T>> settle(QCoro::Task<T> step)
{
    StepOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(step);
    } catch (const CancellationError&) {
        outcome.cancelled = true;
    } catch (const std::exception& error) {
        outcome.failure = localizedDescription(error);
    }
    co_return outcome;
}

} // namespace

void AppModel::setUpChatSignIns(HTTPDataLoading& loader)
{
    const ServiceEndpoints& endpoints = m_services.endpoints;
    m_slackOAuth
        = std::make_unique<SlackOAuthAuthenticator>(loader, m_clock, endpoints.slack, endpoints.slack);
    m_slackCallbackServer = std::make_unique<LocalOAuthCallbackServer>();
    WebAuthenticationPrompt* prompt = m_services.webAuthenticationPrompt;
    // A prompt supplied with the services is used as it is and not owned here. Without one, the
    // model makes a prompt that opens the page through the desktop actions.
    if (prompt == nullptr) {
        DesktopActions* desktop = &m_desktop;
        m_ownWebAuthenticationPrompt = std::make_unique<BrowserWebAuthenticationPrompt>(
            [desktop](const QUrl& url) { return desktop->openURL(url); });
        // The member keeps ownership. The coordinator below gets the prompt by reference, so a
        // local would be gone when this method returns.
        prompt = m_ownWebAuthenticationPrompt.get();
    }
    m_googleChatSignIn = std::make_unique<GoogleChatSignInCoordinator>(
        GoogleChatOAuthAuthenticator(loader, m_clock, GoogleChatOAuthAuthenticator::defaultAccountsBase(),
            endpoints.googleChat.tokenBase),
        *prompt);
}

// ---- Starting and cancelling ------------------------------------------------------------------

void AppModel::startSlackLogin()
{
    // Checked before anything is stopped, so a missing client ID leaves a sign-in already under
    // way undisturbed.
    if (!m_settings.slack.auth.isOAuthConfigured()) {
        setLastError(QStringLiteral("Enter the Slack Client ID first."));
        return;
    }
    // Remembered so that a callback arriving after the model's state was reset can be told apart
    // and dropped.
    const int noted = m_stateResetGeneration;
    if (m_slackLoginTask) {
        m_slackLoginTask->cancel();
        m_slackLoginTask.reset();
    }
    m_slackCallbackServer->stop();
    // The new number disowns callbacks of earlier attempts. If attempt 4 is waiting and the user
    // starts again, this becomes 5, and a late callback carrying 4 is dropped in
    // handleSlackCallback.
    const quint64 attempt = ++m_slackLoginAttempt;

    SlackOAuthAuthorization authorization;
    try {
        authorization = m_slackOAuth->authorization(m_settings.slack.auth);
    } catch (const std::exception& error) {
        failSlackLogin(localizedDescription(error), QStringLiteral("Slack sign-in failed"));
        return;
    }
    // Has to be stored before the browser opens, because completeSlackLogin compares the
    // redirect's state with it.
    setSlackOAuthAuthorization(authorization);
    setIsLoggingInSlack(true);
    setLastError(std::nullopt);
    setStatusMessage(QStringLiteral("Opening Slack sign-in..."));

    // The receiver's callback may run once the model is gone. The guarded pointer then reads as
    // null, where a captured this would dangle.
    const QPointer<AppModel> self(this);
    try {
        // The receiver starts listening before the page is opened, so a quick redirect finds it
        // ready. If it cannot start, the browser is never opened.
        m_slackCallbackServer->start(m_settings.slack.auth.redirectURI, slackServiceName,
            [self, noted, attempt](const LocalOAuthCallbackServer::Result& result) {
                // The receiver calls from inside its own socket handling; the model takes the
                // result on a later turn, where it may stop or restart the receiver freely.
                if (!self) {
                    return;
                }
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, result, noted, attempt] {
                        if (self) {
                            self->handleSlackCallback(result, noted, attempt);
                        }
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::exception& error) {
        failSlackLogin(localizedDescription(error), QStringLiteral("Slack sign-in failed"));
        return;
    }
    // A desktop with no browser to take the page would leave the sign-in waiting for ever.
    if (!m_desktop.openURL(authorization.authorizationURL)) {
        failSlackLogin(QStringLiteral("Could not open the Slack sign-in page in a web browser."),
            QStringLiteral("Slack sign-in failed"));
    }
}

// The common end of a failed sign-in: receiver stopped, error and status shown, busy flag cleared.
// It leaves the stored authorization alone, so a caller that wants it gone clears it itself.
void AppModel::failSlackLogin(const QString& error, const QString& status)
{
    m_slackCallbackServer->stop();
    setLastError(error);
    setStatusMessage(status);
    setIsLoggingInSlack(false);
}

void AppModel::cancelSlackLogin()
{
    // Counting up here disowns a callback that is already queued. Stopping the receiver alone
    // would not take that one back.
    ++m_slackLoginAttempt;
    if (m_slackLoginTask) {
        m_slackLoginTask->cancel();
        m_slackLoginTask.reset();
    }
    m_slackCallbackServer->stop();
    setSlackOAuthAuthorization(std::nullopt);
    setIsLoggingInSlack(false);
    setStatusMessage(QStringLiteral("Slack sign-in cancelled"));
}

// ---- The redirect -----------------------------------------------------------------------------

void AppModel::handleSlackCallback(LocalOAuthCallbackServer::Result result, int noted, quint64 attempt)
{
    // A redirect meant for an attempt that was cancelled or replaced meanwhile is no answer to
    // the one now waiting: judged against its state it would end that one as a mismatch.
    if (attempt != m_slackLoginAttempt || noted != m_stateResetGeneration) {
        qCDebug(lcApp) << "Slack sign-in: a callback of an earlier attempt was dropped";
        return;
    }
    // The result holds either an error or a URL, so past this branch the URL can be taken from it
    // directly.
    if (const auto* error = std::get_if<LocalOAuthCallbackServer::CallbackError>(&result)) {
        failSlackLogin(error->errorDescription(), QStringLiteral("Slack sign-in callback failed"));
        return;
    }
    // Fully encoded, so that percent escapes survive the trip through text and callbackState can
    // parse the URL strictly.
    completeSlackLogin(std::get<QUrl>(result).toString(QUrl::FullyEncoded));
}

// Checks the redirect against the pending authorization, uses that authorization up and starts the
// token exchange as a task. Text without a query, such as a bare code abc123, carries no state and
// ends as a mismatch.
void AppModel::completeSlackLogin(const QString& codeOrRedirectURL)
{
    if (!m_slackOAuthAuthorization) {
        setLastError(QStringLiteral("Start Slack sign-in first."));
        return;
    }
    const QString text = codeOrRedirectURL.trimmed();
    if (text.isEmpty()) {
        setLastError(QStringLiteral("Slack callback did not include an authorization code."));
        return;
    }
    // Copied because the member is cleared below, while the exchange still needs the
    // authorization.
    const SlackOAuthAuthorization authorization = *m_slackOAuthAuthorization;
    const std::optional<QString> state = callbackState(text);
    if (!state || !constantTimeEquals(*state, authorization.state)) {
        // A mismatch also uses up the authorization, so the same redirect cannot be tried again
        // against it. The user has to start over.
        setSlackOAuthAuthorization(std::nullopt);
        failSlackLogin(QStringLiteral("Slack sign-in state did not match. Start sign-in again."),
            QStringLiteral("Slack sign-in failed"));
        return;
    }
    setIsLoggingInSlack(true);
    setSlackOAuthAuthorization(std::nullopt);
    setStatusMessage(QStringLiteral("Completing Slack sign-in..."));

    const int noted = m_stateResetGeneration;
    // The attempt is noted, not counted up: the completion belongs to the sign-in that is already
    // running, and a newer start or a cancel will outdate it.
    const quint64 attempt = m_slackLoginAttempt;
    if (m_slackLoginTask) {
        m_slackLoginTask->cancel();
    }
    // Captures by value, since the task outlives this call. The lambda is no coroutine itself; it
    // passes its captures on as parameters, which runSlackLoginCompletion keeps in its own frame
    // across its awaits.
    m_slackLoginTask = startTask([this, text, authorization, noted, attempt](std::stop_token stop) {
        return runSlackLoginCompletion(text, authorization, noted, attempt, stop);
    });
}

// Reads the state from a redirect whose query is, for example, code=a&state=b, which gives b. An
// invalid URL, one without a query or one without a state item gives no value, and the caller
// treats that as a mismatch.
std::optional<QString> AppModel::callbackState(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery()) {
        return std::nullopt;
    }
    const std::optional<oauth::QueryItem> state
        = oauth::firstQueryItem(oauth::queryItems(url), QStringLiteral("state"));
    if (!state) {
        return std::nullopt;
    }
    return state->value;
}

bool AppModel::constantTimeEquals(const QString& left, const QString& right)
{
    return oauth::constantTimeEquals(left.toUtf8(), right.toUtf8());
}

// ---- Completion -------------------------------------------------------------------------------

QCoro::Task<> AppModel::runSlackLoginCompletion(
    QString text, SlackOAuthAuthorization authorization, int noted, quint64 attempt, std::stop_token stop)
{
    // One copy serves both the exchange and the account look-up, so an edit in the settings window
    // during an await cannot give them different values.
    const SlackAuthSettings settings = m_settings.slack.auth;
    // Each step is started apart from its await: g++ 12 destroys temporaries of an awaited call
    // twice.
    QCoro::Task<StepOutcome<AuthToken>> exchange
        = settle(m_slackOAuth->exchange(text, authorization, settings, stop));
    const StepOutcome<AuthToken> exchanged = co_await std::move(exchange);
    // Checked again after each await, as a reset, a cancel or a newer attempt may have come in
    // between. An outdated run returns without touching the status, which by then belongs to
    // someone else.
    if (exchanged.cancelled || !isCurrentSlackAttempt(noted, attempt, stop)) {
        co_return;
    }
    std::optional<QString> failure = exchanged.failure;
    if (exchanged.value) {
        // A token that cannot be saved fails the sign-in just as a failed exchange does, and
        // nothing further is asked of Slack.
        try {
            m_services.slackTokenStore->save(*exchanged.value);
        } catch (const std::exception& error) {
            failure = localizedDescription(error);
        }
    }
    if (failure) {
        failSlackLogin(*failure, QStringLiteral("Slack sign-in failed"));
        setSlackOAuthAuthorization(std::nullopt);
        co_return;
    }
    // The sign-in counts as done from here, with the token stored. What goes wrong in the steps
    // below no longer turns it into a failed one.
    m_slackCallbackServer->stop();
    setStatusMessage(QStringLiteral("Signed in to Slack"));
    setIsLoggingInSlack(false);
    setLastError(std::nullopt);

    QCoro::Task<StepOutcome<SlackAccount>> lookup = settle(m_slackClient->currentUser(settings, stop));
    const StepOutcome<SlackAccount> account = co_await std::move(lookup);
    if (account.cancelled || !isCurrentSlackAttempt(noted, attempt, stop)) {
        co_return;
    }
    if (account.value) {
        setSlackAccount(account.value);
    } else {
        // The run goes on after this: loadSlackChannels looks the account up again if the model
        // still has none.
        setLastError(QStringLiteral("Signed in to Slack, but account lookup failed: ")
            + account.failure.value_or(QString()));
    }

    // Comes before the poll because it merges the channels into the selections, and Slack is
    // polled only when a channel is monitored.
    co_await loadSlackChannels(stop);
    if (!isCurrentSlackAttempt(noted, attempt, stop)) {
        co_return;
    }
    co_await refreshSlack(QStringLiteral("Slack startup poll"), stop);
    // A newer attempt may have set the busy flag for itself during the poll, so only the current
    // one clears it.
    if (noted == m_stateResetGeneration && attempt == m_slackLoginAttempt) {
        setIsLoggingInSlack(false);
    }
}

// ---- Channels ---------------------------------------------------------------------------------

QCoro::Task<> AppModel::loadSlackChannels()
{
    // For callers without a stop token of their own. The sign-in calls the overload below with its
    // token, so cancelling the sign-in stops the load too.
    return tracked(loadSlackChannels(m_lifetime.get_token()));
}

QCoro::Task<> AppModel::loadSlackChannels(std::stop_token stop)
{
    const int noted = m_stateResetGeneration;
    const SlackAuthSettings settings = m_settings.slack.auth;
    std::optional<QList<SlackChannel>> channels;
    std::optional<QString> failure;
    try {
        channels = co_await m_slackClient->accessibleChannels(settings, stop);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        // Only noted here and shown after the check below, so a load that a reset has overtaken
        // does not put its error on the new state.
        failure = localizedDescription(error);
    }
    if (!isCurrent(noted, stop)) {
        co_return;
    }
    // A failed load leaves the available channels and the saved selections as they were.
    if (!channels) {
        loadAPICallDiagnostics();
        setLastError(failure);
        co_return;
    }
    setAvailableSlackChannels(*channels);
    // Merges into the settings in memory only; the save that follows is what makes the result
    // last.
    mergeSlackChannels(*channels);
    m_settingsStore.save(m_settings);
    if (!m_slackAccount) {
        std::optional<SlackAccount> account;
        try {
            account = co_await m_slackClient->currentUser(settings, stop);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            // Its failure is not shown: the channels did load, which is what was asked for.
            qCDebug(lcApp) << "Slack account look-up after the channel load failed:"
                           << localizedDescription(error);
        }
        if (!isCurrent(noted, stop)) {
            co_return;
        }
        // Empty when the look-up failed. The next poll then asks for the account itself in
        // scanSlack.
        setSlackAccount(account);
    }
    loadAPICallDiagnostics();
}

// Joins the loaded channels to the saved selections. A saved channel missing from the list is
// kept, a known one gets its fresh record but keeps its switch and mode, and a new one is added.
// The team channel is the exception: it is set to monitored and to customer questions each time.
void AppModel::mergeSlackChannels(const QList<SlackChannel>& channels)
{
    const SlackSettings& slack = m_settings.slack;
    // The saved selections in their order, indexed by channel ID. A record written elsewhere may
    // hold an ID twice; the first selection of it wins, and the later ones are dropped.
    QList<SlackChannelSelection> merged;
    // Holds positions in merged, which stay right while entries are only appended. Sorting breaks
    // them, so it has to wait until the loop over the channels is done.
    QHash<QString, qsizetype> indexByID;
    for (const SlackChannelSelection& selection : slack.channels) {
        if (indexByID.contains(selection.id())) {
            continue;
        }
        indexByID.insert(selection.id(), merged.size());
        merged.append(selection);
    }
    for (const SlackChannel& channel : channels) {
        const bool team = SettingsRules::isSlackTeamChannel(channel, slack.teamChannelName);
        const auto known = indexByID.constFind(channel.id);
        if (known != indexByID.cend()) {
            SlackChannelSelection& selection = merged[*known];
            selection.channel = channel;
            if (team) {
                selection.isMonitored = true;
                selection.mode = SlackChannelMode::customerQuestions;
            }
            continue;
        }
        // With the Slack Connect switch on, a new shared channel starts monitored as a customer
        // channel. A new one that is neither shared nor the team channel is still added, but
        // unmonitored.
        const bool monitored = team || (slack.autoMonitorSlackConnectChannels && channel.isShared);
        // Recorded before the append, when the size is the position the entry will get. A channel
        // listed twice then updates its first entry.
        indexByID.insert(channel.id, merged.size());
        merged.append(SlackChannelSelection{channel, monitored,
            team ? SlackChannelMode::customerQuestions : SlackChannelMode::customerChannel});
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so names the collator holds equal, such as Support and support, keep their earlier
    // order and do not swap places between loads.
    std::stable_sort(merged.begin(), merged.end(),
        [&collator](const SlackChannelSelection& left, const SlackChannelSelection& right) {
            return collator.compare(left.channel.name, right.channel.name) < 0;
        });
    UserSettings settings = m_settings;
    settings.slack.channels = merged;
    setSettings(std::move(settings));
}

} // namespace tarnwhistle
