#include "GoogleChatTestSupport.h"

#include "GoogleChat/GoogleChatAPIClientError.h"
#include "Support/ISO8601.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

namespace tarnwhistle::testing {

QCoro::Task<AuthToken> ScriptedTokenRefresher::renewToken(AuthToken token, GoogleChatAuthSettings)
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
    HTTPDataLoading* otherLoader, Renewal renewal, Clock* otherClock, const QString& storeFile)
    : store(storeFile.isEmpty() ? SQLiteNotificationStore::inMemory(clock)
                                : std::make_unique<SQLiteNotificationStore>(storeFile, clock))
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

namespace {

LoopbackHTTPServer::Reply jsonReply(int status, const QJsonObject& body)
{
    return LoopbackHTTPServer::Reply::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

LoopbackHTTPServer::Reply googleError(int status, const QString& message)
{
    return jsonReply(status, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}});
}

// One page of a listing as the Chat API answers it: the messages created after the filter's
// "createTime >" time and before its "createTime <" time, ordered by creation time as "orderBy" asks (oldest
// first unless it says DESC), at most "pageSize" of them (25 unless asked, never more than 1000), from the
// offset the page token names; a next page token while more remain.
LoopbackHTTPServer::Reply listingPage(const LoopbackHTTPServer::Request& request, const QJsonArray& all)
{
    static const QRegularExpression after(QStringLiteral("createTime > \"([^\"]+)\""));
    const QString filter = request.queryItemValue(QStringLiteral("filter"));
    static const QRegularExpression before(QStringLiteral("createTime < \"([^\"]+)\""));
    std::optional<Timestamp> since;
    if (const auto match = after.match(filter); match.hasMatch()) {
        since = ISO8601::parse(match.captured(1));
    }
    std::optional<Timestamp> until;
    if (const auto match = before.match(filter); match.hasMatch()) {
        until = ISO8601::parse(match.captured(1));
    }
    QList<std::pair<Timestamp, QJsonObject>> messages;
    for (const QJsonValue& value : all) {
        const QJsonObject message = value.toObject();
        const Timestamp created
            = ISO8601::parse(message.value(QStringLiteral("createTime")).toString()).value_or(Timestamp());
        if ((!since || created > *since) && (!until || created < *until)) {
            messages.append({created, message});
        }
    }
    const bool newestFirst
        = request.queryItemValue(QStringLiteral("orderBy")).contains(QStringLiteral("DESC"));
    std::stable_sort(messages.begin(), messages.end(), [newestFirst](const auto& a, const auto& b) {
        return newestFirst ? a.first > b.first : a.first < b.first;
    });
    const QString asked = request.queryItemValue(QStringLiteral("pageSize"));
    const qsizetype size = asked.isEmpty() ? 25 : std::clamp<qsizetype>(asked.toInt(), 1, 1000);
    const qsizetype offset = request.queryItemValue(QStringLiteral("pageToken")).toLongLong();
    QJsonArray page;
    for (qsizetype i = offset; i < std::min(messages.size(), offset + size); ++i) {
        page.append(messages.at(i).second);
    }
    QJsonObject body{{QStringLiteral("messages"), page}};
    if (offset + size < messages.size()) {
        body.insert(QStringLiteral("nextPageToken"), QString::number(offset + size));
    }
    return jsonReply(200, body);
}

} // namespace

LoopbackHTTPServer::Reply FakeGoogleChatService::handle(const LoopbackHTTPServer::Request& request) const
{
    static const QRegularExpression member(QStringLiteral("^/v1/(spaces/[^/]+)/members/(.+)$"));
    static const QRegularExpression messages(QStringLiteral("^/v1/(spaces/[^/]+)/messages$"));
    const QString path = request.path();
    if (path == QLatin1StringView("/v1/userinfo")) {
        if (userInfoFailure) {
            return googleError(*userInfoFailure, QStringLiteral("The caller does not have permission"));
        }
        return jsonReply(200, {{QStringLiteral("email"), email}, {QStringLiteral("name"), name}});
    }
    if (path.startsWith(QLatin1StringView("/v1/spaces/"))) {
        if (std::optional<LoopbackHTTPServer::Reply> refusal = overQuota(request)) {
            return *refusal;
        }
    }
    if (const auto match = member.match(path); match.hasMatch()) {
        const auto viewer = viewerBySpace.constFind(match.captured(1));
        if (viewer == viewerBySpace.constEnd()) {
            return googleError(404, QStringLiteral("Membership not found"));
        }
        return jsonReply(200, {{QStringLiteral("member"), QJsonObject{{QStringLiteral("name"), *viewer}}}});
    }
    if (const auto match = messages.match(path); match.hasMatch()) {
        const QString filter = request.queryItemValue(QStringLiteral("filter"));
        const QString threadClause = QStringLiteral("thread.name = ");
        const qsizetype clause = filter.indexOf(threadClause);
        if (clause >= 0) {
            const QString thread = filter.mid(clause + threadClause.size()).section(QLatin1Char(' '), 0, 0);
            if (failingThreads.contains(thread)) {
                return googleError(500, QStringLiteral("thread broke"));
            }
            return listingPage(request, threadMessages.value(thread));
        }
        if (failingHistories.contains(match.captured(1))) {
            return googleError(403, QStringLiteral("No access"));
        }
        return listingPage(request, historyBySpace.value(match.captured(1)));
    }
    if (path == QLatin1StringView("/v1/people:batchGet")) {
        return people(request);
    }
    return googleError(404, QStringLiteral("unknown path ") + path);
}

std::optional<LoopbackHTTPServer::Reply> FakeGoogleChatService::overQuota(
    const LoopbackHTTPServer::Request& request) const
{
    if (!chatRequestsPerMinute || !quotaClock) {
        return std::nullopt;
    }
    const Timestamp now = quotaClock->now();
    QList<Timestamp>& granted = m_grantedByUser[request.header("Authorization").value_or(QByteArray())];
    granted.removeIf([now](Timestamp at) { return now - at >= 60; });
    if (granted.size() < *chatRequestsPerMinute) {
        granted.append(now);
        return std::nullopt;
    }
    ++m_quotaRefusals;
    return jsonReply(429,
        {{QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), 429},
                {QStringLiteral("message"),
                    QStringLiteral("Quota exceeded for quota metric 'Read requests' and limit 'Read requests "
                                   "per minute per user' of service 'chat.googleapis.com'.")},
                {QStringLiteral("status"), QStringLiteral("RESOURCE_EXHAUSTED")}}}});
}

LoopbackHTTPServer::Reply FakeGoogleChatService::people(const LoopbackHTTPServer::Request& request) const
{
    QJsonArray responses;
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
    for (const QString& person :
        query.allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded)) {
        QJsonObject response{{QStringLiteral("requestedResourceName"), person}};
        if (peopleError) {
            response.insert(QStringLiteral("httpStatusCode"), 500);
            response.insert(QStringLiteral("status"),
                QJsonObject{{QStringLiteral("code"), 13}, {QStringLiteral("message"), *peopleError}});
        } else if (peopleNames.contains(person)) {
            response.insert(QStringLiteral("person"),
                QJsonObject{{QStringLiteral("resourceName"), person},
                    {QStringLiteral("names"),
                        QJsonArray{
                            QJsonObject{{QStringLiteral("displayName"), peopleNames.value(person)}}}}});
        } else {
            response.insert(QStringLiteral("httpStatusCode"), 404);
        }
        responses.append(response);
    }
    return jsonReply(200, {{QStringLiteral("responses"), responses}});
}

QString FakeGoogleChatService::threadName(const QString& space, const QString& rootID)
{
    return space + QStringLiteral("/threads/") + rootID;
}

QJsonObject FakeGoogleChatService::rootMessage(const QString& space, const QString& id, const QString& sender,
    const QString& createTime, const QString& text)
{
    return {{QStringLiteral("name"), space + QStringLiteral("/messages/") + id},
        {QStringLiteral("sender"), QJsonObject{{QStringLiteral("name"), sender}}},
        {QStringLiteral("createTime"), createTime}, {QStringLiteral("text"), text},
        {QStringLiteral("thread"), QJsonObject{{QStringLiteral("name"), threadName(space, id)}}}};
}

QJsonObject FakeGoogleChatService::replyMessage(const QString& space, const QString& rootID,
    const QString& id, const QString& sender, const QString& createTime, const QString& text)
{
    QJsonObject reply = rootMessage(space, id, sender, createTime, text);
    reply.insert(QStringLiteral("thread"), QJsonObject{{QStringLiteral("name"), threadName(space, rootID)}});
    reply.insert(QStringLiteral("threadReply"), true);
    return reply;
}

QJsonObject FakeGoogleChatService::mentioning(QJsonObject message, const QString& user)
{
    message.insert(QStringLiteral("annotations"),
        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("USER_MENTION")},
            {QStringLiteral("userMention"),
                QJsonObject{{QStringLiteral("type"), QStringLiteral("MENTION")},
                    {QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), user}}}}}}});
    return message;
}

void FakeGoogleChatService::addThread(
    const QString& space, const QJsonObject& root, const QList<QJsonObject>& replies)
{
    historyBySpace[space].append(root);
    const QString thread
        = root.value(QStringLiteral("thread")).toObject().value(QStringLiteral("name")).toString();
    QJsonArray messagesOfThread{root};
    for (const QJsonObject& reply : replies) {
        messagesOfThread.append(reply);
    }
    threadMessages.insert(thread, messagesOfThread);
}

} // namespace tarnwhistle::testing
