#pragma once

#include "HTTPDataLoading.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace tarnwhistle {

// The members of a form body, in the order they are written. Receivers read them by name,
// never by position.
using FormFields = QList<std::pair<QString, QString>>;

// "name=value" pairs joined by "&", names and values UTF-8 and percent-encoded; absent for no
// fields. Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") is
// escaped: form receivers read a bare "+" as a space, so a token or code holding "+" would
// otherwise change on its way.
std::optional<QByteArray> formBody(const FormFields& fields);

// The POST every sign-in flow sends to a token endpoint: form-encoded body, 60-second
// time-out, "Content-Type: application/x-www-form-urlencoded". Callers add their own further
// headers.
HTTPRequest formPostRequest(const QUrl& url, const FormFields& fields);

// `base` (scheme, host, port and any path prefix) followed by `path`, which starts with "/".
// Lets every client take its service's base address as a parameter.
QUrl endpointURL(const QUrl& base, const QString& path);

} // namespace tarnwhistle
