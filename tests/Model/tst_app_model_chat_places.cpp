#include "Support/ChatPlacesFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

QString shownError(const AppModel& model)
{
    return model.inbox().lastError().value_or(QStringLiteral("(none)"));
}

QString sourceName(NotificationSource source)
{
    return source == NotificationSource::slack ? QStringLiteral("Slack") : QStringLiteral("Google Chat");
}

} // namespace

Q_DECLARE_METATYPE(tarnwhistle::NotificationSource)
Q_DECLARE_METATYPE(tarnwhistle::NotificationKind)

// A channel or space whose read fails in a poll keeps its items, though another place of the same
// source brings later ones of the same kind meanwhile and the kind's cursor moves past them: once
// it answers, they arrive, announced once, and later polls bring nothing twice. Through the model,
// the real clients and the real store against the services on the loopback.
class AppModelChatPlacesTests : public QObject {
    Q_OBJECT

private slots:
    void aSlackMentionOfAChannelThatFailedArrivesOnceItAnswers_data();
    void aSlackMentionOfAChannelThatFailedArrivesOnceItAnswers();
    void aGoogleChatItemOfASpaceThatFailedArrivesOnceItAnswers_data();
    void aGoogleChatItemOfASpaceThatFailedArrivesOnceItAnswers();

    void anOwedPlaceOutlivesARoundThatWasDropped_data();
    void anOwedPlaceOutlivesARoundThatWasDropped();
    void anOwedPlaceThatCannotBeRecordedHoldsTheCursorBack_data();
    void anOwedPlaceThatCannotBeRecordedHoldsTheCursorBack();
    void clearingTheCacheKeepsWhatThePlacesOwe();
    void signingOutForgetsWhatThatSourcesPlacesOwe();
    void aPlaceNoLongerWatchedOwesNothingOnceBeforeTheWindow_data();
    void aPlaceNoLongerWatchedOwesNothingOnceBeforeTheWindow();
    void aPlaceTickedAgainBringsWhatCameMeanwhile_data();
    void aPlaceTickedAgainBringsWhatCameMeanwhile();
};

void AppModelChatPlacesTests::aSlackMentionOfAChannelThatFailedArrivesOnceItAnswers_data()
{
    QTest::addColumn<QString>("failingMethod");
    QTest::addColumn<int>("failedPolls");
    QTest::newRow("history refused") << QStringLiteral("conversations.history") << 1;
    QTest::newRow("history refused twice") << QStringLiteral("conversations.history") << 2;
    // The mention is the first message of a thread whose replies could not be read.
    QTest::newRow("thread refused") << QStringLiteral("conversations.replies") << 1;
}

void AppModelChatPlacesTests::aSlackMentionOfAChannelThatFailedArrivesOnceItAnswers()
{
    QFETCH(QString, failingMethod);
    QFETCH(int, failedPolls);
    ChatPlacesFixture fixture;
    const QString hidden = fixture.addSlackMention(failingChannel, 600);
    if (failingMethod == QLatin1String("conversations.replies")) {
        // Answered, the thread is read to its replies.
        const QString rootTS = hidden.section(QLatin1Char(':'), 3);
        fixture.slack.replies[failingChannel + QLatin1Char(':') + rootTS].append(FakeSlackWebAPI::message(
            QStringLiteral("U2"), fixture.slackTS(590), QStringLiteral("any news?"), rootTS));
    }
    fixture.slack.failingChannelCalls.insert(
        failingMethod + QLatin1Char(':') + failingChannel, QStringLiteral("internal_error"));
    AppModel& model = fixture.make();

    QList<QString> expected;
    for (int poll = 0; poll < failedPolls; ++poll) {
        // The other channel's later mention moves the cursor past the hidden one.
        expected.prepend(fixture.addSlackMention(answeringChannel, 60));
        fixture.poll(model, NotificationSource::slack);
        QCOMPARE(itemIDs(model.inbox().items()), expected);
        QVERIFY2(shownError(model).contains(QStringLiteral("#support")), qPrintable(shownError(model)));
        QCOMPARE(fixture.owedPlaces(NotificationSource::slack).places(), QSet<QString>{failingChannel});
    }

    fixture.repair();
    fixture.poll(model, NotificationSource::slack);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    expected.append(hidden);
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    QCOMPARE(fixture.owedPlaces(NotificationSource::slack), OwedChatPlaces());

    fixture.poll(model, NotificationSource::slack);
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    for (const QString& id : std::as_const(expected)) {
        QCOMPARE(fixture.notifications.announcedCount(id), 1);
    }
}

void AppModelChatPlacesTests::aGoogleChatItemOfASpaceThatFailedArrivesOnceItAnswers_data()
{
    QTest::addColumn<NotificationKind>("kind");
    QTest::addColumn<QString>("failure");
    const NotificationKind direct = NotificationKind::googleChatDirectMessage;
    const NotificationKind mention = NotificationKind::googleChatMention;
    QTest::newRow("direct message, listing refused") << direct << QStringLiteral("listing");
    // The viewer's membership is asked for only while the account's user ID is unknown.
    QTest::newRow("direct message, membership refused") << direct << QStringLiteral("membership");
    QTest::newRow("mention, listing refused") << mention << QStringLiteral("listing");
    // The mention is in an answer, whose thread's listing is refused.
    QTest::newRow("mention, thread refused") << mention << QStringLiteral("thread");
    // The viewer answered in the thread: the space's listing shows it, though the thread's does not
    // answer, and the mention is never announced.
    QTest::newRow("answered mention, thread refused") << mention << QStringLiteral("answered thread");
}

void AppModelChatPlacesTests::aGoogleChatItemOfASpaceThatFailedArrivesOnceItAnswers()
{
    QFETCH(NotificationKind, kind);
    QFETCH(QString, failure);
    const bool direct = kind == NotificationKind::googleChatDirectMessage;
    const QString failing = direct ? failingDirectSpace : failingSpace;
    const QString answering = direct ? answeringDirectSpace : answeringSpace;
    ChatPlacesFixture fixture;
    const QString hidden = fixture.addGoogleItem(kind, failing, QStringLiteral("M1"), 600);
    const QString later = fixture.addGoogleItem(kind, answering, QStringLiteral("M2"), 60);
    if (failure == QLatin1String("listing")) {
        fixture.google.failingHistories.insert(failing);
    } else if (failure == QLatin1String("membership")) {
        fixture.google.viewerBySpace.remove(failing);
    } else {
        const QString thread = FakeGoogleChatService::threadName(failing, QStringLiteral("M1root"));
        fixture.google.failingThreads.insert(thread);
        if (failure == QLatin1String("answered thread")) {
            const QJsonObject answer = FakeGoogleChatService::replyMessage(failing, QStringLiteral("M1root"),
                QStringLiteral("M1A"), QStringLiteral("users/viewer"), fixture.googleTime(500));
            fixture.google.threadMessages[thread].append(answer);
            fixture.google.historyBySpace[failing].append(answer);
        }
    }
    const bool answered = failure == QLatin1String("answered thread");
    AppModel& model = fixture.make();

    fixture.poll(model, NotificationSource::googleChat);
    // A place that could not be read waits, and is not taken for quiet. The space's listing holds
    // the answer that mentions the viewer and all that came after it, so that mention stands on the
    // listing alone while its thread is owed.
    const QList<QString> firstShown
        = failure == QLatin1String("thread") ? QList<QString>{later, hidden} : QList<QString>{later};
    QCOMPARE(itemIDs(model.inbox().items()), firstShown);
    QVERIFY(model.inbox().lastError());
    QCOMPARE(fixture.owedPlaces(NotificationSource::googleChat).places(), QSet<QString>{failing});

    fixture.repair();
    fixture.google.viewerBySpace.insert(failing, QStringLiteral("users/viewer"));
    fixture.poll(model, NotificationSource::googleChat);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    const QList<QString> expected = answered ? QList<QString>{later} : QList<QString>{later, hidden};
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    QCOMPARE(fixture.owedPlaces(NotificationSource::googleChat), OwedChatPlaces());

    fixture.poll(model, NotificationSource::googleChat);
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    for (const QString& id : expected) {
        QCOMPARE(fixture.notifications.announcedCount(id), 1);
    }
    QCOMPARE(fixture.notifications.announcedCount(hidden), answered ? 0 : 1);
}

void AppModelChatPlacesTests::anOwedPlaceOutlivesARoundThatWasDropped_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<QString>("drop");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = sourceName(source).toUtf8();
        QTest::addRow("%s: the program quits", name.constData()) << source << QStringLiteral("quit");
        QTest::addRow("%s: reset to defaults", name.constData()) << source << QStringLiteral("reset");
        QTest::addRow("%s: storing the items fails", name.constData()) << source << QStringLiteral("store");
    }
}

// The place answers again, but the poll that reads it is dropped before its items are stored: the
// place stays owed, and the next poll that completes brings its item once.
void AppModelChatPlacesTests::anOwedPlaceOutlivesARoundThatWasDropped()
{
    QFETCH(NotificationSource, source);
    QFETCH(QString, drop);
    ChatPlacesFixture fixture;
    AppModel* model = &fixture.make();
    const ChatPlacesFixture::OwedPlace owed = fixture.oweAPlace(*model, source);
    QCOMPARE(itemIDs(model->inbox().items()), QList<QString>{owed.laterID});
    QCOMPARE(fixture.owedPlaces(source).places(), QSet<QString>{owed.place});
    fixture.repair();

    const std::shared_ptr<bool> done = fixture.startHeldPoll(*model, source);
    if (drop == QLatin1String("quit")) {
        fixture.shutDown();
        fixture.releaseHeldCalls();
        model = &fixture.make();
    } else if (drop == QLatin1String("reset")) {
        model->resetToDefaults();
        fixture.releaseHeldCalls();
        QTRY_VERIFY(*done);
        AppModelFixture::settle();
        // The poll came back to an empty store and leaves it so.
        QVERIFY(fixture.openStore()->loadItems(true).isEmpty());
        QCOMPARE(fixture.owedPlaces(source), OwedChatPlaces());
        fixture.shutDown();
        fixture.signIn();
        model = &fixture.make();
    } else {
        fixture.refuse(QStringLiteral("full_disk"), QStringLiteral("BEFORE INSERT ON notification_items"));
        fixture.releaseHeldCalls();
        QTRY_VERIFY(*done);
        QVERIFY(model->inbox().lastError());
        QCOMPARE(itemIDs(model->inbox().items()), QList<QString>{owed.laterID});
        QCOMPARE(fixture.owedPlaces(source).places(), QSet<QString>{owed.place});
        fixture.stopRefusing(QStringLiteral("full_disk"));
    }

    fixture.poll(*model, source);
    QVERIFY2(!model->inbox().lastError(), qPrintable(shownError(*model)));
    QVERIFY(itemIDs(model->inbox().items()).contains(owed.hiddenID));
    QCOMPARE(fixture.owedPlaces(source), OwedChatPlaces());
    const QList<NotificationItem> shown = model->inbox().items();
    const qsizetype batches = fixture.notifications.batches.size();
    fixture.poll(*model, source);
    QCOMPARE(model->inbox().items(), shown);
    QCOMPARE(fixture.notifications.batches.size(), batches);
    QCOMPARE(fixture.notifications.announcedCount(owed.hiddenID), 1);
    if (drop != QLatin1String("reset")) {
        QCOMPARE(fixture.notifications.announcedCount(owed.laterID), 1);
    }
}

void AppModelChatPlacesTests::anOwedPlaceThatCannotBeRecordedHoldsTheCursorBack_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::newRow("Slack") << NotificationSource::slack;
    QTest::newRow("Google Chat") << NotificationSource::googleChat;
}

// The poll stores the answering place's item, and then cannot write what the failing place owes:
// it fails before the cursor moves, and the failing place's item arrives once it answers.
void AppModelChatPlacesTests::anOwedPlaceThatCannotBeRecordedHoldsTheCursorBack()
{
    QFETCH(NotificationSource, source);
    ChatPlacesFixture fixture;
    AppModel& model = fixture.make();
    const PollCursor cursorBefore = fixture.openStore()->loadCursor();
    fixture.refuse(QStringLiteral("full_disk"),
        QStringLiteral("BEFORE INSERT ON metadata WHEN NEW.key LIKE '%owed_chat_places'"));
    const ChatPlacesFixture::OwedPlace owed = fixture.oweAPlace(model, source);
    // The later item is stored before the write fails.
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{owed.laterID});
    QVERIFY2(shownError(model).contains(QStringLiteral("full")), qPrintable(shownError(model)));
    QCOMPARE(model.inbox().statusMessage(), sourceName(source) + QStringLiteral(" poll failed"));
    QCOMPARE(fixture.openStore()->loadCursor(), cursorBefore);
    QCOMPARE(fixture.owedPlaces(source), OwedChatPlaces());
    fixture.stopRefusing(QStringLiteral("full_disk"));

    fixture.repair();
    fixture.poll(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(itemIDs(model.inbox().items()), (QList<QString>{owed.laterID, owed.hiddenID}));
    QCOMPARE(fixture.notifications.announcedCount(owed.hiddenID), 1);
    QVERIFY(fixture.notifications.announcedCount(owed.laterID) <= 1);
}

void AppModelChatPlacesTests::clearingTheCacheKeepsWhatThePlacesOwe()
{
    ChatPlacesFixture fixture;
    AppModel& model = fixture.make();
    const ChatPlacesFixture::OwedPlace owed = fixture.oweAPlace(model, NotificationSource::slack);
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{owed.laterID});

    model.clearCache();
    QVERIFY(model.inbox().items().isEmpty());
    fixture.repair();
    fixture.poll(model, NotificationSource::slack);
    // The cursor stays with the cache cleared, and so does what the failed channel owes.
    QCOMPARE(itemIDs(model.inbox().items()), QList<QString>{owed.hiddenID});
    QCOMPARE(fixture.notifications.announcedCount(owed.hiddenID), 1);
}

// What a sign-in's places owe goes with it, also when a poll that began before finds the place
// failing again; the other source's stay.
void AppModelChatPlacesTests::signingOutForgetsWhatThatSourcesPlacesOwe()
{
    ChatPlacesFixture fixture;
    AppModel& model = fixture.make();
    const ChatPlacesFixture::OwedPlace slackOwes = fixture.oweAPlace(model, NotificationSource::slack);
    const ChatPlacesFixture::OwedPlace googleOwes = fixture.oweAPlace(model, NotificationSource::googleChat);
    QCOMPARE(itemIDs(model.inbox().items()), (QList<QString>{googleOwes.laterID, slackOwes.laterID}));
    QCOMPARE(fixture.owedPlaces(NotificationSource::slack).places(), QSet<QString>{failingChannel});
    const OwedChatPlaces googleChatOwes = fixture.owedPlaces(NotificationSource::googleChat);
    QCOMPARE(googleChatOwes.places(), QSet<QString>{failingDirectSpace});

    const std::shared_ptr<bool> done = fixture.startHeldPoll(model, NotificationSource::slack);
    model.slack().logout();
    QCOMPARE(model.inbox().statusMessage(), QStringLiteral("Signed out of Slack"));
    QCOMPARE(fixture.owedPlaces(NotificationSource::slack), OwedChatPlaces());
    fixture.releaseHeldCalls();
    QTRY_VERIFY(*done);
    AppModelFixture::settle();
    QCOMPARE(fixture.owedPlaces(NotificationSource::slack), OwedChatPlaces());
    QCOMPARE(fixture.owedPlaces(NotificationSource::googleChat), googleChatOwes);
    // How far the signed-out source's reads reached goes too; the other source's stays.
    QCOMPARE(fixture.openStore()->loadChatReadMarks(NotificationSource::slack), ChatReadMarks());
    QVERIFY(!fixture.openStore()->loadChatReadMarks(NotificationSource::googleChat).isEmpty());
}

void AppModelChatPlacesTests::aPlaceNoLongerWatchedOwesNothingOnceBeforeTheWindow_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<bool>("unticked");
    QTest::addColumn<double>("daysLater");
    QTest::addColumn<bool>("stillOwed");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = sourceName(source).toUtf8();
        QTest::newRow(name + ", unticked, polled past the window") << source << true << 4.0 << false;
        QTest::newRow(name + ", unticked, polled within the window") << source << true << 1.0 << true;
        QTest::newRow(name + ", still watched, polled past the window") << source << false << 4.0 << true;
    }
}

// A place unticked while it owes keeps what it owes while a poll's window still reaches back to it:
// ticked again, it brings what it missed. Once its time lies before the window, a place ticked again
// is read from the window's start anyway, and the entry goes. A place still watched keeps it.
void AppModelChatPlacesTests::aPlaceNoLongerWatchedOwesNothingOnceBeforeTheWindow()
{
    QFETCH(NotificationSource, source);
    QFETCH(bool, unticked);
    QFETCH(double, daysLater);
    QFETCH(bool, stillOwed);
    ChatPlacesFixture fixture;
    AppModel& model = fixture.make();
    // A poll that brings an item first, so that the cursor stands close to the present.
    if (source == NotificationSource::slack) {
        fixture.addSlackMention(answeringChannel, 1200);
    } else {
        fixture.addGoogleItem(
            NotificationKind::googleChatDirectMessage, answeringDirectSpace, QStringLiteral("M0"), 1200);
    }
    fixture.poll(model, source);
    const ChatPlacesFixture::OwedPlace owed = fixture.oweAPlace(model, source);
    QVERIFY(fixture.owedPlaces(source).places().contains(owed.place));

    if (unticked && source == NotificationSource::slack) {
        model.settingsModel().setSlackChannel(
            SlackChannel{failingChannel, QStringLiteral("support"), false, false}, false);
    } else if (unticked) {
        model.settingsModel().setGoogleChatSpace(
            GoogleChatSpace{failingDirectSpace, failingDirectSpace.mid(7), QStringLiteral("DIRECT_MESSAGE"),
                true, std::nullopt},
            false);
    }
    fixture.clock.advance(daysLater * 86400);
    fixture.poll(model, source);
    QCOMPARE(fixture.owedPlaces(source).places().contains(owed.place), stillOwed);
}

namespace {

// How the place had been read before it was unticked.
enum class Before {
    // It had a message the reads saw.
    busy,
    // Nothing ever came in it.
    quiet,
    // It was unticked before any poll read it.
    neverRead,
};

} // namespace

Q_DECLARE_METATYPE(Before)

void AppModelChatPlacesTests::aPlaceTickedAgainBringsWhatCameMeanwhile_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<Before>("before");
    QTest::addColumn<double>("daysAway");
    QTest::addColumn<bool>("arrives");
    for (const NotificationSource source : {NotificationSource::slack, NotificationSource::googleChat}) {
        const QByteArray name = sourceName(source).toUtf8();
        QTest::newRow(name + ", a busy place away for a day") << source << Before::busy << 1.0 << true;
        QTest::newRow(name + ", a quiet place away for a day") << source << Before::quiet << 1.0 << true;
        QTest::newRow(name + ", a busy place away longer than the window")
            << source << Before::busy << 5.0 << true;
        QTest::newRow(name + ", a quiet place away longer than the window")
            << source << Before::quiet << 5.0 << true;
        // Ticked for the first time, a place counts from the present reads as every place does.
        QTest::newRow(name + ", a place ticked for the first time")
            << source << Before::neverRead << 1.0 << false;
    }
}

// A place unticked and ticked again: the item that came in it meanwhile, half a day before it was
// ticked again and so inside the window, arrives with the next poll, announced once, though the
// other place brought a later item of the same kind that moved the cursor past it. A place no read
// ever reached counts from the cursor.
void AppModelChatPlacesTests::aPlaceTickedAgainBringsWhatCameMeanwhile()
{
    QFETCH(NotificationSource, source);
    QFETCH(Before, before);
    QFETCH(double, daysAway);
    QFETCH(bool, arrives);
    ChatPlacesFixture fixture;
    const bool slack = source == NotificationSource::slack;
    // Google Chat mentions, an item each, in two spaces.
    const QString place = slack ? failingChannel : failingSpace;
    const QString other = slack ? answeringChannel : answeringSpace;
    const NotificationKind kind = NotificationKind::googleChatMention;
    int messages = 0;
    const auto addItem = [&](const QString& where, double secondsAgo) {
        const QString id = QStringLiteral("M%1").arg(++messages);
        return slack ? fixture.addSlackMention(where, secondsAgo)
                     : fixture.addGoogleItem(kind, where, id, secondsAgo);
    };
    const auto tick = [&](AppModel& model, bool monitored) {
        if (slack) {
            model.settingsModel().setSlackChannel(
                SlackChannel{failingChannel, QStringLiteral("support"), false, false}, monitored);
        } else {
            model.settingsModel().setGoogleChatSpace(GoogleChatSpace{failingSpace, failingSpace.mid(7),
                                                         QStringLiteral("SPACE"), true, std::nullopt},
                monitored);
        }
    };
    QStringList expected;
    if (before == Before::busy) {
        expected.prepend(addItem(place, 1200));
    }
    expected.prepend(addItem(other, 900));
    AppModel& model = fixture.make();
    if (before == Before::neverRead) {
        tick(model, false);
    }
    fixture.poll(model, source);
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    if (before != Before::neverRead) {
        tick(model, false);
    }

    // Polls go on while the place is away; the other place brings a later item the last of them.
    for (double day = 1; day < daysAway; ++day) {
        fixture.clock.advance(86400);
        fixture.poll(model, source);
    }
    fixture.clock.advance(86400 - 300);
    const QString meanwhile = addItem(place, 43200);
    expected.prepend(addItem(other, 60));
    fixture.poll(model, source);
    QCOMPARE(itemIDs(model.inbox().items()), expected);

    tick(model, true);
    if (arrives) {
        expected.insert(1, meanwhile);
    }
    fixture.poll(model, source);
    QVERIFY2(!model.inbox().lastError(), qPrintable(shownError(model)));
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    fixture.poll(model, source);
    QCOMPARE(itemIDs(model.inbox().items()), expected);
    QCOMPARE(fixture.notifications.announcedCount(meanwhile), arrives ? 1 : 0);
}

QTEST_GUILESS_MAIN(AppModelChatPlacesTests)
#include "tst_app_model_chat_places.moc"
