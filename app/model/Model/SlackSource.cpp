// Slack as a source: the sign-in through the browser and the loopback receiver, the channels, and
// the poll of the monitored channels with what it makes of them in the inbox, the channels Slack
// no longer knows and the Slack status and diagnostics texts.

#include "Model/SlackSource.h"

#include "Auth/OAuthSupport.h"
#include "Auth/TokenStore.h"
#include "Cache/PollMetadataStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/Clock.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/PollCostRules.h"
#include "Model/SettingsModel.h"
#include "Model/SettingsRules.h"
#include "Model/Settled.h"
#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"
#include "Platform/DesktopActions.h"

#include <QCollator>
#include <QHash>
#include <QPointer>

#include <algorithm>

namespace tarnwhistle {

namespace {

// The first page of each channel's history: all that a quiet poll reads. As large as Slack gives,
// it holds the roots of every thread of a window of up to as many messages, which tell the threads
// that moved since they were read.
constexpr int slackHistoryLimit = 999;

const QString slackServiceName = QStringLiteral("Slack");

} // namespace

SlackSource::SlackSource(Services services, QObject* parent)
    : ChatSource(services.parts, services.clock, services.tokenStore, services.pollMetadata,
        Shape{.noPollYet = QStringLiteral("No Slack poll yet"),
            .noDiagnosticsYet = QStringLiteral("No Slack diagnostics yet"),
            .signedOut = QStringLiteral("Signed out of Slack"),
            .source = NotificationSource::slack,
            .name = "Slack",
            .placesWord = QStringLiteral("channels"),
            .errorArea = PollErrorArea::slackPoll,
            .canSignIn
            = [this] { return m_settings.settings().slack.auth.isOAuthConfigured() || hasToken(); },
            .scan = [this](ChatScanRequest request) { return scan(std::move(request)); },
            .serviceNow = [this] { return m_slackClient->slackClock().now(); }},
        parent)
    , m_desktop(services.desktop)
    , m_slackClient(std::move(services.client))
    , m_slackOAuth(std::move(services.oauth))
    , m_slackCallbackServer(services.callbackReceiver)
{
}

SlackSource::~SlackSource()
{
    // The receiver outlives the source: a redirect that comes later has nobody to go to.
    m_slackCallbackServer.stop();
}

// ---- Derived state ----------------------------------------------------------------------------

QList<SlackChannelSelection> SlackSource::monitoredChannels() const
{
    QList<SlackChannelSelection> result;
    for (const SlackChannelSelection& selection : m_settings.settings().slack.channels) {
        if (selection.isMonitored) {
            result.append(selection);
        }
    }
    return result;
}

double SlackSource::messageWait() const
{
    return m_messageWait.seconds(monitoredChannels().size());
}

bool SlackSource::hasPlacesToPoll() const
{
    // Mentions alone are not polled: they come from the monitored channels' histories.
    return !monitoredChannels().isEmpty();
}

void SlackSource::clearState()
{
    m_slackClient->endPastAccounts();
    setAccount(std::nullopt);
    setAvailableChannels({});
    setOAuthAuthorization(std::nullopt);
    setMirrorWait(std::nullopt);
    forgetMessageWait();
    clearSharedState();
}

// ---- The poll ---------------------------------------------------------------------------------

QCoro::Task<std::optional<ChatScanOutcome>> SlackSource::scan(ChatScanRequest request)
{
    const std::stop_token stop = request.stop;
    QCoro::Task<std::optional<SlackAccount>> lookup = m_poll.scanAccount<SlackAccount>(
        m_slackAccount,
        [this, stop] { return m_slackClient->currentUser(m_settings.settings().slack.auth, stop); },
        [this](const SlackAccount& found) { setAccount(found); }, request.noted, stop);
    const std::optional<SlackAccount> known = co_await std::move(lookup);
    if (!known) {
        co_return std::nullopt;
    }
    const SlackAccount account = *known;

    const Timestamp since
        = m_poll.windowStart(m_settings.settings().slack.backfillLookbackSeconds, request.sinceOverride);
    const PollCursor cursor = m_pollMetadata.loadCursor();
    // The channels monitored as the scan begins are the ones it reads.
    QSet<QString> scanned;
    for (const SlackChannelSelection& selection : monitoredChannels()) {
        scanned.insert(selection.id());
    }
    // Started apart from its await: g++ 12 destroys temporaries of an awaited call twice.
    const MonotonicTime scanBegan = m_clock.monotonicNow();
    QCoro::Task<SlackPollInput> scanning
        = m_slackClient->scanThreads(scanOptions(account, since, cursor, request), stop);
    SlackPollInput input = co_await std::move(scanning);
    if (!m_poll.isCurrent(request.noted, stop)) {
        co_return std::nullopt;
    }
    if (m_messageWait.measure(
            input.newestReads, scanBegan, m_clock.monotonicNow(), monitoredChannels().size())) {
        emit messageWaitChanged();
    }
    nameSlackThreads(input.issues, request.existingItems, account.teamID);
    removeMissingChannels(input.missingChannelIDs);
    ChatScanOutcome outcome = judgeScan(input, account, cursor, since, request);
    outcome.placeReads.scanned = std::move(scanned);
    reportScan(input, account, outcome);
    co_return outcome;
}

SlackScanOptions SlackSource::scanOptions(
    const SlackAccount& account, Timestamp since, const PollCursor& cursor, const ChatScanRequest& request)
{
    // Every selection goes to the client, which reads the monitored ones.
    SlackScanOptions options{account, m_settings.settings().slack.channels, since,
        m_settings.settings().slack.auth, slackHistoryLimit,
        m_settings.settings().slack.directMentionsEnabled, activeThreadIDs(request.existingItems),
        request.marks.readThroughByPlace, request.marks.progressByPlace,
        [this, account, cursor, since, request](SlackPollInput soFar) {
            return storeClassifiedSoFar(m_slackClassifier, std::move(soFar), account, cursor,
                m_settings.settings().slack.directMentionsEnabled, m_clock.now(), since, request);
        }};
    // A scan that runs longer than a poll's interval reads the channels' newest messages again at
    // that pace while it reads its threads.
    options.newestReadEvery = slackNewestReadInterval;
    return options;
}

ChatScanOutcome SlackSource::judgeScan(const SlackPollInput& input, const SlackAccount& account,
    const PollCursor& cursor, Timestamp since, const ChatScanRequest& request) const
{
    const Timestamp now = m_clock.now();
    const QMap<NotificationKind, Timestamp> cursorBaselines = SlackClassifier::cursorBaselines(cursor, now);
    ChatScanOutcome outcome;
    outcome.classified = m_slackClassifier.classify(input, account, cursor,
        m_settings.settings().slack.directMentionsEnabled, now,
        request.countingFrom(cursorBaselines.keys(), since));
    outcome.placeReads.unread = input.unreadChannelIDs;
    outcome.placeReads.gone = input.missingChannelIDs;
    outcome.placeReads.cursorBaselines = cursorBaselines;
    outcome.placeReads.windowStart = since;
    outcome.placeReads.readThrough = input.readThroughByChannel;
    outcome.placeReads.progress = input.progressByChannel;
    // Judged against the inbox as the poll found it, so an item this poll stores is never
    // resolved by the same poll.
    outcome.staleIDs = m_slackClassifier.staleItemIDs(request.existingItems, input, account);
    return outcome;
}

void SlackSource::reportScan(
    const SlackPollInput& input, const SlackAccount& account, ChatScanOutcome& outcome)
{
    QSet<QString> skippedChannels;
    for (const SlackScanIssue& issue : input.issues) {
        skippedChannels.insert(issue.channelID);
    }
    outcome.checkedThreads = input.checkedThreadIDs.size();
    outcome.skippedCalls = input.issues.size();
    outcome.skippedPlaces = skippedChannels.size();
    outcome.diagnosticDetails = slackDiagnosticDetails(input, account);
    outcome.error = slackIssueSummary(input);
    // Neither a channel's history nor a thread came through.
    outcome.readNothing
        = !input.issues.isEmpty() && input.channelSummaries.isEmpty() && input.checkedThreadIDs.isEmpty();
}

void SlackSource::removeMissingChannels(const QSet<QString>& channelIDs)
{
    if (channelIDs.isEmpty()) {
        return;
    }
    UserSettings settings = m_settings.settings();
    settings.slack.channels.removeIf([&channelIDs](const SlackChannelSelection& selection) {
        return channelIDs.contains(selection.id());
    });
    m_settings.setSettings(std::move(settings));
    QList<SlackChannel> channels = m_availableSlackChannels;
    channels.removeIf([&channelIDs](const SlackChannel& channel) { return channelIDs.contains(channel.id); });
    setAvailableChannels(std::move(channels));
    m_settings.saveSettings();
}

QSet<QString> SlackSource::activeThreadIDs(const QList<NotificationItem>& items)
{
    QSet<QString> ids;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::slack || item.isDismissed) {
            continue;
        }
        if (item.kind == NotificationKind::slackMention || item.kind == NotificationKind::slackCustomerThread
            || item.kind == NotificationKind::slackCustomerQuestion) {
            ids.insert(item.subjectID);
        }
    }
    return ids;
}

// ---- Account look-up --------------------------------------------------------------------------

QCoro::Task<> SlackSource::loadAccount(std::stop_token stop)
{
    if (m_slackAccount || !hasToken()) {
        return []() -> QCoro::Task<> { co_return; }();
    }
    return lookUpAccount(
        [this](std::optional<QString> error) { m_inbox.setLastError(std::move(error)); }, stop);
}

QCoro::Task<> SlackSource::lookUpAccount(
    std::function<void(std::optional<QString>)> fail, std::stop_token stop)
{
    return m_poll.lookUpAccount<SlackAccount>(
        [this, settings = m_settings.settings().slack.auth](
            std::stop_token token) { return m_slackClient->currentUser(settings, token); },
        [this](std::optional<SlackAccount> account) { setAccount(std::move(account)); }, std::move(fail),
        stop);
}

QCoro::Task<SlackMirrorDestination> SlackSource::mirrorDestination(std::stop_token stop)
{
    // A pass may take minutes: its token has to last that long, since the relay renews nothing.
    constexpr double passLength = 600;
    if (!hasToken()) {
        setMirrorWait(std::nullopt);
        co_return SlackMirrorDestination{std::nullopt, mirrorSignedOutText};
    }
    const WorkGeneration noted = m_poll.generation();
    std::optional<QString> failure;
    try {
        QCoro::Task<AuthToken> renewing
            = m_slackClient->freshToken(m_settings.settings().slack.auth, passLength, stop);
        co_await std::move(renewing);
    } catch (const std::exception& error) {
        throwIfStopped(stop);
        failure = localizedDescription(error);
    }
    // The account as a poll looks it up, but a failure is the mirror's to tell, not the error line's.
    if (!failure && !m_slackAccount && m_poll.isCurrent(noted, stop)) {
        QCoro::Task<> lookup
            = lookUpAccount([&failure](std::optional<QString> error) { failure = std::move(error); }, stop);
        co_await std::move(lookup);
    }
    throwIfStopped(stop);
    if (!m_poll.isCurrent(noted, stop) || !hasToken()) {
        // Signed out meanwhile: what was found belongs to the account that left.
        co_return SlackMirrorDestination{std::nullopt, mirrorSignedOutText};
    }
    if (failure || !m_slackAccount) {
        const QString waiting = QStringLiteral("Google Chat mirroring waits for Slack: ")
            + failure.value_or(QStringLiteral("the Slack account is not known yet."));
        setMirrorWait(waiting);
        co_return SlackMirrorDestination{std::nullopt, waiting};
    }
    setMirrorWait(std::nullopt);
    co_return SlackMirrorDestination{m_slackAccount->teamID, std::nullopt};
}

QCoro::Task<AuthToken> SlackSource::mirrorTokenAfterRejection(
    QString rejectedAccessToken, std::stop_token stop)
{
    return m_slackClient->tokenAfterRejection(
        std::move(rejectedAccessToken), m_settings.settings().slack.auth, stop);
}

void SlackSource::forgetSignedInState()
{
    // The account has ended: none of its calls waiting for Slack's limit goes out with its token.
    m_slackClient->endPastAccounts();
    setAccount(std::nullopt);
    setMirrorWait(std::nullopt);
    forgetMessageWait();
}

void SlackSource::forgetMessageWait()
{
    if (m_messageWait.forget()) {
        emit messageWaitChanged();
    }
}

// ---- Starting and cancelling ------------------------------------------------------------------

void SlackSource::startLogin()
{
    if (!m_settings.settings().slack.auth.isOAuthConfigured()) {
        showSignInError(QStringLiteral("Enter the Slack Client ID first."));
        return;
    }
    const int noted = m_tasks.resetGeneration();
    if (m_slackLoginTask) {
        m_slackLoginTask->cancel();
        m_slackLoginTask.reset();
    }
    m_slackCallbackServer.stop();
    const quint64 attempt = ++m_slackLoginAttempt;
    setSignInError(std::nullopt);

    SlackOAuthAuthorization authorization;
    try {
        authorization = m_slackOAuth->authorization(m_settings.settings().slack.auth);
    } catch (const std::exception& error) {
        failLogin(localizedDescription(error), QStringLiteral("Slack sign-in failed"));
        return;
    }
    setOAuthAuthorization(authorization);
    setIsLoggingIn(true);
    m_inbox.setLastError(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Opening Slack sign-in..."));

    const QPointer<SlackSource> self(this);
    try {
        m_slackCallbackServer.start(m_settings.settings().slack.auth.redirectURI, slackServiceName,
            [self, noted, attempt](const OAuthCallbackReceiving::Result& result) {
                // The receiver calls from inside its own socket handling; the model takes the
                // result on a later turn, where it may stop or restart the receiver freely.
                if (!self) {
                    return;
                }
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, result, noted, attempt] {
                        if (self) {
                            self->handleCallback(result, noted, attempt);
                        }
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::exception& error) {
        failLogin(localizedDescription(error), QStringLiteral("Slack sign-in failed"));
        return;
    }
    // A desktop with no browser to take the page would leave the sign-in waiting for ever.
    if (!m_desktop.openURL(authorization.authorizationURL)) {
        failLogin(QStringLiteral("Could not open the Slack sign-in page in a web browser."),
            QStringLiteral("Slack sign-in failed"));
    }
}

void SlackSource::failLogin(const QString& error, const QString& status)
{
    m_slackCallbackServer.stop();
    showSignInError(error);
    m_inbox.setStatusMessage(status);
    setIsLoggingIn(false);
}

void SlackSource::cancelLogin()
{
    ++m_slackLoginAttempt;
    if (m_slackLoginTask) {
        m_slackLoginTask->cancel();
        m_slackLoginTask.reset();
    }
    m_slackCallbackServer.stop();
    setOAuthAuthorization(std::nullopt);
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Slack sign-in cancelled"));
}

// ---- The redirect -----------------------------------------------------------------------------

void SlackSource::handleCallback(OAuthCallbackReceiving::Result result, int noted, quint64 attempt)
{
    // A redirect meant for an attempt that was cancelled or replaced meanwhile is no answer to
    // the one now waiting: judged against its state it would end that one as a mismatch.
    if (attempt != m_slackLoginAttempt || noted != m_tasks.resetGeneration()) {
        qCDebug(lcApp) << "Slack sign-in: a callback of an earlier attempt was dropped";
        return;
    }
    if (const auto* error = std::get_if<OAuthCallbackError>(&result)) {
        failLogin(error->errorDescription(), QStringLiteral("Slack sign-in callback failed"));
        return;
    }
    completeLogin(std::get<QUrl>(result).toString(QUrl::FullyEncoded));
}

void SlackSource::completeLogin(const QString& codeOrRedirectURL)
{
    if (!m_slackOAuthAuthorization) {
        showSignInError(QStringLiteral("Start Slack sign-in first."));
        return;
    }
    const QString text = codeOrRedirectURL.trimmed();
    if (text.isEmpty()) {
        showSignInError(QStringLiteral("Slack callback did not include an authorization code."));
        return;
    }
    const SlackOAuthAuthorization authorization = *m_slackOAuthAuthorization;
    const std::optional<QString> state = callbackState(text);
    if (!state || !constantTimeEquals(*state, authorization.state)) {
        setOAuthAuthorization(std::nullopt);
        failLogin(QStringLiteral("Slack sign-in state did not match. Start sign-in again."),
            QStringLiteral("Slack sign-in failed"));
        return;
    }
    setIsLoggingIn(true);
    setOAuthAuthorization(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Completing Slack sign-in..."));

    const int noted = m_tasks.resetGeneration();
    const quint64 attempt = m_slackLoginAttempt;
    if (m_slackLoginTask) {
        m_slackLoginTask->cancel();
    }
    m_slackLoginTask = m_tasks.startTask([this, text, authorization, noted, attempt](std::stop_token stop) {
        return runLoginCompletion(text, authorization, noted, attempt, stop);
    });
}

std::optional<QString> SlackSource::callbackState(const QString& text)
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

bool SlackSource::constantTimeEquals(const QString& left, const QString& right)
{
    return oauth::constantTimeEquals(left.toUtf8(), right.toUtf8());
}

// ---- Completion -------------------------------------------------------------------------------

QCoro::Task<> SlackSource::runLoginCompletion(
    QString text, SlackOAuthAuthorization authorization, int noted, quint64 attempt, std::stop_token stop)
{
    const SlackAuthSettings settings = m_settings.settings().slack.auth;
    // Each step is started apart from its await: g++ 12 destroys temporaries of an awaited call
    // twice.
    QCoro::Task<Settled<AuthToken>> exchange
        = settle(m_slackOAuth->exchange(text, authorization, settings, stop));
    const Settled<AuthToken> exchanged = co_await std::move(exchange);
    if (exchanged.cancelled() || !isCurrentAttempt(noted, attempt, stop)) {
        co_return;
    }
    std::optional<QString> failure = exchanged.failureDescription();
    if (exchanged.value) {
        try {
            m_tokenStore.save(*exchanged.value);
            emit tokenSaved();
        } catch (const std::exception& error) {
            failure = localizedDescription(error);
        }
    }
    if (failure) {
        failLogin(*failure, QStringLiteral("Slack sign-in failed"));
        setOAuthAuthorization(std::nullopt);
        co_return;
    }
    m_slackCallbackServer.stop();
    m_inbox.setStatusMessage(QStringLiteral("Signed in to Slack"));
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
    m_inbox.setLastError(std::nullopt);

    QCoro::Task<Settled<SlackAccount>> lookup = settle(m_slackClient->currentUser(settings, stop));
    const Settled<SlackAccount> account = co_await std::move(lookup);
    if (account.cancelled() || !isCurrentAttempt(noted, attempt, stop)) {
        co_return;
    }
    if (account.value) {
        setAccount(account.value);
    } else {
        showSignInError(QStringLiteral("Signed in to Slack, but account lookup failed: ")
            + account.failureDescription().value_or(QString()));
    }

    co_await loadChannels(stop);
    if (!isCurrentAttempt(noted, attempt, stop)) {
        co_return;
    }
    co_await refresh(QStringLiteral("Slack startup poll"), stop);
    if (noted == m_tasks.resetGeneration() && attempt == m_slackLoginAttempt) {
        setIsLoggingIn(false);
    }
}

// ---- Channels ---------------------------------------------------------------------------------

QCoro::Task<> SlackSource::loadChannels()
{
    return m_tasks.tracked(loadChannels(m_tasks.lifetimeToken()));
}

QCoro::Task<> SlackSource::loadChannels(std::stop_token stop)
{
    // Channels of an account signed out meanwhile are not this source's.
    const WorkGeneration noted = m_poll.generation();
    const SlackAuthSettings settings = m_settings.settings().slack.auth;
    QCoro::Task<Settled<QList<SlackChannel>>> loading
        = settle(m_slackClient->accessibleChannels(settings, stop));
    const Settled<QList<SlackChannel>> channels = co_await std::move(loading);
    if (channels.cancelled() || !m_poll.isCurrent(noted, stop)) {
        co_return;
    }
    if (!channels.value) {
        m_inbox.loadAPICallDiagnostics();
        m_inbox.setLastError(channels.failureDescription());
        co_return;
    }
    setAvailableChannels(*channels.value);
    mergeChannels(*channels.value);
    m_settings.saveSettings();
    if (!m_slackAccount) {
        QCoro::Task<Settled<SlackAccount>> lookup = settle(m_slackClient->currentUser(settings, stop));
        const Settled<SlackAccount> account = co_await std::move(lookup);
        if (account.cancelled()) {
            co_return;
        }
        if (const std::optional<QString> failure = account.failureDescription()) {
            // Not shown: the channels did load, which is what was asked for.
            qCDebug(lcApp) << "Slack account look-up after the channel load failed:" << *failure;
        }
        if (!m_poll.isCurrent(noted, stop)) {
            co_return;
        }
        setAccount(account.value);
    }
    m_inbox.loadAPICallDiagnostics();
}

void SlackSource::mergeChannels(const QList<SlackChannel>& channels)
{
    const SlackSettings& slack = m_settings.settings().slack;
    // The saved selections in their order, indexed by channel ID. A record written elsewhere may
    // hold an ID twice; the first selection of it wins, and the later ones are dropped.
    QList<SlackChannelSelection> merged;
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
        const bool monitored = team || (slack.autoMonitorSlackConnectChannels && channel.isShared);
        indexByID.insert(channel.id, merged.size());
        merged.append(SlackChannelSelection{channel, monitored,
            team ? SlackChannelMode::customerQuestions : SlackChannelMode::customerChannel});
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(merged.begin(), merged.end(),
        [&collator](const SlackChannelSelection& left, const SlackChannelSelection& right) {
            return collator.compare(left.channel.name, right.channel.name) < 0;
        });
    UserSettings settings = m_settings.settings();
    settings.slack.channels = merged;
    m_settings.setSettings(std::move(settings));
}

} // namespace tarnwhistle
