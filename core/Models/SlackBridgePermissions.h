#pragma once

#include <QStringList>

namespace tarnwhistle {

// The Slack user scopes the app asks for. Monitoring and the mirror need the same ones: the
// mirror writes through the relay, which holds the rights to post, so the user token itself
// only ever needs to read.
struct SlackBridgePermissions {
    SlackBridgePermissions() = delete;

    static const QStringList& monitoringScopes();
    static const QStringList& userScopes();
};

} // namespace tarnwhistle
