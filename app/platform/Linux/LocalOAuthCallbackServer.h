#pragma once

#include "Foundation/LocalizedError.h"
#include "Platform/OAuthCallbackReceiving.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

class QTcpServer;

namespace tarnwhistle {

// The tiny HTTP receiver of a loopback OAuth redirect: it listens on the redirect URI's port on
// 127.0.0.1 only, reads the browser's request, answers with a small page, and hands the
// complete redirect URL to its handler. It knows nothing of OAuth beyond the presence of a
// "code" query item; the caller checks the state and exchanges the code.
class LocalOAuthCallbackServer : public QObject, public OAuthCallbackReceiving {
    Q_OBJECT

public:
    using CallbackError = OAuthCallbackError;
    using Result = OAuthCallbackReceiving::Result;
    using Handler = OAuthCallbackReceiving::Handler;

    // The most bytes read of one request.
    static constexpr qsizetype maximumRequestSize = 8192;

    static constexpr double defaultReadDeadline = 5;
    static constexpr int defaultMaximumReadingConnections = 32;

    struct Options {
        // Listen on this port instead of the redirect URI's; 0 takes a free port of the
        // system's choosing, which serverPort() reports. The product leaves it unset: the
        // browser only ever comes to the redirect URI's port.
        std::optional<quint16> listenPort;
        // Seconds a connection may take to deliver its request line. A browser sends it at
        // once; a peer that stalls is closed without an answer when the time is up, so that
        // it does not hold a descriptor for as long as the sign-in waits.
        double readDeadline = defaultReadDeadline;
        // Connections still being read at one time. A new connection beyond it closes the
        // oldest of them without an answer: peers that connect and stall cannot pile up
        // descriptors, and the browser, which is always the newest, still gets through.
        int maximumReadingConnections = defaultMaximumReadingConnections;
    };

    explicit LocalOAuthCallbackServer(QObject* parent = nullptr);
    explicit LocalOAuthCallbackServer(Options options, QObject* parent = nullptr);
    ~LocalOAuthCallbackServer() override;

    // Stops any previous listener, validates the redirect URI and listens on its port (or on
    // the options' listening port). Throws CallbackError (invalidRedirectURI, missingPort,
    // cannotListen) and then stays stopped.
    void start(const QString& redirectURI, const QString& serviceName, Handler handler) override;
    // Stops listening and drops connections that have not been answered; harmless when not
    // listening.
    void stop() override;
    bool isListening() const;
    // The port listened on; 0 when not listening.
    quint16 serverPort() const;

private:
    friend class CallbackConnection;

    void accept();
    // Closes the oldest connections still being read until a new one fits under the cap.
    void makeRoomForAConnection();
    void finishedSuccessfully(quint64 generation);

    Options m_options;
    QTcpServer* m_listener = nullptr;
    // Tells a connection of an earlier start from one of the current listener.
    quint64 m_generation = 0;
    QString m_expectedPath;
    QString m_serviceName;
    Handler m_handler;
};

} // namespace tarnwhistle
