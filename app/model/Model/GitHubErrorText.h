#pragma once

#include "Notifications/NotificationInputs.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace tarnwhistle {

// GitHub's message when `body` is a JSON object with a text member "message"; otherwise the
// body itself, whole (an HTML error page included), so nothing the server said is lost.
QString decodedAPIMessage(const QString& body);

// GitHub's message from `rawMessage`, with every "user id <digits>" (any case) replaced by
// "user " and `actor`: a numeric id means nothing to the person reading it.
QString sanitizedGitHubErrorMessage(const QString& rawMessage, const QString& actor);

// The one line shown for failed GitHub work. HTTP and GraphQL failures of the GitHub client get
// a text of their own, naming the user by `login` ("the signed-in user" without one) and a rate
// limit by `rateLimitAPIName`; every other error shows its own description.
QString gitHubErrorDescription(
    const std::exception& error, const std::optional<QString>& login, const QString& rateLimitAPIName);

// Whether GitHub answered as it does for a repository that is gone or hidden from the account.
bool isHiddenRepositoryFailure(const RepositoryPollFailure& failure);

// Why GitHub would not let a poll read one repository, in words: "not found, or your GitHub account
// cannot read it" for a repository GitHub does not show the user, what is missing for a kind of
// request GitHub refused alone, else GitHub's own message.
QString repositoryFailureReason(const RepositoryPollFailure& failure, const std::optional<QString>& login);

// The warning after a poll that could not read some monitored repositories: "Could not read
// owner/name: <reason>" for one, "Could not read 2 GitHub repositories: a/b, c/d" for more;
// `repositories` holds full names and reasons, in order.
QString unreadableRepositoriesText(const QList<std::pair<QString, QString>>& repositories);

} // namespace tarnwhistle
