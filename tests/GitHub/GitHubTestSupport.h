/*
 * Sets up a GitHub client against a loopback server and gives helpers to script replies and read
 * back what was asked. The constructor starts the server first, because the client is built with
 * its base URL.
 */
#pragma once

#include "Auth/TokenStore.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/NetworkDataLoader.h"
#include "GitHub/GitHubAPIClient.h"

#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/MemoryTokenStore.h"

#include <QtTest>

#include <memory>

namespace tarnwhistle::testing {

inline AuthSettings gitHubAppSettings()
{
    return {QStringLiteral("Iv1.client"), QStringLiteral("tarnwhistle")};
}

// The client under test, over the production loader and a real server on 127.0.0.1, with a
// store in memory and a clock that never really waits.
struct GitHubClientFixture {
    LoopbackHTTPServer server;
    NetworkDataLoader loader;
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store = SQLiteNotificationStore::inMemory(clock);
    MemoryTokenStore tokens;
    // Declared last and so destroyed first, before the store, clock, loader and tokens it was
    // built with.
    std::unique_ptr<GitHubAPIClient> client;

    GitHubClientFixture()
    {
        // A constructor cannot end a test as QVERIFY does, so a server that fails to start stops
        // the program.
        if (!server.start()) {
            qFatal("the loopback server did not start");
        }
        tokens.token = AuthToken{QStringLiteral("ghu_current"), QStringLiteral("ghr_current"),
            QStringLiteral("bearer"), std::nullopt, std::nullopt, std::nullopt};
        // The server's address is given for both bases, so requests to either show up in
        // targets().
        client = std::make_unique<GitHubAPIClient>(
            tokens, *store, loader, clock, server.baseURL(), server.baseURL());
    }

    QList<QString> targets() const
    {
        QList<QString> result;
        for (const LoopbackHTTPServer::Request& request : server.requests()) {
            result.append(QString::fromUtf8(request.target));
        }
        return result;
    }
};

inline LoopbackHTTPServer::Reply jsonReply(int status, QByteArray body, HTTPHeaderFields extra = {})
{
    LoopbackHTTPServer::Reply reply = LoopbackHTTPServer::Reply::json(status, std::move(body));
    // The extra fields go after those that Reply::json has set.
    reply.headers.append(extra);
    return reply;
}

} // namespace tarnwhistle::testing
