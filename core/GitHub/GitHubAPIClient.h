#pragma once

#include "Auth/DeviceFlowAuthenticator.h"
#include "Auth/TokenStore.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/Json.h"
#include "Foundation/SharedFlight.h"
#include "GitHub/GitHubAPIClientError.h"
#include "GitHub/GitHubClientProtocol.h"
#include "GitHub/GitHubGraphQLRecords.h"
#include "GitHub/GitHubRESTRecords.h"
#include "GitHub/GitHubResponseHeaders.h"
#include "Models/GitHubNotificationPollScope.h"
#include "Models/NotificationItem.h"
#include "Transport/ServiceTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// One decoded REST page and where the next one lies (path and query on the API host).
template <class T> struct RESTPage {
    T value;
    std::optional<QString> nextPath;
};

// The system's one GitHub client. Every request takes one road: the bearer token (renewed
// through the device flow when it has expired), then the service transport with GitHub's rules
// (GitHubTransportPolicy): the rate-limit gate, sending with retries and back-off, one call-log
// entry per attempt, and storing each answer with its quota state.
// Requests of one operation run one after another; the client keeps no state of its own but
// the token renewal in flight, which concurrent callers share.
class GitHubAPIClient final : public GitHubClientProtocol {
public:
    static constexpr int maximumRequestAttempts = 6;
    static constexpr double baseRetryDelay = 0.35;
    static constexpr double maximumRetryDelay = 30;
    // No single wait lasts longer than a day.
    static constexpr double longestWait = 86400;

    static QUrl defaultAPIBase() { return QUrl(QStringLiteral("https://api.github.com")); }
    static QUrl defaultWebBase() { return QUrl(QStringLiteral("https://github.com")); }

    // The stores, the loader and the clock must outlive the client and every call it runs.
    // `webBase` is where the device flow renews tokens.
    GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
        Clock& clock = SystemClock::shared(), QUrl apiBase = defaultAPIBase(),
        QUrl webBase = defaultWebBase());
    ~GitHubAPIClient() override;

    GitHubAPIClient(const GitHubAPIClient&) = delete;
    GitHubAPIClient& operator=(const GitHubAPIClient&) = delete;

    // ---- What the app model uses ----------------------------------------------------------

    QCoro::Task<GitHubAccount> currentUser(AuthSettings settings, std::stop_token stop = {}) override;
    QCoro::Task<QList<GitHubRepository>> accessibleRepositories(
        AuthSettings settings, std::stop_token stop = {}) override;
    // Both scopes in one call.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        AuthSettings authSettings, std::stop_token stop = {}) override;
    QCoro::Task<QList<GitHubEnvironmentRow>> repositoryEnvironments(
        QList<RepositorySelection> repositories, AuthSettings settings, std::stop_token stop = {}) override;
    QCoro::Task<QList<QString>> repositoryEnvironmentNames(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop = {}) override;
    RateLimitSnapshot rateLimitSnapshot() override;
    // Both scopes in one call; the reactions of `activeItems` that no search covered are looked
    // up at the end.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        QList<NotificationItem> activeItems, AuthSettings authSettings, std::stop_token stop = {});

    // Runs exactly one scope. The state scope reads neither the cursor nor the last poll time.
    QCoro::Task<NotificationPollInput> pollNotifications(GitHubNotificationPollScope scope,
        GitHubAccount account, QList<RepositorySelection> repositories, FilterSettings settings,
        PollCursor cursor, QList<NotificationItem> activeItems,
        std::optional<Timestamp> lastSuccessfulScopePollAt, AuthSettings authSettings,
        std::stop_token stop = {});

    // ---- The request road -----------------------------------------------------------------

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

    // Removes the stored answers whose key begins with `keyPrefix` and that were fetched before
    // `fetchedBefore`. Operations whose cache keys name a changing list of ids call it once
    // their requests are done, so the cache keeps one generation of such answers instead of
    // one per poll.
    void removeSupersededResponses(const QString& keyPrefix, Timestamp fetchedBefore);

    // The search with full detail of each node (comments, reviews, threads, reactions).
    QCoro::Task<GraphQLSearchResponse> graphqlSearch(
        QString query, AuthSettings settings, std::stop_token stop = {});

    // ---- Helpers of the road, pure but for the clock --------------------------------------

    // "graphql", "search" or "core": the quota the request draws on.
    static QString githubRateLimitResource(const HTTPRequest& request);
    static bool isRateLimitResponse(const HTTPResponse& response);
    // Seconds to wait before sending again after the answer to attempt `attempt` (from 0);
    // nothing when the answer is to be returned.
    std::optional<double> statusRetryDelay(const HTTPResponse& response, int attempt) const;
    static double backoffDelay(int attempt);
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

    template <class Data> static Data graphqlData(const QByteArray& body)
    {
        GraphQLResponse<Data> response = githubwire::readWire<GraphQLResponse<Data>>(parseJson(body));
        if (response.errors && !response.errors->isEmpty()) {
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

    // ---- Operations of the polls, discovery and environments -------------------------------

    QCoro::Task<QList<WorkflowRunSignal>> fetchWorkflowRuns(GitHubRepository repository,
        AuthSettings settings, bool includePullRequests, std::stop_token stop = {});
    QCoro::Task<QList<PendingDeploymentSignal>> fetchPendingDeployments(
        WorkflowRunSignal run, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<PullRequestCheckRunSignal>> fetchCheckRuns(
        GitHubRepository repository, QString headSHA, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<QList<PullRequestCheckSignal>> fetchPullRequestChecks(
        QList<PullRequestSignal> pullRequests, AuthSettings settings, std::stop_token stop = {});
    static WorkflowRunSignal workflowRunSignal(const WorkflowRunDTO& run);

    // Of `items`, the GitHub mentions and review-thread replies that are not dismissed and not in
    // `excluding`: the ids of those whose comment or subject the viewer has reacted to.
    // Comments are asked 50 node ids, subjects 25 at a time.
    QCoro::Task<QSet<QString>> fetchViewerReactedItemIDs(QList<NotificationItem> items,
        QSet<QString> excluding, AuthSettings settings, std::stop_token stop = {});
    // The subject ids among `references` (at most 25) whose issue or pull request itself the
    // viewer has reacted to.
    QCoro::Task<QSet<QString>> fetchReactedSubjectIDs(
        QList<GitHubSubjectReference> references, AuthSettings settings, std::stop_token stop = {});

    QCoro::Task<GraphQLStateSearchResponse> graphqlStateSearch(GitHubRepository repository,
        GitHubAccount account, FilterSettings settings, AuthSettings authSettings, std::stop_token stop = {});
    static StateSearchVariables stateSearchVariables(
        const GitHubRepository& repository, const GitHubAccount& account, const FilterSettings& settings);

    QCoro::Task<QMap<QString, DeploymentDTO>> fetchLatestDeployments(GitHubRepository repository,
        QList<EnvironmentDTO> environments, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<std::optional<DeploymentDTO>> fetchLatestDeployment(GitHubRepository repository,
        QString environmentName, AuthSettings settings, std::stop_token stop = {});
    QCoro::Task<std::optional<GitHubDeploymentStatus>> fetchDeploymentStatus(
        GitHubRepository repository, qint64 deploymentID, AuthSettings settings, std::stop_token stop = {});
    static Timestamp deploymentUpdatedDate(const DeploymentDTO& deployment);
    static GitHubDeploymentState deploymentState(
        const DeploymentDTO& deployment, std::optional<GitHubDeploymentStatus> latestStatus);
    static GitHubDeploymentStatus deploymentStatus(const DeploymentStatusDTO& status);

private:
    struct RawPage {
        QByteArray body;
        std::optional<QString> nextPath;
        // The request path, with " (cached)" when the body came from the store.
        QString decodingPath;
    };

    QCoro::Task<RawPage> restPageBody(QString path, AuthSettings settings, std::stop_token stop);
    QCoro::Task<QByteArray> graphqlBody(
        QString query, QJsonObject variables, QString cacheKey, AuthSettings settings, std::stop_token stop);

    QCoro::Task<HTTPRequest> authorizedRequest(QUrl url, AuthSettings settings, std::stop_token stop);
    QCoro::Task<AuthToken> currentToken(AuthSettings settings, std::stop_token stop);
    // Waits for `renewal`, the run of the renewal in flight; CancellationError when `stop` was
    // requested meanwhile, whatever the renewal's outcome.
    QCoro::Task<AuthToken> awaitRenewal(QCoro::Task<AuthToken> renewal, std::stop_token stop);
    QCoro::Task<AuthToken> renewToken(AuthToken token, AuthSettings settings);
    void removeSupersededResponsesQuietly(const QString& keyPrefix, Timestamp fetchedBefore);

    QUrl apiURL(const QString& pathAndQuery) const;
    static QString errorMessage(const HTTPResponse& response);

    QCoro::Task<NotificationPollInput> pollStateNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, QList<NotificationItem> activeItems,
        AuthSettings authSettings, std::stop_token stop);
    // The conversations scope, built with the reaction look-ups it relies on.
    QCoro::Task<NotificationPollInput> pollConversationNotifications(GitHubAccount account,
        QList<RepositorySelection> repositories, FilterSettings settings, PollCursor cursor,
        QList<NotificationItem> activeItems, std::optional<Timestamp> lastSuccessfulScopePollAt,
        AuthSettings authSettings, std::stop_token stop);

    // The steps of the all-in-one poll for one repository, each returning what it gathered.
    struct CombinedPollState;
    // The mention searches and the search of the user's own recently updated pull requests.
    QCoro::Task<CombinedPollState> combinedConversationSearches(ConversationSearchVariables conversations,
        FilterSettings settings, Timestamp startedAt, AuthSettings authSettings, std::stop_token stop);
    // The review-request and assigned searches.
    QCoro::Task<CombinedPollState> combinedStateSearches(StateSearchVariables states, FilterSettings settings,
        AuthSettings authSettings, std::stop_token stop);
    // The recent runs and, with approval requests on, the deployments the selected runs wait on.
    QCoro::Task<CombinedPollState> combinedWorkflowRuns(GitHubRepository repository,
        bool approvalRequestsEnabled, Timestamp approvalBaseline, AuthSettings authSettings,
        std::stop_token stop);
    // The checks of the user's open pull requests and of those awaiting the user's review;
    // `reviewRequests` are the latter when the review-request search already found them.
    QCoro::Task<CombinedPollState> combinedPullRequestChecks(StateSearchVariables states,
        std::optional<QList<PullRequestSignal>> reviewRequests, AuthSettings authSettings,
        std::stop_token stop);

    QCoro::Task<QList<EnvironmentDTO>> fetchEnvironments(
        GitHubRepository repository, AuthSettings settings, std::stop_token stop);
    QCoro::Task<GitHubEnvironmentRow> fetchEnvironmentRow(
        RepositorySelection selection, AuthSettings settings, std::stop_token stop);

    TokenStore& m_tokenStore;
    // The response cache, for what the client reads and keeps there itself.
    APIResponseCache& m_cacheStore;
    ServiceTransport m_transport;
    Clock& m_clock;
    QUrl m_apiBase;
    DeviceFlowAuthenticator m_deviceFlow;
    // The renewal in flight; callers that find the token expired meanwhile wait for it rather
    // than spend the refresh token a second time.
    SharedFlight<AuthToken> m_renewal;
};

} // namespace tarnwhistle
