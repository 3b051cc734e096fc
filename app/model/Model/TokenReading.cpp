#include "Model/TokenReading.h"

#include "Auth/TokenStore.h"
#include "Foundation/LocalizedError.h"
#include "Platform/AppLogging.h"

namespace tarnwhistle {

TokenReading readToken(TokenStore& store)
{
    try {
        const std::optional<AuthToken> token = store.load();
        if (token && !token->accessToken.isEmpty()) {
            return {TokenReading::Kind::usable, {}};
        }
        return {TokenReading::Kind::absent, {}};
    } catch (const TokenStoreError& error) {
        qCDebug(lcApp) << "reading a token failed:" << error.errorDescription();
        // The keyring's own status: it did not answer, or would not give the item's secret.
        if (error.kind() == TokenStoreError::Kind::keychainStatus) {
            return {TokenReading::Kind::unreadable, error.errorDescription()};
        }
        return {TokenReading::Kind::absent, {}};
    } catch (const std::exception& error) {
        // An item that holds no token's JSON: no later read makes it one.
        qCDebug(lcApp) << "reading a token failed:" << localizedDescription(error);
        return {TokenReading::Kind::absent, {}};
    }
}

} // namespace tarnwhistle
