#pragma once

#include "Auth/TokenStore.h"
#include "Models/NotificationSource.h"

#include <QString>

#include <memory>

namespace tarnwhistle {

// The keyring slots of the application's live tokens.
class TokenStoreFactory {
public:
    TokenStoreFactory() = delete;

    static const QString service;

    // The slot "default".
    static std::shared_ptr<TokenStore> makeDefault();
    // The slot of one source: "github", "slack" or "google-chat".
    static std::shared_ptr<TokenStore> makeDefault(NotificationSource source);

    static QString account(NotificationSource source);
};

} // namespace tarnwhistle
