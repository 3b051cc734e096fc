/*
 * Pins down how Google Chat settings are read from JSON, written back, filled with defaults, and
 * merged with a fresh listing of spaces. Qt Test runs the private slots in declaration order, and
 * a slot with a partner ending in _data runs once per row that the partner adds. The small
 * builders at the top produce spaces and selections, so that a test spells out just the values it
 * cares about. Each slot builds its own settings object and nothing is shared between slots, so
 * they can be reordered or run singly. Most checks compare whole records with ==, which means a
 * field missing from that operator would go unnoticed here.
 */
#include "Foundation/Json.h"
#include "Models/GoogleChatSettings.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Builds a space that admits no external users and has no link. A test that needs either one sets
// it on the returned copy.
GoogleChatSpace space(
    const QString& name, const QString& displayName, const QString& type = QStringLiteral("SPACE"))
{
    // The braces fill the members by position, so reordering the members of GoogleChatSpace would
    // silently swap the name, display name and type, which are all strings.
    return GoogleChatSpace{name, displayName, type, false, std::nullopt};
}

// Takes the monitored flag first and the mirrored flag second. Both are plain bools, so a swapped
// pair still compiles.
GoogleChatSpaceSelection chosen(const GoogleChatSpace& space, bool monitored, bool mirrored = false)
{
    return GoogleChatSpaceSelection{space, monitored, mirrored};
}

// Keeps the order and any duplicates, so comparing the result with a literal list checks the
// sequence as well as the content.
QStringList namesOf(const QList<GoogleChatSpaceSelection>& selections)
{
    QStringList names;
    for (const GoogleChatSpaceSelection& selection : selections) {
        names.append(selection.space.name);
    }
    return names;
}

} // namespace

class GoogleChatSettingsTests : public QObject {
    Q_OBJECT

private slots:
    void emptyObjectReadsAsDefaults();
    void authMembersReadOnTheirOwn_data();
    void authMembersReadOnTheirOwn();
    void authIsConfiguredByTheClientIDAlone_data();
    void authIsConfiguredByTheClientIDAlone();
    void recordRoundTripsThroughJson();
    void selectionWithoutFlagsReadsBothOff();
    void badMembersFailTheWholeObject_data();
    void badMembersFailTheWholeObject();

    void accountLabel_data();
    void accountLabel();
    void accountJsonLeavesAbsentMembersOut();
    void spaceLabel_data();
    void spaceLabel();
    void directMessageType_data();
    void directMessageType();
    void selectionsShareIdentityButNotEquality();

    void monitoredSpaces_data();
    void monitoredSpaces();

    void mergeAddsNewSpacesWithTheSwitchesFlags_data();
    void mergeAddsNewSpacesWithTheSwitchesFlags();
    void mergeKeepsTheFlagsOfKnownSpaces();
    void mergeOfAnEmptyListingOnlySorts();
    void mergeSortsByLabelIgnoringCase();
    void mergeOfANameListedTwice();
    void mergeOfANameStoredTwiceKeepsTheFirstSelection();
};

void GoogleChatSettingsTests::emptyObjectReadsAsDefaults()
{
    // An object without members must decode rather than throw, because every setting has a
    // fallback.
    const GoogleChatSettings settings = readJson<GoogleChatSettings>(QByteArray("{}"));
    QCOMPARE(settings.auth, BundledGoogleChatApp::authSettings());
    QVERIFY(settings.spaces.isEmpty());
    QVERIFY(settings.autoMonitorNewSpaces);
    QVERIFY(!settings.subscribeToAllDirectMessages);
    QVERIFY(settings.directMentionsEnabled);
    // Three days: 3 * 24 * 3600 = 259200 seconds.
    QCOMPARE(settings.backfillLookbackSeconds, 259200.0);
    // The reader's fallbacks and the default member values must stay equal. Changing a default in
    // just one of the two places breaks this line.
    QCOMPARE(settings, GoogleChatSettings());
}

void GoogleChatSettingsTests::authMembersReadOnTheirOwn_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("redirectURI");
    QTest::newRow("client ID without redirect")
        << QByteArray(R"({"clientID":"abc.apps.example"})") << QStringLiteral("abc.apps.example")
        << BundledGoogleChatApp::redirectURI;
    // An empty string counts as a given value and is kept, while null in the next row counts as
    // absent and yields the bundled value.
    QTest::newRow("empty client ID stays empty")
        << QByteArray(R"({"clientID":""})") << QString() << BundledGoogleChatApp::redirectURI;
    // Null is accepted for both members and gives the same result as leaving them out.
    QTest::newRow("null members") << QByteArray(R"({"clientID":null,"redirectURI":null})")
                                  << BundledGoogleChatApp::clientID << BundledGoogleChatApp::redirectURI;
}

void GoogleChatSettingsTests::authMembersReadOnTheirOwn()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, clientID);
    QFETCH(QString, redirectURI);
    const GoogleChatAuthSettings auth = readJson<GoogleChatAuthSettings>(json);
    QCOMPARE(auth.clientID, clientID);
    QCOMPARE(auth.redirectURI, redirectURI);
}

void GoogleChatSettingsTests::authIsConfiguredByTheClientIDAlone_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("redirectURI");
    QTest::addColumn<bool>("configuredBefore");
    QTest::addColumn<QString>("clientIDAfter");
    QTest::addColumn<QString>("redirectURIAfter");
    // Without a client ID the settings are not configured, even though a redirect is present.
    // Applying the defaults fills in the client ID and leaves the custom redirect x:/cb alone.
    QTest::newRow("empty client ID") << QString() << QStringLiteral("x:/cb") << false
                                     << BundledGoogleChatApp::clientID << QStringLiteral("x:/cb");
    // White space around the client ID neither makes it count as missing nor gets trimmed, so the
    // stored text comes back exactly as given.
    QTest::newRow("client ID with white space around")
        << QStringLiteral(" abc \n") << QStringLiteral("x:/cb") << true << QStringLiteral(" abc \n")
        << QStringLiteral("x:/cb");
    // A redirect of blanks has no influence on whether the settings count as configured, but
    // applyBundledDefaults still replaces it.
    QTest::newRow("blank redirect") << QStringLiteral("abc") << QStringLiteral("  ") << true
                                    << QStringLiteral("abc") << BundledGoogleChatApp::redirectURI;
}

void GoogleChatSettingsTests::authIsConfiguredByTheClientIDAlone()
{
    QFETCH(QString, clientID);
    QFETCH(QString, redirectURI);
    QFETCH(bool, configuredBefore);
    QFETCH(QString, clientIDAfter);
    QFETCH(QString, redirectURIAfter);
    GoogleChatSettings settings;
    settings.auth = GoogleChatAuthSettings{clientID, redirectURI};
    QCOMPARE(settings.auth.isOAuthConfigured(), configuredBefore);
    settings.applyBundledDefaults();
    // Holds for every row, including the one that starts with an empty client ID. It therefore
    // also requires the bundled client ID to pass isOAuthConfigured.
    QVERIFY(settings.auth.isOAuthConfigured());
    QCOMPARE(settings.auth.clientID, clientIDAfter);
    QCOMPARE(settings.auth.redirectURI, redirectURIAfter);
}

void GoogleChatSettingsTests::recordRoundTripsThroughJson()
{
    GoogleChatSettings settings;
    GoogleChatSpace linked = space(QStringLiteral("spaces/AAA"), QStringLiteral("Customers"));
    linked.externalUserAllowed = true;
    linked.spaceURI = QUrl(QStringLiteral("https://chat.example.com/room/AAA"));
    // The first selection has a link and both flags on. The second has no link, an empty display
    // name and both flags off, so the two cover both forms of the optional member.
    settings.spaces = {chosen(linked, true, true),
        chosen(space(QStringLiteral("spaces/DM"), QString(), QStringLiteral("DIRECT_MESSAGE")), false)};
    // These four values all differ from the defaults. A member lost on the way through JSON would
    // read back as its default and fail the final comparison.
    settings.autoMonitorNewSpaces = false;
    settings.subscribeToAllDirectMessages = true;
    settings.directMentionsEnabled = false;
    settings.backfillLookbackSeconds = 3600;

    const QJsonObject json = settings.toJson();
    // Six members: auth, spaces and the four values set above. Since auth keeps its default in
    // this test, the final comparison could not tell that it was missing, but this count can.
    QCOMPARE(json.size(), 6);
    const QJsonArray spaces = json.value(QLatin1String("spaces")).toArray();
    QCOMPARE(spaces.at(0)
                 .toObject()
                 .value(QLatin1String("space"))
                 .toObject()
                 .value(QLatin1String("spaceURI"))
                 .toString(),
        QStringLiteral("https://chat.example.com/room/AAA"));
    // An absent link is left out, never written as null.
    QVERIFY(!spaces.at(1)
                 .toObject()
                 .value(QLatin1String("space"))
                 .toObject()
                 .contains(QLatin1String("spaceURI")));
    // A flag that is off is written out as false. Were it left out, value() would return an
    // undefined value, which does not equal false.
    QCOMPARE(spaces.at(1).toObject().value(QLatin1String("isMirrored")), QJsonValue(false));
    // The trip goes through serialized bytes and not just the QJsonObject, so number and text
    // formatting are covered too.
    QCOMPARE(readJson<GoogleChatSettings>(serializeJson(json)), settings);
}

void GoogleChatSettingsTests::selectionWithoutFlagsReadsBothOff()
{
    // Here isMonitored is missing and isMirrored is null, and both must read as off. The null link
    // in the space reads as no link.
    const GoogleChatSpaceSelection selection = readJson<GoogleChatSpaceSelection>(
        QByteArray(R"({"space":{"name":"spaces/A","displayName":"A","spaceType":"SPACE",)"
                   R"("externalUserAllowed":false,"spaceURI":null},"isMirrored":null})"));
    QVERIFY(!selection.isMonitored);
    QVERIFY(!selection.isMirrored);
    QCOMPARE(selection.space.spaceURI, std::nullopt);
}

void GoogleChatSettingsTests::badMembersFailTheWholeObject_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");
    // In contrast to the flags of a selection, externalUserAllowed has no fallback. The expected
    // path starts at $ for the root, with [0] for the array index and a dot before each member
    // name.
    QTest::newRow("space without externalUserAllowed")
        << QByteArray(R"({"spaces":[{"space":{"name":"spaces/A","displayName":"A","spaceType":"SPACE"}}]})")
        << QStringLiteral("$.spaces[0].space.externalUserAllowed");
    QTest::newRow("selection without space")
        << QByteArray(R"({"spaces":[{"isMonitored":true}]})") << QStringLiteral("$.spaces[0].space");
    // The blank in the host makes the URL invalid. A link may be absent or null, but text that is
    // present has to parse.
    QTest::newRow("link that is no URL")
        << QByteArray(R"({"spaces":[{"space":{"name":"spaces/A","displayName":"A","spaceType":"SPACE",)"
                      R"("externalUserAllowed":false,"spaceURI":"http://bad host/"}}]})")
        << QStringLiteral("$.spaces[0].space.spaceURI");
    // Text is not converted to a bool. A fallback applies to a missing or null flag, not to one of
    // the wrong type.
    QTest::newRow("flag as text") << QByteArray(
        R"({"spaces":[{"space":{"name":"spaces/A","displayName":"A","spaceType":"SPACE",)"
        R"("externalUserAllowed":false},"isMonitored":"yes"}]})")
                                  << QStringLiteral("$.spaces[0].isMonitored");
    // An object where the list belongs is an error and is not read as an empty list, although it
    // has no members.
    QTest::newRow("spaces as object") << QByteArray(R"({"spaces":{}})") << QStringLiteral("$.spaces");
    QTest::newRow("numeric redirect")
        << QByteArray(R"({"auth":{"redirectURI":1}})") << QStringLiteral("$.auth.redirectURI");
}

void GoogleChatSettingsTests::badMembersFailTheWholeObject()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);
    // One bad member, however deep, must make the read of the whole settings object throw instead
    // of skipping that member.
    try {
        (void)readJson<GoogleChatSettings>(json);
        // Reached only when the read did not throw. QFAIL records the failure and leaves the slot.
        QFAIL("reading succeeded");
    } catch (const DecodingError& error) {
        QCOMPARE(error.path(), path);
    }
}

void GoogleChatSettingsTests::accountLabel_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<std::optional<QString>>("displayName");
    QTest::addColumn<QString>("label");
    // The e-mail address wins over the display name and is trimmed for the label.
    QTest::newRow("e-mail") << QStringLiteral(" ada@example.com ")
                            << std::optional<QString>(QStringLiteral("Ada"))
                            << QStringLiteral("ada@example.com");
    // An address made of blanks counts as missing, so the trimmed display name takes its place.
    QTest::newRow("blank e-mail, name with blanks")
        << QStringLiteral("  ") << std::optional<QString>(QStringLiteral("  Ada L. \n"))
        << QStringLiteral("Ada L.");
    // With neither an address nor a name left after trimming, the label is a fixed text, so it is
    // never blank in these rows.
    QTest::newRow("blank e-mail and name")
        << QString() << std::optional<QString>(QStringLiteral(" ")) << QStringLiteral("Google Chat");
    QTest::newRow("blank e-mail, no name")
        << QStringLiteral("\t") << std::optional<QString>() << QStringLiteral("Google Chat");
}

void GoogleChatSettingsTests::accountLabel()
{
    QFETCH(QString, email);
    // QFETCH has to name exactly the type given to addColumn, here the optional and not a plain
    // QString.
    QFETCH(std::optional<QString>, displayName);
    QFETCH(QString, label);
    // The inner parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the commas inside the braces.
    QCOMPARE((GoogleChatAccount{email, displayName, std::nullopt}.displayLabel()), label);
}

void GoogleChatSettingsTests::accountJsonLeavesAbsentMembersOut()
{
    const GoogleChatAccount account{QStringLiteral("ada@example.com"), std::nullopt, std::nullopt};
    // Comparing the full key list shows that the two absent members are left out and not written
    // as null.
    QCOMPARE(account.toJson().keys(), QStringList{QStringLiteral("email")});
    QCOMPARE(readJson<GoogleChatAccount>(serializeJson(account.toJson())), account);

    const GoogleChatAccount full{
        QStringLiteral("ada@example.com"), QStringLiteral("Ada"), QStringLiteral("users/1")};
    QCOMPARE(readJson<GoogleChatAccount>(serializeJson(full.toJson())), full);
    // The e-mail address is the one member without which an account cannot be read here, even if a
    // display name is given.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, readJson<GoogleChatAccount>(QByteArray(R"({"displayName":"Ada"})")));
}

void GoogleChatSettingsTests::spaceLabel_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("label");
    // A display name made of blanks falls back to the resource name, which is the first argument
    // of space().
    QTest::newRow("blank display name") << QStringLiteral("   ") << QStringLiteral("spaces/AAA");
    QTest::newRow("empty display name") << QString() << QStringLiteral("spaces/AAA");
    // Trimming only decides whether the name is blank. A usable name is returned with its blanks,
    // unlike the account label, which is trimmed.
    QTest::newRow("blanks around") << QStringLiteral("  Team  ") << QStringLiteral("  Team  ");
}

void GoogleChatSettingsTests::spaceLabel()
{
    QFETCH(QString, displayName);
    QFETCH(QString, label);
    QCOMPARE(space(QStringLiteral("spaces/AAA"), displayName).label(), label);
}

void GoogleChatSettingsTests::directMessageType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("directMessage");
    QTest::newRow("as written") << QStringLiteral("DIRECT_MESSAGE") << true;
    // The type is compared without regard to case, but not trimmed, as the row with a leading
    // blank shows.
    QTest::newRow("lower case") << QStringLiteral("direct_message") << true;
    QTest::newRow("leading blank") << QStringLiteral(" DIRECT_MESSAGE") << false;
    // A group chat is not a direct message, so the direct message switch does not cover it.
    QTest::newRow("group chat") << QStringLiteral("GROUP_CHAT") << false;
}

void GoogleChatSettingsTests::directMessageType()
{
    QFETCH(QString, type);
    QFETCH(bool, directMessage);
    QCOMPARE(space(QStringLiteral("spaces/A"), QStringLiteral("A"), type).isDirectMessage(), directMessage);
}

void GoogleChatSettingsTests::selectionsShareIdentityButNotEquality()
{
    // Both selections wrap the same space and differ only in the mirrored flag, so any inequality
    // must come from that flag.
    const GoogleChatSpace shared = space(QStringLiteral("spaces/A"), QStringLiteral("A"));
    const GoogleChatSpaceSelection first = chosen(shared, true);
    const GoogleChatSpaceSelection second = chosen(shared, true, true);
    QCOMPARE(first.id(), second.id());
    QCOMPARE(first.id(), shared.id());
    QVERIFY(first != second);
    // The repeated first collapses, while second stays separate, which gives 2. This needs a hash
    // and an equality that agree: selections that compare equal must hash alike.
    QCOMPARE((QSet<GoogleChatSpaceSelection>{first, second, first}.size()), 2);
}

void GoogleChatSettingsTests::monitoredSpaces_data()
{
    QTest::addColumn<bool>("subscribeToAllDirectMessages");
    QTest::addColumn<QStringList>("names");
    // The stored flag of the direct message is off, yet it is returned while the subscription is
    // on. An ordinary space that is off stays out in both rows.
    QTest::newRow("direct messages subscribed")
        << true << QStringList{QStringLiteral("spaces/A"), QStringLiteral("spaces/DM")};
    QTest::newRow("direct messages not subscribed") << false << QStringList{QStringLiteral("spaces/A")};
}

void GoogleChatSettingsTests::monitoredSpaces()
{
    QFETCH(bool, subscribeToAllDirectMessages);
    QFETCH(QStringList, names);
    GoogleChatSettings settings;
    settings.subscribeToAllDirectMessages = subscribeToAllDirectMessages;
    // One selection for each case: an ordinary space that is on, one that is off, and a direct
    // message that is off. The lower-case type checks that case is ignored on this path too.
    settings.spaces = {chosen(space(QStringLiteral("spaces/A"), QStringLiteral("A")), true, true),
        chosen(space(QStringLiteral("spaces/B"), QStringLiteral("B")), false),
        chosen(space(QStringLiteral("spaces/DM"), QString(), QStringLiteral("direct_message")), false)};
    // A copy taken before the call, to show at the end that asking for the monitored spaces
    // changes nothing in the settings.
    const GoogleChatSettings before = settings;

    const QList<GoogleChatSpaceSelection> monitored = settings.monitoredSpaces();
    QCOMPARE(namesOf(monitored), names);
    // The direct message is stored with its flag off but must come back with it on, so callers can
    // rely on the flag of every returned selection.
    for (const GoogleChatSpaceSelection& selection : monitored) {
        QVERIFY(selection.isMonitored);
    }
    // The first result is spaces/A in both rows, and its mirrored flag has to survive the call.
    QVERIFY(monitored.first().isMirrored);
    QCOMPARE(settings, before);
}

void GoogleChatSettingsTests::mergeAddsNewSpacesWithTheSwitchesFlags_data()
{
    QTest::addColumn<bool>("autoMonitorNewSpaces");
    QTest::addColumn<bool>("subscribeToAllDirectMessages");
    QTest::addColumn<bool>("spaceMonitored");
    QTest::addColumn<bool>("directMessageMonitored");
    // Each switch governs its own kind of space. Auto-monitoring alone leaves a new direct message
    // off, and the direct message switch alone leaves an ordinary space off.
    QTest::newRow("auto-monitor only") << true << false << true << false;
    QTest::newRow("direct messages only") << false << true << false << true;
    QTest::newRow("both") << true << true << true << true;
    QTest::newRow("neither") << false << false << false << false;
}

void GoogleChatSettingsTests::mergeAddsNewSpacesWithTheSwitchesFlags()
{
    QFETCH(bool, autoMonitorNewSpaces);
    QFETCH(bool, subscribeToAllDirectMessages);
    QFETCH(bool, spaceMonitored);
    QFETCH(bool, directMessageMonitored);
    GoogleChatSettings settings;
    settings.autoMonitorNewSpaces = autoMonitorNewSpaces;
    settings.subscribeToAllDirectMessages = subscribeToAllDirectMessages;
    const GoogleChatSpace ordinary = space(QStringLiteral("spaces/A"), QStringLiteral("Alpha"));
    const GoogleChatSpace direct
        = space(QStringLiteral("spaces/D"), QStringLiteral("Dora"), QStringLiteral("DIRECT_MESSAGE"));

    // The listing puts Dora before Alpha, so the expected order below can only come from the sort
    // by label.
    settings.mergeDiscoveredSpaces({direct, ordinary});

    // New spaces start with mirroring off whichever switches are set, since chosen() defaults that
    // flag to false.
    QCOMPARE(settings.spaces,
        (QList<GoogleChatSpaceSelection>{
            chosen(ordinary, spaceMonitored), chosen(direct, directMessageMonitored)}));
}

void GoogleChatSettingsTests::mergeKeepsTheFlagsOfKnownSpaces()
{
    GoogleChatSpace stored = space(QStringLiteral("spaces/A"), QStringLiteral("Old name"));
    stored.spaceURI = QUrl(QStringLiteral("https://chat.example.com/room/A"));
    GoogleChatSettings settings;
    // With auto-monitoring on, a space treated as new would become monitored. The stored flag must
    // stay off, because the user's earlier choice outranks the switch.
    settings.autoMonitorNewSpaces = true;
    settings.spaces = {chosen(stored, false, true)};

    // Same resource name as the stored space, but every other member differs. The name alone
    // decides that the two belong together.
    GoogleChatSpace listed{QStringLiteral("spaces/A"), QStringLiteral("New name"),
        QStringLiteral("GROUP_CHAT"), true, std::nullopt};
    settings.mergeDiscoveredSpaces({listed});

    // The listed data replaces the stored space as a whole, link included.
    QCOMPARE(settings.spaces, QList<GoogleChatSpaceSelection>{chosen(listed, false, true)});
}

void GoogleChatSettingsTests::mergeOfAnEmptyListingOnlySorts()
{
    GoogleChatSettings settings;
    const GoogleChatSpaceSelection zulu
        = chosen(space(QStringLiteral("spaces/Z"), QStringLiteral("zulu")), true);
    const GoogleChatSpaceSelection alpha
        = chosen(space(QStringLiteral("spaces/A"), QStringLiteral("Alpha")), false, true);
    // Stored out of label order, with different flags on each, so a flag that moved to the wrong
    // space during the sort would show.
    settings.spaces = {zulu, alpha};
    // Spaces missing from a listing are kept. An empty listing, for example, does not wipe the
    // user's selections.
    settings.mergeDiscoveredSpaces({});
    QCOMPARE(settings.spaces, (QList<GoogleChatSpaceSelection>{alpha, zulu}));
}

void GoogleChatSettingsTests::mergeSortsByLabelIgnoringCase()
{
    GoogleChatSettings settings;
    // One stored space and three new ones are sorted together, so new entries are not simply
    // appended after the known ones.
    settings.spaces = {chosen(space(QStringLiteral("spaces/2"), QStringLiteral("beta")), true)};
    settings.mergeDiscoveredSpaces({space(QStringLiteral("spaces/3"), QStringLiteral("gamma")),
        space(QStringLiteral("spaces/1"), QStringLiteral("Alpha")),
        // A blank display name sorts by its resource name.
        space(QStringLiteral("delta-space"), QStringLiteral("  "))});
    // The labels in order are Alpha, beta, delta-space and gamma. Sorting by resource name instead
    // would have put delta-space first.
    QCOMPARE(namesOf(settings.spaces),
        (QStringList{QStringLiteral("spaces/1"), QStringLiteral("spaces/2"), QStringLiteral("delta-space"),
            QStringLiteral("spaces/3")}));
}

void GoogleChatSettingsTests::mergeOfANameListedTwice()
{
    GoogleChatSettings settings;
    // Auto-monitoring is on and the direct message switch keeps its default of off. Flags taken
    // from the second occurrence would therefore be off, which makes the source of the flags
    // visible.
    settings.autoMonitorNewSpaces = true;
    const GoogleChatSpace first = space(QStringLiteral("spaces/A"), QStringLiteral("First"));
    GoogleChatSpace second
        = space(QStringLiteral("spaces/A"), QStringLiteral("Second"), QStringLiteral("DIRECT_MESSAGE"));

    settings.mergeDiscoveredSpaces({first, second});

    // The flags come from the first occurrence (an ordinary space, so monitored), the data from the last.
    QCOMPARE(settings.spaces, QList<GoogleChatSpaceSelection>{chosen(second, true)});
}

void GoogleChatSettingsTests::mergeOfANameStoredTwiceKeepsTheFirstSelection()
{
    GoogleChatSettings settings;
    const GoogleChatSpace stored = space(QStringLiteral("spaces/A"), QStringLiteral("Alpha"));
    const GoogleChatSpace other = space(QStringLiteral("spaces/B"), QStringLiteral("Beta"));
    // The two entries for spaces/A carry opposite flags, with another space between them, so the
    // duplicate is not adjacent to the first.
    settings.spaces = {chosen(stored, true, true), chosen(other, false), chosen(stored, false, false)};

    GoogleChatSpace listed = stored;
    listed.displayName = QStringLiteral("Alpha renamed");
    settings.mergeDiscoveredSpaces({listed});

    // One entry remains for spaces/A, with both flags on as in its first selection and the new
    // display name from the listing.
    QCOMPARE(
        settings.spaces, (QList<GoogleChatSpaceSelection>{chosen(listed, true, true), chosen(other, false)}));

    // Without the space in the listing the first stored selection stands for the name as well.
    settings.spaces = {chosen(stored, false), chosen(stored, true, true)};
    // Even an empty listing removes the duplicate, so a merge leaves one selection per name here.
    settings.mergeDiscoveredSpaces({});
    QCOMPARE(settings.spaces, QList<GoogleChatSpaceSelection>{chosen(stored, false)});
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(GoogleChatSettingsTests)
#include "tst_google_chat_settings.moc"
