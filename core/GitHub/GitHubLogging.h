#pragma once

#include "Foundation/HTTPDataLoading.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace tarnwhistle {

// Lines of this folder are debug or info messages under "tarnwhistle.github", which shows warnings
// and worse only; QT_LOGGING_RULES="tarnwhistle.*=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcGitHub)

// What a log line names of a request: "GET /repos/o/r/environments". The query is left out,
// since it can carry what the user typed, and so are the headers (the token) and the body.
QString loggedRequest(const HTTPRequest& request);
// The same for a request known by its method and the path and query the client asked for.
QString loggedRequest(QByteArrayView method, const QString& pathAndQuery);

// An error as a log line may show it: its kind and HTTP status, never a text that came in an
// answer (GitHub's message or a failed answer's body) nor the network layer's own wording,
// which can quote the whole address.
QString loggedError(const std::exception& error);

} // namespace tarnwhistle
