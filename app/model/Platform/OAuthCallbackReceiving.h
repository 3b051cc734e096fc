#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <variant>

namespace tarnwhistle {

// Why a loopback OAuth redirect could not be received.
class OAuthCallbackError : public LocalizedError {
public:
    enum class Reason {
        invalidRedirectURI,
        missingPort,
        missingCode,
        httpsCallbackReceived,
        // The port could not be listened on (usually another program holds it).
        cannotListen,
        // A connection failed before its request could be read.
        connectionFailed,
    };

    OAuthCallbackError(Reason reason, QString serviceName, QString detail = {}, int port = 0)
        : m_reason(reason)
        , m_serviceName(std::move(serviceName))
        , m_detail(std::move(detail))
        , m_port(port)
    {
    }

    Reason reason() const { return m_reason; }
    const QString& serviceName() const { return m_serviceName; }
    // The network layer's own wording, for the two network reasons.
    const QString& detail() const { return m_detail; }
    int port() const { return m_port; }

    QString errorDescription() const override;
    bool operator==(const OAuthCallbackError& other) const;

private:
    Reason m_reason;
    QString m_serviceName;
    QString m_detail;
    int m_port;
};

// The receiver of a loopback OAuth redirect: it listens on the redirect URI's port on 127.0.0.1
// only and hands each redirect that arrives, or why a connection failed, to its handler. The
// caller checks the state and exchanges the code.
class OAuthCallbackReceiving {
public:
    // Either the redirect URL ("http://localhost" followed by the request target) or why a
    // connection failed.
    using Result = std::variant<QUrl, OAuthCallbackError>;
    // Called once per connection that ends in a result; may be called several times per start,
    // since a failed connection does not end the listening.
    using Handler = std::function<void(const Result&)>;

    virtual ~OAuthCallbackReceiving() = default;

    // Stops any previous listener, validates the redirect URI and listens on its port. Throws
    // OAuthCallbackError (invalidRedirectURI, missingPort, cannotListen) and then stays stopped.
    virtual void start(const QString& redirectURI, const QString& serviceName, Handler handler) = 0;
    // Stops listening and drops connections that have not been answered; harmless when not
    // listening.
    virtual void stop() = 0;
};

} // namespace tarnwhistle
