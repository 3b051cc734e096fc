/*
 * Checks how the whole user settings record is read from JSON, repaired and migrated on load, and
 * written back. Tests that call readJson see the bare decoding, where absent members take
 * defaults; tests that go through UserSettingsStore also see the adjustments and the notification
 * sound migration that load adds. A load writes to the defaults only when it migrated the record,
 * so many tests compare the raw entry before and after. As in any Qt Test class, init runs before
 * each function and row, here giving each a fresh temporary defaults file.
 */
#include "Foundation/Json.h"
#include "Foundation/UserDefaults.h"
#include "Support/UserSettings.h"
#include "Support/UserSettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tarnwhistle;

// Makes a complete record usable as a column, so that rows can state the whole expected result and
// not just the member under test.
Q_DECLARE_METATYPE(UserSettings)

namespace {

// The same key serves the stores and the raw access through entry(), which keeps both on one
// entry.
const QString settingsKey = UserSettingsStore::defaultKey;

// Input that is no JSON object, an empty entry included, gives an empty object, so a missing write
// shows as a failed comparison further on.
QJsonObject objectFrom(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// A record that already satisfies every adjustment a load makes, so it loads back unchanged.
UserSettings customisedSettings()
{
    // Starts from the defaults and leaves two members alone on purpose: auth, because a load puts
    // the bundled GitHub App back, and the migration version, because its default of 2 keeps the
    // load from migrating.
    UserSettings settings;
    settings.slack.channels
        = {SlackChannelSelection{SlackChannel{QStringLiteral("C1"), QStringLiteral("help"), false, true},
            true, SlackChannelMode::customerChannel}};
    settings.slack.teamChannelName = QStringLiteral("help");
    // The fraction shows that part seconds are kept. A quarter is exact in binary, so comparing
    // for equality after the round trip is sound.
    settings.slack.backfillLookbackSeconds = 7200.25;
    settings.googleChat.spaces = {GoogleChatSpaceSelection{
        GoogleChatSpace{QStringLiteral("spaces/A"), QStringLiteral("Alpha"), QStringLiteral("SPACE"), true,
            QUrl(QStringLiteral("https://chat.example.com/room/A"))},
        true, true}};
    settings.googleChat.subscribeToAllDirectMessages = true;
    settings.filters.mentionEnabled = false;
    settings.filters.notificationSound = NotificationSound::cuckoo;
    settings.filters.branchGlobs = {QStringLiteral("trunk")};
    settings.notificationSettings.slack
        = NotificationDeliveryPreference{NotificationDeliveryMode::hourlyAtMinute, 30, 45};
    // The list must not be empty, since a load replaces an empty one with the default repositories
    // and the record would no longer come back equal.
    settings.repositories
        = {RepositorySelection{GitHubRepository::fromFullName(QStringLiteral("Octo/Hello"), true), false, {},
            false, {QStringLiteral("prod*")}}};
    settings.launchAtLoginEnabled = false;
    settings.softwareUpdateChannel = SoftwareUpdateChannel::bleedingEdge;
    return settings;
}

} // namespace

class UserSettingsStoreTests : public QObject {
    Q_OBJECT

private slots:
    void init();

    void defaultRecord();
    void absentMembersOfOlderRecordsTakeDefaults_data();
    void absentMembersOfOlderRecordsTakeDefaults();

    void noEntryLoadsTheDefaultRecordAndWritesNothing();
    void unreadableEntryLoadsTheDefaultRecordAndStaysUnchanged_data();
    void unreadableEntryLoadsTheDefaultRecordAndStaysUnchanged();
    void textEntryLoadsTheDefaultRecord();
    void emptyObjectMigratesAndIsSavedAtOnce();
    void soundMigration_data();
    void soundMigration();
    void loadAdjustsTheRecord_data();
    void loadAdjustsTheRecord();
    void migrationWriteCarriesTheAdjustments();

    void saveThenLoadGivesAnEqualRecord();
    void saveStoresDataNotText();
    void saveThatCannotEncodeKeepsThePreviousEntry_data();
    void saveThatCannotEncodeKeepsThePreviousEntry();
    void saveThatCannotEncodeWithoutPreviousEntryStoresNothing();
    void clearThenLoadGivesTheDefaultRecord();
    void storesOnOneKeyShareTheEntry();

    void updateSoftwareUpdateChannel_data();
    void updateSoftwareUpdateChannel();

private:
    // Each call builds a new store, so a save followed by a load goes through two objects that
    // share nothing but m_defaults.
    UserSettingsStore store() const { return UserSettingsStore(m_defaults, settingsKey); }
    // The raw bytes as stored, without the decoding, adjusting or migrating that a load performs;
    // nullopt when the key has no entry.
    std::optional<QByteArray> entry() const { return m_defaults->data(settingsKey); }

    // Lives as long as the defaults file is needed, because its destruction deletes the directory
    // from disk.
    std::unique_ptr<QTemporaryDir> m_directory;
    std::shared_ptr<QSettingsUserDefaults> m_defaults;
};

void UserSettingsStoreTests::init()
{
    // Each row gets a directory of its own. If it cannot be created, QVERIFY leaves init early and
    // Qt Test does not run the test function.
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    m_defaults
        = std::make_shared<QSettingsUserDefaults>(m_directory->filePath(QStringLiteral("defaults.conf")));
}

void UserSettingsStoreTests::defaultRecord()
{
    const UserSettings settings;
    QCOMPARE(settings.auth, BundledGitHubApp::authSettings());
    QCOMPARE(settings.auth.appSlug, QStringLiteral("tarnwhistle"));
    QCOMPARE(settings.slack, SlackSettings());
    QCOMPARE(settings.slack.auth, BundledSlackApp::authSettings());
    QCOMPARE(settings.googleChat, GoogleChatSettings());
    QCOMPARE(settings.googleChat.auth, BundledGoogleChatApp::authSettings());
    // An object without members must decode to the same values that default construction gives, so
    // the two sources of defaults cannot drift apart.
    QCOMPARE(settings.filters, readJson<FilterSettings>(QByteArray("{}")));
    QCOMPARE(settings.filters.notificationSound, NotificationSound::zere);
    QCOMPARE(settings.notificationSettings, readJson<SourceNotificationSettings>(QByteArray("{}")));
    QVERIFY(settings.launchAtLoginEnabled);
    QCOMPARE(settings.softwareUpdateChannel, SoftwareUpdateChannel::normal);
    // A record made in code counts as already migrated. One read from JSON without this member
    // gets 0 instead, and that difference is what sets off the migration for older entries.
    QCOMPARE(settings.notificationSoundPreferenceMigrationVersion, 2);

    QCOMPARE(settings.repositories, UserSettings::defaultRepositories());
    // Collected in the loop and compared as one list afterwards, which also fixes the number and
    // order of the default repositories.
    QStringList fullNames;
    for (const RepositorySelection& selection : UserSettings::defaultRepositories()) {
        fullNames.append(selection.repository.fullName);
        QCOMPARE(selection.repository.owner, QStringLiteral("tarnwhistle"));
        QVERIFY(!selection.repository.isPrivate);
        QCOMPARE(selection.repository.htmlURL, std::nullopt);
        QVERIFY(selection.isMonitored);
        QCOMPARE(selection.branchGlobs, FilterSettings::defaultBranchGlobs());
        QVERIFY(selection.monitorsEnvironments);
        // Environments are monitored by default although no glob is listed, so an empty list must
        // not be taken to mean that monitoring is off.
        QVERIFY(selection.environmentGlobs.isEmpty());
    }
    QCOMPARE(fullNames,
        (QStringList{QStringLiteral("tarnwhistle/tarnwhistle"), QStringLiteral("tarnwhistle/releases")}));
}

void UserSettingsStoreTests::absentMembersOfOlderRecordsTakeDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<UserSettings>("expected");

    // What an old record decodes to before migration: defaults throughout, but with version 0, the
    // value an absent version stands for.
    UserSettings unmigrated;
    unmigrated.notificationSoundPreferenceMigrationVersion = 0;
    QTest::newRow("empty object") << QByteArray("{}") << unmigrated;
    // An explicit null reads the same as a member left out, for every member of the record.
    QTest::newRow("null members") << QByteArray(
        R"({"auth":null,"slack":null,"googleChat":null,"filters":null,)"
        R"("notificationSettings":null,"repositories":null,)"
        R"("launchAtLoginEnabled":null,"softwareUpdateChannel":null,)"
        R"("notificationSoundPreferenceMigrationVersion":null})")
                                  << unmigrated;

    // Only the members present in the JSON depart from the defaults. The row also carries
    // "retiredMember", which no longer exists and has to be ignored.
    UserSettings older = unmigrated;
    older.launchAtLoginEnabled = false;
    older.filters.notificationSound = NotificationSound::cuckoo;
    older.notificationSoundPreferenceMigrationVersion = 1;
    QTest::newRow("record from before the update channel")
        << QByteArray(R"({"launchAtLoginEnabled":false,"filters":{"notificationSound":"cuckoo"},)"
                      R"("notificationSoundPreferenceMigrationVersion":1,"retiredMember":true})")
        << older;

    // Decoding respects an empty list. Filling in the default repositories is the work of load,
    // which loadAdjustsTheRecord checks.
    UserSettings emptyRepositories = unmigrated;
    emptyRepositories.repositories.clear();
    QTest::newRow("empty repositories stay empty when read")
        << QByteArray(R"({"repositories":[]})") << emptyRepositories;
}

void UserSettingsStoreTests::absentMembersOfOlderRecordsTakeDefaults()
{
    QFETCH(QByteArray, json);
    QFETCH(UserSettings, expected);
    // Decodes directly, so neither the migration nor the adjustments of a load can cover up a
    // wrong default.
    QCOMPARE(readJson<UserSettings>(json), expected);
}

void UserSettingsStoreTests::noEntryLoadsTheDefaultRecordAndWritesNothing()
{
    const UserSettings loaded = store().load();
    QCOMPARE(loaded, UserSettings());
    QCOMPARE(loaded.notificationSoundPreferenceMigrationVersion, 2);
    QCOMPARE(entry(), std::nullopt);
    // Opens the file on its own and looks at all keys, so an entry written under some other key
    // would be noticed too.
    QCOMPARE(QSettings(m_defaults->fileName(), QSettings::IniFormat).allKeys(), QStringList());
}

void UserSettingsStoreTests::unreadableEntryLoadsTheDefaultRecordAndStaysUnchanged_data()
{
    // Each row spoils one thing, and the whole record then falls back to the defaults: members
    // that could still be read are not rescued one by one.
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("no JSON") << QByteArray("not json");
    // An entry that exists but holds no bytes, unlike a missing one; it must still be there after
    // the load.
    QTest::newRow("empty data") << QByteArray();
    QTest::newRow("JSON array") << QByteArray("[]");
    QTest::newRow("JSON text") << QByteArray(R"("settings")");
    QTest::newRow("update channel that names no channel")
        << QByteArray(R"({"softwareUpdateChannel":"beta"})");
    QTest::newRow("Slack channel mode that is no raw value")
        << QByteArray(R"({"slack":{"channels":[{"channel":{"id":"C1","name":"x","isPrivate":false,)"
                      R"("isShared":false},"isMonitored":true,"mode":"team"}]}})");
    QTest::newRow("filter switch that is no Boolean")
        << QByteArray(R"({"filters":{"mentionEnabled":"yes"}})");
    // Defaults do not fill every gap: a repository entry that lacks isPrivate makes the record
    // unreadable, while an absent top-level member does not.
    QTest::newRow("repository without isPrivate")
        << QByteArray(R"({"repositories":[{"repository":{"owner":"o","name":"n","fullName":"o/n"}}]})");
    QTest::newRow("numeric GitHub client ID") << QByteArray(R"({"auth":{"clientID":7}})");
    QTest::newRow("space without a name")
        << QByteArray(R"({"googleChat":{"spaces":[{"space":{"displayName":"A","spaceType":"SPACE",)"
                      R"("externalUserAllowed":false}}]}})");
    QTest::newRow("delivery mode that is no raw value")
        << QByteArray(R"({"notificationSettings":{"github":{"mode":"weekly"}}})");
    QTest::newRow("migration version as text")
        << QByteArray(R"({"notificationSoundPreferenceMigrationVersion":"2"})");
    // The version has to be a whole number; 1.5 is refused and not rounded to 1 or 2.
    QTest::newRow("migration version not whole")
        << QByteArray(R"({"notificationSoundPreferenceMigrationVersion":1.5})");
    // 0 does not pass for false. If it did, the load would return a record with the launch switch
    // off and the comparison would fail.
    QTest::newRow("launch switch as number") << QByteArray(R"({"launchAtLoginEnabled":0})");
}

void UserSettingsStoreTests::unreadableEntryLoadsTheDefaultRecordAndStaysUnchanged()
{
    QFETCH(QByteArray, stored);
    m_defaults->setData(settingsKey, stored);
    QCOMPARE(store().load(), UserSettings());
    // Leaving the bytes alone means that a load that fails to read them does not destroy the
    // user's settings.
    QCOMPARE(entry(), std::optional(stored));
}

void UserSettingsStoreTests::textEntryLoadsTheDefaultRecord()
{
    // The text is valid JSON with a value that differs from the default, so the test would fail if
    // a load accepted text where it expects data.
    m_defaults->setString(settingsKey, QStringLiteral(R"({"launchAtLoginEnabled":false})"));
    QCOMPARE(store().load(), UserSettings());
    QCOMPARE(
        m_defaults->string(settingsKey), std::optional(QStringLiteral(R"({"launchAtLoginEnabled":false})")));
}

void UserSettingsStoreTests::emptyObjectMigratesAndIsSavedAtOnce()
{
    // The version is absent and reads as 0, so the load migrates to 2 and saves at once, turning
    // the two-byte entry into a full record.
    m_defaults->setData(settingsKey, QByteArray("{}"));
    const UserSettings loaded = store().load();
    QCOMPARE(loaded, UserSettings());

    const QJsonObject written = objectFrom(entry().value_or(QByteArray()));
    // Every member is written, defaults included. A new member of the record changes this count
    // and the key list in saveStoresDataNotText.
    QCOMPARE(written.size(), 9);
    QCOMPARE(written.value(QLatin1String("notificationSoundPreferenceMigrationVersion")).toInteger(), 2);
    QCOMPARE(written.value(QLatin1String("repositories")).toArray().size(), 2);
    QCOMPARE(readJson<UserSettings>(QJsonValue(written)), loaded);

    // A second load finds the migrated record and writes nothing more.
    const QByteArray afterFirstLoad = entry().value_or(QByteArray());
    QCOMPARE(store().load(), loaded);
    QCOMPARE(entry(), std::optional(afterFirstLoad));
}

void UserSettingsStoreTests::soundMigration_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<NotificationSound>("sound");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("migrated");

    // Builds a record with just a sound and a version; a null version leaves that member out. For
    // "1" and "none" the result is
    // {"filters":{"notificationSound":"none"},"notificationSoundPreferenceMigrationVersion":1}.
    const auto record = [](const char* version, const char* sound) {
        QByteArray json = R"({"filters":{"notificationSound":")" + QByteArray(sound) + R"("})";
        if (version) {
            json += R"(,"notificationSoundPreferenceMigrationVersion":)" + QByteArray(version);
        }
        return json + "}";
    };
    // From version 1, cuckoo is kept, while none and train become zere.
    QTest::newRow("1, none") << record("1", "none") << NotificationSound::zere << qint64(2) << true;
    QTest::newRow("1, cuckoo") << record("1", "cuckoo") << NotificationSound::cuckoo << qint64(2) << true;
    QTest::newRow("1, train") << record("1", "train") << NotificationSound::zere << qint64(2) << true;
    // Below version 1, and with no version at all, even cuckoo becomes zere. A negative version is
    // handled like 0.
    QTest::newRow("0, cuckoo") << record("0", "cuckoo") << NotificationSound::zere << qint64(2) << true;
    QTest::newRow("0, none") << record("0", "none") << NotificationSound::zere << qint64(2) << true;
    QTest::newRow("-1, cuckoo") << record("-1", "cuckoo") << NotificationSound::zere << qint64(2) << true;
    QTest::newRow("absent, cuckoo") << record(nullptr, "cuckoo") << NotificationSound::zere << qint64(2)
                                    << true;
    // From version 2 on the sound is the user's own choice, so none stays none.
    QTest::newRow("2, none") << record("2", "none") << NotificationSound::none << qint64(2) << false;
    QTest::newRow("2, cuckoo") << record("2", "cuckoo") << NotificationSound::cuckoo << qint64(2) << false;
    // A version higher than the current one is neither migrated nor lowered to 2.
    QTest::newRow("7, none") << record("7", "none") << NotificationSound::none << qint64(7) << false;
}

void UserSettingsStoreTests::soundMigration()
{
    QFETCH(QByteArray, stored);
    QFETCH(NotificationSound, sound);
    QFETCH(qint64, version);
    QFETCH(bool, migrated);

    UserSettings record = readJson<UserSettings>(stored);
    // The migration is first tried on the record alone; the result tells whether anything was
    // done, and load bases its write on the same distinction.
    QCOMPARE(record.migrateNotificationSoundPreferenceIfNeeded(), migrated);
    QCOMPARE(record.filters.notificationSound, sound);
    QCOMPARE(record.notificationSoundPreferenceMigrationVersion, version);
    // A second run must find nothing to do, otherwise each load would write the entry again.
    QVERIFY(!record.migrateNotificationSoundPreferenceIfNeeded());

    // Now the same bytes go through the store, which has to reach the same sound and version.
    m_defaults->setData(settingsKey, stored);
    const UserSettings loaded = store().load();
    QCOMPARE(loaded.filters.notificationSound, sound);
    QCOMPARE(loaded.notificationSoundPreferenceMigrationVersion, version);
    // Only a migrated record is written back. In the other case the entry must match byte for
    // byte, so even an equivalent re-encoding would fail.
    if (migrated) {
        QCOMPARE(readJson<UserSettings>(entry().value_or(QByteArray())), loaded);
    } else {
        QCOMPARE(entry(), std::optional(stored));
    }
}

void UserSettingsStoreTests::loadAdjustsTheRecord_data()
{
    // Rows give members without the outer braces, because the test adds the braces and a current
    // migration version around them.
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<UserSettings>("expected");

    const UserSettings defaults;
    QTest::newRow("empty repositories become the default ones")
        << QByteArray(R"("repositories":[])") << defaults;
    // The stored GitHub registration gives way to the bundled one even when it is complete, unlike
    // a Slack client ID with text in it.
    QTest::newRow("another GitHub App")
        << QByteArray(R"("auth":{"clientID":"Iv1.other","appSlug":"other"})") << defaults;
    // Blank covers whitespace as well as the empty string: " \t" counts as no client ID, and the
    // bundled registration takes its place.
    QTest::newRow("blank Slack client ID")
        << QByteArray(R"("slack":{"auth":{"clientID":" \t","redirectURI":""}})") << defaults;
    QTest::newRow("blank Google registration")
        << QByteArray(R"("googleChat":{"auth":{"clientID":"","redirectURI":"\n"}})") << defaults;

    // Whitespace matters only for deciding whether a value is blank. One with text keeps its
    // surrounding spaces, so " 123.456 " is not trimmed.
    UserSettings ownSlackClient = defaults;
    ownSlackClient.slack.auth.clientID = QStringLiteral(" 123.456 ");
    QTest::newRow("Slack client ID with text stays exactly")
        << QByteArray(R"("slack":{"auth":{"clientID":" 123.456 "}})") << ownSlackClient;

    // Including drafts makes sense only together with review requests, so the load switches it off
    // when those are off.
    UserSettings noReviewRequests = defaults;
    noReviewRequests.filters.reviewRequestsEnabled = false;
    noReviewRequests.filters.reviewRequestsIncludeDrafts = false;
    QTest::newRow("drafts without review requests")
        << QByteArray(R"("filters":{"reviewRequestsEnabled":false,"reviewRequestsIncludeDrafts":true})")
        << noReviewRequests;

    // An interval of 0 is raised to 1 minute, the smallest this row allows; the delivery mode is
    // kept.
    UserSettings shortInterval = defaults;
    shortInterval.notificationSettings.github.mode = NotificationDeliveryMode::everyXMinutes;
    shortInterval.notificationSettings.github.intervalMinutes = 1;
    QTest::newRow("delivery interval 0")
        << QByteArray(R"("notificationSettings":{"github":{"mode":"everyXMinutes","intervalMinutes":0}})")
        << shortInterval;
}

void UserSettingsStoreTests::loadAdjustsTheRecord()
{
    QFETCH(QByteArray, members);
    QFETCH(UserSettings, expected);
    // At the current migration version nothing is written back, however much the load adjusted.
    const QByteArray stored = "{" + members + R"(,"notificationSoundPreferenceMigrationVersion":2})";
    // Planted at version 2 so that only the adjustments are at work; the entry must afterwards
    // still hold the unadjusted members.
    m_defaults->setData(settingsKey, stored);
    QCOMPARE(store().load(), expected);
    QCOMPARE(entry(), std::optional(stored));
}

void UserSettingsStoreTests::migrationWriteCarriesTheAdjustments()
{
    // Has members that need adjusting and no version, so this load both adjusts the record and has
    // a reason to write it.
    m_defaults->setData(settingsKey,
        QByteArray(R"({"slack":{"auth":{"clientID":""}},"repositories":[],)"
                   R"("auth":{"clientID":"Iv1.other","appSlug":"other"}})"));
    const UserSettings loaded = store().load();
    QCOMPARE(loaded, UserSettings());

    // Inspects the stored bytes themselves, because another load would repeat the adjustments and
    // hide that they were missing from the write.
    const QJsonObject written = objectFrom(entry().value_or(QByteArray()));
    const QJsonObject slackAuth
        = written.value(QLatin1String("slack")).toObject().value(QLatin1String("auth")).toObject();
    QCOMPARE(slackAuth.value(QLatin1String("clientID")).toString(), BundledSlackApp::clientID);
    QCOMPARE(written.value(QLatin1String("auth")).toObject().value(QLatin1String("clientID")).toString(),
        BundledGitHubApp::clientID);
    QCOMPARE(written.value(QLatin1String("repositories")).toArray().size(), 2);
}

void UserSettingsStoreTests::saveThenLoadGivesAnEqualRecord()
{
    const UserSettings settings = customisedSettings();
    // Saved and loaded through separate stores, so equality shows that the stored bytes alone
    // carry the full record.
    store().save(settings);
    QCOMPARE(store().load(), settings);

    // The entry is on disk: a new defaults object on the same file reads the same record.
    const auto reopened = std::make_shared<QSettingsUserDefaults>(m_defaults->fileName());
    QCOMPARE(UserSettingsStore(reopened, settingsKey).load(), settings);
}

void UserSettingsStoreTests::saveStoresDataNotText()
{
    store().save(UserSettings());
    // An entry saved as data does not read as text, just as textEntryLoadsTheDefaultRecord shows
    // text not being taken for data.
    QCOMPARE(m_defaults->string(settingsKey), std::nullopt);
    const QJsonObject written = objectFrom(entry().value_or(QByteArray()));
    // QJsonObject returns its keys sorted, so the expected names are in alphabetical order and not
    // in the order of the record's members.
    QCOMPARE(written.keys(),
        (QStringList{QStringLiteral("auth"), QStringLiteral("filters"), QStringLiteral("googleChat"),
            QStringLiteral("launchAtLoginEnabled"), QStringLiteral("notificationSettings"),
            QStringLiteral("notificationSoundPreferenceMigrationVersion"), QStringLiteral("repositories"),
            QStringLiteral("slack"), QStringLiteral("softwareUpdateChannel")}));
    QCOMPARE(written.value(QLatin1String("softwareUpdateChannel")).toString(), QStringLiteral("normal"));
}

void UserSettingsStoreTests::saveThatCannotEncodeKeepsThePreviousEntry_data()
{
    QTest::addColumn<UserSettings>("unwritable");
    // JSON has no notation for infinity or NaN, which makes these values a simple way to get a
    // record that cannot be encoded.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    UserSettings settings;
    settings.slack.backfillLookbackSeconds = infinity;
    QTest::newRow("infinite Slack look-back") << settings;
    settings.slack.backfillLookbackSeconds = std::nan("");
    QTest::newRow("Slack look-back not a number") << settings;
    // Back to defaults first, so that the Google Chat value is the only bad one in this row and
    // not masked by the NaN left in the Slack settings.
    settings = UserSettings();
    settings.googleChat.backfillLookbackSeconds = -infinity;
    QTest::newRow("negative infinite Google Chat look-back") << settings;
}

void UserSettingsStoreTests::saveThatCannotEncodeKeepsThePreviousEntry()
{
    QFETCH(UserSettings, unwritable);
    const UserSettings previous = customisedSettings();
    store().save(previous);
    const std::optional<QByteArray> before = entry();
    // Without this check the later comparison could pass with no entry on either side and prove
    // nothing.
    QVERIFY(before);

    // The refusal comes from encode, which gives nullopt; save must then leave the defaults
    // untouched and not write an empty entry.
    QCOMPARE(UserSettingsStore::encode(unwritable), std::nullopt);
    store().save(unwritable);

    // Losing every setting to one bad number would be far worse than missing this one change.
    QCOMPARE(entry(), before);
    QCOMPARE(store().load(), previous);
}

void UserSettingsStoreTests::saveThatCannotEncodeWithoutPreviousEntryStoresNothing()
{
    UserSettings settings;
    settings.slack.backfillLookbackSeconds = std::numeric_limits<double>::infinity();
    store().save(settings);
    // A failed encoding must leave no empty or partial entry behind either; the load that follows
    // then takes the path for a missing entry.
    QCOMPARE(entry(), std::nullopt);
    QCOMPARE(store().load(), UserSettings());
}

void UserSettingsStoreTests::clearThenLoadGivesTheDefaultRecord()
{
    store().save(customisedSettings());
    // A neighbouring entry in the same file shows that clear removes only the store's own key.
    m_defaults->setString(QStringLiteral("Other.Key"), QStringLiteral("kept"));
    store().clear();
    QCOMPARE(entry(), std::nullopt);
    QCOMPARE(store().load(), UserSettings());
    QCOMPARE(m_defaults->string(QStringLiteral("Other.Key")), std::optional(QStringLiteral("kept")));
}

void UserSettingsStoreTests::storesOnOneKeyShareTheEntry()
{
    const UserSettingsStore first(m_defaults, settingsKey);
    // Both stores exist before anything is saved, so the second can return the record only by
    // reading the defaults when load is called.
    const UserSettingsStore second(m_defaults, settingsKey);
    const UserSettingsStore elsewhere(m_defaults, QStringLiteral("Other.UserSettings"));
    first.save(customisedSettings());
    QCOMPARE(second.load(), customisedSettings());
    QCOMPARE(elsewhere.load(), UserSettings());

    UserSettings changed = customisedSettings();
    changed.launchAtLoginEnabled = true;
    // Works in the other direction as well. A save replaces the complete record, so a caller
    // should start from the current one, as here, or it overwrites changes made elsewhere.
    second.save(changed);
    QCOMPARE(first.load(), changed);
}

void UserSettingsStoreTests::updateSoftwareUpdateChannel_data()
{
    QTest::addColumn<SoftwareUpdateChannel>("from");
    QTest::addColumn<SoftwareUpdateChannel>("to");
    QTest::addColumn<bool>("reset");
    QTest::newRow("normal to bleedingEdge")
        << SoftwareUpdateChannel::normal << SoftwareUpdateChannel::bleedingEdge << true;
    // Choosing the current channel again still returns a change, with equal ends, and the caller
    // learns from shouldResetUpdateCycle that there is nothing to reset.
    QTest::newRow("normal to normal")
        << SoftwareUpdateChannel::normal << SoftwareUpdateChannel::normal << false;
}

void UserSettingsStoreTests::updateSoftwareUpdateChannel()
{
    QFETCH(SoftwareUpdateChannel, from);
    QFETCH(SoftwareUpdateChannel, to);
    QFETCH(bool, reset);
    UserSettings settings;
    settings.softwareUpdateChannel = from;
    // Updates the record in memory and returns the previous and new channel, so the old value has
    // to be taken before it is overwritten.
    const SoftwareUpdateChannelChange change = settings.updateSoftwareUpdateChannel(to);
    QCOMPARE(change, (SoftwareUpdateChannelChange{from, to}));
    QCOMPARE(change.shouldResetUpdateCycle(), reset);
    QCOMPARE(settings.softwareUpdateChannel, to);
    // Changing the channel saves nothing by itself.
    QCOMPARE(entry(), std::nullopt);
}

// Only the core application is started, which is enough for these tests since nothing in them
// opens a window.
QTEST_GUILESS_MAIN(UserSettingsStoreTests)
#include "tst_user_settings_store.moc"
