/*
 * Makes keyring stores that share one service name and differ by account. Each call returns a new
 * store with its own memory, so users of one slot should share the returned pointer instead of
 * asking again.
 */
#include "TokenStoreFactory.h"

#include "Auth/KeychainTokenStore.h"

namespace tarnwhistle {

const QString TokenStoreFactory::service = QStringLiteral("com.tarnwhistle.app.auth");

std::shared_ptr<TokenStore> TokenStoreFactory::makeDefault()
{
    return std::make_shared<KeychainTokenStore>(service, QStringLiteral("default"));
}

std::shared_ptr<TokenStore> TokenStoreFactory::makeDefault(NotificationSource source)
{
    return std::make_shared<KeychainTokenStore>(service, account(source));
}

QString TokenStoreFactory::account(NotificationSource source)
{
    // Saved tokens are found by these names; changing one leaves its token behind.
    switch (source) {
    case NotificationSource::github:
        return QStringLiteral("github");
    case NotificationSource::slack:
        return QStringLiteral("slack");
    case NotificationSource::googleChat:
        return QStringLiteral("google-chat");
    }
    return {};
}

} // namespace tarnwhistle
