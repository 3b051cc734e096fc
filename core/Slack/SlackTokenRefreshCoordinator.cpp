#include "SlackTokenRefreshCoordinator.h"

#include "Slack/SlackAPIClientError.h"
#include "Slack/SlackOAuthAuthenticator.h"

#include <QCoroSignal>
#include <QObject>

#include <exception>
#include <optional>

namespace tarnwhistle {

namespace {

// Wakes the callers that wait for a renewal started by someone else.
class RefreshNotifier : public QObject {
    Q_OBJECT

signals:
    void finished();
};

} // namespace

struct SlackTokenRefreshCoordinator::PendingRefresh {
    // Cleared when the coordinator goes first, so a late renewal touches nothing.
    SlackTokenRefreshCoordinator* owner = nullptr;
    RefreshNotifier notifier;
    bool done = false;
    std::optional<AuthToken> token;
    std::exception_ptr error;
};

SlackTokenRefreshCoordinator::SlackTokenRefreshCoordinator() = default;

SlackTokenRefreshCoordinator::~SlackTokenRefreshCoordinator()
{
    if (m_inFlight) {
        m_inFlight->owner = nullptr;
    }
}

QCoro::Task<AuthToken> SlackTokenRefreshCoordinator::refresh(AuthToken current, SlackAuthSettings settings,
    TokenStore& tokenStore, SlackOAuthAuthenticator& authenticator, const Clock& clock)
{
    std::shared_ptr<PendingRefresh> pending = m_inFlight;
    if (!pending) {
        pending = std::make_shared<PendingRefresh>();
        pending->owner = this;
        m_inFlight = pending;
        // Runs on as a task of its own; it may even end before this call gets to wait.
        runRefresh(pending, std::move(current), std::move(settings), &tokenStore, &authenticator, &clock);
    }
    if (!pending->done) {
        co_await qCoro(&pending->notifier, &RefreshNotifier::finished);
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    // A copy: every waiter reads the same shared result, and returning it by name would move it.
    AuthToken token = *pending->token;
    co_return token;
}

QCoro::Task<> SlackTokenRefreshCoordinator::runRefresh(std::shared_ptr<PendingRefresh> pending,
    AuthToken current, SlackAuthSettings settings, TokenStore* tokenStore,
    SlackOAuthAuthenticator* authenticator, const Clock* clock)
{
    try {
        if (current.refreshTokenExpiresAt
            && *current.refreshTokenExpiresAt <= clock->now() + refreshTokenExpiryMargin) {
            throw SlackAPIClientError(SlackAPIClientError::Kind::expiredTokenNeedsReconnect);
        }
        AuthToken renewed = co_await authenticator->refreshToken(current, settings);
        // Stored before anybody uses it; when storing fails the renewal counts as failed.
        tokenStore->save(renewed);
        pending->token = std::move(renewed);
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
    if (pending->owner && pending->owner->m_inFlight == pending) {
        pending->owner->m_inFlight.reset();
    }
    emit pending->notifier.finished();
}

} // namespace tarnwhistle

#include "SlackTokenRefreshCoordinator.moc"
