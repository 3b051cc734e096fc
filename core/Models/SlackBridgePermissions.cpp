/*
 * Both functions hand out the same function-local static list, built on first use, so the
 * references they return stay valid while the program runs.
 */
#include "SlackBridgePermissions.h"

namespace tarnwhistle {

const QStringList& SlackBridgePermissions::monitoringScopes()
{
    static const QStringList scopes{QStringLiteral("channels:read"), QStringLiteral("groups:read"),
        QStringLiteral("channels:history"), QStringLiteral("groups:history"), QStringLiteral("users:read")};
    return scopes;
}

const QStringList& SlackBridgePermissions::userScopes()
{
    return monitoringScopes();
}

} // namespace tarnwhistle
