/*
 * Checks how the sign-in settings are read, written and turned into web addresses, and that the
 * built-in registrations are consistent. Reading JSON checks the form of the members but always
 * ends with the built-in GitHub values, whereas writing and direct construction keep the texts
 * they are given. White space and capitals are therefore dealt with only when a value is used, in
 * isConfigured(), normalizedAppSlug() and installURL(). The data functions supply the rows for the
 * tests of the same name, and no state is shared between tests.
 */
#include "Foundation/Json.h"
#include "Models/AuthSettings.h"
#include "Models/BundledApps.h"
#include "Models/GoogleChatSettings.h"
#include "Models/SlackSettings.h"

#include <QtTest>

using namespace tarnwhistle;

class AuthSettingsTests : public QObject {
    Q_OBJECT

private slots:
    void readingAlwaysYieldsTheBuiltInRegistration_data();
    void readingAlwaysYieldsTheBuiltInRegistration();
    void readingFailsOnMembersThatAreNoText_data();
    void readingFailsOnMembersThatAreNoText();
    void writingKeepsTheHeldTexts();

    void isConfigured_data();
    void isConfigured();
    void installationPage_data();
    void installationPage();
    void applyBundledDefaultsReplacesWhateverWasHeld();

    void googleRedirectIsTheReversedClientID();
    void slackRedirectNamesTheLoopbackListener();
    void builtInRegistrationsCarryTheConstants();
};

void AuthSettingsTests::readingAlwaysYieldsTheBuiltInRegistration_data()
{
    // Each row is a JSON object whose known members are texts, null or absent. All of these must
    // read without an error and give the same result.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("other texts") << QByteArray(R"({"clientID":"Iv1.other","appSlug":"someone-else"})");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("null members") << QByteArray(R"({"clientID":null,"appSlug":null})");
    QTest::newRow("blank texts") << QByteArray(R"({"clientID":"  ","appSlug":""})");
    QTest::newRow("unknown members") << QByteArray(R"({"clientSecret":"x","appSlug":"y"})");
}

void AuthSettingsTests::readingAlwaysYieldsTheBuiltInRegistration()
{
    QFETCH(QByteArray, json);
    const AuthSettings settings = readJson<AuthSettings>(json);
    QCOMPARE(settings, BundledGitHubApp::authSettings());
    QVERIFY(settings.isConfigured());
}

void AuthSettingsTests::readingFailsOnMembersThatAreNoText_data()
{
    QTest::addColumn<QByteArray>("json");
    // The path names the place of the error: "$" is the document itself, "$.clientID" a member of
    // it.
    QTest::addColumn<QString>("path");
    QTest::newRow("numeric client ID") << QByteArray(R"({"clientID":42})") << QStringLiteral("$.clientID");
    QTest::newRow("Boolean slug") << QByteArray(R"({"appSlug":true})") << QStringLiteral("$.appSlug");
    QTest::newRow("array") << QByteArray("[]") << QStringLiteral("$");
}

void AuthSettingsTests::readingFailsOnMembersThatAreNoText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);
    try {
        (void)readJson<AuthSettings>(json);
        // Reached only when nothing was thrown. Without it a successful read would pass the test
        // unnoticed.
        QFAIL("reading succeeded");
    } catch (const DecodingError& error) {
        QCOMPARE(error.path(), path);
    }
}

void AuthSettingsTests::writingKeepsTheHeldTexts()
{
    // The spaces and capitals are deliberate: normalizing while writing would turn "My-App" into
    // "my-app" and fail the comparison below.
    const AuthSettings settings{QStringLiteral(" id "), QStringLiteral("My-App")};
    const QJsonObject json = settings.toJson();
    // Exactly two members, so a further field added to the output shows up here.
    QCOMPARE(json.size(), 2);
    QCOMPARE(json.value(QLatin1String("clientID")).toString(), QStringLiteral(" id "));
    QCOMPARE(json.value(QLatin1String("appSlug")).toString(), QStringLiteral("My-App"));
}

void AuthSettingsTests::isConfigured_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<bool>("configured");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces, tab, line feed") << QStringLiteral("  \t\n") << false;
    // These are white space outside the space and tab range, so a trim that knew only ASCII would
    // wrongly call this ID configured.
    QTest::newRow("line separator and next line") << QStringLiteral("\u2028\u0085\r") << false;
    QTest::newRow("text between white space") << QStringLiteral(" \tIv1.abc\n") << true;
    QTest::newRow("built in") << BundledGitHubApp::clientID << true;
}

void AuthSettingsTests::isConfigured()
{
    QFETCH(QString, clientID);
    QFETCH(bool, configured);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE((AuthSettings{clientID, QStringLiteral("slug")}.isConfigured()), configured);
}

void AuthSettingsTests::installationPage_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("url");
    QTest::newRow("built in") << BundledGitHubApp::appSlug << QStringLiteral("tarnwhistle")
                              << QStringLiteral("https://github.com/apps/tarnwhistle/installations/new");
    // Trimmed and lowercased, "  My-App\n" becomes "my-app", and that form goes into the address.
    QTest::newRow("white space and capitals")
        << QStringLiteral("  My-App\n") << QStringLiteral("my-app")
        << QStringLiteral("https://github.com/apps/my-app/installations/new");
    QTest::newRow("white space only") << QStringLiteral(" \t\n ") << QString() << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
    // A slug that makes no valid address gives no page rather than a broken one.
    QTest::newRow("space inside") << QStringLiteral("my app") << QStringLiteral("my app") << QString();
}

void AuthSettingsTests::installationPage()
{
    QFETCH(QString, slug);
    QFETCH(QString, normalized);
    QFETCH(QString, url);
    const AuthSettings settings{BundledGitHubApp::clientID, slug};
    QCOMPARE(settings.normalizedAppSlug(), normalized);
    const std::optional<QUrl> page = settings.installURL();
    // An empty "url" column stands for no page at all, so the optional must be empty then and
    // filled otherwise.
    QCOMPARE(page.has_value(), !url.isEmpty());
    if (page) {
        QCOMPARE(page->toString(), url);
        QCOMPARE(page->scheme(), QStringLiteral("https"));
        QCOMPARE(page->host(), QStringLiteral("github.com"));
    }
}

void AuthSettingsTests::applyBundledDefaultsReplacesWhateverWasHeld()
{
    // Both members start with other texts, so a member left untouched would be noticed.
    AuthSettings settings{QStringLiteral("Iv1.other"), QStringLiteral("other-app")};
    settings.applyBundledDefaults();
    QCOMPARE(settings.clientID, BundledGitHubApp::clientID);
    QCOMPARE(settings.appSlug, BundledGitHubApp::appSlug);
}

void AuthSettingsTests::googleRedirectIsTheReversedClientID()
{
    // Reverses the order of the dot-separated labels, not of the characters: "a.b.c" becomes
    // "c.b.a". Doing this to the reversed ID must give back the client ID.
    QStringList labels = BundledGoogleChatApp::reversedClientID.split(QLatin1Char('.'));
    std::reverse(labels.begin(), labels.end());
    QCOMPARE(labels.join(QLatin1Char('.')), BundledGoogleChatApp::clientID);
    QCOMPARE(BundledGoogleChatApp::redirectURI,
        BundledGoogleChatApp::reversedClientID + QStringLiteral(":/oauth2redirect"));
    QCOMPARE(BundledGoogleChatApp::clientID.size(), 72);
    QCOMPARE(BundledGoogleChatApp::reversedClientID.size(), 72);
    // The 72 characters of the reversed ID plus the 16 of ":/oauth2redirect".
    QCOMPARE(BundledGoogleChatApp::redirectURI.size(), 88);
    QVERIFY(BundledGoogleChatApp::clientID.endsWith(QStringLiteral(".apps.googleusercontent.com")));

    // Strict mode reports a malformed address as invalid where the tolerant default might repair
    // it.
    const QUrl redirect(BundledGoogleChatApp::redirectURI, QUrl::StrictMode);
    QVERIFY(redirect.isValid());
    QCOMPARE(redirect.scheme(), BundledGoogleChatApp::reversedClientID);
    QCOMPARE(redirect.path(), QStringLiteral("/oauth2redirect"));
    // With a single slash after the scheme, everything that follows is path, so there is no host.
    QVERIFY(redirect.host().isEmpty());
}

void AuthSettingsTests::slackRedirectNamesTheLoopbackListener()
{
    const QUrl redirect(BundledSlackApp::redirectURI, QUrl::StrictMode);
    QCOMPARE(redirect.scheme(), QStringLiteral("http"));
    QCOMPARE(redirect.host(), QStringLiteral("localhost"));
    QCOMPARE(redirect.port(), 17654);
    QCOMPARE(redirect.path(), QStringLiteral("/slack/oauth/callback"));
    QCOMPARE(BundledSlackApp::redirectURI.size(), 43);
    QCOMPARE(BundledSlackApp::clientID.size(), 28);
}

void AuthSettingsTests::builtInRegistrationsCarryTheConstants()
{
    QCOMPARE(BundledGitHubApp::clientID.size(), 20);
    // Compares whole objects, so a client ID and redirect address given in the wrong order would
    // fail.
    QCOMPARE((BundledSlackApp::authSettings()),
        (SlackAuthSettings{BundledSlackApp::clientID, BundledSlackApp::redirectURI}));
    QCOMPARE((BundledGoogleChatApp::authSettings()),
        (GoogleChatAuthSettings{BundledGoogleChatApp::clientID, BundledGoogleChatApp::redirectURI}));
    QVERIFY(BundledSlackApp::authSettings().isOAuthConfigured());
    QVERIFY(BundledGoogleChatApp::authSettings().isOAuthConfigured());
}

// Nothing here needs a window, so the tests run with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(AuthSettingsTests)
#include "tst_auth_settings.moc"
