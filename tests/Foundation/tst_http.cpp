/*
 * Tests how form requests are built and how NetworkDataLoader carries requests out, down to its
 * failures. The form tests compare encoded bytes directly. Most loader tests start a
 * LoopbackHTTPServer, queue a reply or set a handler, wait for the loader's task with awaitTask,
 * and then look at both the response and the requests the server recorded. Failures arrive as
 * exceptions, which transportFailure and endsCancelled turn into values that can be compared. The
 * last test covers ScriptedDataLoader, which answers from a prepared list without a server.
 */
#include "Foundation/CancellationError.h"
#include "Foundation/FormRequest.h"
#include "Foundation/NetworkDataLoader.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ScriptedDataLoader.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Waits for the task and gives the kind of its transport error, or nothing if it ended with a
// response. The response itself is dropped. Exceptions of other types pass through, so a cancelled
// transfer is not mistaken for a task that succeeded.
std::optional<HTTPTransportError::Kind> transportFailure(QCoro::Task<HTTPResponse> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const HTTPTransportError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// True only if the task ended with CancellationError. A normal response gives false, and a
// transport error is not caught here, so a stop reported as a network failure doesn't pass for a
// cancellation.
bool endsCancelled(QCoro::Task<HTTPResponse> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const CancellationError&) {
        return true;
    }
    return false;
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port.
    server.listen(QHostAddress::LocalHost, 0);
    // The number has to be read before close, since a server that isn't listening reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Each _data slot fills the table for the test of the same name. Servers and loaders are local to
// each test, so no recorded request or queued reply carries over to the next.
class HTTPTests : public QObject {
    Q_OBJECT

private slots:
    void formBodyEncodesEveryReservedByte_data();
    void formBodyEncodesEveryReservedByte();
    void formBodyOfNoFieldsIsAbsent();
    void formPostRequestShape();
    void endpointURLKeepsThePathPrefix_data();
    void endpointURLKeepsThePathPrefix();

    void loaderSendsMethodHeadersAndBody();
    void formValuesSurviveARealFormReceiver();
    void errorStatusesAreAnswers_data();
    void errorStatusesAreAnswers();
    void refusedConnectionCannotConnect();
    void closedWithoutAnswerIsConnectionLost();
    void aRequestSentOnceGoesOutOnce_data();
    void aRequestSentOnceGoesOutOnce();
    void silentServerTimesOut();
    void stoppingTheCallerAbortsTheTransfer();
    void alreadyStoppedCallerSendsNothing();
    void aLocalFileIsNoHTTPResponse();
    void bodiesBeyondTheLimitFail_data();
    void bodiesBeyondTheLimitFail();

    void scriptedLoaderRecordsAndAnswersInOrder();
};

void HTTPTests::formBodyEncodesEveryReservedByte_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    // Letters, digits and these four marks are the unreserved characters of a URL and stay as they
    // are.
    QTest::newRow("unreserved") << QStringLiteral("Az09-._~") << QByteArray("Az09-._~");
    QTest::newRow("space") << QStringLiteral("a b") << QByteArray("a%20b");
    // In form data a bare plus stands for a space, so a real plus has to be written as %2B. The
    // row above uses %20 for the space, which leaves no use for a bare plus at all.
    QTest::newRow("plus") << QStringLiteral("a+b") << QByteArray("a%2Bb");
    QTest::newRow("ampersand and equals") << QStringLiteral("a&b=c") << QByteArray("a%26b%3Dc");
    QTest::newRow("slash colon question")
        << QStringLiteral("http://x/y?z") << QByteArray("http%3A%2F%2Fx%2Fy%3Fz");
    // Each byte of the UTF-8 form is escaped by itself: ü is C3 BC and becomes %C3%BC, and the
    // check mark takes three bytes.
    QTest::newRow("non-ASCII as UTF-8")
        << QStringLiteral("Zürich ✓") << QByteArray("Z%C3%BCrich%20%E2%9C%93");
    // The percent sign must be escaped too, or the receiver would take it for the start of an
    // escape.
    QTest::newRow("percent and hash") << QStringLiteral("100%#") << QByteArray("100%25%23");
    QTest::newRow("empty") << QString() << QByteArray("");
}

void HTTPTests::formBodyEncodesEveryReservedByte()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    const std::optional<QByteArray> body = formBody({{QStringLiteral("v"), value}});
    QVERIFY(body);
    QCOMPARE(*body, QByteArray("v=") + encoded);
    // With a single field there is no separator, so any & here would have come unescaped from the
    // value and would split it in two.
    QVERIFY(!body->contains('&'));
}

void HTTPTests::formBodyOfNoFieldsIsAbsent()
{
    // No fields means no body at all, not an empty one.
    QVERIFY(!formBody({}));
    // Names are encoded like values, and the fields keep the order in which they are given.
    const auto body = formBody(
        {{QStringLiteral("a b"), QStringLiteral("1")}, {QStringLiteral("c"), QStringLiteral("&")}});
    QCOMPARE(body.value_or(QByteArray()), QByteArray("a%20b=1&c=%26"));
}

void HTTPTests::formPostRequestShape()
{
    const HTTPRequest request = formPostRequest(QUrl(QStringLiteral("https://example.test/token")),
        {{QStringLiteral("client_id"), QStringLiteral("abc")}});
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.url, QUrl(QStringLiteral("https://example.test/token")));
    QCOMPARE(request.timeoutSeconds, 60.0);
    // Comparing the whole list shows that no other header is added.
    QCOMPARE(request.headers, (HTTPHeaderFields{{"Content-Type", "application/x-www-form-urlencoded"}}));
    QCOMPARE(request.body, std::optional<QByteArray>("client_id=abc"));
    // The header was set as Content-Type, so finding it in lower case shows that the lookup
    // ignores case.
    QCOMPARE(request.header("content-type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
}

void HTTPTests::endpointURLKeepsThePathPrefix_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("host only") << "https://github.com"
                               << "https://github.com/login/device/code";
    // The base ends in a slash and the path begins with one; the result must have just one between
    // them.
    QTest::newRow("trailing slash") << "https://github.com/"
                                    << "https://github.com/login/device/code";
    // Ordinary URL resolution would let a path with a leading slash replace /gh/. Here the prefix
    // has to survive, for services that live below a path.
    QTest::newRow("prefix and port") << "http://127.0.0.1:8080/gh/"
                                     << "http://127.0.0.1:8080/gh/login/device/code";
}

void HTTPTests::endpointURLKeepsThePathPrefix()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(endpointURL(QUrl(base), QStringLiteral("/login/device/code")).toString(), expected);
}

void HTTPTests::loaderSendsMethodHeadersAndBody()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // The unusual status 201 and a header of its own show that the response comes from this reply
    // and not from defaults.
    server.enqueue({201, {{"X-Answer", "yes"}, {"Content-Type", "application/json"}}, "{\"ok\":true}"});
    NetworkDataLoader loader;

    HTTPRequest request = formPostRequest(server.url(QStringLiteral("/login/oauth/access_token")),
        {{QStringLiteral("client_id"), QStringLiteral("Iv1.abc")},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
    // Added after the form request was built, so the server has to receive it beside the
    // Content-Type already set.
    request.setHeader("Accept", "application/json");
    const HTTPResponse response = awaitTask(loader.data(request));

    QVERIFY(response.isHTTP);
    QCOMPARE(response.statusCode, 201);
    QCOMPARE(response.body, QByteArray("{\"ok\":true}"));
    QCOMPARE(response.header("x-answer"), std::optional<QByteArray>("yes"));
    QCOMPARE(response.url, request.url);

    QCOMPARE(server.requests().size(), 1);
    const auto& received = server.requests().first();
    QCOMPARE(received.method, QByteArray("POST"));
    QCOMPARE(received.target, QByteArray("/login/oauth/access_token"));
    QCOMPARE(received.header("Content-Type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
    QCOMPARE(received.header("Accept"), std::optional<QByteArray>("application/json"));
    // Dots and underscores are unreserved, so this body reads like the plain values.
    QCOMPARE(received.body, QByteArray("client_id=Iv1.abc&grant_type=refresh_token"));
}

void HTTPTests::formValuesSurviveARealFormReceiver()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    NetworkDataLoader loader;
    const FormFields fields{
        {QStringLiteral("refresh_token"), QStringLiteral("ghr_a+b/c=d")},
        {QStringLiteral("code"), QStringLiteral("x y&z=1")},
        {QStringLiteral("name"), QStringLiteral("Göran ✓")},
    };
    // The response is ignored because this test is about what the server received.
    awaitTask(loader.data(formPostRequest(server.url(QStringLiteral("/token")), fields)));
    QCOMPARE(server.requests().size(), 1);
    // Decoding must give back the same names, values and order. If the plus in the first value
    // were sent bare, a form decoder would read it as a space; a bare & in the second would begin
    // a new field.
    QCOMPARE(decodeFormBody(server.requests().first().body), fields);
}

void HTTPTests::errorStatusesAreAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("429") << 429;
}

void HTTPTests::errorStatusesAreAnswers()
{
    QFETCH(int, status);
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    server.enqueue(LoopbackHTTPServer::Reply::text(status, "body of the failure"));
    NetworkDataLoader loader;
    HTTPRequest request;
    request.url = server.url(QStringLiteral("/missing"));
    // An error status must come back as a response: if the loader threw for it, awaitTask would
    // end the test here. The caller can then read both the status and the body that explains it.
    const HTTPResponse response = awaitTask(loader.data(request));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(response.body, QByteArray("body of the failure"));
    QVERIFY(!response.isSuccess());
}

void HTTPTests::refusedConnectionCannotConnect()
{
    NetworkDataLoader loader;
    HTTPRequest request;
    // The port was just released by closedPort, so the connection is refused at once and the test
    // need not wait for a timeout.
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    const auto failure = transportFailure(loader.data(request));
    QCOMPARE(failure, std::optional(HTTPTransportError::Kind::cannotConnectToHost));
    // QCOMPARE leaves the test on a mismatch, so failure holds a value here. The same order is
    // used below wherever it is dereferenced.
    QVERIFY(HTTPTransportError(*failure).isRetryable());
}

void HTTPTests::closedWithoutAnswerIsConnectionLost()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // A handler instead of one queued reply, so that a request sent again would be closed as well
    // and could not end in an answer.
    server.setHandler([](const auto&) { return LoopbackHTTPServer::Reply::closing(); });
    NetworkDataLoader loader;
    HTTPRequest request;
    request.url = server.url(QStringLiteral("/"));
    QCOMPARE(transportFailure(loader.data(request)),
        std::optional(HTTPTransportError::Kind::networkConnectionLost));
}

void HTTPTests::aRequestSentOnceGoesOutOnce_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("closed without an answer") << false;
}

// Whatever happens to the connection, the server sees the request, body whole, once; a connection
// closed before the answer fails it.
void HTTPTests::aRequestSentOnceGoesOutOnce()
{
    QFETCH(bool, answered);
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    // The flag is captured by value, and the handler gives the same outcome however often a
    // request comes in, so a repeat shows up in the count and not as a different result.
    server.setHandler([answered](const auto&) {
        return answered ? LoopbackHTTPServer::Reply::json(200, "{}") : LoopbackHTTPServer::Reply::closing();
    });
    NetworkDataLoader loader;
    HTTPRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/v1/slack-mirror"));
    request.body = QByteArray(R"({"operation":"post_message","text":"Göran ✓"})");
    // The flag under test: a message posted twice would appear twice, so the loader may not repeat
    // this request, even when the connection closes without an answer.
    request.sendOnce = true;
    if (answered) {
        QCOMPARE(awaitTask(loader.data(request)).body, QByteArray("{}"));
    } else {
        QCOMPARE(transportFailure(loader.data(request)),
            std::optional(HTTPTransportError::Kind::networkConnectionLost));
    }
    // A second sending would have come before the failure; the wait lets a late one show too.
    QTest::qWait(50);
    QCOMPARE(server.requests().size(), 1);
    // The text has characters outside ASCII, so this also shows that the body arrives byte for
    // byte and is not cut short.
    QCOMPARE(server.requests().first().body, *request.body);
}

void HTTPTests::silentServerTimesOut()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    server.enqueue(LoopbackHTTPServer::Reply::silent());
    NetworkDataLoader loader;
    HTTPRequest request;
    request.url = server.url(QStringLiteral("/"));
    // In seconds, so 200 milliseconds. The server takes the request but never answers, which
    // leaves the timeout as the way out.
    request.timeoutSeconds = 0.2;
    const auto failure = transportFailure(loader.data(request));
    QCOMPARE(failure, std::optional(HTTPTransportError::Kind::timedOut));
    QVERIFY(HTTPTransportError(*failure).isRetryable());
}

void HTTPTests::stoppingTheCallerAbortsTheTransfer()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    server.enqueue(LoopbackHTTPServer::Reply::silent());
    NetworkDataLoader loader;
    HTTPRequest request;
    request.url = server.url(QStringLiteral("/"));
    std::stop_source stop;
    // Stopping from this signal makes sure that the request has reached the server and the
    // transfer is under way. A stop requested earlier would test the case of the next function.
    connect(&server, &LoopbackHTTPServer::requestReceived, this, [&stop] { stop.request_stop(); });
    QVERIFY(endsCancelled(loader.data(request, stop.get_token())));
    // The abort must not lead to another attempt.
    QCOMPARE(server.requests().size(), 1);
}

void HTTPTests::alreadyStoppedCallerSendsNothing()
{
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    NetworkDataLoader loader;
    HTTPRequest request;
    request.url = server.url(QStringLiteral("/"));
    std::stop_source stop;
    // The stop comes before the call, so the loader has to notice it without waiting for a later
    // change of the token.
    stop.request_stop();
    QVERIFY(endsCancelled(loader.data(request, stop.get_token())));
    // A request sent by mistake might reach the server only after the task has ended; the pause
    // gives it time to be counted.
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
}

void HTTPTests::bodiesBeyondTheLimitFail_data()
{
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("accepted");
    // The limit is inclusive: 4096 bytes pass and 4097 fail.
    QTest::newRow("at the limit") << 4096 << true;
    QTest::newRow("one byte over") << 4097 << false;
    // 4 MiB is 1024 times the limit, so this body can't be expected to arrive in one piece as the
    // small ones may.
    QTest::newRow("far over") << 4 * 1024 * 1024 << false;
}

void HTTPTests::bodiesBeyondTheLimitFail()
{
    QFETCH(int, bodyBytes);
    QFETCH(bool, accepted);
    LoopbackHTTPServer server;
    QVERIFY(server.start());
    server.enqueue(LoopbackHTTPServer::Reply::text(200, QByteArray(bodyBytes, 'x')));
    // The second argument is the largest body accepted, in bytes. The rows of the table are built
    // around this number, so both have to change together.
    NetworkDataLoader loader(nullptr, 4096);
    HTTPRequest request;
    request.url = server.url(QStringLiteral("/"));
    if (accepted) {
        QCOMPARE(awaitTask(loader.data(request)).body.size(), bodyBytes);
        return;
    }
    const auto failure = transportFailure(loader.data(request));
    QCOMPARE(failure, std::optional(HTTPTransportError::Kind::responseTooLarge));
    // Unlike a timeout or a refused connection, this failure would come back with the same answer,
    // so it is not marked as worth a retry.
    QVERIFY(!HTTPTransportError(*failure).isRetryable());
}

void HTTPTests::aLocalFileIsNoHTTPResponse()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QFile file(directory.filePath(QStringLiteral("answer.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{}");
    // Closing writes out the buffered bytes; otherwise the loader could find the file still empty.
    file.close();
    NetworkDataLoader loader;
    HTTPRequest request;
    request.url = QUrl::fromLocalFile(file.fileName());
    const HTTPResponse response = awaitTask(loader.data(request));
    QVERIFY(!response.isHTTP);
    // Without an HTTP status there is no success, even though the body was read in full. Callers
    // that check isSuccess thus turn down such an answer.
    QVERIFY(!response.isSuccess());
    QCOMPARE(response.body, QByteArray("{}"));
}

void HTTPTests::scriptedLoaderRecordsAndAnswersInOrder()
{
    ScriptedDataLoader loader;
    // The calls can be chained, and their order is the order of the outcomes: first a body, then a
    // timeout.
    loader.answer(200, "first").fail(HTTPTransportError(HTTPTransportError::Kind::timedOut));
    HTTPRequest request;
    request.url = QUrl(QStringLiteral("https://example.test/a"));
    QCOMPARE(awaitTask(loader.data(request)).body, QByteArray("first"));
    QCOMPARE(transportFailure(loader.data(request)), std::optional(HTTPTransportError::Kind::timedOut));
    // The script has two entries, so the third call finds none left and fails with the kind
    // "other" instead of waiting or repeating the last outcome.
    QCOMPARE(transportFailure(loader.data(request)), std::optional(HTTPTransportError::Kind::other));
    // Calls that fail are recorded too, including the one beyond the script.
    QCOMPARE(loader.requests().size(), 3);
}

// The loader and the loopback server depend on an event loop, so the tests need the
// QCoreApplication that this macro creates.
QTEST_GUILESS_MAIN(HTTPTests)
#include "tst_http.moc"
