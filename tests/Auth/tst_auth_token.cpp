/*
 * Checks how an AuthToken judges its expiry, how it travels through JSON, and how GitHub's token
 * answer becomes one. The expiry and conversion tests pass in one fixed instant as the current
 * time, so no clock is involved. Tokens are written with toJson and serializeJson and read back
 * with readJson. GitHub's answers go through parseJson and GitHubTokenResponse::fromJson before
 * authToken turns their lifetimes into points in time.
 */
#include "Auth/AuthToken.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnwhistle;

namespace {

const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);

// Returns the message of the decoding failure. The marker for a successful read matches no
// expected message, so a row that wrongly decodes fails its comparison.
QString failure(const QByteArray& json)
{
    try {
        readJson<AuthToken>(json);
    } catch (const DecodingError& error) {
        return error.errorDescription();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class AuthTokenTests : public QObject {
    Q_OBJECT

private slots:
    // Both offsets are seconds from `now`, and an empty optional leaves the field unset. The limit
    // belongs to the expired side: 60 s left is expired, 61 s is not. The last row shows that the
    // refresh token's expiry has no say here.
    void expiryCountsSixtySecondsEarly_data()
    {
        QTest::addColumn<std::optional<double>>("expiresIn");
        QTest::addColumn<std::optional<double>>("refreshExpiresIn");
        QTest::addColumn<bool>("expired");
        QTest::newRow("exactly 60 s left") << std::optional<double>(60) << std::optional<double>() << true;
        QTest::newRow("61 s left") << std::optional<double>(61) << std::optional<double>() << false;
        QTest::newRow("already past") << std::optional<double>(-5) << std::optional<double>() << true;
        QTest::newRow("no expiry, refresh token long gone")
            << std::optional<double>() << std::optional<double>(-1000) << false;
    }
    void expiryCountsSixtySecondsEarly()
    {
        QFETCH(std::optional<double>, expiresIn);
        QFETCH(std::optional<double>, refreshExpiresIn);
        QFETCH(bool, expired);
        AuthToken token{QStringLiteral("a"), {}, QStringLiteral("bearer"), {}, {}, {}};
        if (expiresIn) {
            token.expiresAt = now + *expiresIn;
        }
        if (refreshExpiresIn) {
            token.refreshTokenExpiresAt = now + *refreshExpiresIn;
        }
        QCOMPARE(token.isExpired(now), expired);
    }

    void minimalTokenWritesOnlyItsRequiredMembers()
    {
        const AuthToken token{QStringLiteral("abc"), {}, QStringLiteral("bearer"), {}, {}, {}};
        const QJsonObject json = token.toJson();
        // QJsonObject returns its keys sorted, so the expected list has to be alphabetical. Unset
        // optionals are left out, not written as null.
        QCOMPARE(json.keys(), (QStringList{QStringLiteral("accessToken"), QStringLiteral("tokenType")}));
        QCOMPARE(readJson<AuthToken>(serializeJson(json)), token);
    }

    void fullTokenRoundTrips()
    {
        // The scope is set but empty, which must stay distinct from unset. The fractions .25 and
        // .5 are exact in binary, so the round trip can compare them without rounding.
        const AuthToken token{QStringLiteral("abc"), QStringLiteral("refresh"), QStringLiteral("bearer"),
            QString(), Timestamp::fromReferenceSeconds(800'000'000.25),
            Timestamp::fromReferenceSeconds(800'003'600.5)};
        const QJsonObject json = token.toJson();
        QCOMPARE(json.value(QStringLiteral("expiresAt")).toDouble(), 800'000'000.25);
        // toString falls back to its argument if the member is missing, so an omitted scope would
        // show up as the marker.
        QCOMPARE(json.value(QStringLiteral("scope")).toString(QStringLiteral("<absent>")), QString());
        QCOMPARE(readJson<AuthToken>(serializeJson(json)), token);
    }

    // The message names the JSON path of the offending member. A null in a required member reads
    // as missing, a value of the wrong type as unexpected.
    void unreadableTokensFail_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("no token type")
            << QByteArray(R"({"accessToken":"a"})") << "$.tokenType: missing String";
        QTest::newRow("null access token")
            << QByteArray(R"({"accessToken":null,"tokenType":"bearer"})") << "$.accessToken: missing String";
        QTest::newRow("expiry as text")
            << QByteArray(R"({"accessToken":"a","tokenType":"b","expiresAt":"soon"})")
            << "$.expiresAt: expected Date";
    }
    void unreadableTokensFail()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        QCOMPARE(failure(json), message);
    }

    void nullOptionalsReadAsAbsent()
    {
        const AuthToken token = readJson<AuthToken>(
            QByteArray(R"({"accessToken":"a","tokenType":"b","scope":null,"refreshToken":null,"other":1})"));
        QCOMPARE(token, (AuthToken{QStringLiteral("a"), {}, QStringLiteral("b"), {}, {}, {}}));
    }

    void gitHubAnswerBecomesToken()
    {
        const auto response = GitHubTokenResponse::fromJson(parseJson(QByteArray(
            R"({"access_token":"ghu","token_type":"bearer","expires_in":100,"refresh_token":"ghr",)"
            R"("refresh_token_expires_in":200.5,"scope":""})")));
        const AuthToken token = response.authToken(now);
        QCOMPARE(token.accessToken, QStringLiteral("ghu"));
        QCOMPARE(token.tokenType, QStringLiteral("bearer"));
        QCOMPARE(token.refreshToken, std::optional<QString>(QStringLiteral("ghr")));
        // GitHub's empty scope stays a set, empty string and does not become an unset one.
        QCOMPARE(token.scope, std::optional<QString>(QString()));
        QCOMPARE(token.expiresAt, std::optional<Timestamp>(now + 100));
        QCOMPARE(token.refreshTokenExpiresAt, std::optional<Timestamp>(now + 200.5));
    }

    void gitHubAnswerWithoutLifetimesNeverExpires()
    {
        const auto response = GitHubTokenResponse::fromJson(
            parseJson(QByteArray(R"({"access_token":"x","token_type":"bearer"})")));
        const AuthToken token = response.authToken(now);
        QCOMPARE(token, (AuthToken{QStringLiteral("x"), {}, QStringLiteral("bearer"), {}, {}, {}}));
        // Without `expires_in` the token has no expiry, so even the latest instant leaves it
        // valid.
        QVERIFY(!token.isExpired(Timestamp::distantFuture()));
    }

    void gitHubAnswerWithoutTokenTypeFails()
    {
        QVERIFY_THROWS_EXCEPTION(
            DecodingError, GitHubTokenResponse::fromJson(parseJson(QByteArray(R"({"access_token":"x"})"))));
    }
};

QTEST_GUILESS_MAIN(AuthTokenTests)
#include "tst_auth_token.moc"
