#include "Auth/OAuthSupport.h"
#include "Foundation/NetworkDataLoader.h"
#include "Linux/LocalOAuthCallbackServer.h"
#include "Slack/SlackOAuthAuthenticator.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDataLoader.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace tarnwhistle;
using CallbackError = LocalOAuthCallbackServer::CallbackError;
using Reason = CallbackError::Reason;

namespace {

// The receivers under test listen on a port the system picks, which they report, so that no
// test races another for a fixed port. The redirect URI's port is only checked.
LocalOAuthCallbackServer::Options anyFreePort()
{
    // The other options keep their defaults; a test that needs another value changes the returned
    // copy before it makes its receiver.
    return LocalOAuthCallbackServer::Options{.listenPort = 0};
}

QString redirectURI(quint16 port = 17654, const QString& path = QStringLiteral("/slack/oauth/callback"))
{
    return QStringLiteral("http://localhost:%1%2").arg(port).arg(path);
}

// Builds the whole expected response, header order included, because the tests compare complete
// answers. A change to the receiver's markup, wording or headers has to be repeated here.
// Content-Length is taken from a QByteArray and so counts bytes.
QByteArray page(const QByteArray& status, const QByteArray& message)
{
    const QByteArray body
        = "<!doctype html>\n"
          "<html><head><meta charset=\"utf-8\"><title>Tarnwhistle</title></head>\n"
          "<body style=\"font: 14px -apple-system, BlinkMacSystemFont, sans-serif; padding: 32px;\">\n"
          "<h1>Tarnwhistle</h1><p>"
        + message + "</p>\n</body></html>";
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// These pages contain the service name, so they match only a receiver that was started with
// "Slack".
const QByteArray notFoundPage
    = page("404 Not Found", "Tarnwhistle Slack sign-in is waiting for Slack's callback.");
const QByteArray successPage
    = page("200 OK", "Slack authorization received. Tarnwhistle will finish sign-in.");
const QByteArray missingCodePage
    = page("400 Bad Request", "Slack sign-in failed. Missing authorization code.");
const QByteArray unreadablePage
    = page("400 Bad Request", "Slack sign-in failed. Could not read callback request.");

// A browser stand-in: connects, sends `bytes`, and collects everything until the receiver
// closes the connection.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    bool connectTo(quint16 port)
    {
        // The lambda captures this, so a Client has to stay at its address once connected.
        // QTcpSocket cannot be copied or moved, which is why a collection of clients holds them
        // through unique_ptr.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // This blocks without running the event loop. It still succeeds, because the system
        // completes the connection for a listening socket before the receiver accepts it.
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        // Hands over what the system takes right now; anything left in the buffer goes out while
        // waitUntilClosed() runs the event loop.
        socket.flush();
    }
    bool waitUntilClosed()
    {
        // qWaitFor runs the event loop, and that is where the receiver accepts, reads and answers.
        // A socket that never connected is already in this state and would pass at once, so
        // connectTo() has to be checked first.
        const bool closed
            = QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
        // Picks up bytes that arrived together with the close and were not collected by the
        // readyRead handler.
        received += socket.readAll();
        return closed;
    }
};

// Sends a browser's callback at once and returns the page it was answered with.
QByteArray answerToCallback(quint16 port)
{
    // A failed connection or a missing close gives an empty array, which no expected page equals,
    // so the caller's comparison fails.
    Client callback;
    if (!callback.connectTo(port)) {
        return {};
    }
    callback.send("GET /slack/oauth/callback?code=c HTTP/1.1\r\n\r\n");
    if (!callback.waitUntilClosed()) {
        return {};
    }
    return callback.received;
}

// A connection that is neither made nor refused within two seconds also counts as refused. If the
// port is open, the probe connects and closes again without sending a byte, which the receiver
// does not take for a callback.
bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(2000);
}

} // namespace

// Every test, and every data row, gets its own receiver and an empty result list from init().
// Handlers append to m_results, so its size tells how often the receiver reported.
class LocalOAuthCallbackServerTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startRejectsRedirects_data();
    void startRejectsRedirects();
    void schemeAndHostMustBeWrittenExactly_data();
    void schemeAndHostMustBeWrittenExactly();
    void portAlreadyInUseFailsAtOnce();

    void goodCallbackIsHandedOnAndListeningEnds();
    void otherPathGets404AndListeningGoesOn();
    void methodIsNotLookedAt_data();
    void methodIsNotLookedAt();
    void missingCodeAnswers400ThenReports();
    void stateIsHandedOnForTheCallerToCompare();
    void emptyCodeStillCounts();
    void unusableRequestsAreAnsweredWithoutReport_data();
    void unusableRequestsAreAnsweredWithoutReport();
    void longHeadersAfterAGoodRequestLineAreFine();
    void tlsClientHelloIsReportedWithoutAnswer();
    void bytesThatAreNotUTF8ReportMissingCode();
    void connectionClosedWithoutBytesIsNoCallback();
    void silentClientDoesNotBlockASecondConnection();
    void stalledConnectionIsClosedWithoutAnswer_data();
    void stalledConnectionIsClosedWithoutAnswer();
    void stalledPeersDoNotKeepTheCallbackOut();
    void emptyExpectedPathAcceptsEveryPath();
    void contentLengthCountsUTF8Bytes();
    void restartingStopsThePreviousListener();
    void stopIsHarmlessWhenNotListening();
    void descriptionsNameTheService();
    void slackSignInThroughTheReceiver();
    void handlerMayStopOrRestartTheReceiver_data();
    void handlerMayStopOrRestartTheReceiver();

private:
    void startDefault();

    // The port the receiver listened on, copied after the start so that a test can still probe it
    // once listening has ended.
    quint16 m_port = 0;
    std::unique_ptr<LocalOAuthCallbackServer> m_server;
    // Each entry holds either the callback's QUrl or a CallbackError; std::get throws when a test
    // expects the wrong one.
    QList<LocalOAuthCallbackServer::Result> m_results;
};

void LocalOAuthCallbackServerTests::init()
{
    m_port = 0;
    m_server = std::make_unique<LocalOAuthCallbackServer>(anyFreePort());
    m_results.clear();
}

void LocalOAuthCallbackServerTests::cleanup()
{
    // Destroys the receiver while m_results, which its handler writes to through this, still
    // exists.
    m_server.reset();
}

void LocalOAuthCallbackServerTests::startDefault()
{
    // start() returns once the port is open; the handler runs later, from the event loop, when a
    // client's request has been read.
    m_server->start(redirectURI(), QStringLiteral("Slack"),
        [this](const LocalOAuthCallbackServer::Result& result) { m_results.append(result); });
    QVERIFY(m_server->isListening());
    m_port = m_server->serverPort();
    QVERIFY(m_port != 0);
}

void LocalOAuthCallbackServerTests::startRejectsRedirects_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<Reason>("reason");
    // The rows down to "empty" have a wrong or missing scheme or host and are refused for that,
    // whatever their port. The last three have an accepted scheme and host, so only the port is
    // left to complain about.
    QTest::newRow("https") << "https://localhost:17654/slack/oauth/callback" << Reason::invalidRedirectURI;
    QTest::newRow("other host") << "http://example.com:17654/slack/oauth/callback"
                                << Reason::invalidRedirectURI;
    QTest::newRow("all interfaces") << "http://0.0.0.0:17654/slack/oauth/callback"
                                    << Reason::invalidRedirectURI;
    QTest::newRow("no host") << "http:///slack/oauth/callback" << Reason::invalidRedirectURI;
    QTest::newRow("not a URL") << "localhost 17654" << Reason::invalidRedirectURI;
    QTest::newRow("empty") << "" << Reason::invalidRedirectURI;
    // A missing port is not filled in with HTTP's usual 80.
    QTest::newRow("no port") << "http://localhost/slack/oauth/callback" << Reason::missingPort;
    // 70000 is above 65535, the largest TCP port. The expected reason is the port and not an
    // invalid URI, even though QUrl does not treat such a URL as valid.
    QTest::newRow("port 70000") << "http://localhost:70000/slack/oauth/callback" << Reason::missingPort;
    // Port 0 asks for any free port in the receiver's options, but in a redirect URI it counts as
    // no port.
    QTest::newRow("port 0") << "http://127.0.0.1:0/slack/oauth/callback" << Reason::missingPort;
}

void LocalOAuthCallbackServerTests::startRejectsRedirects()
{
    QFETCH(QString, uri);
    QFETCH(Reason, reason);
    try {
        // A refused URI is reported by an exception from start() itself, so the handler has
        // nothing to do here.
        m_server->start(uri, QStringLiteral("Slack"), [](const auto&) {});
        QFAIL("start accepted the redirect URI");
    } catch (const CallbackError& error) {
        QCOMPARE(error.reason(), reason);
        QCOMPARE(error.serviceName(), QStringLiteral("Slack"));
    }
    QVERIFY(!m_server->isListening());
}

void LocalOAuthCallbackServerTests::schemeAndHostMustBeWrittenExactly_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("localhost") << "http://localhost:17654/slack/oauth/callback" << true;
    QTest::newRow("loopback address") << "http://127.0.0.1:17654/slack/oauth/callback" << true;
    // A URI without a path is accepted; emptyExpectedPathAcceptsEveryPath shows which requests
    // then match.
    QTest::newRow("no path") << "http://localhost:17654" << true;
    QTest::newRow("query without path") << "http://127.0.0.1:17654?from=slack" << true;
    // QUrl turns scheme and host into lower case while parsing, so a check on the parsed URL alone
    // would accept this row and the other capitalised ones. The text as written has to decide.
    QTest::newRow("scheme in capitals") << "HTTP://localhost:17654/slack/oauth/callback" << false;
    QTest::newRow("scheme capitalised") << "Http://127.0.0.1:17654/slack/oauth/callback" << false;
    QTest::newRow("host in capitals") << "http://LOCALHOST:17654/slack/oauth/callback" << false;
    QTest::newRow("host capitalised") << "http://Localhost:17654/slack/oauth/callback" << false;
    // %68 is the letter h, so the decoded host would be exactly "localhost"; the undecoded
    // spelling is refused.
    QTest::newRow("host percent-encoded") << "http://local%68ost:17654/slack/oauth/callback" << false;
    // This host begins with "localhost", so comparing only the beginning would let it through.
    QTest::newRow("longer host") << "http://localhost.example:17654/slack/oauth/callback" << false;
    // Without a usable port the scheme and host still decide first.
    QTest::newRow("scheme in capitals, port too large")
        << "HTTP://localhost:70000/slack/oauth/callback" << false;
    QTest::newRow("host in capitals, port too large")
        << "http://LOCALHOST:70000/slack/oauth/callback" << false;
}

void LocalOAuthCallbackServerTests::schemeAndHostMustBeWrittenExactly()
{
    QFETCH(QString, uri);
    QFETCH(bool, accepted);
    // Both ways out are checked against the column: a normal return is right only for accepted
    // rows, an exception only for the others, and then always with the reason that concerns scheme
    // and host.
    try {
        m_server->start(uri, QStringLiteral("Slack"), [](const auto&) {});
        QVERIFY2(accepted, "start accepted the redirect URI");
        QVERIFY(m_server->isListening());
    } catch (const CallbackError& error) {
        QVERIFY2(!accepted, qPrintable(error.errorDescription()));
        QCOMPARE(error.reason(), Reason::invalidRedirectURI);
        QVERIFY(!m_server->isListening());
    }
}

void LocalOAuthCallbackServerTests::portAlreadyInUseFailsAtOnce()
{
    QTcpServer occupant;
    // Holds a port for the whole test, so that the receiver's attempt to listen there has to fail.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = occupant.serverPort();
    // As the product makes it: listening on the redirect URI's own port.
    LocalOAuthCallbackServer server;
    try {
        server.start(redirectURI(taken), QStringLiteral("Slack"), [](const auto&) {});
        QFAIL("start succeeded on a taken port");
    } catch (const CallbackError& error) {
        QCOMPARE(error.reason(), Reason::cannotListen);
        QCOMPARE(error.port(), int(taken));
        // Only the beginning is compared, because the system's own error text follows in the
        // parentheses.
        QVERIFY2(error.errorDescription().startsWith(
                     QStringLiteral("Slack sign-in could not listen on localhost port %1 (").arg(taken)),
            qPrintable(error.errorDescription()));
    }
    QVERIFY(!server.isListening());
    // After a failed start the receiver reports port 0, the same as one that was never started.
    QCOMPARE(server.serverPort(), quint16(0));
}

void LocalOAuthCallbackServerTests::goodCallbackIsHandedOnAndListeningEnds()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    client.send(
        "GET /slack/oauth/callback?code=1234.5678&state=abc HTTP/1.1\r\nHost: localhost:17654\r\n\r\n");
    QVERIFY(client.waitUntilClosed());

    QCOMPARE(client.received, successPage);
    QCOMPARE(m_results.size(), 1);
    // The URL handed on has the host localhost and no port, although the Host header names port
    // 17654. Path and query arrive as the browser sent them.
    QCOMPARE(std::get<QUrl>(m_results.first()),
        QUrl(QStringLiteral("http://localhost/slack/oauth/callback?code=1234.5678&state=abc")));
    QVERIFY(!m_server->isListening());
    // Checks the socket itself and not just the flag: the port must really be closed after a
    // successful callback.
    QVERIFY(refusesConnections(m_port));
}

void LocalOAuthCallbackServerTests::otherPathGets404AndListeningGoesOn()
{
    startDefault();
    Client icon;
    QVERIFY(icon.connectTo(m_port));
    // Browsers ask for this icon on their own. Such a request must neither use up the sign-in nor
    // be reported as a failed one.
    icon.send("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(icon.waitUntilClosed());
    QCOMPARE(icon.received, notFoundPage);
    QVERIFY(m_results.isEmpty());
    QVERIFY(m_server->isListening());

    QCOMPARE(answerToCallback(m_port), successPage);
    QCOMPARE(m_results.size(), 1);
}

void LocalOAuthCallbackServerTests::methodIsNotLookedAt_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("POST") << QByteArray("POST");
    QTest::newRow("HEAD") << QByteArray("HEAD");
    QTest::newRow("nonsense") << QByteArray("BREW");
}

void LocalOAuthCallbackServerTests::methodIsNotLookedAt()
{
    QFETCH(QByteArray, method);
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    // The version is HTTP/1.0 here, and the success page is expected all the same. HEAD gets the
    // full body too, since the whole page is compared.
    client.send(method + " /slack/oauth/callback?code=c&state=s HTTP/1.0\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.received, successPage);
    QCOMPARE(m_results.size(), 1);
    QVERIFY(std::holds_alternative<QUrl>(m_results.first()));
}

void LocalOAuthCallbackServerTests::missingCodeAnswers400ThenReports()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    // A refused sign-in comes back with error and state but without a code.
    client.send("GET /slack/oauth/callback?error=access_denied&state=abc HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.received, missingCodePage);
    // Waits for the report, so that the test does not rely on the handler having run before the
    // client saw the close.
    QVERIFY(QTest::qWaitFor([this] { return !m_results.isEmpty(); }, 2000));
    QCOMPARE(m_results.size(), 1);
    QCOMPARE(std::get<CallbackError>(m_results.first()),
        CallbackError(Reason::missingCode, QStringLiteral("Slack")));
    // Unlike a callback with a code, a failed one leaves the receiver listening, so the user can
    // try again in the browser.
    QVERIFY(m_server->isListening());
}

void LocalOAuthCallbackServerTests::stateIsHandedOnForTheCallerToCompare()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    client.send("GET /slack/oauth/callback?code=c&state=not-the-one-we-sent HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(m_results.size(), 1);
    // The receiver passes a foreign state through without judging it. Whoever gets the URL has to
    // compare it, as slackSignInThroughTheReceiver does.
    QCOMPARE(std::get<QUrl>(m_results.first()).query(), QStringLiteral("code=c&state=not-the-one-we-sent"));
}

void LocalOAuthCallbackServerTests::emptyCodeStillCounts()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    // The query names code without "=" or a value. The receiver only asks whether the item is
    // there, so this ends listening like a full callback.
    client.send("GET /slack/oauth/callback?code HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.received, successPage);
    QCOMPARE(m_results.size(), 1);
}

void LocalOAuthCallbackServerTests::unusableRequestsAreAnsweredWithoutReport_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("method only") << QByteArray("GET\r\n\r\n") << unreadablePage;
    QTest::newRow("one word") << QByteArray("garbage\r\n") << unreadablePage;
    QTest::newRow("target that makes no URL") << QByteArray("GET :::: HTTP/1.1\r\n\r\n") << unreadablePage;
    // A target without a leading slash lands on another host name and so on no known path.
    QTest::newRow("two words of garbage") << QByteArray("hello there\r\n") << notFoundPage;
    // The code value alone fills maximumRequestSize, so the end of the request line lies beyond
    // the limit. Although the line starts like a good callback, it must be answered as unreadable
    // and not be accepted in shortened form.
    QTest::newRow("request line beyond the read limit") << "GET /slack/oauth/callback?code="
            + QByteArray(LocalOAuthCallbackServer::maximumRequestSize, 'x')
            + " HTTP/1.1\r\n\r\n" << unreadablePage;
}

void LocalOAuthCallbackServerTests::unusableRequestsAreAnsweredWithoutReport()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    client.send(request);
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.received, answer);
    // Gives a late report 50 ms to turn up; without the wait the empty list could merely mean that
    // the handler had not run yet.
    QTest::qWait(50);
    QVERIFY(m_results.isEmpty());
    QVERIFY(m_server->isListening());
}

void LocalOAuthCallbackServerTests::longHeadersAfterAGoodRequestLineAreFine()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    // The request line is complete before the 20000-byte header begins, and it alone decides.
    // Closing a socket with unread bytes can reset the connection and lose the answer, so
    // comparing the full page also shows that it arrived.
    client.send(
        "GET /slack/oauth/callback?code=c HTTP/1.1\r\nCookie: " + QByteArray(20000, 'y') + "\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.received, successPage);
    QCOMPARE(m_results.size(), 1);
}

void LocalOAuthCallbackServerTests::tlsClientHelloIsReportedWithoutAnswer()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    // A TLS 1.2 record header of a ClientHello followed by the start of the handshake.
    client.send(QByteArray::fromHex("160301020001000200fc03035a"));
    QVERIFY(client.waitUntilClosed());
    // No page is sent, since a client that expects TLS could not read plain HTTP.
    QVERIFY(client.received.isEmpty());
    QCOMPARE(m_results.size(), 1);
    const auto error = std::get<CallbackError>(m_results.first());
    QCOMPARE(error.reason(), Reason::httpsCallbackReceived);
    QVERIFY(
        error.errorDescription().startsWith(QStringLiteral("Slack's sign-in callback arrived over HTTPS")));
    // The receiver keeps its port open, so a second try over HTTP can still succeed.
    QVERIFY(m_server->isListening());
}

void LocalOAuthCallbackServerTests::bytesThatAreNotUTF8ReportMissingCode()
{
    startDefault();
    Client client;
    QVERIFY(client.connectTo(m_port));
    // fromHex skips characters that are not hex digits, so the space and the line break inside the
    // literal add no bytes; the line end that the receiver reads comes from append(). The bytes ff
    // and fe never occur in valid UTF-8.
    client.send(QByteArray::fromHex("474554202fff fe2048\r\n").append("\r\n"));
    QVERIFY(client.waitUntilClosed());
    // The reason is the same as for a readable callback without a code, but that one gets a 400
    // page and this one is closed without any answer.
    QVERIFY(client.received.isEmpty());
    QCOMPARE(m_results.size(), 1);
    QCOMPARE(std::get<CallbackError>(m_results.first()).reason(), Reason::missingCode);
}

void LocalOAuthCallbackServerTests::connectionClosedWithoutBytesIsNoCallback()
{
    // A browser's unused pre-connection: closed before it sent anything.
    startDefault();
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(socket.waitForConnected(5000));
        // Nothing is waiting to be written, so this closes the connection right away.
        socket.disconnectFromHost();
    }
    // Lets the receiver accept the connection and notice its end before the result list is
    // checked.
    QTest::qWait(100);
    QVERIFY(m_results.isEmpty());
    QVERIFY(m_server->isListening());

    Client callback;
    QVERIFY(callback.connectTo(m_port));
    callback.send("GET /slack/oauth/callback?code=1&state=s HTTP/1.1\r\n\r\n");
    QVERIFY(callback.waitUntilClosed());
    QCOMPARE(callback.received, successPage);
    QCOMPARE(m_results.size(), 1);
    QVERIFY(std::holds_alternative<QUrl>(m_results.first()));
}

void LocalOAuthCallbackServerTests::silentClientDoesNotBlockASecondConnection()
{
    startDefault();
    Client silent;
    QVERIFY(silent.connectTo(m_port));
    // Runs the event loop so that the receiver has accepted the silent connection, and is waiting
    // on it, before the callback comes in.
    QTest::qWait(50);

    QCOMPARE(answerToCallback(m_port), successPage);
    QCOMPARE(m_results.size(), 1);

    // Once listening has ended the silent connection is let go without an answer or report.
    QVERIFY(silent.waitUntilClosed());
    QVERIFY(silent.received.isEmpty());
    QCOMPARE(m_results.size(), 1);
}

void LocalOAuthCallbackServerTests::stalledConnectionIsClosedWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nothing") << QByteArray();
    // The line already contains a code, but without its line end it is not a finished request and
    // must not be acted on.
    QTest::newRow("request line without its end") << QByteArray("GET /slack/oauth/callback?code=c HTTP/1.1");
    QTest::newRow("method only") << QByteArray("GET ");
    // One byte is too little to be reported as TLS; handlerMayStopOrRestartTheReceiver shows that
    // three bytes are enough.
    QTest::newRow("first byte of a TLS record") << QByteArray::fromHex("16");
}

void LocalOAuthCallbackServerTests::stalledConnectionIsClosedWithoutAnswer()
{
    QFETCH(QByteArray, bytes);
    LocalOAuthCallbackServer::Options options = anyFreePort();
    // Short enough to keep the test quick, long enough that the callback below, sent as soon as
    // it connects, is read within it even on a loaded machine, where this process's event loop
    // may come round late.
    options.readDeadline = 0.5;
    // Options are handed over at construction, so the receiver made by init() has to be replaced
    // before the start.
    m_server = std::make_unique<LocalOAuthCallbackServer>(options);
    startDefault();

    Client stalled;
    QVERIFY(stalled.connectTo(m_port));
    if (!bytes.isEmpty()) {
        stalled.send(bytes);
    }
    QVERIFY(stalled.waitUntilClosed());
    QVERIFY(stalled.received.isEmpty());
    QVERIFY(m_results.isEmpty());
    QVERIFY(m_server->isListening());

    // The sign-in goes on: a browser that sends its request at once is answered.
    QCOMPARE(answerToCallback(m_port), successPage);
    QCOMPARE(m_results.size(), 1);
}

// Hundreds of local peers that connect and send nothing neither hold a descriptor each on the
// receiver's side nor keep the browser's callback out.
void LocalOAuthCallbackServerTests::stalledPeersDoNotKeepTheCallbackOut()
{
    // A deadline that cannot run out during the test, so that only the cap closes connections.
    LocalOAuthCallbackServer::Options options = anyFreePort();
    options.readDeadline = 3600;
    m_server = std::make_unique<LocalOAuthCallbackServer>(options);
    startDefault();

    constexpr int stalledCount = 300;
    // Taken from the receiver's own default, so the expected counts follow it. The test only means
    // something while stalledCount is larger than this cap.
    constexpr int cap = LocalOAuthCallbackServer::defaultMaximumReadingConnections;
    // The socket handlers hold references to these three variables. They are declared before the
    // vector so that the sockets are destroyed first, also on an early return, and a late
    // disconnected signal still finds them alive.
    int connected = 0;
    int closed = 0;
    bool anyAnswered = false;
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < stalledCount; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        connect(raw, &QTcpSocket::connected, this, [&connected] { ++connected; });
        connect(raw, &QTcpSocket::disconnected, this, [&closed] { ++closed; });
        connect(raw, &QTcpSocket::readyRead, this, [&anyAnswered] { anyAnswered = true; });
        raw->connectToHost(QHostAddress::LocalHost, m_port);
        stalled.push_back(std::move(socket));
        // In small batches, so that the listen backlog never overflows.
        if (i % 25 == 24) {
            // At i = 24 this waits for 25 connections, at i = 49 for 50, and so on. Because 300 is
            // a multiple of 25, the last wait at i = 299 covers all of them. Waiting also runs the
            // event loop, in which the receiver accepts the batch.
            QVERIFY(QTest::qWaitFor([&connected, i] { return connected == i + 1; }, 30'000));
        }
    }
    // Every connection beyond the cap let the oldest one being read go.
    QVERIFY(QTest::qWaitFor([&closed] { return closed >= stalledCount - cap; }, 30'000));
    // The wait above ends as soon as enough connections are closed. The short pause and the exact
    // comparison then show that no more than those were let go.
    QTest::qWait(20);
    QCOMPARE(closed, stalledCount - cap);

    // This connection also goes beyond the cap, so it takes the place of one more stalled peer.
    QCOMPARE(answerToCallback(m_port), successPage);
    QCOMPARE(m_results.size(), 1);
    QVERIFY(!m_server->isListening());

    // Listening has ended, so the rest are let go too, none of them with an answer.
    QVERIFY(QTest::qWaitFor([&closed] { return closed == stalledCount; }, 30'000));
    QVERIFY(!anyAnswered);
}

void LocalOAuthCallbackServerTests::emptyExpectedPathAcceptsEveryPath()
{
    // startDefault() does not fit here because its redirect URI has a path. Without one, the
    // receiver has no path to compare requests with.
    m_server->start(QStringLiteral("http://127.0.0.1:17654"), QStringLiteral("Slack"),
        [this](const auto& result) { m_results.append(result); });
    m_port = m_server->serverPort();
    Client client;
    QVERIFY(client.connectTo(m_port));
    client.send("GET /anything/at/all?code=c HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.received, successPage);
    QCOMPARE(std::get<QUrl>(m_results.first()).path(), QStringLiteral("/anything/at/all"));
}

void LocalOAuthCallbackServerTests::contentLengthCountsUTF8Bytes()
{
    // This name has 7 characters but 10 bytes in UTF-8, as â takes two and ✓ three. It appears
    // twice in the page, so a length counted in characters would be 6 too small.
    m_server->start(redirectURI(), QStringLiteral("Slâck ✓"), [](const auto&) {});
    m_port = m_server->serverPort();
    Client client;
    QVERIFY(client.connectTo(m_port));
    client.send("GET /elsewhere HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitUntilClosed());
    const qsizetype headerEnd = client.received.indexOf("\r\n\r\n");
    QVERIFY(headerEnd > 0);
    // The 4 skips the blank line's "\r\n\r\n", so that body holds exactly the bytes Content-Length
    // has to count.
    const QByteArray body = client.received.mid(headerEnd + 4);
    QVERIFY(client.received.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
    QVERIFY(body.contains(
        QStringLiteral("Tarnwhistle Slâck ✓ sign-in is waiting for Slâck ✓'s callback.").toUtf8()));
}

void LocalOAuthCallbackServerTests::restartingStopsThePreviousListener()
{
    startDefault();
    // A second start() without stop() in between is allowed and replaces the first listener, which
    // then must not keep its port.
    m_server->start(redirectURI(), QStringLiteral("Slack"), [](const auto&) {});
    const quint16 secondPort = m_server->serverPort();
    // The system may hand the released port out again at once.
    if (secondPort != m_port) {
        QVERIFY(refusesConnections(m_port));
    }
    QVERIFY(!refusesConnections(secondPort));
    m_server->stop();
    QVERIFY(!m_server->isListening());
    QVERIFY(refusesConnections(secondPort));
}

void LocalOAuthCallbackServerTests::stopIsHarmlessWhenNotListening()
{
    // The receiver has not been started at all, and the second call repeats the stop on an already
    // stopped one.
    m_server->stop();
    m_server->stop();
    QVERIFY(!m_server->isListening());
    QCOMPARE(m_server->serverPort(), quint16(0));
}

void LocalOAuthCallbackServerTests::descriptionsNameTheService()
{
    const QString s = QStringLiteral("Slack");
    // Users read these texts, so they are compared word for word; a changed message has to be
    // changed here as well.
    QCOMPARE(CallbackError(Reason::invalidRedirectURI, s).errorDescription(),
        QStringLiteral("Slack redirect URI must be a valid localhost HTTP URL."));
    QCOMPARE(CallbackError(Reason::missingPort, s).errorDescription(),
        QStringLiteral("Slack redirect URI must include a localhost port."));
    QCOMPARE(CallbackError(Reason::missingCode, s).errorDescription(),
        QStringLiteral("Slack redirect did not include an authorization code."));
    QCOMPARE(CallbackError(Reason::httpsCallbackReceived, s).errorDescription(),
        QStringLiteral(
            "Slack's sign-in callback arrived over HTTPS, but Tarnwhistle's local callback only speaks HTTP. "
            "Your browser most likely upgraded the loopback redirect to HTTPS (for example because HSTS is "
            "enabled for localhost). Clear the HSTS entry for localhost, or use a different browser "
            "profile, then sign in again."));
    // Only this reason carries the system's error text and the port, and both must appear in the
    // message.
    QCOMPARE(
        CallbackError(Reason::cannotListen, s, QStringLiteral("The bound address is already in use"), 17654)
            .errorDescription(),
        QStringLiteral(
            "Slack sign-in could not listen on localhost port 17654 (The bound address is already in use). "
            "Quit the program that is using this port, then sign in again."));
}

void LocalOAuthCallbackServerTests::slackSignInThroughTheReceiver()
{
    using namespace tarnwhistle::testing;
    LoopbackHTTPServer slack;
    QVERIFY(slack.start());
    // The token reply is queued before the exchange asks for it.
    slack.enqueue(LoopbackHTTPServer::Reply::json(200,
        R"({"ok":true,"authed_user":{"access_token":"xoxe.xoxp-1","token_type":"user","refresh_token":"xoxe-1-r","expires_in":43200}})"));
    NetworkDataLoader loader;
    ManualClock clock;
    // Both base URLs point at the loopback server, so the test sends nothing to Slack itself.
    const SlackOAuthAuthenticator authenticator(loader, clock, slack.baseURL(), slack.baseURL());
    const SlackAuthSettings settings{QStringLiteral("4870291563417.60538294175032"), redirectURI()};
    const SlackOAuthAuthorization authorization = authenticator.authorization(settings);

    // The receiver is started with the same redirect URI that the authorization was made from.
    m_server->start(settings.redirectURI, QStringLiteral("Slack"),
        [this](const auto& result) { m_results.append(result); });
    m_port = m_server->serverPort();
    Client browser;
    QVERIFY(browser.connectTo(m_port));
    // The code contains an encoded plus sign, %2B, which the receiver must pass on unchanged for
    // the exchange to decode.
    browser.send("GET /slack/oauth/callback?code=123.456%2B7&state=" + authorization.state.toUtf8()
        + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(browser.waitUntilClosed());
    QCOMPARE(browser.received, successPage);
    QCOMPARE(m_results.size(), 1);

    // What the sign-in does with the redirect: compare the state, then exchange the code.
    const QUrl redirect = std::get<QUrl>(m_results.first());
    const auto state = oauth::firstQueryItem(oauth::queryItems(redirect), QStringLiteral("state"));
    // Two checks are needed: the first finds the item by name, the second makes sure it has a
    // value, which an item such as a bare "code" lacks.
    QVERIFY(state && state->value);
    QVERIFY(oauth::constantTimeEquals(state->value->toUtf8(), authorization.state.toUtf8()));
    const AuthToken token = awaitTask(authenticator.exchange(redirect.toString(), authorization, settings));
    QCOMPARE(token.accessToken, QStringLiteral("xoxe.xoxp-1"));
    QCOMPARE(slack.requests().size(), 1);
    // The code is expected as the third form field, decoded to "123.456+7". In a form body a bare
    // + means a space, so the exchange has to encode it again for this to match.
    QCOMPARE(decodeFormBody(slack.requests().first().body).at(2),
        (std::pair<QString, QString>("code", "123.456+7")));
    // The good callback ended listening; the test never calls stop().
    QVERIFY(!m_server->isListening());
}

void LocalOAuthCallbackServerTests::handlerMayStopOrRestartTheReceiver_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("stop on a TLS record") << false << QByteArray::fromHex("160301");
    QTest::newRow("restart on a TLS record") << true << QByteArray::fromHex("160301");
    QTest::newRow("stop on success") << false
                                     << QByteArray("GET /slack/oauth/callback?code=c HTTP/1.1\r\n\r\n");
    QTest::newRow("restart on success")
        << true << QByteArray("GET /slack/oauth/callback?code=c HTTP/1.1\r\n\r\n");
}

void LocalOAuthCallbackServerTests::handlerMayStopOrRestartTheReceiver()
{
    QFETCH(bool, restart);
    QFETCH(QByteArray, request);
    // The handler calls back into the receiver that is running it, and in the restart case
    // replaces itself. The receiver therefore has to cope with its listener and its stored handler
    // changing during the call.
    m_server->start(redirectURI(), QStringLiteral("Slack"), [this, restart](const auto& result) {
        m_results.append(result);
        if (restart) {
            m_server->start(
                redirectURI(), QStringLiteral("Slack"), [this](const auto& next) { m_results.append(next); });
        } else {
            m_server->stop();
        }
    });
    m_port = m_server->serverPort();
    // Several clients at once, so that some are waiting to be accepted when the handler runs.
    std::vector<std::unique_ptr<Client>> clients;
    // Neither connectTo() nor send() runs the event loop, so all three requests are under way
    // before the receiver accepts the first.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->connectTo(m_port));
        clients.back()->send(request);
    }
    for (auto& client : clients) {
        QVERIFY(client->waitUntilClosed());
    }
    // Both the old and the new handler append to the list, so a single entry proves that the
    // clients still waiting reached neither of them.
    QCOMPARE(m_results.size(), 1);
    // After a success the receiver has ended listening by itself, so stop() then meets a stopped
    // receiver, while a restart has to leave it listening.
    QCOMPARE(m_server->isListening(), restart);
    const quint16 nextPort = m_server->serverPort();
    if (restart) {
        QVERIFY(!refusesConnections(nextPort));
    }
    // The system may hand the released port out again at once.
    if (nextPort != m_port) {
        QVERIFY(refusesConnections(m_port));
    }
}

// The tests need an event loop but no display, so they run on a QCoreApplication. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(LocalOAuthCallbackServerTests)
#include "tst_localoauthcallbackserver.moc"
