/*
 * Checks a fake Chat API by calling its handle() directly, with no server or socket between.
 * listing() builds the GET request, the fake answers from the spaces and threads a test has added,
 * and body() and messageIDs() take the reply apart. The tables cover filters and ordering, page
 * sizes and page tokens, and the form of errors. The sample messages lie within about a second of
 * each other, so that rounding or comparing times as text would show up as a wrong list.
 */
#include "Support/GoogleChatTestSupport.h"
#include "Support/ISO8601.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The fake Chat API lists, filters, orders, pages and refuses as Google's does, so that a scan
// tested against it meets what users meet.
class FakeGoogleChatServiceTests : public QObject {
    Q_OBJECT

private slots:
    void listingsFilterAndOrderAsGoogleDoes_data();
    void listingsFilterAndOrderAsGoogleDoes();
    void pagesKeepToTheirQuery_data();
    void pagesKeepToTheirQuery();
    void errorsComeInGooglesForm_data();
    void errorsComeInGooglesForm();
};

namespace {

// The space that is listed unless a test is about another one. It must have an entry in
// viewerBySpace before it can be listed.
const QString space = QStringLiteral("spaces/S");

using Query = QList<std::pair<QString, QString>>;

// Builds the request as the fake would receive it from a server. Parameters keep the order given,
// and an empty query just leaves a bare question mark at the end of the target.
LoopbackHTTPServer::Request listing(const QString& of, const Query& query, bool withBearer = true)
{
    QStringList items;
    for (const auto& [name, value] : query) {
        // Filters hold spaces, quotes, equals signs and plus signs that would otherwise break the
        // query apart. "createTime DESC" becomes "createTime%20DESC", and the plus of a "+01:00"
        // offset becomes "%2B", so it cannot be read as a space.
        items.append(name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    LoopbackHTTPServer::Request request;
    request.method = QByteArrayLiteral("GET");
    request.target
        = (QStringLiteral("/v1/") + of + QStringLiteral("/messages?") + items.join(QLatin1Char('&')))
              .toLatin1();
    // Leaving the header out is how the error table asks as a caller who is not signed in.
    if (withBearer) {
        request.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ya29.token")});
    }
    return request;
}

// A body that is not a JSON object gives an empty object, so later look-ups find nothing and the
// checks fail instead of crashing.
QJsonObject body(const LoopbackHTTPServer::Reply& reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// The IDs (the last part of each name) of a page's messages, in order.
QStringList messageIDs(const LoopbackHTTPServer::Reply& reply)
{
    QStringList ids;
    for (const QJsonValue& message : body(reply).value(QStringLiteral("messages")).toArray()) {
        ids.append(message.toObject().value(QStringLiteral("name")).toString().section(QLatin1Char('/'), -1));
    }
    return ids;
}

// A thread begun a tenth of a millisecond after 09:30, answered at half past the second, a thread
// at three quarters of it and one on the next whole second.
FakeGoogleChatService threeThreads()
{
    // The times are written with six, three or no decimals on purpose: ordering and filtering must
    // compare moments and not strings. The oldest-first order is a, a1, b, c.
    FakeGoogleChatService chat;
    chat.viewerBySpace.insert(space, QStringLiteral("users/viewer"));
    chat.addThread(space,
        FakeGoogleChatService::rootMessage(space, QStringLiteral("a"), QStringLiteral("users/1"),
            QStringLiteral("2026-03-01T09:30:00.000100Z")),
        {FakeGoogleChatService::replyMessage(space, QStringLiteral("a"), QStringLiteral("a1"),
            QStringLiteral("users/2"), QStringLiteral("2026-03-01T09:30:00.500000Z"))});
    chat.addThread(space,
        FakeGoogleChatService::rootMessage(space, QStringLiteral("b"), QStringLiteral("users/1"),
            QStringLiteral("2026-03-01T09:30:00.750Z")));
    chat.addThread(space,
        FakeGoogleChatService::rootMessage(
            space, QStringLiteral("c"), QStringLiteral("users/1"), QStringLiteral("2026-03-01T09:30:01Z")));
    return chat;
}

} // namespace

void FakeGoogleChatServiceTests::listingsFilterAndOrderAsGoogleDoes_data()
{
    // An empty filter or orderBy means that the parameter is not sent at all, which tests the
    // default and not an empty value.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("orderBy");
    QTest::addColumn<QStringList>("ids");
    // A thread filter takes the first message as well as its replies, so thread a gives both a and
    // a1.
    const QString thread = QStringLiteral("thread.name = spaces/S/threads/a");
    QTest::newRow("everything, replies too, oldest first")
        << QString() << QString() << QStringList{"a", "a1", "b", "c"};
    QTest::newRow("newest first") << QString() << QStringLiteral("createTime DESC")
                                  << QStringList{"c", "b", "a1", "a"};
    QTest::newRow("oldest first when asked")
        << QString() << QStringLiteral("createTime ASC") << QStringList{"a", "a1", "b", "c"};
    // Message a comes 100 microseconds after the whole second, so it passes this bound. Cutting
    // times to seconds or milliseconds would wrongly drop it.
    QTest::newRow("> a whole second takes its fraction")
        << QStringLiteral(R"(createTime > "2026-03-01T09:30:00Z")") << QString()
        << QStringList{"a", "a1", "b", "c"};
    // The bound is exactly the time of a, so ">" leaves a out and the ">=" of the next row takes
    // it in.
    QTest::newRow("> to the microsecond") << QStringLiteral(R"(createTime > "2026-03-01T09:30:00.000100Z")")
                                          << QString() << QStringList{"a1", "b", "c"};
    QTest::newRow(">= to the microsecond") << QStringLiteral(R"(createTime >= "2026-03-01T09:30:00.000100Z")")
                                           << QString() << QStringList{"a", "a1", "b", "c"};
    // ".75" here and the ".750" that b was created with are the same moment, so "<" must leave b
    // out.
    QTest::newRow("< leaves out that moment")
        << QStringLiteral(R"(createTime < "2026-03-01T09:30:00.75Z")") << QString() << QStringList{"a", "a1"};
    QTest::newRow("<= takes that moment") << QStringLiteral(R"(createTime <= "2026-03-01T09:30:00.750000Z")")
                                          << QString() << QStringList{"a", "a1", "b"};
    // 10:30:00.75 at +01:00 is 09:30:00.75 UTC, the moment of b, and ">=" includes it.
    QTest::newRow("a time with an offset")
        << QStringLiteral(R"(createTime >= "2026-03-01T10:30:00.75+01:00")") << QString()
        << QStringList{"b", "c"};
    // The lower bound drops a and the upper one drops c, both at their exact times. What is left
    // comes newest first: b, then a1.
    QTest::newRow("two bounds joined by AND") << QStringLiteral(
        R"(createTime > "2026-03-01T09:30:00.000100Z" AND createTime < "2026-03-01T09:30:01Z")")
                                              << QStringLiteral("createTime DESC") << QStringList{"b", "a1"};
    QTest::newRow("a thread") << thread << QString() << QStringList{"a", "a1"};
    // Both conditions must hold: the thread drops b and c, and the time drops a.
    QTest::newRow("a thread after a moment")
        << thread + QStringLiteral(R"( AND createTime > "2026-03-01T09:30:00.000100Z")") << QString()
        << QStringList{"a1"};
}

void FakeGoogleChatServiceTests::listingsFilterAndOrderAsGoogleDoes()
{
    QFETCH(QString, filter);
    QFETCH(QString, orderBy);
    QFETCH(QStringList, ids);
    const FakeGoogleChatService chat = threeThreads();
    Query query;
    if (!filter.isEmpty()) {
        query.append({QStringLiteral("filter"), filter});
    }
    if (!orderBy.isEmpty()) {
        query.append({QStringLiteral("orderBy"), orderBy});
    }
    const LoopbackHTTPServer::Reply reply = chat.handle(listing(space, query));
    QCOMPARE(reply.statusCode, 200);
    QCOMPARE(messageIDs(reply), ids);
}

// Each row has more messages than fit on the first page, so there is always a second page to ask
// for.
void FakeGoogleChatServiceTests::pagesKeepToTheirQuery_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<int>("firstPage");
    QTest::newRow("25 unless asked") << 30 << QString() << 25;
    QTest::newRow("as asked") << 30 << QStringLiteral("7") << 7;
    // With 1001 messages a page capped at 1,000 leaves exactly one over, so the cap shows both in
    // the first page's size and in the token that follows.
    QTest::newRow("never more than 1,000") << 1001 << QStringLiteral("5000") << 1000;
}

// A page token goes on where its page stopped, with the query it came from only.
void FakeGoogleChatServiceTests::pagesKeepToTheirQuery()
{
    QFETCH(int, messages);
    QFETCH(QString, pageSize);
    QFETCH(int, firstPage);
    FakeGoogleChatService chat;
    chat.viewerBySpace.insert(space, QStringLiteral("users/viewer"));
    // The viewer is in this space too, so the refusal further down is about the token and not
    // about access.
    chat.viewerBySpace.insert(QStringLiteral("spaces/T"), QStringLiteral("users/viewer"));
    const Timestamp start = *ISO8601::parse(QStringLiteral("2026-03-01T09:00:00Z"));
    // Messages are one second apart and named by their index, so oldest first an ID is also its
    // position in the list.
    for (int index = 0; index < messages; ++index) {
        chat.addThread(space,
            FakeGoogleChatService::rootMessage(
                space, QString::number(index), QStringLiteral("users/1"), ISO8601::string(start + index)));
    }
    // The bound lies an hour before the first message and so takes them all.
    const QString since = QStringLiteral(R"(createTime > "2026-03-01T08:00:00Z")");
    Query query{
        {QStringLiteral("filter"), since}, {QStringLiteral("orderBy"), QStringLiteral("createTime ASC")}};
    if (!pageSize.isEmpty()) {
        query.append({QStringLiteral("pageSize"), pageSize});
    }
    const LoopbackHTTPServer::Reply first = chat.handle(listing(space, query));
    QCOMPARE(messageIDs(first).size(), firstPage);
    QCOMPARE(messageIDs(first).first(), QStringLiteral("0"));
    const QString token = body(first).value(QStringLiteral("nextPageToken")).toString();
    QVERIFY(!token.isEmpty());

    Query next = query;
    next.append({QStringLiteral("pageToken"), token});
    const LoopbackHTTPServer::Reply second = chat.handle(listing(space, next));
    QCOMPARE(second.statusCode, 200);
    // Positions count from zero: a first page of 7 holds 0 to 6, and the second must begin with 7,
    // with none repeated or skipped.
    QCOMPARE(messageIDs(second).first(), QString::number(firstPage));

    // This filter is valid by itself, so the 400 comes from using it with a token that was issued
    // for the 08:00 bound.
    Query otherFilter{{QStringLiteral("filter"), QStringLiteral(R"(createTime > "2026-03-01T09:00:00Z")")},
        {QStringLiteral("orderBy"), QStringLiteral("createTime ASC")}, {QStringLiteral("pageToken"), token}};
    QCOMPARE(chat.handle(listing(space, otherFilter)).statusCode, 400);
    Query otherOrder{{QStringLiteral("filter"), since},
        {QStringLiteral("orderBy"), QStringLiteral("createTime DESC")}, {QStringLiteral("pageToken"), token}};
    QCOMPARE(chat.handle(listing(space, otherOrder)).statusCode, 400);
    QCOMPARE(chat.handle(listing(QStringLiteral("spaces/T"), next)).statusCode, 400);
    // A bare position, such as "25", is refused. Callers must hand back a token they were given
    // and cannot make one up from a count.
    Query made = query;
    made.append({QStringLiteral("pageToken"), QString::number(firstPage)});
    QCOMPARE(chat.handle(listing(space, made)).statusCode, 400);
}

// code is expected twice, as the HTTP status and inside the error object, next to the status name
// that goes with it.
void FakeGoogleChatServiceTests::errorsComeInGooglesForm_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("withBearer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    QTest::newRow("no bearer") << space << QString() << false << 401 << QStringLiteral("UNAUTHENTICATED");
    QTest::newRow("a space the caller is not in")
        << QStringLiteral("spaces/Hidden") << QString() << true << 403 << QStringLiteral("PERMISSION_DENIED");
    // This name is never added to the fake, which sets it apart from the hidden space: unknown
    // gives 404, known but closed gives 403.
    QTest::newRow("a space that does not exist")
        << QStringLiteral("spaces/None") << QString() << true << 404 << QStringLiteral("NOT_FOUND");
    QTest::newRow("a filter it does not read")
        << space << QStringLiteral("sender = users/1") << true << 400 << QStringLiteral("INVALID_ARGUMENT");
    // The form of the filter is right and only the quoted value is not a time, so the value must
    // be checked as well.
    QTest::newRow("a time it does not read") << space << QStringLiteral(R"(createTime > "yesterday")") << true
                                             << 400 << QStringLiteral("INVALID_ARGUMENT");
}

void FakeGoogleChatServiceTests::errorsComeInGooglesForm()
{
    QFETCH(QString, listed);
    QFETCH(QString, filter);
    QFETCH(bool, withBearer);
    QFETCH(int, code);
    QFETCH(QString, status);
    FakeGoogleChatService chat = threeThreads();
    // The hidden space is first made known and then marked as failing; with the first step alone
    // it would be known and not refused.
    chat.viewerBySpace.insert(QStringLiteral("spaces/Hidden"), QStringLiteral("users/viewer"));
    chat.failingHistories.insert(QStringLiteral("spaces/Hidden"));
    Query query;
    if (!filter.isEmpty()) {
        query.append({QStringLiteral("filter"), filter});
    }
    const LoopbackHTTPServer::Reply reply = chat.handle(listing(listed, query, withBearer));
    QCOMPARE(reply.statusCode, code);
    const QJsonObject error = body(reply).value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(error.value(QStringLiteral("status")).toString(), status);
    // The wording is left open; the message only has to be there.
    QVERIFY(!error.value(QStringLiteral("message")).toString().isEmpty());
}

QTEST_GUILESS_MAIN(FakeGoogleChatServiceTests)
#include "tst_fake_google_chat_service.moc"
