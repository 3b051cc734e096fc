#include "GitHubAPIClient.h"

namespace tarnwhistle {

GitHubAPIClient::GitHubAPIClient(TokenStore& tokenStore, ServiceStores stores, HTTPDataLoading& dataLoader,
    Clock& clock, QUrl apiBase, QUrl webBase)
    : m_requests(tokenStore, stores, dataLoader, clock, std::move(apiBase), std::move(webBase))
    , m_reactions(m_requests)
{
}

GitHubAPIClient::~GitHubAPIClient() = default;

RateLimitSnapshot GitHubAPIClient::rateLimitSnapshot()
{
    return m_requests.rateLimitSnapshot();
}

} // namespace tarnwhistle
