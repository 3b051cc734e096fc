#pragma once

#include "Auth/DeviceFlowAuthenticator.h"
#include "Auth/TokenProvider.h"
#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/Json.h"
#include "GitHub/GitHubAPIClientError.h"
#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRESTRecords.h"
#include "Models/AuthSettings.h"
#include "Models/GitHubRepository.h"
#include "Models/RateLimit.h"
#include "Transport/ServiceTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// One decoded REST page and where the next one lies (path and query on the API host).
template <class T> struct RESTPage {
    T value;
    std::optional<QString> nextPath;
};

// The one road of every GitHub request: the service transport with GitHub's rules
// (GitHubTransportPolicy) and the stored token (renewed through the device flow when it has
// expired): the rate-limit gate, sending with retries and back-off, one call-log entry per
// attempt, and storing each answer with its quota state.
// It keeps no state of its own but the token renewal in flight, which concurrent callers share.
class GitHubRequests final {
public:
    static constexpr int maximumRequestAttempts = 6;
    static constexpr double baseRetryDelay = 0.35;
    static constexpr double maximumRetryDelay = 30;
    // No single wait lasts longer than a day.
    static constexpr double longestWait = 86400;

    // The stores, the loader and the clocks must outlive the road and every call it runs.
    // `webBase` is where the device flow renews tokens. `gitHubClock` is GitHub's time (`clock`'s
    // when none is given): a token's expiry counts by it.
    GitHubRequests(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader, Clock& clock,
        QUrl apiBase, QUrl webBase, Clock* gitHubClock = nullptr);
    ~GitHubRequests();

    GitHubRequests(const GitHubRequests&) = delete;
    GitHubRequests& operator=(const GitHubRequests&) = delete;

    // The clock the road waits on, and dates what it stores by.
    Clock& clock() const { return m_clock; }
    // GitHub's time: the polls date their searches, listings and reads by it, since GitHub judges
    // them by its own clock.
    Clock& gitHubClock() const { return m_gitHubClock; }

    // The stored buckets of every source; no request.
    RateLimitSnapshot rateLimitSnapshot();

    // One REST page, revalidated against the answer stored for the same path.
    template <class T>
    QCoro::Task<RESTPage<T>> restPage(QString path, AuthSettings settings, std::stop_token stop = {})
    {
        RawPage raw = co_await restPageBody(std::move(path), std::move(settings), stop);
        co_return RESTPage<T>{decode<T>(raw.body, raw.decodingPath), std::move(raw.nextPath)};
    }

    // Posts one GraphQL operation and returns its "data"; the answer is stored under
    // `cacheKey` and never read back.
    template <class Data>
    QCoro::Task<Data> graphql(QString query, QJsonObject variables, QString cacheKey, AuthSettings settings,
        std::stop_token stop = {})
    {
        const QByteArray body = co_await graphqlBody(
            std::move(query), std::move(variables), std::move(cacheKey), std::move(settings), stop);
        co_return graphqlData<Data>(body);
    }

    // Posts one GraphQL operation and returns the body of a successful answer as it came, for
    // callers that read its errors by rules of their own.
    QCoro::Task<QByteArray> graphqlBody(
        QString query, QJsonObject variables, QString cacheKey, AuthSettings settings, std::stop_token stop);

    // The search with full detail of each node (comments, reviews, threads, reactions).
    QCoro::Task<GraphQLSearchResponse> graphqlSearch(
        QString query, AuthSettings settings, std::stop_token stop = {});

    // Removes the stored answers whose key begins with `keyPrefix` and that were fetched before
    // `fetchedBefore`. Operations whose cache keys name a changing list of ids call it once
    // their requests are done, so the cache keeps one generation of such answers instead of
    // one per poll.
    void removeSupersededResponses(const QString& keyPrefix, Timestamp fetchedBefore);
    // The same, for operations that do not fail for their housekeeping.
    void removeSupersededResponsesQuietly(const QString& keyPrefix, Timestamp fetchedBefore);

    // ---- Reading answers -------------------------------------------------------------------

    // "$.workflow_runs[0].id: expected Int64", "$.login: missing key", ...
    static QString decodingErrorMessage(const DecodingError& error);

    template <class T> static T decode(const QByteArray& body, const QString& path)
    {
        try {
            return githubwire::readWire<T>(parseJson(body));
        } catch (const DecodingError& error) {
            throw GitHubAPIClientError::decoding(path, decodingErrorMessage(error));
        }
    }

    // The "data" of a GraphQL answer. Its errors fail the call with their messages, unless
    // `errorsAccepted` takes the answer's raw "errors" array as harmless.
    template <class Data>
    static Data graphqlData(
        const QByteArray& body, const std::function<bool(const QJsonArray& errors)>& errorsAccepted = {})
    {
        GraphQLResponse<Data> response = githubwire::readAnswer<GraphQLResponse<Data>>(body);
        if (response.errors && !response.errors->isEmpty()
            && !(errorsAccepted
                && errorsAccepted(parseJson(body).toObject().value(QStringLiteral("errors")).toArray()))) {
            QList<QString> messages;
            for (const GraphQLError& error : *response.errors) {
                messages.append(error.message);
            }
            throw GitHubAPIClientError::graphqlErrors(std::move(messages));
        }
        if (!response.data) {
            throw GitHubAPIClientError::invalidResponse();
        }
        return std::move(*response.data);
    }

    // ---- Paths -----------------------------------------------------------------------------

    // A path segment, percent-encoded.
    static QString pathSegment(const QString& text);
    // "/repos/<owner>/<name>", each part percent-encoded.
    static QString repositoryPath(const GitHubRepository& repository);

private:
    struct RawPage {
        QByteArray body;
        std::optional<QString> nextPath;
        // The request path, with " (cached)" when the body came from the store.
        QString decodingPath;
    };

    QCoro::Task<RawPage> restPageBody(QString path, AuthSettings settings, std::stop_token stop);

    // A request to the API with GitHub's headers; the transport adds the token.
    static HTTPRequest apiRequest(QUrl url);
    QCoro::Task<HTTPResponse> sendAuthorized(
        ServiceRequest request, AuthSettings settings, std::stop_token stop);

    QUrl apiURL(const QString& pathAndQuery) const;
    static QString errorMessage(const HTTPResponse& response);

    // The response cache, for what the road reads and keeps there itself.
    APIResponseCache& m_cacheStore;
    Clock& m_clock;
    Clock& m_gitHubClock;
    QUrl m_apiBase;
    DeviceFlowAuthenticator m_deviceFlow;
    // GitHub rotates refresh tokens: a second renewal with the same refresh token would fail and
    // look like a lost sign-in, so callers that find the token expired share one renewal.
    TokenProvider m_tokens;
    ServiceTransport m_transport;
};

} // namespace tarnwhistle
