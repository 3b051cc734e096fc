#include "GitHubAPIClient.h"

// The conversations scope and the all-in-one poll are built on the transport and the GraphQL
// records in a later step; until then both fail loudly instead of reporting an empty poll as a
// success.

namespace tarnwhistle {

namespace {

class PollNotBuiltError : public LocalizedError {
public:
    QString errorDescription() const override
    {
        return QStringLiteral("This GitHub poll is not available in this build.");
    }
};

} // namespace

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollConversationNotifications(GitHubAccount,
    QList<RepositorySelection>, FilterSettings, PollCursor, QList<NotificationItem>, std::optional<Timestamp>,
    AuthSettings, std::stop_token)
{
    throw PollNotBuiltError();
    co_return {};
}

QCoro::Task<NotificationPollInput> GitHubAPIClient::pollNotifications(
    GitHubAccount, QList<RepositorySelection>, FilterSettings, PollCursor, AuthSettings, std::stop_token)
{
    throw PollNotBuiltError();
    co_return {};
}

} // namespace tarnwhistle
