// Google Chat as a source: the sign-in through the browser and the custom-scheme callback, the
// spaces, and the poll of the monitored spaces with the mirror pass into Slack that follows it, the
// completion of the account's user ID, what the scan makes of the inbox and the
// Google Chat status and diagnostics texts.

#include "Model/GoogleChatSource.h"

#include "Auth/TokenStore.h"
#include "Cache/PollMetadataStore.h"
#include "Foundation/CancellationError.h"
#include "Foundation/Clock.h"
#include "Model/SettingsModel.h"
#include "Model/Settled.h"
#include "Model/SourceDiagnostics.h"
#include "Platform/AppLogging.h"

#include <QLocale>

#include <tuple>

namespace tarnwhistle {

namespace {

// The first page of each space's history: all that a quiet poll reads.
constexpr int googleChatMessageLimit = 100;

} // namespace

GoogleChatSource::GoogleChatSource(Services services, QObject* parent)
    : ChatSource(services.parts, services.clock, services.tokenStore, services.pollMetadata,
        Shape{.noPollYet = QStringLiteral("No Google Chat poll yet"),
            .noDiagnosticsYet = QStringLiteral("No Google Chat diagnostics yet"),
            .signedOut = QStringLiteral("Signed out of Google Chat"),
            .source = NotificationSource::googleChat,
            .name = "Google Chat",
            .placesWord = QStringLiteral("spaces"),
            .errorArea = PollErrorArea::googleChatPoll,
            .canSignIn
            = [this] { return m_settings.settings().googleChat.auth.isOAuthConfigured() || hasToken(); },
            .scan = [this](ChatScanRequest request) { return scan(std::move(request)); },
            .serviceNow = [this] { return m_googleChatClient->googleClock().now(); }},
        parent)
    , m_googleChatClient(std::move(services.client))
    , m_googleChatSignIn(std::move(services.signIn))
    , m_googleChatSlackBridge(std::move(services.mirror))
    , m_mirrorDestination(std::move(services.mirrorDestination))
    , m_slackSignedIn(std::move(services.slackSignedIn))
{
}

GoogleChatSource::~GoogleChatSource() = default;

bool GoogleChatSource::hasPlacesToPoll() const
{
    return !m_settings.settings().googleChat.monitoredSpaces().isEmpty();
}

void GoogleChatSource::clearState()
{
    setAccount(std::nullopt);
    setAvailableSpaces({});
    setLastSpaceLoadStatus(QStringLiteral("No Google Chat space refresh yet"));
    setDirectMessageNames({});
    setIsLoadingSpaces(false);
    forgetMirror();
    clearSharedState();
}

// ---- The poll ---------------------------------------------------------------------------------

QCoro::Task<std::optional<ChatScanOutcome>> GoogleChatSource::scan(ChatScanRequest request)
{
    // From here until this poll reports, a pass that ends keeps its text for it.
    m_report = std::nullopt;
    const std::stop_token stop = request.stop;
    QCoro::Task<std::optional<GoogleChatAccount>> lookup = m_poll.scanAccount<GoogleChatAccount>(
        m_googleChatAccount,
        [this, stop] { return m_googleChatClient->currentUser(m_settings.settings().googleChat.auth, stop); },
        [this](const GoogleChatAccount& found) { setAccount(found); }, request.noted, stop);
    const std::optional<GoogleChatAccount> known = co_await std::move(lookup);
    if (!known) {
        co_return std::nullopt;
    }
    GoogleChatAccount account = *known;

    const Timestamp since
        = m_poll.windowStart(m_settings.settings().googleChat.backfillLookbackSeconds, request.sinceOverride);
    const PollCursor cursor = m_pollMetadata.loadCursor();
    // Only the monitored spaces go to the client (the direct messages among them when the user
    // subscribed to all), read anew now: the settings may have changed while the account was
    // looked up.
    const QList<GoogleChatSpaceSelection> monitored = m_settings.settings().googleChat.monitoredSpaces();
    // Only threads of the scanned spaces reach the mirror, so a space marked mirrored but not
    // monitored is not mirrored.
    const bool mirrors = !GoogleChatSlackBridge::mirroredSpaceIDs(monitored).isEmpty();
    if (!mirrors) {
        // With nothing to mirror, the mirror has nothing to say.
        m_mirrorText = std::nullopt;
    }
    GoogleChatScanOptions options = scanOptions(account, monitored, since, cursor, mirrors, request);
    GoogleChatPollInput input = co_await m_googleChatClient->scanThreads(std::move(options), stop);
    if (!m_poll.isCurrent(request.noted, stop)) {
        co_return std::nullopt;
    }
    nameGoogleChatThreads(input.issues, request.existingItems);
    // Stored before any pass, and whether or not one can run: the poll goes on to record these
    // threads as read. A failure fails the poll.
    GoogleChatSlackBridge::Owing owing
        = m_googleChatSlackBridge->owe(input.threads, m_settings.settings().googleChat.spaces, since);
    account = learnFromScan(input, std::move(account));

    // The mirror's text as the last pass left it: this poll's own pass comes after it.
    PollReport report{
        googleChatDiagnosticDetails(input, account), googleChatIssueSummary(input), m_mirrorText};
    ChatScanOutcome outcome = scanOutcome(input, account, cursor, monitored, since, request, report);
    outcome.afterPoll = afterPoll(std::move(report), mirrors, std::move(owing));
    co_return outcome;
}

GoogleChatScanOptions GoogleChatSource::scanOptions(const GoogleChatAccount& account,
    const QList<GoogleChatSpaceSelection>& monitored, Timestamp since, const PollCursor& cursor, bool mirrors,
    const ChatScanRequest& request) const
{
    // Beside the threads with open items, the scan reads again those owed to the mirror, which an
    // earlier pass did not write whole or no pass could write, for this poll's pass to write them:
    // only when a pass can take them. A pass still under way (waiting on a Slack that does not
    // answer, say) takes none, and Slack signed out lets none write, so neither costs a read. Slack
    // is not asked: the poll waits for nothing of it.
    QSet<QString> followedThreads = activeThreadIDs(request.existingItems);
    if (mirrors && m_runningPass == 0 && m_slackSignedIn()) {
        followedThreads.unite(
            m_googleChatSlackBridge->owedThreadNames(m_settings.settings().googleChat.spaces));
    }
    return {account, monitored, since, m_settings.settings().googleChat.auth, googleChatMessageLimit,
        m_settings.settings().googleChat.directMentionsEnabled, std::move(followedThreads),
        request.marks.readThroughByPlace, request.marks.progressByPlace,
        [this, account, cursor, since, request](GoogleChatPollInput soFar) {
            return storeClassifiedSoFar(m_googleChatClassifier, std::move(soFar), account, cursor,
                m_settings.settings().googleChat.directMentionsEnabled, m_clock.now(), since, request);
        }};
}

GoogleChatAccount GoogleChatSource::learnFromScan(const GoogleChatPollInput& input, GoogleChatAccount account)
{
    // A name learnt once stays until a newer message names the person otherwise: the next poll may
    // no longer reach back to their last message.
    QMap<QString, QString> directMessageNames = m_googleChatDirectMessageNames;
    directMessageNames.insert(GoogleChatClassifier::directMessagePeopleNames(input, account));
    setDirectMessageNames(std::move(directMessageNames));

    // With its user ID known, later scans need not look the user up in every space.
    if (!account.userID && !input.viewerUserNamesBySpace.isEmpty()) {
        account.userID = input.viewerUserNamesBySpace.cbegin().value();
        setAccount(account);
    }
    return account;
}

std::function<void()> GoogleChatSource::afterPoll(
    PollReport report, bool mirrors, GoogleChatSlackBridge::Owing owing)
{
    return [this, report = std::move(report), mirrors, owing = std::move(owing)] {
        m_report = report;
        // A pass that ended while the poll stored its items said something else meanwhile.
        showMirrorText(m_mirrorText);
        if (mirrors) {
            startMirrorPass(owing);
        }
    };
}

void GoogleChatSource::startMirrorPass(GoogleChatSlackBridge::Owing owing)
{
    if (m_runningPass != 0) {
        // What this poll read stays owed: the poll after the pass under way reads it again.
        return;
    }
    const quint64 pass = ++m_lastPass;
    m_runningPass = pass;
    m_tasks.tracked(runMirrorPass(std::move(owing), pass, m_poll.generation(), m_mirrorPasses.get_token()));
}

QCoro::Task<> GoogleChatSource::runMirrorPass(
    GoogleChatSlackBridge::Owing owing, quint64 pass, WorkGeneration noted, std::stop_token ended)
{
    // A quit, a sign-out of either service or a reset ends the pass before its next request.
    std::stop_source stopping;
    const std::stop_callback quit(m_tasks.lifetimeToken(), [&stopping] { stopping.request_stop(); });
    const std::stop_callback signedOut(ended, [&stopping] { stopping.request_stop(); });
    const std::stop_token stop = stopping.get_token();
    std::optional<std::optional<QString>> text;
    try {
        QCoro::Task<std::optional<QString>> mirroring = mirror(std::move(owing), stop);
        text = co_await std::move(mirroring);
    } catch (const CancellationError&) {
        // What the pass did not write stays owed to the next.
    } catch (const std::exception& error) {
        // Not the failure of a space, which pauses it: what the pass did not write stays owed as the
        // poll stored it, and the mirror's line says why. (Said only without a stop: a request torn
        // down by a stop may fail in its own way.)
        text = localizedDescription(error);
    }
    if (m_runningPass == pass) {
        m_runningPass = 0;
    }
    if (text && m_poll.isCurrent(noted, stop)) {
        showMirrorText(*text);
    }
}

QCoro::Task<std::optional<QString>> GoogleChatSource::mirror(
    GoogleChatSlackBridge::Owing owing, std::stop_token stop)
{
    // Asked right before the pass, once the poll is over: the token renewed now lasts the pass.
    QCoro::Task<SlackMirrorDestination> asking = m_mirrorDestination(stop);
    const SlackMirrorDestination destination = co_await std::move(asking);
    throwIfStopped(stop);
    if (!destination.workspaceID) {
        co_return destination.waiting;
    }
    // The settings as they stand when each thread comes: a space unticked meanwhile is passed over.
    QCoro::Task<GoogleChatSlackBridgeStatus> writing = m_googleChatSlackBridge->mirror(
        std::move(owing),
        [this](const QString& space) {
            return GoogleChatSlackBridge::mirroredSpaceIDs(m_settings.settings().googleChat.spaces)
                .contains(space);
        },
        *destination.workspaceID, stop);
    const GoogleChatSlackBridgeStatus status = co_await std::move(writing);
    QMap<QString, QString> labels;
    for (const GoogleChatSpaceSelection& selection : m_settings.settings().googleChat.spaces) {
        labels.insert(selection.space.name, selection.space.label());
    }
    co_return pausedMirrorSpacesText(status.pausedSpaces, labels);
}

void GoogleChatSource::showMirrorText(std::optional<QString> text)
{
    m_mirrorText = std::move(text);
    if (!m_report || m_report->mirrorText == m_mirrorText) {
        return;
    }
    m_report->mirrorText = m_mirrorText;
    const auto [details, error] = shownReport(*m_report);
    setLastDiagnosticDetails(details);
    // As a poll's would, but what an action said since stays until the next poll.
    if (error) {
        m_inbox.notePollError(PollErrorArea::googleChatPoll, *error);
    } else {
        m_inbox.forgetPollErrors({PollErrorArea::googleChatPoll});
    }
}

void GoogleChatSource::endMirrorPass()
{
    m_mirrorPasses.request_stop();
    m_mirrorPasses = std::stop_source();
    m_runningPass = 0;
}

void GoogleChatSource::forgetMirror()
{
    endMirrorPass();
    m_mirrorText = std::nullopt;
    m_report = std::nullopt;
}

ChatScanOutcome GoogleChatSource::scanOutcome(const GoogleChatPollInput& input,
    const GoogleChatAccount& account, const PollCursor& cursor,
    const QList<GoogleChatSpaceSelection>& monitored, Timestamp since, const ChatScanRequest& request,
    const PollReport& report) const
{
    ChatScanOutcome outcome;
    const Timestamp now = m_clock.now();
    outcome.placeReads.cursorBaselines = GoogleChatClassifier::cursorBaselines(cursor, now);
    const OwedChatPlaces owed = request.countingFrom(outcome.placeReads.cursorBaselines.keys(), since);
    outcome.classified = m_googleChatClassifier.classify(
        input, account, cursor, m_settings.settings().googleChat.directMentionsEnabled, now, owed);
    outcome.placeReads.unread = input.unreadSpaceIDs;
    for (const GoogleChatSpaceSelection& selection : monitored) {
        outcome.placeReads.scanned.insert(selection.space.name);
    }
    outcome.placeReads.windowStart = since;
    outcome.placeReads.readThrough = input.readThroughBySpace;
    outcome.placeReads.progress = input.progressBySpace;
    outcome.staleIDs
        = m_googleChatClassifier.staleItemIDs(request.existingItems, outcome.classified, input, account);
    QSet<QString> skippedSpaces;
    for (const GoogleChatScanIssue& issue : input.issues) {
        skippedSpaces.insert(issue.spaceID);
    }
    outcome.checkedThreads = input.checkedThreadIDs.size();
    outcome.skippedCalls = input.issues.size();
    outcome.skippedPlaces = skippedSpaces.size();
    std::tie(outcome.diagnosticDetails, outcome.error) = shownReport(report);
    // Neither a space's history nor a thread came through.
    outcome.readNothing
        = !input.issues.isEmpty() && input.spaceSummaries.isEmpty() && input.checkedThreadIDs.isEmpty();
    return outcome;
}

std::pair<QString, std::optional<QString>> GoogleChatSource::shownReport(const PollReport& report)
{
    QString details = report.details;
    std::optional<QString> error = report.issues;
    if (!report.mirrorText) {
        return {details, error};
    }
    details += QStringLiteral("\n\n") + *report.mirrorText;
    // Without problems and paused spaces the error line is cleared, not left as an empty text.
    if (error) {
        *error += QStringLiteral("\n") + *report.mirrorText;
    } else {
        error = report.mirrorText;
    }
    return {details, error};
}

QSet<QString> GoogleChatSource::activeThreadIDs(const QList<NotificationItem>& items)
{
    QSet<QString> ids;
    for (const NotificationItem& item : items) {
        if (item.source != NotificationSource::googleChat || item.isDismissed) {
            continue;
        }
        if (item.kind == NotificationKind::googleChatMention
            || item.kind == NotificationKind::googleChatCustomerThread
            || item.kind == NotificationKind::googleChatDirectMessage) {
            ids.insert(item.subjectID);
        }
    }
    return ids;
}

// ---- Account look-up --------------------------------------------------------------------------

QCoro::Task<> GoogleChatSource::loadAccount(std::stop_token stop)
{
    if (m_googleChatAccount || !hasToken()) {
        return []() -> QCoro::Task<> { co_return; }();
    }
    return m_poll.lookUpAccount<GoogleChatAccount>(
        [this, settings = m_settings.settings().googleChat.auth](
            std::stop_token token) { return m_googleChatClient->currentUser(settings, token); },
        [this](std::optional<GoogleChatAccount> account) { setAccount(std::move(account)); },
        [this](std::optional<QString> error) { m_inbox.setLastError(std::move(error)); }, stop);
}

// ---- Sign-in ----------------------------------------------------------------------------------

void GoogleChatSource::startLogin()
{
    if (!m_settings.settings().googleChat.auth.isOAuthConfigured()) {
        const QString error = QStringLiteral("Enter the Google OAuth Client ID first.");
        setSignInError(error);
        m_inbox.setLastError(error);
        return;
    }
    const int noted = m_tasks.resetGeneration();
    // The page opens in the user's browser, so no window of ours has to be there to present it.
    setIsLoggingIn(true);
    setSignInError(std::nullopt);
    m_inbox.setLastError(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Opening Google Chat sign-in..."));
    if (m_googleChatLoginTask) {
        m_googleChatLoginTask->cancel();
    }
    const quint64 attempt = ++m_googleChatLoginAttempt;
    m_googleChatLoginTask = m_tasks.startTask(
        [this, noted, attempt](std::stop_token stop) { return runSignIn(noted, attempt, stop); });
}

void GoogleChatSource::cancelLogin()
{
    // The attempt ends before the prompt is taken down, so the sign-in that resumes from it finds
    // itself replaced and leaves the texts to this action.
    ++m_googleChatLoginAttempt;
    if (m_googleChatLoginTask) {
        m_googleChatLoginTask->cancel();
        m_googleChatLoginTask.reset();
    }
    m_googleChatSignIn->cancel();
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
    m_inbox.setStatusMessage(QStringLiteral("Google Chat sign-in cancelled"));
}

void GoogleChatSource::forgetSignedInState()
{
    // The mirror pass under way writes nothing more for the account that signed out.
    forgetMirror();
    setAccount(std::nullopt);
    setAvailableSpaces({});
    setIsLoadingSpaces(false);
    setLastSpaceLoadStatus(QStringLiteral("No Google Chat space refresh yet"));
    setDirectMessageNames({});
}

bool GoogleChatSource::handleCallbackURL(const QUrl& url)
{
    return m_googleChatSignIn->handleCallbackURL(url);
}

QCoro::Task<> GoogleChatSource::runSignIn(int noted, quint64 attempt, std::stop_token stop)
{
    const GoogleChatAuthSettings settings = m_settings.settings().googleChat.auth;
    // Each step is started apart from its await: g++ 12 destroys temporaries of an awaited call
    // twice.
    QCoro::Task<Settled<AuthToken>> signingIn = settle(m_googleChatSignIn->signIn(settings, stop));
    const Settled<AuthToken> token = co_await std::move(signingIn);
    if (!isCurrentAttempt(noted, attempt, stop)) {
        co_return;
    }
    if (token.cancelled()) {
        // Nothing of ours cancelled it, so the user closed the sign-in: say so, and let the
        // sign-in be started again.
        setIsLoggingIn(false);
        m_inbox.setStatusMessage(QStringLiteral("Google Chat sign-in cancelled"));
        co_return;
    }
    std::optional<QString> failure = token.failureDescription();
    if (token.value) {
        try {
            m_tokenStore.save(*token.value);
            emit tokenSaved();
        } catch (const std::exception& error) {
            failure = localizedDescription(error);
        }
    }
    if (failure) {
        failSignIn(*failure);
        co_return;
    }

    QCoro::Task<Settled<GoogleChatAccount>> lookup = settle(m_googleChatClient->currentUser(settings, stop));
    const Settled<GoogleChatAccount> account = co_await std::move(lookup);
    if (account.cancelled() || !isCurrentAttempt(noted, attempt, stop)) {
        co_return;
    }
    if (!account.value) {
        // The token stays: the next poll or space load looks the account up again.
        failSignIn(account.failureDescription().value_or(QString()));
        co_return;
    }
    m_inbox.setStatusMessage(QStringLiteral("Signed in to Google Chat"));
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
    m_inbox.setLastError(std::nullopt);
    setAccount(account.value);

    co_await loadSpaces(stop);
    if (!isCurrentAttempt(noted, attempt, stop)) {
        co_return;
    }
    co_await refresh(QStringLiteral("Google Chat startup poll"), stop);
    if (noted == m_tasks.resetGeneration() && attempt == m_googleChatLoginAttempt) {
        setIsLoggingIn(false);
    }
}

void GoogleChatSource::failSignIn(const QString& error)
{
    setSignInError(error);
    m_inbox.setLastError(error);
    m_inbox.setStatusMessage(QStringLiteral("Google Chat sign-in failed"));
    setIsLoggingIn(false);
}

// ---- Spaces -----------------------------------------------------------------------------------

QCoro::Task<> GoogleChatSource::loadSpaces()
{
    return m_tasks.tracked(loadSpaces(m_tasks.lifetimeToken()));
}

QCoro::Task<> GoogleChatSource::loadSpaces(std::stop_token stop)
{
    if (!hasToken()) {
        setLastSpaceLoadStatus(QStringLiteral("Connect Google Chat to load spaces"));
        co_return;
    }
    if (m_isLoadingGoogleChatSpaces) {
        co_return;
    }
    // Spaces of an account signed out meanwhile are not this source's.
    const WorkGeneration noted = m_poll.generation();
    setIsLoadingSpaces(true);
    setLastSpaceLoadStatus(QStringLiteral("Loading Google Chat spaces..."));
    const GoogleChatAuthSettings settings = m_settings.settings().googleChat.auth;

    QCoro::Task<Settled<QList<GoogleChatSpace>>> loading
        = settle(m_googleChatClient->accessibleSpaces(settings, stop));
    const Settled<QList<GoogleChatSpace>> spaces = co_await std::move(loading);
    if (!spaces.cancelled() && m_poll.isCurrent(noted, stop)) {
        if (spaces.value) {
            QCoro::Task<> taking = takeLoadedSpaces(*spaces.value, settings, noted, stop);
            co_await std::move(taking);
        } else {
            failSpaceLoad(spaces.failureDescription().value_or(QString()));
        }
    }
    if (noted.reset == m_tasks.resetGeneration()) {
        setIsLoadingSpaces(false);
    }
}

QCoro::Task<> GoogleChatSource::takeLoadedSpaces(QList<GoogleChatSpace> spaces,
    GoogleChatAuthSettings settings, WorkGeneration noted, std::stop_token stop)
{
    setAvailableSpaces(spaces);
    mergeSpaces(spaces);
    m_settings.saveSettings();
    m_inbox.setLastError(std::nullopt);
    showLoadedSpaceCount(spaces.size());
    if (!m_googleChatAccount) {
        QCoro::Task<Settled<GoogleChatAccount>> lookup
            = settle(m_googleChatClient->currentUser(settings, stop));
        const Settled<GoogleChatAccount> account = co_await std::move(lookup);
        if (account.cancelled()) {
            co_return;
        }
        if (const std::optional<QString> failure = account.failureDescription()) {
            // Not shown: the spaces did load, which is what was asked for.
            qCDebug(lcApp) << "Google account look-up after the space load failed:" << *failure;
        }
        if (m_poll.isCurrent(noted, stop)) {
            setAccount(account.value);
        }
    }
    if (m_poll.isCurrent(noted, stop)) {
        m_inbox.loadAPICallDiagnostics();
    }
}

void GoogleChatSource::showLoadedSpaceCount(qsizetype count)
{
    const QString time
        = QLocale().toString(m_clock.now().toDateTime().toLocalTime().time(), QLocale::ShortFormat);
    if (count > 0) {
        setLastSpaceLoadStatus(QStringLiteral("Loaded ") + QString::number(count)
            + QStringLiteral(" Google Chat spaces at ") + time);
        m_inbox.setStatusMessage(QStringLiteral("Google Chat spaces updated"));
        return;
    }
    const QString who
        = m_googleChatAccount ? m_googleChatAccount->displayLabel() : QStringLiteral("the signed-in account");
    setLastSpaceLoadStatus(QStringLiteral("No Google Chat spaces returned at ") + time);
    setLastDiagnosticDetails(QStringLiteral("Google Chat returned zero spaces for ") + who
        + QStringLiteral(". Google only lists spaces that account has joined; group chats and direct "
                         "messages are omitted until they have at least one message."));
    m_inbox.setStatusMessage(QStringLiteral("No Google Chat spaces found"));
}

void GoogleChatSource::failSpaceLoad(const QString& description)
{
    m_inbox.loadAPICallDiagnostics();
    setLastSpaceLoadStatus(QStringLiteral("Google Chat space refresh failed"));
    setLastDiagnosticDetails(description);
    m_inbox.setLastError(description);
    m_inbox.setStatusMessage(QStringLiteral("Google Chat space refresh failed"));
}

void GoogleChatSource::mergeSpaces(const QList<GoogleChatSpace>& spaces)
{
    UserSettings settings = m_settings.settings();
    settings.googleChat.mergeDiscoveredSpaces(spaces);
    m_settings.setSettings(std::move(settings));
}

} // namespace tarnwhistle
