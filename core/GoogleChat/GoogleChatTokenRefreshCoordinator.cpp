#include "GoogleChat/GoogleChatAPIClient.h"

#include <QCoroSignal>
#include <QObject>

#include <exception>

namespace tarnwhistle {

namespace {

// One running refresh and, once it ends, its token or its failure.
class RefreshFlight : public QObject {
    Q_OBJECT

public:
    std::optional<AuthToken> token;
    std::exception_ptr error;
    bool done = false;

signals:
    void finished();
};

} // namespace

struct GoogleChatTokenRefreshCoordinator::State {
    std::shared_ptr<RefreshFlight> inFlight;
};

namespace {

// Belongs to no caller: it runs to its end even when every waiting caller has given up.
QCoro::Task<void> runRefresh(std::shared_ptr<GoogleChatTokenRefreshCoordinator::State> state,
    std::shared_ptr<RefreshFlight> flight, AuthToken current, GoogleChatAuthSettings settings,
    TokenStore* tokenStore, GoogleChatTokenRefreshing* authenticator)
{
    try {
        const AuthToken token = co_await authenticator->refreshToken(current, settings);
        // Saved before anyone receives it, so a request never runs on a token the store lacks.
        tokenStore->save(token);
        flight->token = token;
    } catch (...) {
        flight->error = std::current_exception();
    }
    flight->done = true;
    if (state->inFlight == flight) {
        state->inFlight.reset();
    }
    emit flight->finished();
}

} // namespace

GoogleChatTokenRefreshCoordinator::GoogleChatTokenRefreshCoordinator()
    : m_state(std::make_shared<State>())
{
}

GoogleChatTokenRefreshCoordinator::~GoogleChatTokenRefreshCoordinator() = default;

bool GoogleChatTokenRefreshCoordinator::isRefreshing() const
{
    return m_state->inFlight != nullptr;
}

QCoro::Task<AuthToken> GoogleChatTokenRefreshCoordinator::refresh(AuthToken current,
    GoogleChatAuthSettings settings, TokenStore* tokenStore, GoogleChatTokenRefreshing* authenticator)
{
    std::shared_ptr<RefreshFlight> flight = m_state->inFlight;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        m_state->inFlight = flight;
        // Started and left to run on its own; the flight carries its outcome.
        [[maybe_unused]] auto task
            = runRefresh(m_state, flight, std::move(current), std::move(settings), tokenStore, authenticator);
    }
    if (!flight->done) {
        co_await qCoro(flight.get(), &RefreshFlight::finished);
    }
    if (flight->error) {
        std::rethrow_exception(flight->error);
    }
    // Returned as a copy: co_return of a shared lvalue would move out of it, and every other
    // caller of this flight still needs the token.
    const AuthToken token = *flight->token;
    co_return token;
}

} // namespace tarnwhistle

#include "GoogleChatTokenRefreshCoordinator.moc"
