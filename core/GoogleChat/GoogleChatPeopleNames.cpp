// People display names: fills the names Chat messages leave out, from a per-person cache in the
// store and from batched People API requests.

#include "GoogleChat/GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GoogleChat/GoogleChatLogging.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

// peopleDisplayNames cuts the names it must fetch into slices of this size: 450 names make three
// requests, of 200, 200 and 50.
constexpr qsizetype peoplePerRequest = 200;
// Google's not-found status code.
constexpr qint64 peopleNotFoundCode = 5;

const QString userPrefix = QStringLiteral("users/");
const QString batchPath = QStringLiteral("/v1/people:batchGet");

// The id of a "users/<id>" name that names one person; nothing for "users/all", "users/app"
// and names of another form.
std::optional<QString> personID(const QString& userName)
{
    // "users/123" gives "123", which fetchDisplayNames turns into the People name "people/123".
    // The bare prefix "users/" leaves an empty id and gives nothing.
    if (!userName.startsWith(userPrefix)) {
        return std::nullopt;
    }
    const QString id = userName.mid(userPrefix.size());
    if (id.isEmpty() || id == QLatin1StringView("all") || id == QLatin1StringView("app")) {
        return std::nullopt;
    }
    return id;
}

QString profileCacheKey(const QString& cacheOwner, const QString& userName)
{
    // The owner is part of the key, so a profile cached for one owner does not answer for another.
    // The scan passes the account's lower-cased email, so the letter case of the address does not
    // split the cache.
    return QStringLiteral("google-people-profile:") + cacheOwner + QLatin1Char(':') + userName;
}

QString describe(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

// Of all the problems of one lookup only the first one's text is kept.
void noteError(GoogleChatPeopleLookup& lookup, const QString& text)
{
    // Later failures are dropped here, so a lookup of several batches reports one text even when
    // each batch failed for another reason.
    if (!lookup.errorMessage) {
        lookup.errorMessage = text;
    }
}

// Nothing for a response that counts as an answer (a person not found included), else the text
// that says what went wrong.
std::optional<QString> personFailure(const GooglePeoplePersonResponse& response)
{
    // A missing HTTP status is read as 200 and a missing People code as 0, so an entry that
    // carries neither counts as answered.
    const qint64 statusCode = response.httpStatusCode.value_or(200);
    const qint64 peopleCode = response.status ? response.status->code.value_or(0) : 0;
    const bool statusOK = statusCode >= 200 && statusCode <= 299;
    // Either sign of "not found" is enough, whatever the other field says. Counting it as an
    // answer lets applyPersonResponse cache an empty profile, so the person is not requested again
    // while that entry is fresh.
    const bool succeeded
        = peopleCode == peopleNotFoundCode || (statusOK && peopleCode == 0) || statusCode == 404;
    if (succeeded) {
        return std::nullopt;
    }
    // Google's own text comes first. Without it, HTTP 403 gives "Profile lookup returned HTTP
    // 403", while HTTP 200 with People code 7 gives "Profile lookup returned status 7".
    const QString message
        = response.status ? response.status->message.value_or(QString()).trimmed() : QString();
    if (!message.isEmpty()) {
        return message;
    }
    if (!statusOK) {
        return QStringLiteral("Profile lookup returned HTTP ") + QString::number(statusCode);
    }
    return QStringLiteral("Profile lookup returned status ") + QString::number(peopleCode);
}

} // namespace

// Collects the senders and mentioned users whose display name is absent or blank. The set asks
// once for a person who appears in many messages.
QSet<QString> GoogleChatAPIClient::profileUserNames(const QList<GoogleChatMessageSignal>& messages)
{
    QSet<QString> names;
    for (const GoogleChatMessageSignal& signal : messages) {
        for (const QString& mentioned : signal.mentionedUserNames) {
            if (signal.mentionedUserDisplayNames.value(mentioned).trimmed().isEmpty()) {
                names.insert(mentioned);
            }
        }
        if (signal.senderDisplayName.value_or(QString()).trimmed().isEmpty()) {
            names.insert(signal.senderName);
        }
    }
    // A message without a sender name puts an empty string into the set; it names nobody to look
    // up.
    names.remove(QString());
    return names;
}

GoogleChatMessageSignal GoogleChatAPIClient::resolvingDisplayNames(
    const GoogleChatMessageSignal& signal, const QMap<QString, QString>& namesByUserID)
{
    GoogleChatMessageSignal resolved = signal;
    if (resolved.senderDisplayName.value_or(QString()).trimmed().isEmpty()) {
        const auto found = namesByUserID.constFind(resolved.senderName);
        // With no name found, a blank sender name becomes no name at all.
        resolved.senderDisplayName
            = found == namesByUserID.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    for (const QString& mentioned : resolved.mentionedUserNames) {
        const auto found = namesByUserID.constFind(mentioned);
        if (found != namesByUserID.constEnd()) {
            // Unlike the sender's, a mentioned user's name is replaced even when the message
            // brought one.
            resolved.mentionedUserDisplayNames.insert(mentioned, *found);
        }
    }
    return resolved;
}

std::optional<GooglePeoplePersonDTO> GoogleChatAPIClient::cachedProfile(
    const QString& cacheOwner, const QString& userName)
{
    try {
        const std::optional<CachedAPIResponse> entry
            = m_cacheStore.loadAPIResponse(profileCacheKey(cacheOwner, userName));
        // An entry past its lifetime is treated like a missing one, and the refetched profile is
        // saved under the same key.
        if (entry && isAtMostAged(entry->fetchedAt, m_clock.now(), profileCacheLifetime)) {
            return readJson<GooglePeoplePersonDTO>(entry->body);
        }
    } catch (const std::exception& error) {
        // An unreadable entry is no entry.
        qCDebug(lcGoogleChat).noquote() << "The cached People profile of" << userName
                                        << "could not be read; it is fetched again:" << describe(error);
    }
    return std::nullopt;
}

// Splits the names three ways: those that name no single person are dropped, fresh cache entries
// are answered into `lookup`, and the rest are returned for fetching in their given order. A fresh
// profile without a display name is neither answered nor fetched.
QList<QString> GoogleChatAPIClient::cachedDisplayNames(
    const QList<QString>& userNames, const QString& cacheOwner, GoogleChatPeopleLookup* lookup)
{
    QList<QString> toFetch;
    for (const QString& userName : userNames) {
        if (!personID(userName)) {
            continue;
        }
        const std::optional<GooglePeoplePersonDTO> cached = cachedProfile(cacheOwner, userName);
        if (!cached) {
            toFetch.append(userName);
        } else if (const auto name = cached->displayName()) {
            lookup->displayNames.insert(userName, *name);
        }
    }
    return toFetch;
}

void GoogleChatAPIClient::cacheProfile(
    const GooglePeoplePersonDTO& person, const QString& cacheOwner, const QString& userName, const QUrl& url)
{
    try {
        // The stored status is 200 for a person not found too; `url` is that of the whole batch
        // request.
        m_cacheStore.saveAPIResponse(CachedAPIResponse{profileCacheKey(cacheOwner, userName), url,
            std::nullopt, 200, {}, serializeJson(person.toJson()), m_clock.now()});
    } catch (const std::exception& error) {
        // Only the next lookup is slower for it.
        qCDebug(lcGoogleChat).noquote()
            << "The People profile of" << userName << "could not be cached:" << describe(error);
    }
}

void GoogleChatAPIClient::applyPersonResponse(const GooglePeoplePersonResponse& response,
    const QMap<QString, QString>& userByPerson, const QUrl& url, const QString& cacheOwner,
    GoogleChatPeopleLookup* lookup)
{
    // Entries are matched by the name that was requested, not by their position in the answer. One
    // that echoes no name, or one not asked for, is ignored.
    if (!response.requestedResourceName || !userByPerson.contains(*response.requestedResourceName)) {
        return;
    }
    const QString& personName = *response.requestedResourceName;
    const QString userName = userByPerson.value(personName);
    // A failed person is not cached, so the next lookup asks again; the other people of the batch
    // are still applied.
    if (const std::optional<QString> failure = personFailure(response)) {
        noteError(*lookup, *failure);
        return;
    }
    // A person not found comes without a profile; an empty one under the requested name stands in,
    // so that there is something to cache.
    const GooglePeoplePersonDTO person
        = response.person.value_or(GooglePeoplePersonDTO{personName, QList<GooglePeopleNameDTO>()});
    cacheProfile(person, cacheOwner, userName, url);
    if (const auto name = person.displayName()) {
        lookup->displayNames.insert(userName, *name);
    } else {
        lookup->displayNames.remove(userName);
    }
}

QCoro::Task<> GoogleChatAPIClient::fetchDisplayNames(QList<QString> userNames, QString cacheOwner,
    GoogleChatAuthSettings settings, std::stop_token stop, GoogleChatPeopleLookup* lookup)
{
    QMap<QString, QString> userByPerson;
    for (const QString& userName : userNames) {
        // personID has a value for each name here because cachedDisplayNames returns only names
        // that pass it. Other callers must filter the same way, since an empty optional is
        // dereferenced otherwise.
        userByPerson.insert(QStringLiteral("people/") + *personID(userName), userName);
    }
    if (userByPerson.isEmpty()) {
        co_return;
    }
    QUrl url;
    try {
        url = peopleBatchURL(userByPerson.keys());
    } catch (const std::exception& error) {
        qCDebug(lcGoogleChat).noquote()
            << "GET" << batchPath << "could not be addressed for" << userByPerson.size()
            << "people; they stay unnamed:" << describe(error);
        co_return;
    }

    std::optional<GooglePeopleBatchGetResponse> answer;
    std::optional<QString> failure;
    try {
        const QByteArray body = co_await authorizedGet(url, QStringLiteral("people.getBatchGet"), settings,
            GoogleAPIRequestRetryPolicy::singleAttempt, stop);
        answer = readJson<GooglePeopleBatchGetResponse>(body);
    } catch (const std::exception& error) {
        // Once a stop is requested, a network error counts as cancellation, so it is not kept as
        // the lookup's error message.
        if (isCancellation(error) || stop.stop_requested()) {
            throw CancellationError();
        }
        // An answer that cannot be parsed ends up here as well as a failed request.
        failure = describe(error);
    }
    throwIfStopped(stop);
    if (failure) {
        qCDebug(lcGoogleChat).noquote() << "GET" << batchPath << "for" << userByPerson.size()
                                        << "people failed; they stay unnamed:" << *failure;
        // The failure stays with this batch: peopleDisplayNames goes on to the next one, and names
        // already found are kept.
        noteError(*lookup, *failure);
        co_return;
    }
    // The profiles of one answer are cached together: one wait for the disk, not one per person.
    bool applied = false;
    try {
        m_transport.stores().writeTogether([&] {
            for (const GooglePeoplePersonResponse& response : answer->responses) {
                applyPersonResponse(response, userByPerson, url, cacheOwner, lookup);
            }
            applied = true;
        });
    } catch (const std::exception& error) {
        // `applied` tells the two failures apart. Before it is set, the loop itself broke off and
        // the error goes on to the caller; afterwards the names are already in `lookup` and only
        // the shared write failed.
        if (!applied) {
            throw;
        }
        // The names are known all the same; only the next lookup is slower for it.
        qCDebug(lcGoogleChat).noquote() << "The People profiles of" << answer->responses.size()
                                        << "people could not be cached:" << describe(error);
    }
}

// Failed requests do not throw: the result holds the names that were found and the first error
// text, so callers must check both. A stop does throw.
QCoro::Task<GoogleChatPeopleLookup> GoogleChatAPIClient::peopleDisplayNames(
    QSet<QString> userNames, QString cacheOwner, GoogleChatAuthSettings settings, std::stop_token stop)
{
    throwIfStopped(stop);
    GoogleChatPeopleLookup result;
    QList<QString> sorted(userNames.begin(), userNames.end());
    // A QSet has no fixed order; sorting makes the batches, and which failure is noted first,
    // independent of it.
    std::sort(sorted.begin(), sorted.end());

    // Fresh cache entries answer at once; everything else is fetched.
    const QList<QString> toFetch = cachedDisplayNames(sorted, cacheOwner, &result);
    for (qsizetype start = 0; start < toFetch.size(); start += peoplePerRequest) {
        // The batches run one after another, each awaited before the next, so `result` outlives
        // the pointer handed down and has one writer at a time.
        co_await fetchDisplayNames(toFetch.mid(start, peoplePerRequest), cacheOwner, settings, stop, &result);
        throwIfStopped(stop);
    }
    co_return result;
}

} // namespace tarnwhistle
