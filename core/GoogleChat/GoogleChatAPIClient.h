#pragma once

#include "Auth/AuthToken.h"
#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/SharedFlight.h"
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

#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// Renews an expired or rejected Google token; the Google sign-in does it with the refresh-token
// grant. It returns the new token and does not store it.
class GoogleChatTokenRefreshing {
public:
    virtual ~GoogleChatTokenRefreshing() = default;
    virtual QCoro::Task<AuthToken> refreshToken(AuthToken token, GoogleChatAuthSettings settings) = 0;
};

// Runs at most one token refresh at a time for its client: callers that arrive while one runs
// wait for that same refresh and get its token or its failure. The refreshed token is saved
// before any caller receives it, and the refresh goes on when a waiting caller gives up.
class GoogleChatTokenRefreshCoordinator {
public:
    // `tokenStore` and `authenticator` must outlive the refresh.
    QCoro::Task<AuthToken> refresh(AuthToken current, GoogleChatAuthSettings settings, TokenStore* tokenStore,
        GoogleChatTokenRefreshing* authenticator);

    bool isRefreshing() const { return m_flight.isRunning(); }

private:
    SharedFlight<AuthToken> m_flight;
};

// Where the client sends its requests: the Chat API, the People API and the OpenID Connect
// userinfo endpoint. Tests and local runs point them at a server on 127.0.0.1.
struct GoogleChatAPIEndpoints {
    QUrl chatBase = QUrl(QStringLiteral("https://chat.googleapis.com"));
    QUrl peopleBase = QUrl(QStringLiteral("https://people.googleapis.com"));
    QUrl userInfoBase = QUrl(QStringLiteral("https://openidconnect.googleapis.com"));
    // Where the token renewal goes.
    QUrl tokenBase = GoogleChatOAuthAuthenticator::defaultTokenBase();
};

// The display names a People lookup found, by user resource name, and the first problem it met.
struct GoogleChatPeopleLookup {
    QMap<QString, QString> displayNames;
    std::optional<QString> errorMessage;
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
    // requests and the renewals.
    GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        Clock& clock = SystemClock::shared(), GoogleChatAPIEndpoints endpoints = {});
    // Renews tokens through `authenticator` instead.
    GoogleChatAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        std::unique_ptr<GoogleChatTokenRefreshing> authenticator, Clock& clock = SystemClock::shared(),
        GoogleChatAPIEndpoints endpoints = {});
    ~GoogleChatAPIClient();

    GoogleChatAPIClient(const GoogleChatAPIClient&) = delete;
    GoogleChatAPIClient& operator=(const GoogleChatAPIClient&) = delete;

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
    QCoro::Task<GoogleChatPollInput> scanThreads(GoogleChatAccount account,
        QList<GoogleChatSpaceSelection> selections, Timestamp since, GoogleChatAuthSettings settings,
        int limit, bool collectDirectMentions, QSet<QString> activeThreadIDs, std::stop_token stop = {});

    // The steps of the scan, usable on their own.

    // The user's own user resource name in `space`: the account's user ID when it has one,
    // else the membership Google reports for the account's e-mail.
    QCoro::Task<QString> currentUserName(GoogleChatAccount account, GoogleChatSpace space,
        GoogleChatAuthSettings settings, std::stop_token stop = {});
    // At most `limit` messages of a space (or of one of its threads), newest first.
    QCoro::Task<QList<GoogleChatMessageDTO>> listMessages(QString parent, std::optional<Timestamp> since,
        std::optional<QString> threadName, GoogleChatAuthSettings settings, int limit,
        std::stop_token stop = {});
    // Display names of users, from fresh cached profiles first and batched People requests for
    // the rest. Fails only when cancelled; every other problem is the returned error message.
    QCoro::Task<GoogleChatPeopleLookup> peopleDisplayNames(QSet<QString> userNames, QString cacheOwner,
        GoogleChatAuthSettings settings, std::stop_token stop = {});

    static QString messageFilter(std::optional<Timestamp> since, std::optional<QString> threadName);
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
    struct ThreadResult;

    // The body of a successful answer, which the caller reads into its record.
    QCoro::Task<QByteArray> authorizedGet(QUrl url, QString method, GoogleChatAuthSettings settings,
        GoogleAPIRequestRetryPolicy policy, std::stop_token stop);
    QCoro::Task<QByteArray> sendAuthorized(QUrl url, QString accessToken, QString method,
        GoogleAPIRequestRetryPolicy policy, std::stop_token stop);
    QCoro::Task<QString> userToken(GoogleChatAuthSettings settings);
    QCoro::Task<AuthToken> refreshStoredToken(AuthToken current, GoogleChatAuthSettings settings);
    QCoro::Task<AuthToken> refreshStoredToken(QString rejectedAccessToken, GoogleChatAuthSettings settings);

    QCoro::Task<ThreadResult> threadSignal(GoogleChatMessageDTO rootDTO, GoogleChatSpaceSelection selection,
        QString viewerUserName, GoogleChatAuthSettings settings,
        std::optional<QList<GoogleChatMessageDTO>> messageDTOs, std::stop_token stop);

    TokenStore& m_tokenStore;
    // The response cache, for what the client reads and keeps there itself.
    APIResponseCache& m_cacheStore;
    std::unique_ptr<GoogleChatTokenRefreshing> m_authenticator;
    std::unique_ptr<GoogleChatTokenRefreshCoordinator> m_tokenRefreshCoordinator;
    Clock& m_clock;
    GoogleChatAPIEndpoints m_endpoints;
    ServiceTransport m_transport;
};

} // namespace tarnwhistle
