/*
 * Checks how notification settings are read from JSON, brought into line with their rules and
 * written back as JSON. Values come from JSON text, constructors or plain field assignment, and
 * several are sent through toJson and fromJson to show what survives. Bad input has two outcomes:
 * out-of-range numbers are clamped and an unreadable filter sound becomes the default, while other
 * members of the wrong type, or an unknown delivery mode, throw DecodingError. Assigning to a
 * field applies no rule, so applyCurrentBehavior or normalize must run afterwards for the rules to
 * hold.
 */
#include "Foundation/Json.h"
#include "Models/FilterSettings.h"
#include "Models/NotificationDelivery.h"
#include "Models/NotificationSound.h"

#include <QtTest>

using namespace tarnwhistle;

namespace {

// Spelled out here instead of taken from FilterSettings::defaultBranchGlobs(), so a change to the
// model's list makes the comparison fail. The order counts, because QList equality compares
// position by position.
const QList<QString> defaultGlobs{"main", "master", "release/*", "hotfix/*"};

// Starts from text so that parsing is part of what is tested. A DecodingError from fromJson is not
// caught here; wrongTypesFailTheWholeObject relies on it reaching the caller.
FilterSettings readFilter(const QByteArray& json)
{
    return FilterSettings::fromJson(parseJson(json));
}

} // namespace

// Qt Test runs the private slots as tests, in declaration order. A slot ending in _data fills a
// table, and the slot of the same name without that ending then runs once per row, so the two
// names must stay matched.
class FilterSettingsTests : public QObject {
    Q_OBJECT

private slots:
    void soundsAndModes();

    void emptyObjectGivesDefaults();
    void dependentSwitchesAfterReading_data();
    void dependentSwitchesAfterReading();
    void soundIsTolerant_data();
    void soundIsTolerant();
    void branchGlobsKeepAPresentEmptyList();
    void wrongTypesFailTheWholeObject_data();
    void wrongTypesFailTheWholeObject();
    void writesAllTwelveAndRereadsWithTheRules();
    void creationAppliesTheRules();

    void deliveryPreferenceReading_data();
    void deliveryPreferenceReading();
    void deliveryPreferenceClamps();
    void sourceSettingsReadingAndAccess();
};

void FilterSettingsTests::soundsAndModes()
{
    // allCases leaves out none, although none is a valid raw value and has its own display name.
    // Code that lists sounds through allCases therefore has to offer silence separately.
    QCOMPARE(allCases<NotificationSound>(),
        (QList<NotificationSound>{NotificationSound::zere, NotificationSound::cuckoo}));
    // The stored text of this case is "train", not its C++ name. Settings already saved depend on
    // that text, so renaming the case must not change the raw value.
    QCOMPARE(rawValue(NotificationSound::zere), QStringLiteral("train"));
    QCOMPARE(displayName(NotificationSound::zere), QStringLiteral("Zere"));
    QCOMPARE(displayName(NotificationSound::none), QStringLiteral("None"));
    QCOMPARE(
        startupDescription(NotificationSound::zere), QStringLiteral("New Tarnwhistle items will play Zere."));
    QCOMPARE(startupDescription(NotificationSound::cuckoo),
        QStringLiteral("New Tarnwhistle items will play Cuckoo."));
    QCOMPARE(startupDescription(NotificationSound::none),
        QStringLiteral("New Tarnwhistle items will be delivered silently."));
    // Lookup by raw value is exact: "none" is found, but the case name "zere" and the capitalised
    // "Cuckoo" give an empty optional.
    QCOMPARE(fromRawValue<NotificationSound>(u"none"), std::optional(NotificationSound::none));
    QVERIFY(!fromRawValue<NotificationSound>(u"zere").has_value());
    QVERIFY(!fromRawValue<NotificationSound>(u"Cuckoo").has_value());
    // On its own a sound that is no raw value fails; only the filter's member is tolerant.
    QVERIFY_THROWS_EXCEPTION(DecodingError, readJson<NotificationSound>(QJsonValue(QStringLiteral("zere"))));

    const QList<NotificationDeliveryMode> modes = allCases<NotificationDeliveryMode>();
    QCOMPARE(modes.size(), 3);
    // Pins the position as well as the text, since everyXMinutes has to be the second of the three
    // modes.
    QCOMPARE(rawValue(modes.at(1)), QStringLiteral("everyXMinutes"));
    QCOMPARE(displayName(NotificationDeliveryMode::immediate), QStringLiteral("Immediate"));
    QCOMPARE(displayName(NotificationDeliveryMode::everyXMinutes), QStringLiteral("Every x minutes"));
    QCOMPARE(displayName(NotificationDeliveryMode::hourlyAtMinute), QStringLiteral("Hourly"));
}

void FilterSettingsTests::emptyObjectGivesDefaults()
{
    const FilterSettings settings = readFilter("{}");
    QVERIFY(settings.mentionEnabled);
    QVERIFY(settings.reviewThreadRepliesEnabled);
    QVERIFY(settings.reviewRequestsEnabled);
    // Of the switches checked here this is the one that starts off; the others start on.
    QVERIFY(!settings.reviewRequestsIncludeDrafts);
    QVERIFY(settings.reviewsOnOwnPullRequestsEnabled);
    QVERIFY(settings.pullRequestCheckFailuresEnabled);
    QVERIFY(settings.assignedItemsEnabled);
    QVERIFY(settings.workflowFailuresEnabled);
    QVERIFY(settings.approvalRequestsEnabled);
    QVERIFY(settings.approvalRequestsOnlyForViewerTriggeredRuns);
    QCOMPARE(settings.branchGlobs, defaultGlobs);
    QCOMPARE(settings.notificationSound, NotificationSound::zere);
    // Ties the two sources of defaults together: an empty object must give the same value as the
    // default constructor. A new field needs the same default in both places, or this comparison
    // fails.
    QCOMPARE(settings, FilterSettings());
    QCOMPARE(FilterSettings::defaultBranchGlobs(), defaultGlobs);
    // Null members count as missing.
    QCOMPARE(readFilter(R"({"mentionEnabled":null,"branchGlobs":null,"reviewRequestsIncludeDrafts":null})"),
        FilterSettings());
}

// The four bool columns are the values expected after reading, not the ones in the JSON. Two rules
// are at work: drafts cannot stay on without review requests, and the only-viewer switch, when on,
// turns approval requests on.
void FilterSettingsTests::dependentSwitchesAfterReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("reviewRequests");
    QTest::addColumn<bool>("drafts");
    QTest::addColumn<bool>("approvals");
    QTest::addColumn<bool>("onlyViewer");

    // The parent switch wins here: review requests are off, so the stored true for drafts is read
    // as false.
    QTest::newRow("drafts need review requests")
        << QByteArray(R"({"reviewRequestsEnabled":false,"reviewRequestsIncludeDrafts":true})") << false
        << false << true << true;
    QTest::newRow("drafts with review requests")
        << QByteArray(R"({"reviewRequestsIncludeDrafts":true})") << true << true << true << true;
    // The missing only-viewer member takes its default, true, and that overrides the stored false
    // for approvals. Turning approvals off therefore needs both members in the JSON, as the next
    // row shows.
    QTest::newRow("absent only-viewer forces approvals on")
        << QByteArray(R"({"approvalRequestsEnabled":false})") << true << false << true << true;
    QTest::newRow("both approval switches off") << QByteArray(
        R"({"approvalRequestsEnabled":false,"approvalRequestsOnlyForViewerTriggeredRuns":false})")
                                                << true << false << false << false;
    QTest::newRow("only-viewer never turned off") << QByteArray(
        R"({"approvalRequestsEnabled":false,"approvalRequestsOnlyForViewerTriggeredRuns":true})")
                                                  << true << false << true << true;
}

void FilterSettingsTests::dependentSwitchesAfterReading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, reviewRequests);
    QFETCH(bool, drafts);
    QFETCH(bool, approvals);
    QFETCH(bool, onlyViewer);
    const FilterSettings settings = readFilter(json);
    QCOMPARE(settings.reviewRequestsEnabled, reviewRequests);
    QCOMPARE(settings.reviewRequestsIncludeDrafts, drafts);
    QCOMPARE(settings.approvalRequestsEnabled, approvals);
    QCOMPARE(settings.approvalRequestsOnlyForViewerTriggeredRuns, onlyViewer);
}

// The member column holds raw JSON, quotes included, so that a number, null or an object can stand
// where a string belongs. The rows after "train" all fall back to zere instead of throwing.
void FilterSettingsTests::soundIsTolerant_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<NotificationSound>("sound");

    QTest::newRow("cuckoo") << QByteArray(R"("cuckoo")") << NotificationSound::cuckoo;
    QTest::newRow("none") << QByteArray(R"("none")") << NotificationSound::none;
    QTest::newRow("train") << QByteArray(R"("train")") << NotificationSound::zere;
    QTest::newRow("case name") << QByteArray(R"("zere")") << NotificationSound::zere;
    QTest::newRow("capital") << QByteArray(R"("Cuckoo")") << NotificationSound::zere;
    QTest::newRow("number") << QByteArray("1") << NotificationSound::zere;
    QTest::newRow("null") << QByteArray("null") << NotificationSound::zere;
    QTest::newRow("object") << QByteArray(R"({"raw":"cuckoo"})") << NotificationSound::zere;
}

void FilterSettingsTests::soundIsTolerant()
{
    QFETCH(QByteArray, member);
    QFETCH(NotificationSound, sound);
    // mentionEnabled is set to false, the opposite of its default, to prove that an unreadable
    // sound does not make the reader drop the other members and return plain defaults.
    const FilterSettings settings
        = readFilter(R"({"mentionEnabled":false,"notificationSound":)" + member + "}");
    QCOMPARE(settings.notificationSound, sound);
    QVERIFY(!settings.mentionEnabled);
}

void FilterSettingsTests::branchGlobsKeepAPresentEmptyList()
{
    // A present empty list is a choice and is kept; a missing or null member gives the four
    // default globs. Treating empty as missing would bring back branches the user had removed.
    QCOMPARE(readFilter(R"({"branchGlobs":[]})").branchGlobs, QList<QString>());
    QCOMPARE(readFilter("{\"branchGlobs\":[\"dev\",\"feature/**\"]}").branchGlobs,
        (QList<QString>{"dev", "feature/**"}));
}

// The expected message is a path from the root $, then the type the reader wanted. Array positions
// count from 0, so the 3 in ["main",3] is reported at branchGlobs[1].
void FilterSettingsTests::wrongTypesFailTheWholeObject_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("switch as text") << QByteArray(R"({"mentionEnabled":"yes"})")
                                    << "$.mentionEnabled: expected Bool";
    // The number 1 is not taken as true; a switch must be a JSON bool.
    QTest::newRow("switch as number")
        << QByteArray(R"({"approvalRequestsEnabled":1})") << "$.approvalRequestsEnabled: expected Bool";
    QTest::newRow("globs as text") << QByteArray(R"({"branchGlobs":"main"})")
                                   << "$.branchGlobs: expected Array";
    QTest::newRow("glob as number") << QByteArray(R"({"branchGlobs":["main",3]})")
                                    << "$.branchGlobs[1]: expected String";
}

void FilterSettingsTests::wrongTypesFailTheWholeObject()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    try {
        readFilter(json);
        // Reached when nothing was thrown. Without it a successful read would skip the catch block
        // and the test would pass without checking anything.
        QFAIL("the object was read");
    } catch (const DecodingError& error) {
        QCOMPARE(error.errorDescription(), message);
    }
}

void FilterSettingsTests::writesAllTwelveAndRereadsWithTheRules()
{
    // Sets up a pair that breaks the drafts rule: review requests off, drafts on. Assignment
    // leaves it as it is, which lets the test see whether writing or reading corrects it.
    FilterSettings settings;
    settings.reviewRequestsEnabled = false;
    settings.reviewRequestsIncludeDrafts = true;
    settings.notificationSound = NotificationSound::none;
    settings.branchGlobs = {};
    const QJsonObject json = settings.toJson();
    // Ten switches, the branch globs and the sound make 12. A new stored field changes this count
    // and also needs a default for files that lack it.
    QCOMPARE(json.size(), 12);
    // toJson writes the fields as they stand and does not apply the rules, so drafts is still true
    // in the output. The correction comes when the object is read back.
    QCOMPARE(json.value("reviewRequestsIncludeDrafts").toBool(), true);
    QCOMPARE(json.value("notificationSound").toString(), QStringLiteral("none"));
    QCOMPARE(json.value("branchGlobs").toArray().size(), 0);

    const FilterSettings back = FilterSettings::fromJson(parseJson(serializeJson(json)));
    QVERIFY(!back.reviewRequestsIncludeDrafts);
    // Starts from the original and changes the one corrected field, so the comparison also proves
    // that the empty glob list and the silent sound came back intact.
    FilterSettings expected = settings;
    expected.reviewRequestsIncludeDrafts = false;
    QCOMPARE(back, expected);

    FilterSettings zere;
    zere.mentionEnabled = false;
    QCOMPARE(zere.toJson().value("notificationSound").toString(), QStringLiteral("train"));
    QCOMPARE(FilterSettings::fromJson(zere.toJson()), zere);
}

void FilterSettingsTests::creationAppliesTheRules()
{
    // The ten leading arguments are plain bools, so swapping two of them would still compile. The
    // checks below show that the constructor applies both rules: drafts ends up off and approvals
    // on.
    const FilterSettings made(
        true, true, false, true, true, true, true, true, false, true, {"x"}, NotificationSound::cuckoo);
    QVERIFY(!made.reviewRequestsIncludeDrafts);
    QVERIFY(made.approvalRequestsEnabled);
    QCOMPARE(made.branchGlobs, QList<QString>{"x"});

    // The only-viewer switch keeps its default, true, so applyCurrentBehavior has to turn
    // approvals back on despite the assignment below.
    FilterSettings changed;
    changed.approvalRequestsEnabled = false;
    changed.reviewRequestsEnabled = false;
    changed.reviewRequestsIncludeDrafts = true;
    changed.applyCurrentBehavior();
    QVERIFY(changed.approvalRequestsEnabled);
    QVERIFY(changed.approvalRequestsOnlyForViewerTriggeredRuns);
    QVERIFY(!changed.reviewRequestsIncludeDrafts);
    // The two rules run in opposite directions. Drafts gives way to its parent, so review requests
    // stays off, whereas only-viewer forces its parent, approvals, on.
    QVERIFY(!changed.reviewRequestsEnabled);
}

// Intervals are held within 1 to 240 and minutes within 0 to 59, with 15 and 0 used when a member
// is missing or null. Rows just outside a limit, such as 241 or 60, must land on the limit itself.
void FilterSettingsTests::deliveryPreferenceReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<NotificationDeliveryMode>("mode");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("minute");

    QTest::newRow("empty") << QByteArray("{}") << NotificationDeliveryMode::immediate << 15 << 0;
    QTest::newRow("nulls") << QByteArray(R"({"mode":null,"intervalMinutes":null,"minuteOfHour":null})")
                           << NotificationDeliveryMode::immediate << 15 << 0;
    QTest::newRow("interval 0") << QByteArray(R"({"intervalMinutes":0})")
                                << NotificationDeliveryMode::immediate << 1 << 0;
    QTest::newRow("interval -5") << QByteArray(R"({"intervalMinutes":-5})")
                                 << NotificationDeliveryMode::immediate << 1 << 0;
    QTest::newRow("interval 241") << QByteArray(R"({"intervalMinutes":241})")
                                  << NotificationDeliveryMode::immediate << 240 << 0;
    // A number too large for an int is still a whole number, so it is clamped to 240 and not
    // refused.
    QTest::newRow("interval beyond 32 bits") << QByteArray(R"({"intervalMinutes":99999999999})")
                                             << NotificationDeliveryMode::immediate << 240 << 0;
    QTest::newRow("minute -1") << QByteArray(R"({"minuteOfHour":-1})") << NotificationDeliveryMode::immediate
                               << 15 << 0;
    QTest::newRow("minute 60") << QByteArray(R"({"minuteOfHour":60})") << NotificationDeliveryMode::immediate
                               << 15 << 59;
    // The interval of 30 is kept although the mode is hourly. Values belonging to the other modes
    // are not reset.
    QTest::newRow("hourly") << QByteArray(
        R"({"mode":"hourlyAtMinute","intervalMinutes":30,"minuteOfHour":45})")
                            << NotificationDeliveryMode::hourlyAtMinute << 30 << 45;
}

void FilterSettingsTests::deliveryPreferenceReading()
{
    QFETCH(QByteArray, json);
    QFETCH(NotificationDeliveryMode, mode);
    QFETCH(int, interval);
    QFETCH(int, minute);
    const auto preference = NotificationDeliveryPreference::fromJson(parseJson(json));
    QCOMPARE(preference.mode, mode);
    QCOMPARE(preference.intervalMinutes, interval);
    QCOMPARE(preference.minuteOfHour, minute);
    // Reading a value that has already been clamped must not change it again, so writing and
    // rereading gives an equal preference.
    QCOMPARE(NotificationDeliveryPreference::fromJson(preference.toJson()), preference);
    // All three members are written, even when the input was an empty object and the values are
    // defaults.
    QCOMPARE(preference.toJson().size(), 3);
}

void FilterSettingsTests::deliveryPreferenceClamps()
{
    // The constructor clamps too: 1000 becomes 240 and 75 becomes 59.
    const NotificationDeliveryPreference made(NotificationDeliveryMode::everyXMinutes, 1000, 75);
    QCOMPARE(made.intervalMinutes, 240);
    QCOMPARE(made.minuteOfHour, 59);

    // Assigning fields one by one skips the constructor's clamping, so 0 and -1 stay in place
    // until normalize turns them into 1 and 0.
    NotificationDeliveryPreference low;
    low.mode = NotificationDeliveryMode::hourlyAtMinute;
    low.intervalMinutes = 0;
    low.minuteOfHour = -1;
    low.normalize();
    QCOMPARE(low, NotificationDeliveryPreference(NotificationDeliveryMode::hourlyAtMinute, 1, 0));

    QCOMPARE(NotificationDeliveryPreference::clampedIntervalMinutes(std::numeric_limits<qint64>::min()), 1);
    // The argument must be clamped at its full 64 bits. Cut down to 32 bits first, the largest
    // qint64 would become -1 and give 0 instead of 59.
    QCOMPARE(NotificationDeliveryPreference::clampedMinuteOfHour(std::numeric_limits<qint64>::max()), 59);
    QCOMPARE(NotificationDeliveryPreference::clampedIntervalMinutes(77), 77);

    // Clamping is for numbers out of range, not for values of the wrong kind. An unknown mode,
    // digits inside a string and the fraction 1.5 all throw; the mode has none of the sound's
    // tolerance.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, NotificationDeliveryPreference::fromJson(parseJson(R"({"mode":"weekly"})")));
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, NotificationDeliveryPreference::fromJson(parseJson(R"({"intervalMinutes":"5"})")));
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, NotificationDeliveryPreference::fromJson(parseJson(R"({"minuteOfHour":1.5})")));
}

void FilterSettingsTests::sourceSettingsReadingAndAccess()
{
    // Covers three states at once: slack is present but partial, github is null and googleChat is
    // absent. The last two give a default preference, and slack fills its gaps with 15 and 0.
    const auto settings = SourceNotificationSettings::fromJson(
        parseJson(R"({"slack":{"mode":"everyXMinutes"},"github":null})"));
    QCOMPARE(settings.github, NotificationDeliveryPreference());
    QCOMPARE(settings.googleChat, NotificationDeliveryPreference());
    QCOMPARE(settings.slack, NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, 15, 0));
    QCOMPARE(settings[NotificationSource::slack].mode, NotificationDeliveryMode::everyXMinutes);

    SourceNotificationSettings changed = settings;
    // The index operator has to return a reference to the stored member. With a copy the
    // assignment would compile for a class type, yet changed.googleChat would keep its old value.
    changed[NotificationSource::googleChat]
        = NotificationDeliveryPreference(NotificationDeliveryMode::hourlyAtMinute, 5, 30);
    QCOMPARE(changed.github, settings.github);
    QCOMPARE(changed.slack, settings.slack);
    QCOMPARE(changed.googleChat.minuteOfHour, 30);

    // The initialiser keeps what it is given; normalising clamps each source.
    SourceNotificationSettings raw;
    raw.github.intervalMinutes = 0;
    raw.slack.minuteOfHour = 99;
    raw.googleChat.intervalMinutes = 500;
    raw.normalize();
    QCOMPARE(raw.github.intervalMinutes, 1);
    QCOMPARE(raw.slack.minuteOfHour, 59);
    QCOMPARE(raw.googleChat.intervalMinutes, 240);

    const QJsonObject json = changed.toJson();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order toJson
    // inserts them in.
    QCOMPARE(json.keys(), (QStringList{"github", "googleChat", "slack"}));
    QCOMPARE(SourceNotificationSettings::fromJson(parseJson(serializeJson(json))), changed);
    // "Immediate" is the display name, while raw values are case-sensitive and begin in lower
    // case. One bad source fails the whole object.
    QVERIFY_THROWS_EXCEPTION(
        DecodingError, SourceNotificationSettings::fromJson(parseJson(R"({"github":{"mode":"Immediate"}})")));
}

// Generates main with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FilterSettingsTests)
#include "tst_filter_settings.moc"
