#include "Cache/SQLiteDatabase.h"
#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/Json.h"

#include "Support/ManualClock.h"
#include "Support/RawMetadata.h"
#include <QTemporaryDir>

#include <QtTest>

using namespace tarnwhistle;

namespace {

const Timestamp T = Timestamp::fromReferenceSeconds(800'000'000);
const NotificationKind mention = NotificationKind::googleChatMention;
const NotificationKind direct = NotificationKind::googleChatDirectMessage;

OwedChatPlaces owing(const QString& place, QMap<NotificationKind, Timestamp> since)
{
    return OwedChatPlaces{{{place, std::move(since)}}};
}

ChatReadMarks marked(const QString& place, Timestamp readThrough)
{
    return ChatReadMarks{{{place, readThrough}}, {}};
}

} // namespace

Q_DECLARE_METATYPE(tarnwhistle::NotificationKind)

// The places the chat polls owe, as the store keeps them per source, and the rule by which a place's
// own time stands in for the cursor's.
class StoreOwedChatPlacesTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    int m_counter = 0;
    std::unique_ptr<SQLiteNotificationStore> m_store;
    QString m_path;

    // Writes a row as another version of the program would.
    void putRawMetadata(const QString& key, const QString& value)
    {
        testing::putRawMetadata(m_path, key, value);
    }

    qint64 metadataRows()
    {
        SQLiteDatabase database = SQLiteDatabase::openFile(m_path);
        return database.prepare(QStringLiteral("SELECT COUNT(*) FROM metadata")).scalarInt64(-1);
    }

private slots:
    void init()
    {
        m_path = m_directory.filePath(QStringLiteral("owed-%1.sqlite").arg(++m_counter));
        m_store = std::make_unique<SQLiteNotificationStore>(m_path);
    }
    void cleanup() { m_store.reset(); }

    // Added to, never moved later, and settled one place at a time, all places of a source apart from
    // the other's.
    void placesKeepTheirEarliestTimeUntilSettled()
    {
        const NotificationSource chat = NotificationSource::googleChat;
        QCOMPARE(m_store->loadOwedChatPlaces(chat), OwedChatPlaces());
        m_store->updateOwedChatPlaces(chat, owing(QStringLiteral("spaces/A"), {{mention, T - 100}}), {});
        OwedChatPlaces later = owing(QStringLiteral("spaces/A"), {{mention, T - 50}, {direct, T - 40}});
        later.add(owing(QStringLiteral("spaces/B"), {{direct, T - 10}}));
        m_store->updateOwedChatPlaces(chat, later, {});
        OwedChatPlaces expected = owing(QStringLiteral("spaces/A"), {{mention, T - 100}, {direct, T - 40}});
        expected.add(owing(QStringLiteral("spaces/B"), {{direct, T - 10}}));
        QCOMPARE(m_store->loadOwedChatPlaces(chat), expected);
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack), OwedChatPlaces());

        // A place read settles; one failing again in the same update stays owed from its first time.
        m_store->updateOwedChatPlaces(chat, owing(QStringLiteral("spaces/B"), {{direct, T}}),
            {QStringLiteral("spaces/A"), QStringLiteral("spaces/unknown")});
        QCOMPARE(m_store->loadOwedChatPlaces(chat), owing(QStringLiteral("spaces/B"), {{direct, T - 10}}));

        m_store->updateOwedChatPlaces(NotificationSource::slack,
            owing(QStringLiteral("C1"), {{NotificationKind::slackMention, T}}), {});
        m_store->updateOwedChatPlaces(chat, {}, {QStringLiteral("spaces/B")});
        QCOMPARE(m_store->loadOwedChatPlaces(chat), OwedChatPlaces());
        // Nothing owed leaves no row behind; the other source's record stays.
        QCOMPARE(metadataRows(), qint64(1));
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack),
            owing(QStringLiteral("C1"), {{NotificationKind::slackMention, T}}));

        m_store->forgetReadsOf(NotificationSource::slack);
        m_store->forgetReadsOf(NotificationSource::slack);
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack), OwedChatPlaces());
        QCOMPARE(metadataRows(), qint64(0));
    }

    void anUnreadableRecordIsNone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << QStringLiteral("{");
        QTest::newRow("no places") << QStringLiteral("{\"sinceByPlace\":7}");
        QTest::newRow("a time that is no number")
            << QStringLiteral(R"({"sinceByPlace":{"C1":{"slackMention":"x"}}})");
        QTest::newRow("an unknown kind") << QStringLiteral(R"({"sinceByPlace":{"C1":{"slackmention":1}}})");
    }

    // A record that cannot be read stands in no poll's way: it counts as none, and the next update
    // replaces it, with nothing when it only settles.
    void anUnreadableRecordIsNone()
    {
        QFETCH(QString, stored);
        const NotificationSource slack = NotificationSource::slack;
        const QString key = QStringLiteral("slack_owed_chat_places");
        putRawMetadata(key, stored);
        QCOMPARE(m_store->loadOwedChatPlaces(slack), OwedChatPlaces());
        m_store->updateOwedChatPlaces(slack, {}, {QStringLiteral("C1")});
        QCOMPARE(metadataRows(), qint64(0));

        putRawMetadata(key, stored);
        const OwedChatPlaces owed = owing(QStringLiteral("C2"), {{NotificationKind::slackMention, T}});
        m_store->updateOwedChatPlaces(slack, owed, {});
        QCOMPARE(m_store->loadOwedChatPlaces(slack), owed);
    }

    void clearingTheCacheKeepsThemAndClearingAllDataDoesNot()
    {
        const OwedChatPlaces owed = owing(QStringLiteral("C1"), {{NotificationKind::slackMention, T}});
        m_store->updateOwedChatPlaces(NotificationSource::slack, owed, {});
        m_store->clearCache();
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack), owed);
        m_store->clearAllData();
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack), OwedChatPlaces());
    }

    // How far the reads reached: marks move either way with each read, go with the places dropped,
    // are kept per source beside what the places owe, and go with a sign-out or all data, not with
    // the cache.
    void readMarksMoveWithEachReadAndGoWithTheirPlaces()
    {
        const NotificationSource slack = NotificationSource::slack;
        QCOMPARE(m_store->loadChatReadMarks(slack), ChatReadMarks());
        m_store->updateChatReadMarks(
            slack, {{{QStringLiteral("C1"), T}, {QStringLiteral("C2"), T - 10}}, {}}, {});
        // A later read saw an earlier newest message (the newest was deleted): its mark stands.
        m_store->updateChatReadMarks(slack, {{{QStringLiteral("C2"), T - 20}}, {}}, {QStringLiteral("C1")});
        QCOMPARE(m_store->loadChatReadMarks(slack), marked(QStringLiteral("C2"), T - 20));
        QCOMPARE(m_store->loadChatReadMarks(NotificationSource::googleChat), ChatReadMarks());
        m_store->clearCache();
        QCOMPARE(m_store->loadChatReadMarks(slack), marked(QStringLiteral("C2"), T - 20));
        m_store->updateChatReadMarks(
            NotificationSource::googleChat, {{{QStringLiteral("spaces/A"), T}}, {}}, {});
        m_store->forgetReadsOf(slack);
        QCOMPARE(m_store->loadChatReadMarks(slack), ChatReadMarks());
        QCOMPARE(metadataRows(), qint64(1));
        m_store->clearAllData();
        QCOMPARE(m_store->loadChatReadMarks(NotificationSource::googleChat), ChatReadMarks());

        // An unreadable record is none, and the next update replaces it.
        putRawMetadata(
            QStringLiteral("slack_chat_read_marks"), QStringLiteral(R"({"readThroughByPlace":{"C1":"x"}})"));
        QCOMPARE(m_store->loadChatReadMarks(slack), ChatReadMarks());
        m_store->updateChatReadMarks(slack, {{{QStringLiteral("C3"), T}}, {}}, {});
        QCOMPARE(m_store->loadChatReadMarks(slack), marked(QStringLiteral("C3"), T));
        QCOMPARE(
            ChatReadMarks::fromJson(parseJson(serializeJson(m_store->loadChatReadMarks(slack).toJson()))),
            m_store->loadChatReadMarks(slack));
    }

    // What a place's next read goes on with is kept beside its mark: a record written before there
    // was any reads as one without it; each read replaces a place's progress with what it names,
    // thread records the mark reaches too (each source keeps the records it needs); a thread is read
    // through its own record only, never through the mark; the backlog's start counts as the time the
    // place's items are new from; and it goes with its place and with a sign-out.
    void placeProgressIsKeptBesideTheMark()
    {
        const NotificationSource slack = NotificationSource::slack;
        putRawMetadata(QStringLiteral("slack_chat_read_marks"),
            QStringLiteral(R"({"readThroughByPlace":{"C1":%1}})").arg(T.referenceSeconds(), 0, 'f', 3));
        QCOMPARE(m_store->loadChatReadMarks(slack), marked(QStringLiteral("C1"), T));

        ChatPlaceProgress progress;
        progress.backlog = ChatPlaceProgress::Backlog{T - 600, T - 300};
        progress.sweepBefore = T - 900;
        progress.threads = {{QStringLiteral("1.000100"), T + 5}, {QStringLiteral("1.000200"), T - 5}};
        m_store->updateChatReadMarks(
            slack, {{{QStringLiteral("C1"), T}}, {{QStringLiteral("C1"), progress}}}, {});
        const ChatReadMarks marks = m_store->loadChatReadMarks(slack);
        QCOMPARE(marks.progress(QStringLiteral("C1")), progress);
        QCOMPARE(ChatReadMarks::fromJson(parseJson(serializeJson(marks.toJson()))), marks);
        QCOMPARE(marks.asCountingFrom({NotificationKind::slackMention})
                     .baseline(QStringLiteral("C1"), NotificationKind::slackMention, T + 60),
            T - 600);
        QVERIFY(marks.progress(QStringLiteral("C1")).covers(T - 601, T));
        QVERIFY(!marks.progress(QStringLiteral("C1")).covers(T - 450, T));
        QCOMPARE(marks.progress(QStringLiteral("C1")).threadReadThrough(QStringLiteral("1.000100")),
            std::optional<Timestamp>(T + 5));
        QCOMPARE(marks.progress(QStringLiteral("C1")).threadReadThrough(QStringLiteral("1.000200")),
            std::optional<Timestamp>(T - 5));
        QCOMPARE(
            marks.progress(QStringLiteral("C1")).threadReadThrough(QStringLiteral("1.000300")), std::nullopt);
        QCOMPARE(marks.progress(QStringLiteral("C1")).pruned(T).threads,
            (QMap<QString, Timestamp>{{QStringLiteral("1.000100"), T + 5}}));

        m_store->updateChatReadMarks(slack, {{}, {{QStringLiteral("C1"), ChatPlaceProgress()}}}, {});
        QCOMPARE(m_store->loadChatReadMarks(slack), marked(QStringLiteral("C1"), T));
        m_store->updateChatReadMarks(slack, {{}, {{QStringLiteral("C1"), progress}}}, {});
        m_store->updateChatReadMarks(slack, {}, {QStringLiteral("C1")});
        QCOMPARE(m_store->loadChatReadMarks(slack), ChatReadMarks());
        m_store->updateChatReadMarks(
            slack, {{{QStringLiteral("C1"), T}}, {{QStringLiteral("C1"), progress}}}, {});
        m_store->forgetReadsOf(slack);
        QCOMPARE(m_store->loadChatReadMarks(slack), ChatReadMarks());
    }

    // The marks count as the times their places' items count as new from; one later than this
    // computer's present (the service's clock runs ahead of it) as well.
    void readMarksCountAsTimesItemsAreNewFrom()
    {
        const ChatReadMarks marks{{{QStringLiteral("C1"), T - 60}, {QStringLiteral("C2"), T + 60}}, {}};
        const OwedChatPlaces counting = marks.asCountingFrom({NotificationKind::slackMention});
        QCOMPARE(counting.baseline(QStringLiteral("C1"), NotificationKind::slackMention, T), T - 60);
        QCOMPARE(counting.baseline(QStringLiteral("C2"), NotificationKind::slackMention, T), T);
        QCOMPARE(counting.baseline(QStringLiteral("C2"), NotificationKind::slackMention, T + 100), T + 60);
        QCOMPARE(counting.baseline(QStringLiteral("C1"), NotificationKind::slackMention, T - 100), T - 100);
    }

    // Marks are the services' times, which this computer's clock may trail: loaded and updated at
    // an earlier present they stay as they are.
    void readMarksAreNotComparedWithThisComputersClock()
    {
        testing::ManualClock clock(T - 3600);
        SQLiteNotificationStore store(m_path + QStringLiteral("-behind"), clock);
        const NotificationSource slack = NotificationSource::slack;
        ChatPlaceProgress progress;
        progress.backlog = ChatPlaceProgress::Backlog{T - 600, T - 300};
        store.updateChatReadMarks(
            slack, {{{QStringLiteral("C1"), T}}, {{QStringLiteral("C1"), progress}}}, {});
        store.updateChatReadMarks(slack, {{{QStringLiteral("C2"), T + 60}}, {}}, {});
        const ChatReadMarks expected{
            {{QStringLiteral("C1"), T}, {QStringLiteral("C2"), T + 60}}, {{QStringLiteral("C1"), progress}}};
        QCOMPARE(store.loadChatReadMarks(slack), expected);
    }

    // A place whose read saw no message is marked at the window's start, which is this computer's
    // time: no later than the latest mark the source had, which is the service's.
    void anEmptyReadIsMarkedNoLaterThanTheServicesTimes_data()
    {
        // The source's marks, in seconds after the window's start.
        QTest::addColumn<QList<double>>("marks");
        QTest::addColumn<double>("expected");
        QTest::newRow("no marks") << QList<double>() << 0.0;
        QTest::newRow("marks later than the window's start") << QList<double>{60, 120} << 0.0;
        QTest::newRow("this computer's clock far ahead") << QList<double>{-600, -60} << -60.0;
    }

    void anEmptyReadIsMarkedNoLaterThanTheServicesTimes()
    {
        QFETCH(QList<double>, marks);
        QFETCH(double, expected);
        QMap<QString, Timestamp> byPlace;
        for (const double mark : marks) {
            byPlace.insert(QStringLiteral("C%1").arg(byPlace.size()), T + mark);
        }
        QCOMPARE(emptyReadMark(byPlace, T), T + expected);
    }

    // Clearing the items forgets how far the reads of both sources reached (so the next reads judge
    // every standing item again), and nothing of what the places owe.
    void clearingTheItemsForgetsTheReadMarks()
    {
        const OwedChatPlaces owed = owing(QStringLiteral("C1"), {{NotificationKind::slackMention, T}});
        m_store->updateOwedChatPlaces(NotificationSource::slack, owed, {});
        m_store->updateChatReadMarks(NotificationSource::slack, marked(QStringLiteral("C1"), T), {});
        m_store->updateChatReadMarks(
            NotificationSource::googleChat, marked(QStringLiteral("spaces/A"), T), {});
        m_store->clearItems();
        QCOMPARE(m_store->loadChatReadMarks(NotificationSource::slack), ChatReadMarks());
        QCOMPARE(m_store->loadChatReadMarks(NotificationSource::googleChat), ChatReadMarks());
        QCOMPARE(m_store->loadOwedChatPlaces(NotificationSource::slack), owed);
    }

    // The record survives its own JSON form, kinds and times exactly.
    void theRecordReadsBackWhatItWrote()
    {
        OwedChatPlaces owed = owing(QStringLiteral("spaces/A"), {{mention, T - 0.25}, {direct, T}});
        owed.add(owing(QStringLiteral("spaces/B"), {{direct, T + 1e-3}}));
        QCOMPARE(OwedChatPlaces::fromJson(parseJson(serializeJson(owed.toJson()))), owed);
        QCOMPARE(OwedChatPlaces::fromJson(OwedChatPlaces().toJson()), OwedChatPlaces());
    }

    void aPlacesOwnTimeCountsWhereEarlier_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<NotificationKind>("kind");
        QTest::addColumn<double>("windowStart");
        QTest::addColumn<double>("expected");
        // Owed: spaces/A's direct messages from T - 600, spaces/B's from T + 60.
        QTest::newRow("not owed") << QStringLiteral("spaces/C") << direct << -3600.0 << 0.0;
        QTest::newRow("owed earlier") << QStringLiteral("spaces/A") << direct << -3600.0 << -600.0;
        QTest::newRow("owed, another kind") << QStringLiteral("spaces/A") << mention << -3600.0 << 0.0;
        // An owed time never narrows what the cursor counts.
        QTest::newRow("owed later than the cursor") << QStringLiteral("spaces/B") << direct << -3600.0 << 0.0;
        // A poll reads nothing before its window, so the place counts from the window's start.
        QTest::newRow("owed before the window") << QStringLiteral("spaces/A") << direct << -300.0 << -300.0;
        QTest::newRow("window after the cursor") << QStringLiteral("spaces/A") << direct << 30.0 << 0.0;
    }

    void aPlacesOwnTimeCountsWhereEarlier()
    {
        QFETCH(QString, place);
        QFETCH(NotificationKind, kind);
        QFETCH(double, windowStart);
        QFETCH(double, expected);
        OwedChatPlaces owed = owing(QStringLiteral("spaces/A"), {{direct, T - 600}});
        owed.add(owing(QStringLiteral("spaces/B"), {{direct, T + 60}}));
        QCOMPARE(owed.notBefore(T + windowStart).baseline(place, kind, T), T + expected);
    }
};

QTEST_GUILESS_MAIN(StoreOwedChatPlacesTests)
#include "tst_store_owed_chat_places.moc"
