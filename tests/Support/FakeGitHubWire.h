#pragma once

#include "LoopbackHTTPServer.h"

#include "Foundation/Timestamp.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <optional>

// What the fake GitHub's REST and GraphQL answers share: the JSON replies, GitHub's error forms,
// and the reading of the searches an operation runs.

namespace tarnwhistle::testing::fakegithub {

using Reply = LoopbackHTTPServer::Reply;
using Request = LoopbackHTTPServer::Request;

// "alias: search(query: $variable, type: ISSUE, first: 30)", with ", after: $variable" when it
// asks for a later page; the alias is absent in an operation that runs a single search, whose
// answer then sits under "search". Captures: alias, query variable, first, after variable.
const QRegularExpression& searchField();

QByteArray compact(const QJsonValue& value);
Reply jsonAnswer(int statusCode, const QJsonValue& value);
Reply notFound();
QString lower(const QString& text);
// The head commit of the pull request `number` of `repositoryFullName`, as the fake names it.
QString headCommitOf(const QString& repositoryFullName, qint64 number);
QString webURL(const QString& path);
QJsonObject graphqlError(const QString& type, const QJsonArray& path, const QString& message);
// Conditional requests as GitHub serves them: an ETag on every REST page, and 304 without a
// body when the client already holds that page.
Reply withETag(const Request& request, Reply reply);

// What a search string asks for; a qualifier the service does not know leaves `unsupported`.
struct SearchTerms {
    std::optional<QString> repository;
    std::optional<bool> pullRequests;
    std::optional<bool> draft;
    bool reviewRequestedOfViewer = false;
    std::optional<QString> author;
    std::optional<Timestamp> updatedSince;
    // The end of an "updated:" range or an "updated:<=" bound, itself included.
    std::optional<Timestamp> updatedUntil;
    // Qualifiers that no subject of the service meets: closed items, other reviewers,
    // assignments (nothing is assigned here).
    bool matchesNothing = false;
    std::optional<QString> unsupported;
};

SearchTerms searchTerms(const QString& text, const QString& login);

} // namespace tarnwhistle::testing::fakegithub
