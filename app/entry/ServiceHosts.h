#pragma once

#include "Foundation/LocalizedError.h"

#include <QMap>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace tarnwhistle {

// A refused value of TARNWHISTLE_SERVICE_HOSTS. The program stops at start on it rather than
// guess, so that a stray value can never send a token to a server other than the service's
// own or one on this machine.
class ServiceHostsError : public LocalizedError {
public:
    enum class Kind {
        emptyEntry, // an empty or whitespace-only entry, a trailing comma among them
        containsWhitespace,
        missingSeparator, // no "=" between host and origin
        emptyHost,
        invalidHost, // not a plain DNS name (letters, digits, "-" and ".")
        duplicateHost,
        unsupportedScheme, // not "http://" or "https://"
        notLoopback, // not 127.0.0.1, [::1] or localhost
        userInfo,
        invalidPort,
        extraComponents, // a path other than "/", a query or a fragment
    };

    ServiceHostsError(Kind kind, qsizetype position, QString pair);

    Kind kind() const { return m_kind; }
    // 1-based place of the refused entry in the list, so that an empty entry can be named too.
    qsizetype position() const { return m_position; }
    const QString& pair() const { return m_pair; }
    QString errorDescription() const override;

private:
    Kind m_kind;
    qsizetype m_position;
    QString m_pair;
};

// Where requests to a service's host go instead, read from TARNWHISTLE_SERVICE_HOSTS so that the
// whole program can run against servers on this machine. Clients never see it: they are handed
// base addresses already mapped.
class ServiceHosts {
public:
    static constexpr const char* environmentVariable = "TARNWHISTLE_SERVICE_HOSTS";

    // A comma-separated list of host=origin pairs; an empty value maps nothing.
    // Throws ServiceHostsError naming the first refused pair.
    static ServiceHosts parse(QStringView value);

    bool isEmpty() const { return m_origins.isEmpty(); }

    // `base` with the scheme, host and port of its host's origin, path and query kept; unchanged
    // when its host is not listed.
    QUrl map(const QUrl& base) const;

private:
    QMap<QString, QUrl> m_origins; // by lower-case host name
};

} // namespace tarnwhistle
