/*
 * Checks how JSON answers from Google services are decoded into records, and what those records
 * then derive from their fields. Each test passes JSON text through readJson and compares the
 * resulting members, or expects DecodingError when a required member is missing or has the wrong
 * type. The mention tests first build a whole message from a text and hand-written annotations,
 * then ask it for user names and display names. The last test also goes the other way, from record
 * to JSON and back. The tests share no state, so their order does not matter.
 */
#include "GoogleChat/GoogleChatWireRecords.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Lets a test pass a raw string literal directly. T appears in no parameter, so the caller has to
// name the record type.
template <class T> T read(const char* json)
{
    return readJson<T>(QByteArray(json));
}

// The text may hold any characters, because it is escaped here, but annotations goes in as it
// stands and must already be a valid JSON array.
GoogleChatMessageDTO mentionMessage(const QString& text, const QString& annotations)
{
    // Qt's JSON writer takes an array or object as its root, so the text is wrapped in an array
    // for escaping and the brackets are cut off again: ["@Ann"] becomes "@Ann", quotes included.
    // Both values go into one arg() call, which replaces in a single pass, so a %2 inside the text
    // would not be taken for a placeholder.
    const QString json
        = QStringLiteral(R"({"name":"spaces/S/messages/M","text":%1,"annotations":%2})")
              .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                       .mid(1)
                       .chopped(1),
                  annotations);
    return readJson<GoogleChatMessageDTO>(json.toUtf8());
}

// The start and length are written unchecked, so that tests can pass negative or oversized ranges.
// The user and display name are not escaped and must not contain quotes or backslashes.
QString mentionAnnotation(int start, int length, const QString& user = QStringLiteral("users/7"),
    const QString& displayName = QString())
{
    // A null name leaves the displayName member out altogether, while an empty but non-null string
    // would write it as "". The leading comma belongs to the optional part, so the JSON stays
    // valid either way.
    const QString name
        = displayName.isNull() ? QString() : QStringLiteral(R"(,"displayName":"%1")").arg(displayName);
    return QStringLiteral(
        R"({"type":"USER_MENTION","startIndex":%1,"length":%2,"userMention":{"type":"MENTION","user":{"name":"%3"%4}}})")
        .arg(start)
        .arg(length)
        .arg(user, name);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name. The pairs must therefore keep matching names.
class GoogleChatWireRecordsTests : public QObject {
    Q_OBJECT

private slots:
    void pagesDefaultToEmptyLists_data();
    void pagesDefaultToEmptyLists();
    void spaceReadsEveryMember();
    void messageOptionalMembers();
    void badAnswersFailWhole_data();
    void badAnswersFailWhole();
    void userInfo();
    void batchGetNeedsResponses();
    void errorEnvelope_data();
    void errorEnvelope();

    void mentionedUserNamesKeepOrderAndDuplicates();
    void mentionAnnotationsThatDoNotCount_data();
    void mentionAnnotationsThatDoNotCount();
    void mentionDisplayNames_data();
    void mentionDisplayNames();

    void personDisplayName_data();
    void personDisplayName();
    void personRoundTrips();
};

void GoogleChatWireRecordsTests::pagesDefaultToEmptyLists_data()
{
    QTest::addColumn<QByteArray>("json");
    // A row value must have exactly the type of its column, which is why an absent token is
    // spelled out as an empty std::optional<QString> instead of std::nullopt.
    QTest::addColumn<std::optional<QString>>("token");
    QTest::newRow("empty object") << QByteArray("{}") << std::optional<QString>();
    // The same JSON is read as both page types, so it carries both list keys. A null list must act
    // like a missing one and must not cost the page its token.
    QTest::newRow("null list with token")
        << QByteArray(R"({"spaces":null,"messages":null,"nextPageToken":"p2"})")
        << std::optional<QString>(QStringLiteral("p2"));
}

void GoogleChatWireRecordsTests::pagesDefaultToEmptyLists()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<QString>, token);
    const auto spaces = readJson<GoogleChatListSpacesResponse>(json);
    QVERIFY(spaces.spaces.isEmpty());
    QCOMPARE(spaces.nextPageToken, token);
    const auto messages = readJson<GoogleChatListMessagesResponse>(json);
    QVERIFY(messages.messages.isEmpty());
    QCOMPARE(messages.nextPageToken, token);
}

void GoogleChatWireRecordsTests::spaceReadsEveryMember()
{
    const auto page = read<GoogleChatListSpacesResponse>(
        R"({"spaces":[{"name":"spaces/A","displayName":"Alpha","spaceType":"SPACE","externalUserAllowed":true,
            "spaceUri":"https://chat.google.com/room/A"},{"name":"spaces/B"}]})");
    // A failed QCOMPARE leaves the test function, so this size check also guards the indexing
    // below.
    QCOMPARE(page.spaces.size(), 2);
    QCOMPARE(page.spaces[0].displayName, std::optional<QString>(QStringLiteral("Alpha")));
    QCOMPARE(page.spaces[0].externalUserAllowed, std::optional<bool>(true));
    QCOMPARE(
        page.spaces[0].spaceURI, std::optional<QUrl>(QUrl(QStringLiteral("https://chat.google.com/room/A"))));
    // The second space has just a name, which shows that the other members may be missing without
    // failing the page.
    QVERIFY(!page.spaces[1].displayName && !page.spaces[1].spaceType && !page.spaces[1].externalUserAllowed);
}

void GoogleChatWireRecordsTests::messageOptionalMembers()
{
    const auto page = read<GoogleChatListMessagesResponse>(
        R"({"messages":[{"name":"m1","threadReply":null},{"name":"m2","annotations":[],"sender":{"name":"users/1"}}]})");
    // Missing and null both read as no value, but an empty list stays a present, empty list. This
    // differs from the page lists, where missing or null turns into an empty list.
    QVERIFY(!page.messages[0].annotations);
    QVERIFY(!page.messages[0].threadReply);
    QVERIFY(!page.messages[0].sender);
    QVERIFY(page.messages[1].annotations && page.messages[1].annotations->isEmpty());
    QCOMPARE(page.messages[1].sender->name, QStringLiteral("users/1"));
}

void GoogleChatWireRecordsTests::badAnswersFailWhole_data()
{
    QTest::addColumn<QByteArray>("json");
    // Selects the page type to decode: 0 reads a list of spaces, any other value a list of
    // messages.
    QTest::addColumn<int>("record");
    // The first space is valid, yet the read must still throw: one bad element fails the page and
    // is not skipped.
    QTest::newRow("space without name")
        << QByteArray(R"({"spaces":[{"name":"spaces/A"},{"displayName":"x"}]})") << 0;
    QTest::newRow("space link not a URL")
        << QByteArray(R"({"spaces":[{"name":"spaces/A","spaceUri":"::"}]})") << 0;
    QTest::newRow("message without name") << QByteArray(R"({"messages":[{"text":"x"}]})") << 1;
    QTest::newRow("sender without name")
        << QByteArray(R"({"messages":[{"name":"m","sender":{"displayName":"Ann"}}]})") << 1;
    QTest::newRow("mentioned user without name") << QByteArray(
        R"({"messages":[{"name":"m","annotations":[{"type":"USER_MENTION","userMention":{"user":{}}}]}]})")
                                                 << 1;
    // Integers are read strictly: 12.5 is neither rounded nor truncated, and in the next row "3"
    // is not converted to a number.
    QTest::newRow("fractional integer")
        << QByteArray(R"({"messages":[{"name":"m","annotations":[{"length":12.5}]}]})") << 1;
    QTest::newRow("integer as text") << QByteArray(
        R"({"messages":[{"name":"m","annotations":[{"startIndex":"3"}]}]})")
                                     << 1;
    // Being optional excuses a missing or null member, not one of the wrong type.
    QTest::newRow("wrong type in optional")
        << QByteArray(R"({"messages":[{"name":"m","threadReply":"yes"}]})") << 1;
    // Text that cannot be parsed raises the same exception type as a badly shaped record, so a
    // caller has one type to catch.
    QTest::newRow("not JSON") << QByteArray("<html>") << 1;
}

void GoogleChatWireRecordsTests::badAnswersFailWhole()
{
    QFETCH(QByteArray, json);
    QFETCH(int, record);
    if (record == 0) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatListSpacesResponse>(json));
    } else {
        QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleChatListMessagesResponse>(json));
    }
}

void GoogleChatWireRecordsTests::userInfo()
{
    const auto info = read<GoogleUserInfoResponse>(R"({"email":"a@example.com"})");
    QCOMPARE(info.email, QStringLiteral("a@example.com"));
    QVERIFY(!info.name);
    // The email is required while the name is optional, so a name alone is not enough.
    QVERIFY_THROWS_EXCEPTION(DecodingError, read<GoogleUserInfoResponse>(R"({"name":"Ann"})"));
}

void GoogleChatWireRecordsTests::batchGetNeedsResponses()
{
    // Unlike the page lists, responses has no default: an empty object throws, whereas an explicit
    // empty list is accepted.
    QVERIFY_THROWS_EXCEPTION(DecodingError, read<GooglePeopleBatchGetResponse>("{}"));
    QVERIFY(read<GooglePeopleBatchGetResponse>(R"({"responses":[]})").responses.isEmpty());
    // A lookup that failed for one person is ordinary data: the entry decodes without a person and
    // carries its own HTTP status and error code.
    const auto answer = read<GooglePeopleBatchGetResponse>(
        R"({"responses":[{"requestedResourceName":"people/1","httpStatusCode":404,"status":{"code":5,"message":"gone"}}]})");
    QCOMPARE(answer.responses[0].httpStatusCode, std::optional<qint64>(404));
    QCOMPARE(answer.responses[0].status->code, std::optional<qint64>(5));
}

void GoogleChatWireRecordsTests::errorEnvelope_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::newRow("full") << QByteArray(
        R"({"error":{"code":403,"message":"Denied","status":"PERMISSION_DENIED"}})")
                          << std::optional<QString>(QStringLiteral("Denied"));
    // An empty expected message means that decoding must throw. The message is required inside the
    // error, so a code by itself does not make a valid envelope.
    QTest::newRow("code only") << QByteArray(R"({"error":{"code":403}})") << std::optional<QString>();
    QTest::newRow("no error") << QByteArray(R"({"message":"x"})") << std::optional<QString>();
}

void GoogleChatWireRecordsTests::errorEnvelope()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<QString>, message);
    if (message) {
        QCOMPARE(readJson<GoogleErrorEnvelope>(json).error.message, *message);
    } else {
        QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<GoogleErrorEnvelope>(json));
    }
}

void GoogleChatWireRecordsTests::mentionedUserNamesKeepOrderAndDuplicates()
{
    // The ranges match the text: "@Ann" covers 0 to 3, "@Bo" 5 to 7 and the second "@Ann" 9 to 12.
    // The third annotation repeats users/1 with its own name, "Annie", to set the two results
    // apart: the list keeps the repeat, while the map keeps the earlier "Ann".
    const GoogleChatMessageDTO message = mentionMessage(QStringLiteral("@Ann @Bo @Ann"),
        QStringLiteral("[%1,%2,%3]")
            .arg(mentionAnnotation(0, 4, QStringLiteral("users/1")),
                mentionAnnotation(5, 3, QStringLiteral("users/2")),
                mentionAnnotation(9, 4, QStringLiteral("users/1"), QStringLiteral("Annie"))));
    QCOMPARE(message.mentionedUserNames(),
        (QList<QString>{QStringLiteral("users/1"), QStringLiteral("users/2"), QStringLiteral("users/1")}));
    // The first annotation that yields a name wins.
    QCOMPARE(message.mentionedUserDisplayNames(),
        (QMap<QString, QString>{{QStringLiteral("users/1"), QStringLiteral("Ann")},
            {QStringLiteral("users/2"), QStringLiteral("Bo")}}));
}

void GoogleChatWireRecordsTests::mentionAnnotationsThatDoNotCount_data()
{
    QTest::addColumn<QString>("annotation");
    // Each row departs from a countable mention in one respect, here the outer type. The last row
    // shows that the type is compared with case.
    QTest::newRow("not a mention type") << QStringLiteral(
        R"({"type":"SLASH_COMMAND","userMention":{"type":"MENTION","user":{"name":"users/7"}}})");
    QTest::newRow("mention type not MENTION") << QStringLiteral(
        R"({"type":"USER_MENTION","userMention":{"type":"ADD","user":{"name":"users/7"}}})");
    QTest::newRow("no user") << QStringLiteral(R"({"type":"USER_MENTION","userMention":{"type":"MENTION"}})");
    QTest::newRow("no mention") << QStringLiteral(R"({"type":"USER_MENTION"})");
    QTest::newRow("lower case") << QStringLiteral(
        R"({"type":"user_mention","userMention":{"type":"MENTION","user":{"name":"users/7"}}})");
}

void GoogleChatWireRecordsTests::mentionAnnotationsThatDoNotCount()
{
    QFETCH(QString, annotation);
    const GoogleChatMessageDTO message
        = mentionMessage(QStringLiteral("@Ann"), QLatin1Char('[') + annotation + ']');
    // Such annotations are passed over quietly: the message itself still decodes, and neither
    // result mentions the user.
    QVERIFY(message.mentionedUserNames().isEmpty());
    QVERIFY(message.mentionedUserDisplayNames().isEmpty());
}

void GoogleChatWireRecordsTests::mentionDisplayNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("annotation");
    QTest::addColumn<std::optional<QString>>("name");
    const auto some = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // A name given in the annotation is trimmed and preferred, so the "@x" that the range covers
    // is not used.
    QTest::newRow("annotation's own name")
        << QStringLiteral("hi @x") << mentionAnnotation(3, 2, "users/7", " Ann Lee ") << some("Ann Lee");
    // Position 6 is the at sign and the 10 units cover "@Ana Silva". The result drops the sign.
    QTest::newRow("read from the text")
        << QStringLiteral("Hello @Ana Silva, see") << mentionAnnotation(6, 10) << some("Ana Silva");
    QTest::newRow("no leading at sign")
        << QStringLiteral("Hello Ana Silva") << mentionAnnotation(6, 9) << std::optional<QString>();
    // A length of 1 covers the at sign alone and leaves no name. The next row covers "@" and two
    // spaces, which is blank after trimming.
    QTest::newRow("length 1") << QStringLiteral("@A") << mentionAnnotation(0, 1) << std::optional<QString>();
    QTest::newRow("at sign only") << QStringLiteral("@  x") << mentionAnnotation(0, 3)
                                  << std::optional<QString>();
    QTest::newRow("negative start") << QStringLiteral("@Ann") << mentionAnnotation(-1, 4)
                                    << std::optional<QString>();
    QTest::newRow("beyond the end") << QStringLiteral("@Ann") << mentionAnnotation(2, 40)
                                    << std::optional<QString>();
    // Each number fits in a signed 64-bit integer, whose maximum is 9223372036854775807, but their
    // sum does not. A range check that adds start and length would overflow here.
    QTest::newRow("huge numbers")
        << QStringLiteral("@Ann")
        << QStringLiteral(
               R"({"type":"USER_MENTION","startIndex":9223372036854775000,"length":9223372036854775000,"userMention":{"type":"MENTION","user":{"name":"users/7"}}})")
        << std::optional<QString>();
    // An emoji before the mention counts as two code units but one character: the code-unit
    // reading misses the at sign, the character reading finds it.
    QTest::newRow("counted in characters")
        << QStringLiteral("\U0001F600 @Bea x") << mentionAnnotation(2, 4) << some("Bea");
    // In code units the emoji takes 0 and 1, the space 2 and the at sign 3, so start 3 with length
    // 4 gives "@Bea" directly. Counted in characters, the same range would begin at "B".
    QTest::newRow("counted in code units")
        << QStringLiteral("\U0001F600 @Bea x") << mentionAnnotation(3, 4) << some("Bea");
}

void GoogleChatWireRecordsTests::mentionDisplayNames()
{
    QFETCH(QString, text);
    QFETCH(QString, annotation);
    QFETCH(std::optional<QString>, name);
    const GoogleChatMessageDTO message = mentionMessage(text, QLatin1Char('[') + annotation + ']');
    const QMap<QString, QString> names = message.mentionedUserDisplayNames();
    if (name) {
        QCOMPARE(names.value(QStringLiteral("users/7")), *name);
    } else {
        QVERIFY(names.isEmpty());
    }
    // Holds for every row: a mention whose display name cannot be found still counts as a mention
    // of its user.
    QCOMPARE(message.mentionedUserNames(), QList<QString>{QStringLiteral("users/7")});
}

void GoogleChatWireRecordsTests::personDisplayName_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::optional<QString>>("name");
    // The primary name wins over an earlier one and is trimmed. In the next row the primary is
    // blank, so the choice falls to "Al", although that entry is marked as not primary.
    QTest::newRow("primary second") << QByteArray(
        R"({"names":[{"displayName":"Al"},{"displayName":" Alice ","metadata":{"primary":true}}]})")
                                    << std::optional<QString>(QStringLiteral("Alice"));
    QTest::newRow("blank primary") << QByteArray(
        R"({"names":[{"displayName":"  ","metadata":{"primary":true}},{"displayName":"Al","metadata":{"primary":false}}]})")
                                   << std::optional<QString>(QStringLiteral("Al"));
    QTest::newRow("no names") << QByteArray(R"({"resourceName":"people/1"})") << std::optional<QString>();
    QTest::newRow("blank names") << QByteArray(R"({"names":[{"displayName":" "},{}]})")
                                 << std::optional<QString>();
}

void GoogleChatWireRecordsTests::personDisplayName()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<QString>, name);
    QCOMPARE(readJson<GooglePeoplePersonDTO>(json).displayName(), name);
}

void GoogleChatWireRecordsTests::personRoundTrips()
{
    const GooglePeoplePersonDTO bare{QStringLiteral("people/1"), std::nullopt};
    // An absent list is left out of the JSON, not written as null. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    QCOMPARE(bare.toJson(), (QJsonObject{{"resourceName", "people/1"}}));
    QCOMPARE(readJson<GooglePeoplePersonDTO>(QJsonValue(bare.toJson())), bare);

    // The entries cover a false primary flag, a true one and a name with no members at all.
    // Equality after the trip through bytes requires that false is not lost as if absent, that the
    // empty entry survives and that the order is kept.
    const GooglePeoplePersonDTO full{QStringLiteral("people/2"),
        QList<GooglePeopleNameDTO>{{QStringLiteral("B"), GooglePeopleFieldMetadataDTO{false}},
            {QStringLiteral("A"), GooglePeopleFieldMetadataDTO{true}}, {std::nullopt, std::nullopt}}};
    QCOMPARE(readJson<GooglePeoplePersonDTO>(serializeJson(full.toJson())), full);
}

// Runs the tests with a core application and no GUI. The .moc include below is needed because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(GoogleChatWireRecordsTests)
#include "tst_google_chat_wire_records.moc"
