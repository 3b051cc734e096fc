#include "GoogleChatTestSupport.h"

#include "GoogleChat/GoogleChatAPIClientError.h"

#include <QCoroSignal>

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

} // namespace tarnwhistle::testing
