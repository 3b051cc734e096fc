#pragma once

#include "Auth/AuthToken.h"
#include "Auth/TokenProvider.h"
#include "Auth/TokenRenewer.h"
#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "GoogleChat/GoogleChatModels.h"
#include "GoogleChat/GoogleChatOAuthAuthenticator.h"
#include "GoogleChat/GoogleChatTransportPolicy.h"
#include "GoogleChat/GoogleChatWireRecords.h"
#include "Models/GoogleChatSettings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// Where the client sends its requests: the Chat API, the People API and the OpenID Connect
// userinfo endpoint. Tests and local runs point them at a server on 127.0.0.1.
struct GoogleChatAPIEndpoints {
    QUrl chatBase = QUrl(QStringLiteral("https://chat.googleapis.com"));
    QUrl peopleBase = QUrl(QStringLiteral("https://people.googleapis.com"));
    QUrl userInfoBase = QUrl(QStringLiteral("https://openidconnect.googleapis.com"));
    // Where the token renewal goes.
    QUrl tokenBase = GoogleChatOAuthAuthenticator::defaultTokenBase();
};

// What a listing of messages brought, newest first, and whether it reached as far as it was to.
struct GoogleChatListing {
    QList<GoogleChatMessageDTO> messages;
    bool complete = false;
};

// The display names a People lookup found, by user resource name, and the first problem it met.
struct GoogleChatPeopleLookup {
    QMap<QString, QString> displayNames;
    std::optional<QString> errorMessage;
};

// What one Google Chat poll reads.
struct GoogleChatScanOptions {
    GoogleChatAccount account;
    // Only the monitored ones are scanned, in list order.
    QList<GoogleChatSpaceSelection> selections;
    // The start of the look-back window of every space's history.
    Timestamp since;
    GoogleChatAuthSettings settings;
    // The size of a space's first history page: what a quiet poll reads.
    int limit = 100;
    bool collectDirectMentions = false;
    // The threads the caller still holds open, read even when their messages left the window.
    QSet<QString> activeThreadIDs;
    // How far each space was last read in full (see ChatReadMarks): its history is read back to
    // there, or to `since` when it has no mark.
    QMap<QString, Timestamp> readThrough;
    // What each space's read goes on with (see ChatPlaceProgress).
    QMap<QString, ChatPlaceProgress> progress;
    // Given what the scan has read so far while it reads on (see GoogleChatAPIClient::scanThreads).
    std::function<QCoro::Task<>(GoogleChatPollInput)> readSoFar;
};

// How one request is sent.
enum class GoogleAPIRequestRetryPolicy {
    // Waits out stored rate-limit blocks before every attempt, retries transient transport
    // failures and rate-limited answers, at most `maximumRequestAttempts` sends.
    retrying,
    // One send, no waiting.
    singleAttempt,
};

// The one client of the Google Chat source: the Chat API, the People API and the userinfo
// endpoint. Every request carries the stored Google token (renewed when expired or rejected) and
// goes through the service transport with Google's rules (GoogleChatTransportPolicy): it leaves
// an entry in the API call log and the rate-limit bucket of its operation in the store.
// Requests run one after another in the caller's coroutine; every wait goes through the clock.
// A stop of the caller's token ends every operation with CancellationError, in a transfer, in a
// wait or between two requests; no step takes it for a failure of its own.
class GoogleChatAPIClient {
public:
    // Renews tokens through the Google sign-in over the same loader, so one loader serves the
    // requests and the renewals. `googleClock` is Google's time, which a token's expiry counts by;
    // `clock`'s when none is given.
    GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        Clock& clock = SystemClock::shared(), GoogleChatAPIEndpoints endpoints = {},
        Clock* googleClock = nullptr);
    // Renews tokens through `authenticator` instead.
    GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        std::unique_ptr<TokenRenewer<GoogleChatAuthSettings>> authenticator,
        Clock& clock = SystemClock::shared(), GoogleChatAPIEndpoints endpoints = {},
        Clock* googleClock = nullptr);
    ~GoogleChatAPIClient();

    GoogleChatAPIClient(const GoogleChatAPIClient&) = delete;
    GoogleChatAPIClient& operator=(const GoogleChatAPIClient&) = delete;

    // Google's time, as its answers told it.
    Clock& googleClock() const { return m_googleClock; }

    // How long a cached People profile counts as fresh.
    const double profileCacheLifetime = 86400;
    const int maximumRequestAttempts = 6;
    const double baseRetryDelay = 0.35;
    const double maximumRetryDelay = 30;
    // Longest single wait, whatever a server or a stored bucket demands.
    static constexpr double maximumSleep = 86400;

    // The signed-in account, identified by its e-mail alone.
    QCoro::Task<GoogleChatAccount> currentUser(GoogleChatAuthSettings settings, std::stop_token stop = {});
    // Every space the user belongs to, each once, in label order.
    QCoro::Task<QList<GoogleChatSpace>> accessibleSpaces(
        GoogleChatAuthSettings settings, std::stop_token stop = {});
    // One Google Chat poll over the monitored selections. A failing space or thread becomes an
    // issue of the result; the scan as a whole fails only when cancelled.
    // The newest messages of all spaces are listed first, and the mentions of the viewer they hold
    // go to `readSoFar` (those the listing shows answered by the viewer, and those of direct
    // messages, wait for their threads); then each space's backlog and threads follow, and after
    // every `threadsPerHandOver` threads read, what the scan has read so far goes there again: after
    // time off the newest stand in the inbox long before the last thread is read. What goes there
    // carries the People names the finished scan gives it.
    static constexpr int threadsPerHandOver = 25;
    QCoro::Task<GoogleChatPollInput> scanThreads(GoogleChatScanOptions options, std::stop_token stop = {});

    // The steps of the scan, usable on their own.

    // The user's own user resource name in `space`: the account's user ID when it has one,
    // else the membership Google reports for the account's e-mail.
    QCoro::Task<QString> currentUserName(GoogleChatAccount account, GoogleChatSpace space,
        GoogleChatAuthSettings settings, std::stop_token stop = {});
    // A listing reads page after page until it reaches back to where it is to: a space's history
    // to where the space was last read in full, a thread to its first message. The pages after the
    // first are as large as Google allows; a listing stops after the ceiling, short of its end. A
    // space's listings stop after the ceiling in one poll: what lies between the oldest message
    // read and the space's mark is the backlog, which the next polls go on with where the last
    // stopped (the ceiling shared by the newest part and the backlog) and whose messages count as
    // new until it is read.
    static constexpr int laterPageSize = 1000;
    static constexpr int maximumMessagesPerListing = 2000;
    // The messages of a space created after `since` and before `before` (or of one of its
    // threads), newest first, page after page until a page holds one created no later than
    // `readThrough`, the listing ends, or `ceiling` messages. The first page holds at most
    // `firstPageSize` of them.
    QCoro::Task<GoogleChatListing> listMessages(QString parent, std::optional<Timestamp> since,
        std::optional<QString> threadName, std::optional<Timestamp> readThrough,
        GoogleChatAuthSettings settings, int firstPageSize, std::stop_token stop = {},
        std::optional<Timestamp> before = std::nullopt, int ceiling = maximumMessagesPerListing);
    // Display names of users, from fresh cached profiles first and batched People requests for
    // the rest. Fails only when cancelled; every other problem is the returned error message.
    QCoro::Task<GoogleChatPeopleLookup> peopleDisplayNames(QSet<QString> userNames, QString cacheOwner,
        GoogleChatAuthSettings settings, std::stop_token stop = {});

    static QString messageFilter(std::optional<Timestamp> since, std::optional<QString> threadName,
        std::optional<Timestamp> before = std::nullopt);
    // Nothing for a message without a sender name. A message without a readable creation
    // time is taken as created now.
    std::optional<GoogleChatMessageSignal> signal(const GoogleChatMessageDTO& message,
        const GoogleChatSpaceSelection& selection, const QString& viewerUserName) const;
    static QList<GoogleChatMentionSignal> mentionSignals(const GoogleChatThreadSignal& thread);
    static QList<QString> activeThreadNames(const GoogleChatSpaceSelection& selection,
        const QSet<QString>& activeThreadIDs, const QSet<QString>& checkedThreadIDs);
    // One per message id (the latest `createdAt` winning, the first on ties), newest first.
    static QList<GoogleChatMentionSignal> uniqueMentions(const QList<GoogleChatMentionSignal>& mentions);
    // Users named by the signals without a usable display name.
    static QSet<QString> profileUserNames(const QList<GoogleChatMessageSignal>& messages);
    static GoogleChatMessageSignal resolvingDisplayNames(
        const GoogleChatMessageSignal& signal, const QMap<QString, QString>& namesByUserID);
    // Replies oldest first; equal times keep their order.
    static void sortInThreadOrder(QList<GoogleChatMessageSignal>& messages);

    // A Chat API address: `path` is plain text and is percent-encoded here; query items without
    // a value are left out. Throws invalidResponse when no address can be formed.
    QUrl chatURL(
        const QString& path, const QList<std::pair<QString, std::optional<QString>>>& queryItems) const;
    QUrl peopleBatchURL(const QList<QString>& resourceNames) const;
    QUrl userInfoURL() const;

private:
    struct ScanState;
    struct ListedSpace;

    // The body of a successful answer, which the caller reads into its record.
    QCoro::Task<QByteArray> authorizedGet(QUrl url, QString method, GoogleChatAuthSettings settings,
        GoogleAPIRequestRetryPolicy policy, std::stop_token stop);

    // The steps of one space's scan, in the order they run; the Slack client's channel scan takes
    // the same steps but the first (Slack names the viewer in the account). A step that fails
    // records an issue and leaves the rest of the scan to go on. The first two run for every space
    // before the rest runs for any.
    QCoro::Task<std::optional<QString>> readViewer(GoogleChatSpaceSelection selection, ScanState* state);
    // The newest messages back to the space's mark, and the mentions they hold for the hand-over.
    QCoro::Task<std::optional<ListedSpace>> readNewest(
        GoogleChatSpaceSelection selection, QString viewerUserName, ScanState* state);
    QCoro::Task<> scanSpace(ListedSpace listed, ScanState* state);
    // The listing's messages followed by those of the backlog it left; nothing when the backlog's
    // read failed.
    QCoro::Task<std::optional<QList<GoogleChatMessageDTO>>> readHistory(ListedSpace listed, ScanState* state);
    // The backlog a listing stopped short of, after the newest part, with `ceiling` messages left.
    QCoro::Task<QList<GoogleChatMessageDTO>> readBacklog(
        GoogleChatSpaceSelection selection, int ceiling, ScanState* state);
    // The number of root candidates in the history.
    QCoro::Task<qint64> addRootThreads(GoogleChatSpaceSelection selection, QString viewerUserName,
        QList<GoogleChatMessageDTO> history, ScanState* state);
    // The replies among `messages` that mention the viewer and that no message of the viewer in
    // `history` (which holds them) follows in the same thread.
    QList<GoogleChatMentionSignal> replyMentions(const GoogleChatSpaceSelection& selection,
        const QString& viewerUserName, const QList<GoogleChatMessageDTO>& messages,
        const QList<GoogleChatMessageDTO>& history, const ScanState* state) const;
    // Threads answered in the history that started earlier, and threads the caller holds open.
    QCoro::Task<> addOpenThreads(GoogleChatSpaceSelection selection, QString viewerUserName,
        QList<GoogleChatMessageDTO> history, ScanState* state);
    QCoro::Task<> addOpenThread(
        GoogleChatSpaceSelection selection, QString viewerUserName, QString threadName, ScanState* state);
    // Nothing for a root without a signal, nor for a thread whose messages cannot be read in full,
    // which leaves its space unread; a failure becomes an issue.
    QCoro::Task<std::optional<GoogleChatThreadSignal>> threadSignal(GoogleChatMessageDTO rootDTO,
        GoogleChatSpaceSelection selection, QString viewerUserName,
        std::optional<QList<GoogleChatMessageDTO>> messageDTOs, ScanState* state);
    static void addThread(const GoogleChatThreadSignal& thread, ScanState* state);
    // After the last space: People names for the mirrored spaces and for the senders of what can
    // become an inbox item elsewhere, then the threads' mentions.
    QCoro::Task<> resolvePeopleNames(ScanState* state);
    // Hands what the scan has read so far to `readSoFar`: the threads read, the mentions judged with
    // their threads or by their listing, with their People names.
    QCoro::Task<> handOverReadSoFar(ScanState* state);
    // Hands over once `threadsPerHandOver` threads were read since the last hand-over.
    QCoro::Task<> handOverAfterThreads(ScanState* state);
    static void addThreadMentions(ScanState* state);

    // The steps of a People lookup: fresh cached profiles first, then one batch request per
    // group of names, each answer cached per person.
    std::optional<GooglePeoplePersonDTO> cachedProfile(const QString& cacheOwner, const QString& userName);
    // The names without a fresh cached profile, which are to be fetched.
    QList<QString> cachedDisplayNames(
        const QList<QString>& userNames, const QString& cacheOwner, GoogleChatPeopleLookup* lookup);
    QCoro::Task<> fetchDisplayNames(QList<QString> userNames, QString cacheOwner,
        GoogleChatAuthSettings settings, std::stop_token stop, GoogleChatPeopleLookup* lookup);
    void applyPersonResponse(const GooglePeoplePersonResponse& response,
        const QMap<QString, QString>& userByPerson, const QUrl& url, const QString& cacheOwner,
        GoogleChatPeopleLookup* lookup);
    void cacheProfile(const GooglePeoplePersonDTO& person, const QString& cacheOwner, const QString& userName,
        const QUrl& url);

    // The response cache, for what the client reads and keeps there itself.
    APIResponseCache& m_cacheStore;
    std::unique_ptr<TokenRenewer<GoogleChatAuthSettings>> m_authenticator;
    Clock& m_clock;
    Clock& m_googleClock;
    GoogleChatAPIEndpoints m_endpoints;
    TokenProvider m_tokens;
    ServiceTransport m_transport;
};

} // namespace tarnwhistle
