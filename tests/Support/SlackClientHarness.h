#pragma once

#include "Auth/FileTokenStore.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/NetworkDataLoader.h"
#include "Slack/SlackAPIClient.h"
#include "Support/AwaitTask.h"
#include "Support/FakeSlackWebAPI.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace tarnwhistle::testing {

// The manual clock as a client sees it, with a hook that runs as each wait begins: a test can
// press stop while the client waits.
// Qt's network loader with a hook that runs once an answer is in, before the client reads it: a
// test can press stop at the moment an answer arrives, too late for the loader to notice. Another
// hook runs as each request is sent.
class WatchedLoader final : public HTTPDataLoading {
public:
    explicit WatchedLoader(QNetworkAccessManager& manager)
        : m_loader(&manager)
    {
    }

    std::function<void(const HTTPRequest& request)> onAnswer;
    std::function<void(const HTTPRequest& request)> onSend;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, std::stop_token stop = {}) override
    {
        if (onSend) {
            onSend(request);
        }
        HTTPResponse response = co_await m_loader.data(request, stop);
        if (onAnswer) {
            onAnswer(request);
        }
        co_return response;
    }

private:
    NetworkDataLoader m_loader;
};

// A Slack client wired as the application wires it (Qt's network loader, a token file, an
// SQLite store) and pointed at a fake Slack Web API on 127.0.0.1. The clock is manual, so
// back-off and rate-limit waits are recorded instead of waited.
struct SlackClientHarness {
    QTemporaryDir directory;
    FileTokenStore tokens{directory.path(), QStringLiteral("slack-token.json")};
    ManualClock clock;
    std::unique_ptr<SQLiteNotificationStore> store = SQLiteNotificationStore::inMemory(clock);
    QNetworkAccessManager manager;
    WatchedLoader loader{manager};
    LoopbackHTTPServer server;
    FakeSlackWebAPI slack;
    std::unique_ptr<SlackAPIClient> client;

    SlackClientHarness()
    {
        if (!server.start()) {
            qFatal("the loopback server did not start");
        }
        server.setHandler(
            [this](const LoopbackHTTPServer::Request& request) { return slack.handle(request); });
        tokens.save(AuthToken{QStringLiteral("xoxp-1"), QStringLiteral("refresh-1"), QStringLiteral("user"),
            std::nullopt, std::nullopt, std::nullopt});
        client = std::make_unique<SlackAPIClient>(tokens, *store, loader, clock, server.baseURL());
    }

    // The requests of one Web API method, in order.
    QList<LoopbackHTTPServer::Request> requests(const QString& method) const
    {
        QList<LoopbackHTTPServer::Request> matching;
        for (const LoopbackHTTPServer::Request& request : server.requests()) {
            if (FakeSlackWebAPI::method(request) == method) {
                matching.append(request);
            }
        }
        return matching;
    }

    QStringList methods() const
    {
        QStringList names;
        for (const LoopbackHTTPServer::Request& request : server.requests()) {
            names.append(FakeSlackWebAPI::method(request));
        }
        return names;
    }

    std::optional<RateLimitBucket> bucket(const QString& resource)
    {
        for (const RateLimitBucket& bucket : store->loadRateLimitSnapshot().buckets) {
            if (bucket.resource == resource) {
                return bucket;
            }
        }
        return std::nullopt;
    }
};

// The ready-to-show text of whatever `run` throws, or "<no error>".
template <class Run> QString failureText(Run run)
{
    try {
        run();
    } catch (const LocalizedError& error) {
        return error.errorDescription();
    }
    return QStringLiteral("<no error>");
}

} // namespace tarnwhistle::testing
