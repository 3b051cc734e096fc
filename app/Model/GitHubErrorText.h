#pragma once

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

} // namespace tarnwhistle
