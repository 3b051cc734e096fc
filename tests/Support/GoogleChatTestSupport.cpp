/*
 * Runs the Google Chat client against scripted test doubles: a token refresher, a clock whose
 * sleeps end only when stopped, and a service answering in the Chat API's form. The harness wires
 * the client to a loopback server, a store and a first token, with either the client's own renewal
 * or the scripted one. Each request to the service passes from `handle` through `answer`, where
 * space requests meet the credential and quota checks before the route is chosen. Message listings
 * are then parsed, filtered, sorted and cut into pages from arrays that `addThread` can fill. The
 * place in a listing travels inside the page token, so the service stores nothing between pages.
 */
#include "GoogleChatTestSupport.h"

#include "GoogleChat/GoogleChatAPIClientError.h"
#include "Support/ISO8601.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

namespace tarnwhistle::testing {

QCoro::Task<AuthToken> ScriptedTokenRefresher::renewToken(AuthToken token, GoogleChatAuthSettings)
{
    // The call is recorded before any wait, so a test can see a renewal that is still held.
    ++calls;
    received.append(token);
    // Waits for one signal and does not look at `held` again, so a single release() lets every
    // renewal already waiting go on.
    if (held) {
        co_await qCoro(this, &ScriptedTokenRefresher::released);
    }
    // The outcome is read after the wait, so a test may set `failure` or `next` while the renewal
    // is held. A set failure wins over `next`.
    if (failure) {
        throw *failure;
    }
    // A copy: co_return of a member would move out of it.
    const AuthToken renewed = next;
    co_return renewed;
}

void ScriptedTokenRefresher::release()
{
    // Cleared before the signal goes out: a renewal that starts while the signal is being
    // delivered must not begin to wait for a release that has already passed.
    held = false;
    emit released();
}

// Notes the length asked for and then waits for the stop alone. No passing of time ends this
// sleep, so the result is false on every path.
QCoro::Task<bool> HoldingClock::sleep(double seconds, std::stop_token stop)
{
    m_sleeps.append(seconds);
    // The stop reaches the sleeper on a later turn of the event loop, never inside the caller
    // of request_stop().
    const QPointer<HoldingClock> self(this);
    // When the stop was requested before the sleep began, this callback runs at once, inside its
    // constructor. The loop below is then skipped and the sleep ends without waiting.
    std::stop_callback onStop(stop, [self] {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(), [self] { emit self->stopArrived(); }, Qt::QueuedConnection);
        }
    });
    // Announced once the stop callback is in place, so a test may request the stop straight from
    // this signal: the loop's first check sees it.
    emit sleepStarted();
    // `stopArrived` is shared by all sleepers of this clock, so one may be woken by another's
    // stop. It checks its own token again and goes back to waiting if that was not stopped.
    while (!stop.stop_requested()) {
        co_await qCoro(this, &HoldingClock::stopArrived);
    }
    co_return false;
}

// `otherLoader` and `otherClock` replace only what the client is given. The store and the token
// times stay on the harness's own `clock`, so a test that passes another clock has two to keep in
// step. An empty `storeFile` gives a store in memory.
GoogleChatClientHarness::GoogleChatClientHarness(
    HTTPDataLoading* otherLoader, Renewal renewal, Clock* otherClock, const QString& storeFile)
    : store(storeFile.isEmpty() ? SQLiteNotificationStore::inMemory(clock)
                                : std::make_unique<SQLiteNotificationStore>(storeFile, clock))
{
    if (!server.start()) {
        qFatal("The loopback server did not start");
    }
    // This token's time lies 3600 seconds ahead and the scripted one's 7200, both counted from
    // construction. Advancing `clock` by 3600 reaches the first and leaves the second another
    // hour.
    tokens.token = AuthToken{QStringLiteral("token-1"), QStringLiteral("refresh-1"), QStringLiteral("Bearer"),
        std::nullopt, clock.now() + 3600, std::nullopt};
    const QUrl base = server.baseURL();
    // All four endpoints share the loopback address, so one request handler sees every kind of
    // call and tells them apart by path.
    const GoogleChatAPIEndpoints endpoints{base, base, base, base};
    HTTPDataLoading& chosen = otherLoader ? *otherLoader : loader;
    Clock& clientClock = otherClock ? *otherClock : clock;
    if (renewal == Renewal::googleSignIn) {
        client = std::make_unique<GoogleChatAPIClient>(tokens, *store, chosen, clientClock, endpoints);
        // `refresher` is not assigned on this path, so only tests with the scripted renewal may
        // use it.
        return;
    }
    auto scripted = std::make_unique<ScriptedTokenRefresher>();
    scripted->next = AuthToken{QStringLiteral("token-2"), QStringLiteral("refresh-1"),
        QStringLiteral("Bearer"), std::nullopt, clock.now() + 7200, std::nullopt};
    // The plain pointer is taken before the move empties `scripted`. It owns nothing and lets the
    // test steer the refresher after handing it over.
    refresher = scripted.get();
    client = std::make_unique<GoogleChatAPIClient>(
        tokens, *store, chosen, std::move(scripted), clientClock, endpoints);
}

// Reads the snapshot from the store on each call, so it shows what has been saved by now. Nothing
// when no bucket bears that name.
std::optional<RateLimitBucket> GoogleChatClientHarness::bucket(const QString& resource)
{
    for (const RateLimitBucket& bucket : store->loadRateLimitSnapshot().buckets) {
        if (bucket.resource == resource) {
            return bucket;
        }
    }
    return std::nullopt;
}

// `request` counts from 0 and must be below the number of requests received. A request without the
// header gives an empty array.
QByteArray GoogleChatClientHarness::authorization(qsizetype request) const
{
    return server.requests().at(request).header("Authorization").value_or(QByteArray());
}

namespace {

LoopbackHTTPServer::Reply jsonReply(int status, const QJsonObject& body)
{
    return LoopbackHTTPServer::Reply::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString statusName(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("INVALID_ARGUMENT");
    case 401:
        return QStringLiteral("UNAUTHENTICATED");
    case 403:
        return QStringLiteral("PERMISSION_DENIED");
    case 404:
        return QStringLiteral("NOT_FOUND");
    case 429:
        return QStringLiteral("RESOURCE_EXHAUSTED");
    case 503:
        return QStringLiteral("UNAVAILABLE");
    // Takes in the 500 of the failing threads and any other code not listed above.
    default:
        return QStringLiteral("INTERNAL");
    }
}

// Google's error form: {"error":{"code","message","status"}}.
LoopbackHTTPServer::Reply googleError(int status, const QString& message)
{
    return jsonReply(status,
        {{QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), status}, {QStringLiteral("message"), message},
                {QStringLiteral("status"), statusName(status)}}}});
}

LoopbackHTTPServer::Reply invalidArgument(const QString& message)
{
    return googleError(400, message);
}

// An RFC 3339 time to the microsecond since the epoch, as the Chat API compares `createTime`: a
// fraction longer than six digits is cut, a shorter one (or none) counts as zeros.
std::optional<qint64> microseconds(const QString& text)
{
    // The zone is required, so a time without "Z" or an offset is refused rather than read as
    // local time.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString zone = match.captured(3).toUpper();
    // The fraction is kept out of this parse because QDateTime holds only milliseconds; it is
    // added back below as an integer.
    const QDateTime seconds = QDateTime::fromString(match.captured(1) + zone, Qt::ISODate);
    // The pattern checks only for digits, so a month of 13 gets as far as here and is refused.
    if (!seconds.isValid()) {
        return std::nullopt;
    }
    // ".5" becomes "5000000", cut to "500000", which is 500000 microseconds. ".1234567" becomes
    // 123456, and no fraction gives 0.
    const qint64 fraction = (match.captured(2) + QStringLiteral("000000")).left(6).toLongLong();
    return seconds.toSecsSinceEpoch() * 1000000 + fraction;
}

// A listing's `filter` as the Chat API reads it: clauses joined by AND, each a bound on
// `createTime` (>, >=, < or <= an RFC 3339 time in quotes) or `thread.name = <name>`.
struct ListingFilter {
    // Set when a clause names a thread. `admits` does not look at it: `answer` uses it to choose
    // which array of messages is listed.
    std::optional<QString> thread;
    // Each operator with its time in microseconds. All of them must hold, and an empty list admits
    // every message.
    QList<std::pair<QString, qint64>> bounds;
    // Set at the first clause that cannot be read. The other fields then hold only what came
    // before it, so check this first.
    std::optional<QString> error;

    bool admits(qint64 created) const
    {
        return std::all_of(bounds.cbegin(), bounds.cend(), [created](const auto& bound) {
            const auto& [operation, at] = bound;
            if (operation == QLatin1String(">")) {
                return created > at;
            }
            if (operation == QLatin1String(">=")) {
                return created >= at;
            }
            if (operation == QLatin1String("<")) {
                return created < at;
            }
            // "<=" is the one operator left, since the clause pattern lets no other through.
            return created <= at;
        });
    }
};

// Reads the clauses from left to right and stops at the first bad one; a blank filter admits
// everything. The clauses are split at an upper-case " AND " with a space on each side, so a
// lower-case "and" stays inside its clause and makes it invalid.
ListingFilter listingFilter(const QString& text)
{
    // Takes both `createTime` and `create_time`. The time must stand in double quotes, while the
    // thread name below may go without.
    static const QRegularExpression timeClause(
        QStringLiteral(R"re(^create_?time\s*(>=|<=|>|<)\s*"([^"]+)"$)re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression threadClause(QStringLiteral(R"re(^thread\.name\s*=\s*"?([^"\s]+)"?$)re"),
        QRegularExpression::CaseInsensitiveOption);
    ListingFilter filter;
    if (text.trimmed().isEmpty()) {
        return filter;
    }
    for (const QString& part : text.split(QStringLiteral(" AND "))) {
        const QString clause = part.trimmed();
        if (const QRegularExpressionMatch time = timeClause.match(clause); time.hasMatch()) {
            const std::optional<qint64> at = microseconds(time.captured(2));
            if (!at) {
                filter.error = QStringLiteral("Invalid timestamp in filter: ") + time.captured(2);
                return filter;
            }
            filter.bounds.append({time.captured(1), *at});
        } else if (const QRegularExpressionMatch thread = threadClause.match(clause); thread.hasMatch()) {
            // A second thread clause replaces the first, whereas time bounds add up.
            filter.thread = thread.captured(1);
        } else {
            filter.error = QStringLiteral("Invalid filter: ") + clause;
            return filter;
        }
    }
    return filter;
}

// A page token names where the next page begins in the listing of one query: the space, the
// filter and the order it came from.
QString queryKey(const LoopbackHTTPServer::Request& request)
{
    // The page size is left out, so a client may ask for another "pageSize" with a token it
    // already holds.
    return request.path() + QLatin1Char('\n') + request.queryItemValue(QStringLiteral("filter"))
        + QLatin1Char('\n') + request.queryItemValue(QStringLiteral("orderBy"));
}

// Holds the whole query and the offset, so an answer can be continued without a record of the
// tokens handed out. After a first page of 25 the last line of the decoded text is "25". The URL
// alphabet avoids "+" and "/", which have a meaning of their own in an address.
QString pageToken(const LoopbackHTTPServer::Request& request, qsizetype offset)
{
    return QString::fromLatin1((queryKey(request) + QLatin1Char('\n') + QString::number(offset))
                                   .toUtf8()
                                   .toBase64(QByteArray::Base64UrlEncoding));
}

std::optional<qsizetype> tokenOffset(const LoopbackHTTPServer::Request& request, const QString& token)
{
    const QString decoded
        = QString::fromUtf8(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding));
    // The query key contains line breaks itself, so only the last one separates the offset.
    const qsizetype cut = decoded.lastIndexOf(QLatin1Char('\n'));
    bool ok = false;
    // Without a line break `ok` stays false, and the token is refused below before `cut` is used.
    const qsizetype offset = cut < 0 ? -1 : decoded.mid(cut + 1).toLongLong(&ok);
    if (!ok || offset < 0 || decoded.left(cut) != queryKey(request)) {
        return std::nullopt;
    }
    return offset;
}

// One page of a listing as the Chat API answers it: the messages the filter admits, comparing
// `createTime` to the microsecond, ordered by creation time as "orderBy" asks ("createTime ASC"
// unless it says DESC), at most "pageSize" of them (25 unless asked, never more than 1000), from
// where the page token says; a next page token while more remain. A token works only with the
// query it came from; any other filter or order is refused with 400 INVALID_ARGUMENT.
LoopbackHTTPServer::Reply listingPage(
    const LoopbackHTTPServer::Request& request, const ListingFilter& filter, const QJsonArray& all)
{
    static const QRegularExpression ordering(QStringLiteral(R"(^\s*create_?time(?:\s+(asc|desc))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString orderBy = request.queryItemValue(QStringLiteral("orderBy"));
    const QRegularExpressionMatch order = ordering.match(orderBy);
    // An absent order fails the pattern too, but it is allowed and leaves the capture empty, which
    // means oldest first.
    if (!orderBy.isEmpty() && !order.hasMatch()) {
        return invalidArgument(QStringLiteral("Invalid orderBy: ") + orderBy);
    }
    const bool newestFirst = order.captured(1).compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0;
    bool sizeRead = true;
    const QString asked = request.queryItemValue(QStringLiteral("pageSize"));
    const int askedSize = asked.isEmpty() ? 0 : asked.toInt(&sizeRead);
    // `sizeRead` is false for text that is no number and for a number too large for an int.
    if (!sizeRead || askedSize < 0) {
        return invalidArgument(QStringLiteral("Invalid pageSize: ") + asked);
    }
    // A size of 0 counts as not asked and gives 25, while 5000 is brought down to 1000.
    const qsizetype size = askedSize == 0 ? 25 : std::min(askedSize, 1000);
    const QString token = request.queryItemValue(QStringLiteral("pageToken"));
    qsizetype offset = 0;
    if (!token.isEmpty()) {
        const std::optional<qsizetype> position = tokenOffset(request, token);
        if (!position) {
            return invalidArgument(QStringLiteral("Invalid page token."));
        }
        offset = *position;
    }
    QList<std::pair<qint64, QJsonObject>> messages;
    for (const QJsonValue& value : all) {
        const QJsonObject message = value.toObject();
        // A message whose time is missing or unreadable counts as created at the epoch, so it
        // sorts as the oldest and a lower bound later than 1970 leaves it out.
        const qint64 created
            = microseconds(message.value(QStringLiteral("createTime")).toString()).value_or(0);
        if (filter.admits(created)) {
            messages.append({created, message});
        }
    }
    // Stable, so messages with equal times keep the order in which they were added, in both
    // directions. The listing is built afresh for each request and offsets count from its start:
    // with the newest first, a message added between two pages shifts the rest by one, and the
    // next page repeats the last message of the one before.
    std::stable_sort(messages.begin(), messages.end(), [newestFirst](const auto& a, const auto& b) {
        return newestFirst ? a.first > b.first : a.first < b.first;
    });
    QJsonArray page;
    // With 60 messages and a size of 25 the pages begin at 0, 25 and 50. The last holds 10 and has
    // no next token, since 75 is not below 60. An offset past the end gives an empty page.
    for (qsizetype i = offset; i < std::min(messages.size(), offset + size); ++i) {
        page.append(messages.at(i).second);
    }
    QJsonObject body{{QStringLiteral("messages"), page}};
    if (offset + size < messages.size()) {
        body.insert(QStringLiteral("nextPageToken"), pageToken(request, offset + size));
    }
    return jsonReply(200, body);
}

} // namespace

LoopbackHTTPServer::Reply FakeGoogleChatService::handle(const LoopbackHTTPServer::Request& request) const
{
    LoopbackHTTPServer::Reply reply = answer(request);
    // Added to refusals and errors as well, since it happens after the answer is chosen.
    if (clock) {
        reply.headers.append({"Date", httpDateField(clock->now())});
    }
    return reply;
}

// The checks come in a fixed order: user info first, then the credential and quota for paths under
// a space, then the routes. User info and the people lookup therefore need no credential and use
// no quota.
LoopbackHTTPServer::Reply FakeGoogleChatService::answer(const LoopbackHTTPServer::Request& request) const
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
        // Only the presence of the header matters, not its value. Coming before the quota, this
        // refusal uses none of it.
        if (!request.header("Authorization")) {
            return googleError(401, QStringLiteral("Request is missing required authentication credential."));
        }
        // The call is counted before its route is known, so one that ends in 400 or 404 has used
        // quota too.
        if (std::optional<LoopbackHTTPServer::Reply> refusal = overQuota(request)) {
            return *refusal;
        }
    }
    if (const auto match = member.match(path); match.hasMatch()) {
        // The space alone decides the answer; the member named at the end of the path is not
        // looked at.
        const auto viewer = viewerBySpace.constFind(match.captured(1));
        if (viewer == viewerBySpace.constEnd()) {
            return googleError(404, QStringLiteral("Membership not found"));
        }
        return jsonReply(200, {{QStringLiteral("member"), QJsonObject{{QStringLiteral("name"), *viewer}}}});
    }
    if (const auto match = messages.match(path); match.hasMatch()) {
        // The filter is read before the space is looked up, so a bad one gets 400 even in an
        // unknown space.
        const ListingFilter filter = listingFilter(request.queryItemValue(QStringLiteral("filter")));
        if (filter.error) {
            return invalidArgument(*filter.error);
        }
        if (filter.thread) {
            if (failingThreads.contains(*filter.thread)) {
                return googleError(500, QStringLiteral("thread broke"));
            }
            // The thread is found by its full name, whatever space the path names. An unknown
            // thread gives an empty page, not a 404.
            return listingPage(request, filter, threadMessages.value(*filter.thread));
        }
        if (failingHistories.contains(match.captured(1))) {
            return googleError(403, QStringLiteral("The caller does not have permission"));
        }
        // Either map makes a space known, so one with a viewer but no messages lists an empty
        // page.
        if (!historyBySpace.contains(match.captured(1)) && !viewerBySpace.contains(match.captured(1))) {
            return googleError(404, QStringLiteral("Space not found."));
        }
        return listingPage(request, filter, historyBySpace.value(match.captured(1)));
    }
    if (path == QLatin1StringView("/v1/people:batchGet")) {
        return people(request);
    }
    return googleError(404, QStringLiteral("unknown path ") + path);
}

// Counts the calls granted in the last 60 seconds, not per calendar minute. With a limit of 2 and
// calls granted at 0 and 30 seconds, one at 50 is refused; at 60 the first has dropped out and a
// call is granted again. Without a limit or a clock nothing is counted.
std::optional<LoopbackHTTPServer::Reply> FakeGoogleChatService::overQuota(
    const LoopbackHTTPServer::Request& request) const
{
    if (!chatRequestsPerMinute || !clock) {
        return std::nullopt;
    }
    const Timestamp now = clock->now();
    // The key is the whole header value, so a renewed token starts with an empty list.
    QList<Timestamp>& granted = m_grantedByUser[request.header("Authorization").value_or(QByteArray())];
    granted.removeIf([now](Timestamp at) { return now - at >= 60; });
    if (granted.size() < *chatRequestsPerMinute) {
        granted.append(now);
        return std::nullopt;
    }
    // A refused call is counted here but not added to `granted`, so retrying does not lengthen the
    // wait.
    ++m_quotaRefusals;
    return jsonReply(429,
        {{QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), 429},
                {QStringLiteral("message"),
                    QStringLiteral("Quota exceeded for quota metric 'Read requests' and limit 'Read requests "
                                   "per minute per user' of service 'chat.googleapis.com'.")},
                {QStringLiteral("status"), QStringLiteral("RESOURCE_EXHAUSTED")}}}});
}

// The answer as a whole is 200 even when lookups fail: each name asked for has its own entry, in
// the order asked, which carries either the person or an error code.
LoopbackHTTPServer::Reply FakeGoogleChatService::people(const LoopbackHTTPServer::Request& request) const
{
    QJsonArray responses;
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
    // The parameter is repeated once per person, so all its values are read, fully decoded to
    // match the keys of `peopleNames`.
    for (const QString& person :
        query.allQueryItemValues(QStringLiteral("resourceNames"), QUrl::FullyDecoded)) {
        QJsonObject response{{QStringLiteral("requestedResourceName"), person}};
        // Goes before the known names, so while it is set every entry fails, including those that
        // could be found.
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

// The thread takes the message's own ID, which marks the message as the start of its thread: "r1"
// in "spaces/A" belongs to "spaces/A/threads/r1".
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
    // Replaces the thread that `rootMessage` set from the reply's own ID with the one the root
    // began.
    reply.insert(QStringLiteral("thread"), QJsonObject{{QStringLiteral("name"), threadName(space, rootID)}});
    reply.insert(QStringLiteral("threadReply"), true);
    return reply;
}

QJsonObject FakeGoogleChatService::mentioning(QJsonObject message, const QString& user)
{
    // Replaces any annotations the message had, so calling this twice keeps only the second
    // mention.
    message.insert(QStringLiteral("annotations"),
        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("USER_MENTION")},
            {QStringLiteral("userMention"),
                QJsonObject{{QStringLiteral("type"), QStringLiteral("MENTION")},
                    {QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), user}}}}}}});
    return message;
}

// Fills both listings from one call, which keeps the space's history and the thread in agreement.
// The root must carry a thread name, as `rootMessage` gives it. Replies may come in any order,
// because the listing sorts by time.
void FakeGoogleChatService::addThread(
    const QString& space, const QJsonObject& root, const QList<QJsonObject>& replies)
{
    historyBySpace[space].append(root);
    const QString thread
        = root.value(QStringLiteral("thread")).toObject().value(QStringLiteral("name")).toString();
    QJsonArray messagesOfThread{root};
    for (const QJsonObject& reply : replies) {
        // The space's listing holds the replies as well as the thread's start.
        historyBySpace[space].append(reply);
        messagesOfThread.append(reply);
    }
    // Adding the same thread again replaces its messages here, while the space's history receives
    // the root and replies a second time.
    threadMessages.insert(thread, messagesOfThread);
}

} // namespace tarnwhistle::testing
