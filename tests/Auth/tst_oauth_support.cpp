/*
 * Checks the OAuth helpers for random strings, code challenges, query parsing, URL building and
 * byte comparison against fixed expectations. Qt Test calls each private slot as a separate test,
 * and a slot whose name ends in _data first fills a table whose rows are then fed one by one to
 * its namesake through QFETCH. The tests share no state, so they can run singly or in any order.
 */
#include "Auth/OAuthSupport.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tarnwhistle;

class OAuthSupportTests : public QObject {
    Q_OBJECT

private slots:
    void randomStringsAreURLSafeAndFresh();
    void challengeIsTheS256OfTheVerifier();
    void queryItemsAsWritten_data();
    void queryItemsAsWritten();
    void urlWithQueryKeepsOrderAndEscapes();
    void constantTimeEqualsComparesWholly_data();
    void constantTimeEqualsComparesWholly();
};

void OAuthSupportTests::randomStringsAreURLSafeAndFresh()
{
    // Unpadded base64url turns 32 bytes into 43 characters, so both the length and the absence of
    // "+", "/" and "=" are pinned.
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString value = oauth::randomURLSafeString();
        QVERIFY2(alphabet.match(value).hasMatch(), qPrintable(value));
        seen.insert(value);
    }
    // A repeated value would collapse in the set and leave fewer than 50 entries.
    QCOMPARE(seen.size(), 50);
}

void OAuthSupportTests::challengeIsTheS256OfTheVerifier()
{
    // The worked example of RFC 7636.
    QCOMPARE(oauth::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void OAuthSupportTests::queryItemsAsWritten_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    // Percent escapes are decoded after splitting, so x%2By arrives as x+y.
    QTest::newRow("plain") << "http://localhost/cb?code=abc&state=x%2By" << QStringList{"code", "state"}
                           << QStringList{"abc", "x+y"};
    // A literal plus is not read as a space, unlike in form decoding.
    QTest::newRow("plus stays") << "x:/r?code=a+b" << QStringList{"code"} << QStringList{"a+b"};
    QTest::newRow("item without value")
        << "http://localhost/cb?code&state=" << QStringList{"code", "state"} << QStringList{"<none>", ""};
    QTest::newRow("no query") << "http://localhost/cb" << QStringList{} << QStringList{};
    QTest::newRow("empty query") << "http://localhost/cb?" << QStringList{} << QStringList{};
}

void OAuthSupportTests::queryItemsAsWritten()
{
    QFETCH(QString, url);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    QStringList gotNames;
    QStringList gotValues;
    for (const auto& item : oauth::queryItems(QUrl(url))) {
        gotNames.append(item.name);
        // The marker keeps a missing value apart from an empty one: "code" gives the marker,
        // "state=" gives an empty string.
        gotValues.append(item.value.value_or(QStringLiteral("<none>")));
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotValues, values);
}

void OAuthSupportTests::urlWithQueryKeepsOrderAndEscapes()
{
    // The slashes at the join collapse into one, and b stays ahead of a because the items are not
    // sorted.
    const auto url
        = oauth::urlWithQuery(QUrl(QStringLiteral("https://example.test/base/")), QStringLiteral("/auth"),
            {{QStringLiteral("b"), QStringLiteral("1 2")}, {QStringLiteral("a"), QStringLiteral("x+y&z=")}});
    // QVERIFY leaves the test on failure, so the dereference below never meets an empty result.
    QVERIFY(url);
    QCOMPARE(url->toString(QUrl::FullyEncoded),
        QStringLiteral("https://example.test/base/auth?b=1%202&a=x%2By%26z%3D"));
    QVERIFY(!oauth::urlWithQuery(QUrl(), QStringLiteral("/auth"), {}));
}

void OAuthSupportTests::constantTimeEqualsComparesWholly_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << QByteArray("state-1") << QByteArray("state-1") << true;
    // A null array and an empty one count as equal.
    QTest::newRow("both empty") << QByteArray() << QByteArray("") << true;
    QTest::newRow("last byte") << QByteArray("state-1") << QByteArray("state-2") << false;
    QTest::newRow("prefix") << QByteArray("state") << QByteArray("state-1") << false;
    QTest::newRow("empty against text") << QByteArray() << QByteArray("x") << false;
}

void OAuthSupportTests::constantTimeEqualsComparesWholly()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(oauth::constantTimeEquals(a, b), equal);
    // Swapping the arguments puts the shorter input on either side, so a prefix must be refused
    // both ways.
    QCOMPARE(oauth::constantTimeEquals(b, a), equal);
}

QTEST_GUILESS_MAIN(OAuthSupportTests)
#include "tst_oauth_support.moc"
