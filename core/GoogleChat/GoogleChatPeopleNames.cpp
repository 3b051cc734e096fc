// People display names: fills the names Chat messages leave out, from a per-person cache in the
// store and from batched People API requests.

#include "GoogleChat/GoogleChatAPIClient.h"

#include "Foundation/CancellationError.h"
#include "GoogleChat/GoogleChatLogging.h"

#include <algorithm>

namespace tarnwhistle {

namespace {

constexpr qsizetype peoplePerRequest = 200;
// Google's not-found status code.
constexpr qint64 peopleNotFoundCode = 5;

const QString userPrefix = QStringLiteral("users/");
const QString batchPath = QStringLiteral("/v1/people:batchGet");

// The id of a "users/<id>" name that names one person; nothing for "users/all", "users/app"
// and names of another form.
std::optional<QString> personID(const QString& userName)
{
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
    return QStringLiteral("google-people-profile:") + cacheOwner + QLatin1Char(':') + userName;
}

QString describe(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

} // namespace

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
    names.remove(QString());
    return names;
}

GoogleChatMessageSignal GoogleChatAPIClient::resolvingDisplayNames(
    const GoogleChatMessageSignal& signal, const QMap<QString, QString>& namesByUserID)
{
    GoogleChatMessageSignal resolved = signal;
    if (resolved.senderDisplayName.value_or(QString()).trimmed().isEmpty()) {
        const auto found = namesByUserID.constFind(resolved.senderName);
        resolved.senderDisplayName
            = found == namesByUserID.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    for (const QString& mentioned : resolved.mentionedUserNames) {
        const auto found = namesByUserID.constFind(mentioned);
        if (found != namesByUserID.constEnd()) {
            resolved.mentionedUserDisplayNames.insert(mentioned, *found);
        }
    }
    return resolved;
}

QCoro::Task<GoogleChatPeopleLookup> GoogleChatAPIClient::peopleDisplayNames(
    QSet<QString> userNames, QString cacheOwner, GoogleChatAuthSettings settings, std::stop_token stop)
{
    throwIfStopped(stop);
    GoogleChatPeopleLookup result;
    const auto noteError = [&result](const QString& text) {
        if (!result.errorMessage) {
            result.errorMessage = text;
        }
    };

    QList<QString> sorted(userNames.begin(), userNames.end());
    std::sort(sorted.begin(), sorted.end());

    // Fresh cache entries answer at once; everything else is fetched.
    QList<QString> toFetch;
    for (const QString& userName : sorted) {
        if (!personID(userName)) {
            continue;
        }
        std::optional<GooglePeoplePersonDTO> cached;
        try {
            const std::optional<CachedAPIResponse> entry
                = m_cacheStore.loadAPIResponse(profileCacheKey(cacheOwner, userName));
            if (entry && entry->fetchedAt + profileCacheLifetime > m_clock.now()) {
                cached = readJson<GooglePeoplePersonDTO>(entry->body);
            }
        } catch (const std::exception& error) {
            // An unreadable entry is no entry.
            qCDebug(lcGoogleChat).noquote() << "The cached People profile of" << userName
                                            << "could not be read; it is fetched again:" << describe(error);
        }
        if (!cached) {
            toFetch.append(userName);
        } else if (const auto name = cached->displayName()) {
            result.displayNames.insert(userName, *name);
        }
    }

    for (qsizetype start = 0; start < toFetch.size(); start += peoplePerRequest) {
        QMap<QString, QString> userByPerson;
        for (const QString& userName : toFetch.mid(start, peoplePerRequest)) {
            userByPerson.insert(QStringLiteral("people/") + *personID(userName), userName);
        }
        if (userByPerson.isEmpty()) {
            continue;
        }
        QUrl url;
        try {
            url = peopleBatchURL(userByPerson.keys());
        } catch (const std::exception& error) {
            qCDebug(lcGoogleChat).noquote()
                << "GET" << batchPath << "could not be addressed for" << userByPerson.size()
                << "people; they stay unnamed:" << describe(error);
            continue;
        }

        std::optional<GooglePeopleBatchGetResponse> answer;
        std::optional<QString> failure;
        try {
            const QByteArray body = co_await authorizedGet(url, QStringLiteral("people.getBatchGet"),
                settings, GoogleAPIRequestRetryPolicy::singleAttempt, stop);
            answer = readJson<GooglePeopleBatchGetResponse>(body);
        } catch (const std::exception& error) {
            if (isCancellation(error) || stop.stop_requested()) {
                throw CancellationError();
            }
            failure = describe(error);
        }
        throwIfStopped(stop);
        if (failure) {
            qCDebug(lcGoogleChat).noquote() << "GET" << batchPath << "for" << userByPerson.size()
                                            << "people failed; they stay unnamed:" << *failure;
            noteError(*failure);
            continue;
        }

        for (const GooglePeoplePersonResponse& response : answer->responses) {
            if (!response.requestedResourceName || !userByPerson.contains(*response.requestedResourceName)) {
                continue;
            }
            const QString& personName = *response.requestedResourceName;
            const QString userName = userByPerson.value(personName);
            const qint64 statusCode = response.httpStatusCode.value_or(200);
            const qint64 peopleCode = response.status ? response.status->code.value_or(0) : 0;
            const bool statusOK = statusCode >= 200 && statusCode <= 299;
            const bool succeeded
                = peopleCode == peopleNotFoundCode || (statusOK && peopleCode == 0) || statusCode == 404;
            if (!succeeded) {
                const QString message
                    = response.status ? response.status->message.value_or(QString()).trimmed() : QString();
                if (!message.isEmpty()) {
                    noteError(message);
                } else if (!statusOK) {
                    noteError(QStringLiteral("Profile lookup returned HTTP ") + QString::number(statusCode));
                } else {
                    noteError(
                        QStringLiteral("Profile lookup returned status ") + QString::number(peopleCode));
                }
                continue;
            }

            const GooglePeoplePersonDTO person
                = response.person.value_or(GooglePeoplePersonDTO{personName, QList<GooglePeopleNameDTO>()});
            try {
                m_cacheStore.saveAPIResponse(CachedAPIResponse{profileCacheKey(cacheOwner, userName), url,
                    std::nullopt, 200, {}, serializeJson(person.toJson()), m_clock.now()});
            } catch (const std::exception& error) {
                // Only the next lookup is slower for it.
                qCDebug(lcGoogleChat).noquote()
                    << "The People profile of" << userName << "could not be cached:" << describe(error);
            }
            if (const auto name = person.displayName()) {
                result.displayNames.insert(userName, *name);
            } else {
                result.displayNames.remove(userName);
            }
        }
    }
    co_return result;
}

} // namespace tarnwhistle
