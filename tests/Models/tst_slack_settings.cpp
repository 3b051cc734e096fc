/*
 * Checks how Slack settings are defaulted, read from JSON, written back and compared. Two kinds of
 * defaulting are kept apart: reading fills members that are absent or null, while
 * applyBundledDefaults later fills sign-in fields that are blank. Malformed members must fail the
 * whole read with a path to the culprit, which failurePath extracts for the table of bad inputs.
 * The remaining tests cover the texts of the channel modes, the channel display name, and the
 * difference between identity and equality of selections.
 */
#include "Foundation/Json.h"
#include "Models/SlackSettings.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Returns the JSON path of the DecodingError, or a marker if reading succeeded. The marker does
// not begin with "$", so it can never equal a path from the table, and an accepted bad input shows
// up as a plain mismatch. Other exception types are not caught.
QString failurePath(const QByteArray& json)
{
    try {
        (void)readJson<SlackSettings>(json);
    } catch (const DecodingError& error) {
        return error.path();
    }
    return QStringLiteral("<no error>");
}

// Aggregate initialisation goes by member order. The channel's two flags sit side by side, so
// swapping those members in SlackChannel would still compile and silently exchange their values.
SlackChannelSelection selection(const QString& id, bool monitored, SlackChannelMode mode)
{
    return SlackChannelSelection{SlackChannel{id, QStringLiteral("support"), false, true}, monitored, mode};
}

} // namespace

class SlackSettingsTests : public QObject {
    Q_OBJECT

private slots:
    void isOAuthConfigured_data();
    void isOAuthConfigured();
    void applyBundledDefaultsFillsOnlyBlankFields_data();
    void applyBundledDefaultsFillsOnlyBlankFields();
    void authReadsAbsentMembersAsBuiltIn_data();
    void authReadsAbsentMembersAsBuiltIn();

    void emptyObjectReadsAsDefaults();
    void recordRoundTripsThroughJson();
    void badMembersFailTheWholeObject_data();
    void badMembersFailTheWholeObject();

    void channelModeTexts();
    void channelDisplayNamePutsOneHashInFront_data();
    void channelDisplayNamePutsOneHashInFront();
    void selectionsShareIdentityButNotEquality();
};

// Both fields must be usable: a client ID that is more than white space and a redirect that is a
// valid URL. Spaces around the client ID do no harm, but a space inside the host makes the
// redirect invalid. The built-in pair alone counts as configured.
void SlackSettingsTests::isOAuthConfigured_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("redirectURI");
    QTest::addColumn<bool>("configured");
    QTest::newRow("blank client ID") << QStringLiteral("   ") << BundledSlackApp::redirectURI << false;
    QTest::newRow("empty redirect") << QStringLiteral("123.456") << QString() << false;
    QTest::newRow("client ID with spaces around")
        << QStringLiteral("  123.456 ") << BundledSlackApp::redirectURI << true;
    QTest::newRow("redirect that is no URL")
        << QStringLiteral("123.456") << QStringLiteral("http://local host/x") << false;
    QTest::newRow("built in") << BundledSlackApp::clientID << BundledSlackApp::redirectURI << true;
}

void SlackSettingsTests::isOAuthConfigured()
{
    QFETCH(QString, clientID);
    QFETCH(QString, redirectURI);
    QFETCH(bool, configured);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro arguments at the comma.
    QCOMPARE((SlackAuthSettings{clientID, redirectURI}.isOAuthConfigured()), configured);
}

void SlackSettingsTests::applyBundledDefaultsFillsOnlyBlankFields_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("redirectURI");
    QTest::addColumn<QString>("expectedClientID");
    QTest::addColumn<QString>("expectedRedirectURI");
    // Trimming serves only to test for blankness: the client ID keeps its spaces, while a redirect
    // of one line break counts as blank and is replaced.
    QTest::newRow("text with spaces, line-break redirect")
        << QStringLiteral("  123.456 ") << QStringLiteral("\n") << QStringLiteral("  123.456 ")
        << BundledSlackApp::redirectURI;
    QTest::newRow("both empty") << QString() << QString() << BundledSlackApp::clientID
                                << BundledSlackApp::redirectURI;
    // Each field is decided on its own, so a user's own redirect survives next to a client ID that
    // gets filled in.
    QTest::newRow("blank client ID, own redirect")
        << QStringLiteral("\t") << QStringLiteral("http://localhost:1/cb") << BundledSlackApp::clientID
        << QStringLiteral("http://localhost:1/cb");
}

void SlackSettingsTests::applyBundledDefaultsFillsOnlyBlankFields()
{
    QFETCH(QString, clientID);
    QFETCH(QString, redirectURI);
    QFETCH(QString, expectedClientID);
    QFETCH(QString, expectedRedirectURI);
    SlackSettings settings;
    settings.auth = SlackAuthSettings{clientID, redirectURI};
    settings.applyBundledDefaults();
    QCOMPARE(settings.auth.clientID, expectedClientID);
    QCOMPARE(settings.auth.redirectURI, expectedRedirectURI);
}

// Absent and null both read as the built-in value. An empty string is a value and is kept; turning
// it into the default is left to applyBundledDefaults.
void SlackSettingsTests::authReadsAbsentMembersAsBuiltIn_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("redirectURI");
    QTest::newRow("empty object") << QByteArray("{}") << BundledSlackApp::clientID
                                  << BundledSlackApp::redirectURI;
    QTest::newRow("null members") << QByteArray(R"({"clientID":null,"redirectURI":null})")
                                  << BundledSlackApp::clientID << BundledSlackApp::redirectURI;
    QTest::newRow("empty client ID stays empty")
        << QByteArray(R"({"clientID":""})") << QString() << BundledSlackApp::redirectURI;
    QTest::newRow("own values") << QByteArray(R"({"clientID":" 1.2 ","redirectURI":"http://localhost:9/x"})")
                                << QStringLiteral(" 1.2 ") << QStringLiteral("http://localhost:9/x");
}

void SlackSettingsTests::authReadsAbsentMembersAsBuiltIn()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, clientID);
    QFETCH(QString, redirectURI);
    const SlackAuthSettings auth = readJson<SlackAuthSettings>(json);
    QCOMPARE(auth.clientID, clientID);
    QCOMPARE(auth.redirectURI, redirectURI);
}

void SlackSettingsTests::emptyObjectReadsAsDefaults()
{
    const SlackSettings settings = readJson<SlackSettings>(QByteArray("{}"));
    QCOMPARE(settings.auth, BundledSlackApp::authSettings());
    QVERIFY(settings.channels.isEmpty());
    QCOMPARE(settings.teamChannelName, QStringLiteral("customer-questions"));
    QVERIFY(settings.autoMonitorSlackConnectChannels);
    QVERIFY(settings.directMentionsEnabled);
    // Three days in seconds: 3 * 86400 = 259200.
    QCOMPARE(settings.backfillLookbackSeconds, 259200.0);
    // Compares the whole record as well, so a reader default that drifts away from the
    // default-constructed value fails even for a member not listed above.
    QCOMPARE(settings, SlackSettings());
}

// Every member differs from its default. One that was dropped on writing would come back as the
// default and break the final comparison.
void SlackSettingsTests::recordRoundTripsThroughJson()
{
    SlackSettings settings;
    // The empty redirect must be written out as an empty string, since an omitted one would be
    // read back as the built-in redirect.
    settings.auth = SlackAuthSettings{QStringLiteral(" 1.2 "), QString()};
    settings.channels = {selection(QStringLiteral("C1"), true, SlackChannelMode::customerQuestions),
        SlackChannelSelection{SlackChannel{QStringLiteral("C2"), QStringLiteral("private-ops"), true, false},
            false, SlackChannelMode::customerChannel}};
    settings.teamChannelName = QStringLiteral("#help");
    settings.autoMonitorSlackConnectChannels = false;
    settings.directMentionsEnabled = false;
    settings.backfillLookbackSeconds = 90.5;

    const QJsonObject json = settings.toJson();
    QCOMPARE(json.size(), 6);
    // The mode is stored under its raw value and not its display text, which for this mode is
    // "Team channel". Display texts can therefore change without touching saved settings.
    QCOMPARE(json.value(QLatin1String("channels"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QLatin1String("mode"))
                 .toString(),
        QStringLiteral("customerQuestions"));
    QCOMPARE(readJson<SlackSettings>(serializeJson(json)), settings);
}

// Every row holds a single fault, and the expected path must lead to exactly that member. A bad
// entry in the channel list is not skipped; it fails the settings as a whole.
void SlackSettingsTests::badMembersFailTheWholeObject_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");
    // A complete, valid channel, spliced into rows whose fault lies in the selection around it.
    const QByteArray channel = R"({"id":"C1","name":"support","isPrivate":false,"isShared":true})";
    // "Team" is the short display name of a mode, so this also shows that display texts are not
    // accepted as raw values.
    QTest::newRow("mode that is no raw value")
        << (R"({"channels":[{"channel":)" + channel + R"(,"isMonitored":true,"mode":"Team"}]})")
        << QStringLiteral("$.channels[0].mode");
    QTest::newRow("selection without isMonitored")
        << (R"({"channels":[{"channel":)" + channel + R"(,"mode":"customerChannel"}]})")
        << QStringLiteral("$.channels[0].isMonitored");
    // Members of a channel are required, unlike those at the top level, where an absent member
    // takes its default.
    QTest::newRow("channel without isShared")
        << QByteArray(R"({"channels":[{"channel":{"id":"C1","name":"s","isPrivate":false},)"
                      R"("isMonitored":true,"mode":"customerChannel"}]})")
        << QStringLiteral("$.channels[0].channel.isShared");
    // Null does not stand in for a required name, although it is accepted for the sign-in fields.
    QTest::newRow("channel with null name")
        << QByteArray(R"({"channels":[{"channel":{"id":"C1","name":null,"isPrivate":false,"isShared":false},)"
                      R"("isMonitored":true,"mode":"customerChannel"}]})")
        << QStringLiteral("$.channels[0].channel.name");
    QTest::newRow("numeric client ID")
        << QByteArray(R"({"auth":{"clientID":5}})") << QStringLiteral("$.auth.clientID");
    QTest::newRow("look-back as text") << QByteArray(R"({"backfillLookbackSeconds":"3 days"})")
                                       << QStringLiteral("$.backfillLookbackSeconds");
    // A number is not converted to a switch, so 1 does not pass for true.
    QTest::newRow("switch as number")
        << QByteArray(R"({"directMentionsEnabled":1})") << QStringLiteral("$.directMentionsEnabled");
}

void SlackSettingsTests::badMembersFailTheWholeObject()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);
    QCOMPARE(failurePath(json), path);
}

void SlackSettingsTests::channelModeTexts()
{
    // Fixes the order of the cases as well as their number.
    QCOMPARE(allCases<SlackChannelMode>(),
        (QList<SlackChannelMode>{SlackChannelMode::customerChannel, SlackChannelMode::customerQuestions}));
    QCOMPARE(displayName(SlackChannelMode::customerChannel), QStringLiteral("Customer channel"));
    // The raw name and the shown name differ here: customerQuestions is presented as the team
    // channel.
    QCOMPARE(displayName(SlackChannelMode::customerQuestions), QStringLiteral("Team channel"));
    QCOMPARE(shortDisplayName(SlackChannelMode::customerChannel), QStringLiteral("Customer"));
    QCOMPARE(shortDisplayName(SlackChannelMode::customerQuestions), QStringLiteral("Team"));
    QCOMPARE(behaviorDescription(SlackChannelMode::customerChannel),
        QStringLiteral("Creates a notification when an external Slack Connect customer starts a top-level "
                       "thread. Clears it when someone from your workspace replies."));
    QCOMPARE(behaviorDescription(SlackChannelMode::customerQuestions),
        QStringLiteral("Creates a notification when anyone except you posts in the team channel. Clears it "
                       "when a different person replies."));
    // Raw values match with exact case; a capital C yields no mode instead of an error.
    QCOMPARE(fromRawValue<SlackChannelMode>(u"customerQuestions"), SlackChannelMode::customerQuestions);
    QCOMPARE(fromRawValue<SlackChannelMode>(u"CustomerQuestions"), std::nullopt);
}

// The hash is added without looking at the name, so "#support" becomes "##support". Nothing is
// trimmed either: a leading space ends up behind the hash.
void SlackSettingsTests::channelDisplayNamePutsOneHashInFront_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("displayName");
    QTest::newRow("plain") << QStringLiteral("support") << QStringLiteral("#support");
    QTest::newRow("already with hash") << QStringLiteral("#support") << QStringLiteral("##support");
    QTest::newRow("spaces kept") << QStringLiteral(" support ") << QStringLiteral("# support ");
}

void SlackSettingsTests::channelDisplayNamePutsOneHashInFront()
{
    QFETCH(QString, name);
    QFETCH(QString, displayName);
    QCOMPARE((SlackChannel{QStringLiteral("C1"), name, false, false}.displayName()), displayName);
}

// The id does not depend on the monitored flag, but equality does. Code that looks for the same
// channel must compare ids, since == fails as soon as a setting changes.
void SlackSettingsTests::selectionsShareIdentityButNotEquality()
{
    const SlackChannelSelection monitored
        = selection(QStringLiteral("C1"), true, SlackChannelMode::customerChannel);
    const SlackChannelSelection unmonitored
        = selection(QStringLiteral("C1"), false, SlackChannelMode::customerChannel);
    QCOMPARE(monitored.id(), unmonitored.id());
    QVERIFY(monitored != unmonitored);
    // Three entries, two of them equal, leave 2. Equality based on the id alone would leave 1.
    QCOMPARE((QSet<SlackChannelSelection>{monitored, unmonitored, monitored}.size()), 2);

    // The channel follows the same rule: a new name keeps the id but makes the channel unequal.
    SlackChannel renamed = monitored.channel;
    renamed.name = QStringLiteral("support-2");
    QCOMPARE(renamed.id, monitored.channel.id);
    QVERIFY(renamed != monitored.channel);
}

// Starts without a GUI application, as these tests touch only data types and JSON.
QTEST_GUILESS_MAIN(SlackSettingsTests)
#include "tst_slack_settings.moc"
