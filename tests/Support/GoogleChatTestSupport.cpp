#include "GoogleChatTestSupport.h"

#include "GoogleChat/GoogleChatAPIClientError.h"

#include <QCoroSignal>
#include <QPointer>

namespace tarnwhistle::testing {

QCoro::Task<AuthToken> ScriptedTokenRefresher::refreshToken(AuthToken token, GoogleChatAuthSettings)
{
    ++calls;
    received.append(token);
    if (held) {
        co_await qCoro(this, &ScriptedTokenRefresher::released);
    }
    if (failure) {
        throw *failure;
    }
    // A copy: co_return of a member would move out of it.
    const AuthToken renewed = next;
    co_return renewed;
}

void ScriptedTokenRefresher::release()
{
    held = false;
    emit released();
}

QCoro::Task<bool> HoldingClock::sleep(double seconds, std::stop_token stop)
{
    m_sleeps.append(seconds);
    // The stop reaches the sleeper on a later turn of the event loop, never inside the caller
    // of request_stop().
    const QPointer<HoldingClock> self(this);
    std::stop_callback onStop(stop, [self] {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(), [self] { emit self->stopArrived(); }, Qt::QueuedConnection);
        }
    });
    emit sleepStarted();
    while (!stop.stop_requested()) {
        co_await qCoro(this, &HoldingClock::stopArrived);
    }
    co_return false;
}

GoogleChatClientHarness::GoogleChatClientHarness(
    HTTPDataLoading* otherLoader, Renewal renewal, Clock* otherClock)
    : store(SQLiteNotificationStore::inMemory(clock))
{
    if (!server.start()) {
        qFatal("The loopback server did not start");
    }
    tokens.token = AuthToken{QStringLiteral("token-1"), QStringLiteral("refresh-1"), QStringLiteral("Bearer"),
        std::nullopt, clock.now() + 3600, std::nullopt};
    const QUrl base = server.baseURL();
    const GoogleChatAPIEndpoints endpoints{base, base, base, base};
    HTTPDataLoading& chosen = otherLoader ? *otherLoader : loader;
    Clock& clientClock = otherClock ? *otherClock : clock;
    if (renewal == Renewal::googleSignIn) {
        client = std::make_unique<GoogleChatAPIClient>(tokens, *store, chosen, clientClock, endpoints);
        return;
    }
    auto scripted = std::make_unique<ScriptedTokenRefresher>();
    scripted->next = AuthToken{QStringLiteral("token-2"), QStringLiteral("refresh-1"),
        QStringLiteral("Bearer"), std::nullopt, clock.now() + 7200, std::nullopt};
    refresher = scripted.get();
    client = std::make_unique<GoogleChatAPIClient>(
        tokens, *store, chosen, std::move(scripted), clientClock, endpoints);
}

std::optional<RateLimitBucket> GoogleChatClientHarness::bucket(const QString& resource)
{
    for (const RateLimitBucket& bucket : store->loadRateLimitSnapshot().buckets) {
        if (bucket.resource == resource) {
            return bucket;
        }
    }
    return std::nullopt;
}

QByteArray GoogleChatClientHarness::authorization(qsizetype request) const
{
    return server.requests().at(request).header("Authorization").value_or(QByteArray());
}

} // namespace tarnwhistle::testing
