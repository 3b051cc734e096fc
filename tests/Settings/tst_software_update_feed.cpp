/*
 * Checks the update channels, the feed address built from a channel, and the store that remembers
 * which channel was last requested. The tests of names, addresses and channel changes work on
 * plain values, while the store tests put a SoftwareUpdateFeedStateStore over settings in a
 * temporary file. What they share is the pair of members that init rebuilds, so no test depends on
 * another having run. Store tests often write or read the entry directly through m_defaults, which
 * pins the stored form as well as what load returns.
 */
#include "Foundation/UserDefaults.h"
#include "Support/SoftwareUpdateChannel.h"
#include "Support/SoftwareUpdateFeedStateStore.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwhistle;

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, so the optional has to be
// known there before a table can use it as a column.
Q_DECLARE_METATYPE(std::optional<SoftwareUpdateChannel>)

namespace {

// Direct reads and writes through m_defaults must use the key the stores are given, or they would
// look at a different entry.
const QString feedKey = SoftwareUpdateFeedStateStore::defaultKey;

} // namespace

class SoftwareUpdateFeedTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before each test function, and again before each row of
    // a data-driven one.
    void init();

    void channelsInOfferedOrder();
    void channelRawValues_data();
    void channelRawValues();
    void feedAddressFollowsTheBase_data();
    void feedAddressFollowsTheBase();
    void changeResetsTheCycleOnlyWhenTheChannelChanged_data();
    void changeResetsTheCycleOnlyWhenTheChannelChanged();

    void storedEntryReadsAsRememberedChannel_data();
    void storedEntryReadsAsRememberedChannel();
    void dataEntryReadsAsNothingRemembered();
    void shouldCheckImmediately_data();
    void shouldCheckImmediately();
    void recordThenLoadThenClear();
    void storesOnOneKeyShareTheEntry();

private:
    // Owns the directory on disk: destroying or replacing this object removes the directory
    // together with the defaults file in it.
    std::unique_ptr<QTemporaryDir> m_directory;
    std::shared_ptr<QSettingsUserDefaults> m_defaults;
};

void SoftwareUpdateFeedTests::init()
{
    // A new directory means a new, empty defaults file, so an entry planted by one row cannot
    // reach the next.
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    m_defaults
        = std::make_shared<QSettingsUserDefaults>(m_directory->filePath(QStringLiteral("defaults.conf")));
}

void SoftwareUpdateFeedTests::channelsInOfferedOrder()
{
    // The list comparison fixes the order as well as the content. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    QCOMPARE(allCases<SoftwareUpdateChannel>(),
        (QList<SoftwareUpdateChannel>{SoftwareUpdateChannel::normal, SoftwareUpdateChannel::bleedingEdge}));
    QCOMPARE(displayName(SoftwareUpdateChannel::normal), QStringLiteral("Normal"));
    QCOMPARE(displayName(SoftwareUpdateChannel::bleedingEdge), QStringLiteral("Bleeding Edge"));
}

void SoftwareUpdateFeedTests::channelRawValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<SoftwareUpdateChannel>>("channel");
    QTest::newRow("normal") << QStringLiteral("normal") << std::optional(SoftwareUpdateChannel::normal);
    QTest::newRow("bleedingEdge") << QStringLiteral("bleedingEdge")
                                  << std::optional(SoftwareUpdateChannel::bleedingEdge);
    // Raw values match exactly: the display name "Normal", a different case and a leading blank
    // each give no channel instead of a near match.
    QTest::newRow("display name") << QStringLiteral("Normal") << std::optional<SoftwareUpdateChannel>();
    QTest::newRow("other case") << QStringLiteral("bleedingedge") << std::optional<SoftwareUpdateChannel>();
    QTest::newRow("blank around") << QStringLiteral(" normal") << std::optional<SoftwareUpdateChannel>();
}

void SoftwareUpdateFeedTests::channelRawValues()
{
    QFETCH(QString, text);
    QFETCH(std::optional<SoftwareUpdateChannel>, channel);
    QCOMPARE(fromRawValue<SoftwareUpdateChannel>(text), channel);
    // Rows without a channel have nothing to convert back, and dereferencing an empty optional
    // would be undefined. For the others the text must survive the round trip.
    if (channel) {
        QCOMPARE(rawValue(*channel), text);
    }
}

void SoftwareUpdateFeedTests::feedAddressFollowsTheBase_data()
{
    QTest::addColumn<SoftwareUpdateChannel>("channel");
    QTest::addColumn<QString>("url");
    QTest::newRow("normal") << SoftwareUpdateChannel::normal
                            << QStringLiteral("https://tarnwhistle.app/appcast.xml");
    QTest::newRow("bleedingEdge") << SoftwareUpdateChannel::bleedingEdge
                                  << QStringLiteral("https://tarnwhistle.app/appcast-bleeding.xml");
}

void SoftwareUpdateFeedTests::feedAddressFollowsTheBase()
{
    QFETCH(SoftwareUpdateChannel, channel);
    QFETCH(QString, url);
    QCOMPARE(SoftwareUpdateFeed::urlString(channel), url);
    // The address is plain concatenation. As the base has neither a path nor a closing slash, the
    // channel's path has to bring its own, as in "/appcast.xml"; a slash at the end of the base
    // would give two in a row.
    QCOMPARE(SoftwareUpdateFeed::urlString(channel), SoftwareUpdateFeed::baseURLString + feedPath(channel));
    QVERIFY(!SoftwareUpdateFeed::baseURLString.endsWith(QLatin1Char('/')));
    QVERIFY(QUrl(SoftwareUpdateFeed::baseURLString).path().isEmpty());
}

void SoftwareUpdateFeedTests::changeResetsTheCycleOnlyWhenTheChannelChanged_data()
{
    QTest::addColumn<SoftwareUpdateChannel>("previous");
    QTest::addColumn<SoftwareUpdateChannel>("current");
    QTest::addColumn<bool>("reset");
    // Choosing the same channel again must leave the running cycle alone; a move in either
    // direction resets it.
    QTest::newRow("normal to normal")
        << SoftwareUpdateChannel::normal << SoftwareUpdateChannel::normal << false;
    QTest::newRow("normal to bleedingEdge")
        << SoftwareUpdateChannel::normal << SoftwareUpdateChannel::bleedingEdge << true;
    QTest::newRow("bleedingEdge to normal")
        << SoftwareUpdateChannel::bleedingEdge << SoftwareUpdateChannel::normal << true;
}

void SoftwareUpdateFeedTests::changeResetsTheCycleOnlyWhenTheChannelChanged()
{
    QFETCH(SoftwareUpdateChannel, previous);
    QFETCH(SoftwareUpdateChannel, current);
    QFETCH(bool, reset);
    QCOMPARE((SoftwareUpdateChannelChange{previous, current}.shouldResetUpdateCycle()), reset);
}

void SoftwareUpdateFeedTests::storedEntryReadsAsRememberedChannel_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<std::optional<SoftwareUpdateChannel>>("channel");
    QTest::newRow("bleedingEdge") << QStringLiteral("bleedingEdge")
                                  << std::optional(SoftwareUpdateChannel::bleedingEdge);
    QTest::newRow("normal") << QStringLiteral("normal") << std::optional(SoftwareUpdateChannel::normal);
    QTest::newRow("display name") << QStringLiteral("Normal") << std::optional<SoftwareUpdateChannel>();
    QTest::newRow("other text") << QStringLiteral("beta") << std::optional<SoftwareUpdateChannel>();
    // A null QString equals an empty one, so the final comparison in the test holds whichever of
    // the two the defaults hand back.
    QTest::newRow("empty text") << QString() << std::optional<SoftwareUpdateChannel>();
}

void SoftwareUpdateFeedTests::storedEntryReadsAsRememberedChannel()
{
    QFETCH(QString, stored);
    QFETCH(std::optional<SoftwareUpdateChannel>, channel);
    // Written past the store, since recordRequestedChannel takes a channel and could not plant
    // text such as "beta".
    m_defaults->setString(feedKey, stored);
    const SoftwareUpdateFeedStateStore store(m_defaults, feedKey);
    QCOMPARE(store.load().lastRequestedChannel, channel);
    // Reading never repairs or removes what is stored.
    QCOMPARE(m_defaults->string(feedKey), std::optional(stored));
}

void SoftwareUpdateFeedTests::dataEntryReadsAsNothingRemembered()
{
    // The bytes spell a valid raw value, so only the entry's type, data instead of text, can make
    // the load come back empty.
    m_defaults->setData(feedKey, QByteArray("bleedingEdge"));
    const SoftwareUpdateFeedStateStore store(m_defaults, feedKey);
    QCOMPARE(store.load(), SoftwareUpdateFeedState{});
}

void SoftwareUpdateFeedTests::shouldCheckImmediately_data()
{
    QTest::addColumn<std::optional<SoftwareUpdateChannel>>("remembered");
    QTest::addColumn<SoftwareUpdateChannel>("chosen");
    QTest::addColumn<bool>("check");
    const std::optional<SoftwareUpdateChannel> nothing;
    // With nothing remembered, the user counts as being on normal: choosing normal needs no check,
    // choosing bleedingEdge does. Otherwise a check is due exactly when the remembered and chosen
    // channels differ.
    QTest::newRow("nothing, normal") << nothing << SoftwareUpdateChannel::normal << false;
    QTest::newRow("nothing, bleedingEdge") << nothing << SoftwareUpdateChannel::bleedingEdge << true;
    QTest::newRow("bleedingEdge, normal")
        << std::optional(SoftwareUpdateChannel::bleedingEdge) << SoftwareUpdateChannel::normal << true;
    QTest::newRow("bleedingEdge, bleedingEdge")
        << std::optional(SoftwareUpdateChannel::bleedingEdge) << SoftwareUpdateChannel::bleedingEdge << false;
    QTest::newRow("normal, normal") << std::optional(SoftwareUpdateChannel::normal)
                                    << SoftwareUpdateChannel::normal << false;
}

void SoftwareUpdateFeedTests::shouldCheckImmediately()
{
    QFETCH(std::optional<SoftwareUpdateChannel>, remembered);
    QFETCH(SoftwareUpdateChannel, chosen);
    QFETCH(bool, check);
    SoftwareUpdateFeedStateStore store(m_defaults, feedKey);
    // Skipping the call leaves the entry absent, which is how the "nothing" rows are set up after
    // init.
    if (remembered) {
        store.recordRequestedChannel(*remembered);
    }
    QCOMPARE(store.load().shouldCheckImmediately(chosen), check);
}

void SoftwareUpdateFeedTests::recordThenLoadThenClear()
{
    SoftwareUpdateFeedStateStore store(m_defaults, feedKey);
    QCOMPARE(store.load().lastRequestedChannel, std::nullopt);

    store.recordRequestedChannel(SoftwareUpdateChannel::bleedingEdge);
    QCOMPARE(store.load().lastRequestedChannel, SoftwareUpdateChannel::bleedingEdge);
    // Pins the stored text itself: renaming a raw value would make entries already on users' disks
    // unreadable.
    QCOMPARE(m_defaults->string(feedKey), std::optional(QStringLiteral("bleedingEdge")));

    // A new defaults object on the same file sees the entry: it was written to disk.
    const auto reopened = std::make_shared<QSettingsUserDefaults>(m_defaults->fileName());
    QCOMPARE(SoftwareUpdateFeedStateStore(reopened, feedKey).load().lastRequestedChannel,
        SoftwareUpdateChannel::bleedingEdge);

    // Recording normal replaces the earlier entry and is remembered as a choice of its own,
    // distinct from nothing remembered.
    store.recordRequestedChannel(SoftwareUpdateChannel::normal);
    QCOMPARE(store.load().lastRequestedChannel, SoftwareUpdateChannel::normal);

    store.clear();
    QCOMPARE(store.load().lastRequestedChannel, std::nullopt);
    // Clearing removes the entry altogether; an empty text left behind would load the same but
    // show up here.
    QCOMPARE(m_defaults->string(feedKey), std::nullopt);
}

void SoftwareUpdateFeedTests::storesOnOneKeyShareTheEntry()
{
    SoftwareUpdateFeedStateStore first(m_defaults, feedKey);
    // Built before the first store records anything, so it can see the new channel only if load
    // reads the defaults at the time of the call.
    const SoftwareUpdateFeedStateStore second(m_defaults, feedKey);
    const SoftwareUpdateFeedStateStore elsewhere(m_defaults, QStringLiteral("Other.Key"));
    first.recordRequestedChannel(SoftwareUpdateChannel::bleedingEdge);
    QCOMPARE(second.load().lastRequestedChannel, SoftwareUpdateChannel::bleedingEdge);
    QCOMPARE(elsewhere.load().lastRequestedChannel, std::nullopt);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SoftwareUpdateFeedTests)
#include "tst_software_update_feed.moc"
