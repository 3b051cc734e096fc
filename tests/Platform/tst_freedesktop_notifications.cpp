// The desktop presenter against a real notification server on the test's private session bus:
// python3-dbusmock's notification daemon, which records every call it receives. The tests read
// those calls back through the mock's own interface, so they check what a desktop would be sent.

#include "Linux/FreedesktopNotificationPresenter.h"

#include "Support/AppModelFixture.h"
#include "Support/AwaitTask.h"
#include "Support/DbusMockServer.h"
#include "Support/RecordingDesktopActions.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Serves both as the name on the bus and as the name of the interface, which the notification
// standard spells alike.
const QString serverName = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");
// The mock's control interface sits on the same object as the real one. Calls read from it,
// replace methods and send signals.
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// One Notify call as the server received it.
struct NotifyCall {
    // The fields follow the order of Notify's arguments, 0 to 7, and notifyCalls() fills them by
    // that position.
    QString appName;
    // Zero asks for a new notice; another value is the number of the notice to be replaced.
    uint replacesID = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

// Lets a test make sure that no server is left on the bus before it relies on there being none.
bool serverIsOnTheBus()
{
    return isOnSessionBus(serverName);
}

// The notification server, started and stopped by the test.
class NotificationServerMock {
public:
    // Empty `capabilities` keeps the template's own list (no "actions", with "body-markup").
    QString start(const QStringList& capabilities = {})
    {
        // The template supplies the notification methods and gives out numbers from 1 upwards,
        // which the tests below count on.
        QStringList arguments{QStringLiteral("--template"), QStringLiteral("notification_daemon")};
        if (!capabilities.isEmpty()) {
            // The template takes its list as one string with spaces, so "actions" and "body" are
            // passed as {"capabilities":"actions body"}.
            const QJsonObject parameters{
                {QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
            arguments << QStringLiteral("-p")
                      << QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
        }
        // An empty result means that the server is up; otherwise it is the reason for the failure,
        // which the tests print.
        return m_mock.start(arguments);
    }

    void stop() { m_mock.stop(); }

    // Fetches what the mock has recorded for one method, as the argument list of each call in the
    // order received. The request blocks until the mock has answered.
    QList<QVariantList> calls(const QString& method) const
    {
        const QDBusMessage reply
            = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(serverName, serverPath,
                                                     mockInterface, QStringLiteral("GetMethodCalls"))
                << method);
        QList<QVariantList> calls;
        // A failed request looks like "no calls" to the caller, so the warning is what tells the
        // two apart in the test log.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << "GetMethodCalls failed:" << reply.errorMessage();
            return calls;
        }
        // The reply is an array of structures, a type QtDBus does not unpack by itself. It stays
        // packed and is read piece by piece, with every begin matched by its end.
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            // Not used, but it is the first field of the structure and has to be read to get at
            // the arguments behind it.
            quint64 timestamp = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> timestamp >> arguments;
            list.endStructure();
            calls.append(arguments);
        }
        list.endArray();
        return calls;
    }

    QList<NotifyCall> notifyCalls() const
    {
        QList<NotifyCall> notifies;
        for (const QVariantList& arguments : calls(QStringLiteral("Notify"))) {
            // value() gives an invalid QVariant for a position that is missing, so a short call
            // yields default fields instead of a crash.
            NotifyCall call;
            call.appName = arguments.value(0).toString();
            call.replacesID = arguments.value(1).toUInt();
            call.appIcon = arguments.value(2).toString();
            call.summary = arguments.value(3).toString();
            call.body = arguments.value(4).toString();
            // A list or map inside a variant may still be packed as a QDBusArgument. qdbus_cast
            // unpacks it, and takes an already unpacked value as well.
            call.actions = qdbus_cast<QStringList>(arguments.value(5));
            call.hints = qdbus_cast<QVariantMap>(arguments.value(6));
            call.expireTimeout = arguments.value(7).toInt();
            notifies.append(call);
        }
        return notifies;
    }

    // The numbers the presenter asked the server to close, with repeats, so a notice closed twice
    // would show up twice.
    QList<uint> closedIDs() const
    {
        QList<uint> ids;
        for (const QVariantList& arguments : calls(QStringLiteral("CloseNotification"))) {
            ids.append(arguments.value(0).toUInt());
        }
        return ids;
    }

    // Forgets the recorded calls but not the notices: numbers given out before stay in use, and
    // counting goes on from there. It returns after the mock's reply, so calls made later are
    // certain to be recorded afresh.
    void clearCalls() const
    {
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            serverName, serverPath, mockInterface, QStringLiteral("ClearCalls")));
    }

    // From now on the server refuses notices whose summary starts with `prefix`, as a server
    // over its limit does.
    void refuseSummariesStartingWith(const QString& prefix) const
    {
        // Python that the mock runs in place of its own Notify. args[3] is the summary and args[1]
        // the number to replace. A replaced notice keeps its number, a new one takes the next, and
        // `ret` is sent back. The prefix is put between single quotes as it is, so it must hold
        // neither a quote nor a backslash.
        const QString code
            = QStringLiteral("if args[3].startswith(%1):\n"
                             "    raise dbus.exceptions.DBusException('Too many notifications', "
                             "name='org.freedesktop.Notifications.Error.Limit')\n"
                             "if args[1]:\n"
                             "    ret = args[1]\n"
                             "else:\n"
                             "    ret = self.next_id\n"
                             "    self.next_id += 1\n")
                  .arg(QStringLiteral("'") + prefix + QStringLiteral("'"));
        // AddMethod takes the interface, the method, its input and output signatures and the code.
        // Adding a name that exists replaces that method, so a second refusal takes the place of
        // the first.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(serverName, serverPath, mockInterface, QStringLiteral("AddMethod"))
            << serverName << QStringLiteral("Notify") << QStringLiteral("susssasa{sv}i")
            << QStringLiteral("u") << code);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << "AddMethod failed:" << reply.errorMessage();
        }
    }

    // From now on the server takes `seconds` to say who it is, as one that is busy or starting.
    void answerServerInformationAfter(double seconds) const
    {
        // The sleep holds the mock's reply back. The four strings in `ret` match the output
        // signature "ssss".
        const QString code = QStringLiteral("import time\n"
                                            "time.sleep(%1)\n"
                                            "ret = ('mock-server', 'tarnwhistle tests', '1.0', '1.2')\n")
                                 .arg(seconds);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(serverName, serverPath, mockInterface, QStringLiteral("AddMethod"))
            << serverName << QStringLiteral("GetServerInformation") << QString() << QStringLiteral("ssss")
            << code);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << "AddMethod failed:" << reply.errorMessage();
        }
    }

    // What the server sends when the user clicks a notice or closes it.
    void emitSignal(const QString& name, const QString& signature, const QVariantList& values) const
    {
        // The signal's values travel as an array of variants, and the signature tells the mock
        // which types to send: "uu" with {1u, 2u} gives two unsigned numbers.
        QVariantList wrapped;
        for (const QVariant& value : values) {
            wrapped.append(QVariant::fromValue(QDBusVariant(value)));
        }
        const QDBusMessage reply
            = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(serverName, serverPath,
                                                     mockInterface, QStringLiteral("EmitSignal"))
                << serverName << name << signature << QVariant::fromValue(wrapped));
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << "EmitSignal failed:" << reply.errorMessage();
        }
    }

private:
    DbusMockServer m_mock{serverName};
};

// Builds a review request whose texts all derive from the id: "a" gives the title "Title a" and
// the subject "subject-a". With the default detail its notice reads "GitHub - ctx" and "Please
// review". `updatedAt` decides the place in a batch, where a larger value is newer.
NotificationItem item(const QString& id, double updatedAt, std::optional<QUrl> url = std::nullopt,
    const QString& detail = QStringLiteral("Please review"))
{
    return NotificationItem::make(id, NotificationSource::github, NotificationKind::reviewRequested,
        QStringLiteral("ctx-") + id, QStringLiteral("ctx"), QStringLiteral("tarnwhistle/tarnwhistle"),
        QStringLiteral("Title ") + id, detail, std::nullopt, QStringLiteral("subject-") + id, url,
        Timestamp::fromReferenceSeconds(updatedAt));
}

QStringList summariesOf(const QList<NotifyCall>& calls)
{
    QStringList summaries;
    for (const NotifyCall& call : calls) {
        summaries.append(call.summary);
    }
    return summaries;
}

// These paths are only handed on and compared as text; the tests never create the files.
const QString zereFile = QStringLiteral("/usr/share/tarnwhistle/sounds/Zere.mp3");
const QString cuckooFile = QStringLiteral("/usr/share/tarnwhistle/sounds/Cuckoo.wav");

} // namespace

// Lets a sound be a column of the data tables below.
Q_DECLARE_METATYPE(tarnwhistle::NotificationSound)

class FreedesktopNotificationTests : public QObject {
    Q_OBJECT

private:
    // Replaced before every test and row, so a permission stored by one is not seen by the next.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Presenters take this by reference. It is therefore reset by assignment and never replaced by
    // another object.
    RecordingDesktopActions m_desktop;
    // Every request for a sound file is noted here, so a test can show that none was made at all.
    QList<NotificationSound> m_soundLookups;
    NotificationServerMock m_server;

    // The same path for all presenters of one test, which lets a second one stand for the next
    // start of the program.
    QString permissionFile() const { return m_folder->filePath(QStringLiteral("notifications.ini")); }

    std::unique_ptr<FreedesktopNotificationPresenter> makePresenter()
    {
        FreedesktopNotificationPresenter::Options options;
        options.permissionStatePath = permissionFile();
        // Answers with the cuckoo file for anything but zere, "none" included. Whether a file is
        // asked for at all is thus seen from the recorded lookups, not from the answer.
        options.soundFile = [this](NotificationSound sound) {
            m_soundLookups.append(sound);
            return sound == NotificationSound::zere ? zereFile : cuckooFile;
        };
        return std::make_unique<FreedesktopNotificationPresenter>(m_desktop, options);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_desktop = RecordingDesktopActions();
        m_soundLookups.clear();
        QVERIFY2(
            QDBusConnection::sessionBus().isConnected(), "the tests need a session bus (tests run in one)");
    }

    // Runs after a failed test too. The test that needs a bus without a server depends on it, and
    // a test may have stopped the server already.
    void cleanup() { m_server.stop(); }

    void aBatchOfSevenPostsTheFiveNewestAndASummary()
    {
        // The server is started by each test itself, since the capabilities differ and some tests
        // want none.
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        // Out of order, with a tie between b and e: the tie keeps the order given.
        const QList<NotificationItem> items{item(QStringLiteral("a"), 10), item(QStringLiteral("b"), 60),
            item(QStringLiteral("c"), 30), item(QStringLiteral("d"), 70), item(QStringLiteral("e"), 60),
            item(QStringLiteral("f"), 20), item(QStringLiteral("g"), 50)};

        // The 12 is the total of unread items and does not depend on the seven given here. It
        // shows up in the summary's body alone.
        const LocalNotificationBatchResult result
            = awaitTask(presenter->deliver(items, 12, NotificationSound::zere));

        // Five items and one summary. Sorted by time the items are d 70, b 60, e 60, g 50 and c
        // 30; f 20 and a 10 are left to the summary, which still counts all seven.
        QCOMPARE(result, LocalNotificationBatchResult::delivered(6));
        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(summariesOf(calls),
            QStringList({QStringLiteral("Title d"), QStringLiteral("Title b"), QStringLiteral("Title e"),
                QStringLiteral("Title g"), QStringLiteral("Title c"),
                QStringLiteral("7 new Tarnwhistle items")}));
        for (const NotifyCall& call : calls.first(5)) {
            QCOMPARE(call.appName, QStringLiteral("Tarnwhistle"));
            QCOMPARE(call.replacesID, 0u);
            QCOMPARE(call.body, QStringLiteral("GitHub - ctx\nPlease review"));
            // The notification standard wants a byte here, and a server may ignore another integer
            // type. Reading the value alone would hide a wrong type, so the type is checked first.
            QCOMPARE(call.hints.value(QStringLiteral("urgency")).typeId(), QMetaType::UChar);
            QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
            QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                QStringLiteral("com.tarnwhistle.app"));
            // The template offers no "actions", so no button is asked for.
            QVERIFY(call.actions.isEmpty());
        }
        const NotifyCall& summary = calls.last();
        QCOMPARE(summary.body, QStringLiteral("12 unread notifications are waiting."));
        QCOMPARE(summary.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
    }

    void theNextBatchReplacesTheSummaryAndItemsShownBefore()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        QList<NotificationItem> first;
        // Six items, one more than is posted singly, so that a summary is made. Index 0 is the
        // newest, and the items are therefore numbered in the order of their index.
        for (int index = 0; index < 6; ++index) {
            first.append(item(QStringLiteral("first-%1").arg(index), 100 - index));
        }
        QCOMPARE(awaitTask(presenter->deliver(first, 6, NotificationSound::cuckoo)),
            LocalNotificationBatchResult::delivered(6));
        // The server numbered the five items 1 to 5 and the summary 6.
        QList<NotificationItem> second{item(QStringLiteral("first-2"), 300)};
        // With times of 200 down to 196, these come after first-2 at 300. The five notices are
        // first-2 and second-0 to second-3; second-4 is covered by the summary.
        for (int index = 0; index < 5; ++index) {
            second.append(item(QStringLiteral("second-%1").arg(index), 200 - index));
        }
        // Leaves just the second batch in the record, while the numbers of the first stay known to
        // server and presenter.
        m_server.clearCalls();

        QCOMPARE(awaitTask(presenter->deliver(second, 11, NotificationSound::cuckoo)),
            LocalNotificationBatchResult::delivered(6));

        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 6);
        QCOMPARE(calls.first().summary, QStringLiteral("Title first-2"));
        // first-2 was the third notice of the first batch, so the server knows it as number 3.
        QCOMPARE(calls.first().replacesID, 3u);
        for (const NotifyCall& call : calls.mid(1, 4)) {
            QCOMPARE(call.replacesID, 0u);
        }
        QCOMPARE(calls.last().summary, QStringLiteral("6 new Tarnwhistle items"));
        // The summary takes the place of the earlier one instead of piling up beside it.
        QCOMPARE(calls.last().replacesID, 6u);
    }

    void aBatchNeverSoundsOnItsOwn_data()
    {
        QTest::addColumn<NotificationSound>("sound");
        QTest::newRow("zere") << NotificationSound::zere;
        QTest::newRow("cuckoo") << NotificationSound::cuckoo;
        QTest::newRow("none") << NotificationSound::none;
    }
    // The model plays a batch's one alert itself; the server is asked for no sound at all, for
    // the items nor for the summary.
    void aBatchNeverSoundsOnItsOwn()
    {
        QFETCH(NotificationSound, sound);
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        QList<NotificationItem> items;
        // Seven items bring in the summary as well, so both kinds of notice are checked.
        for (int index = 0; index < 7; ++index) {
            items.append(item(QString::number(index), index));
        }

        QCOMPARE(awaitTask(presenter->deliver(items, 7, sound)), LocalNotificationBatchResult::delivered(6));

        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 6);
        for (const NotifyCall& call : calls) {
            QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
            QVERIFY(!call.hints.contains(QStringLiteral("sound-file")));
            QVERIFY(!call.hints.contains(QStringLiteral("sound-name")));
        }
        // The chosen sound is not even looked up for a batch, whichever it is.
        QVERIFY(m_soundLookups.isEmpty());
    }

    void oneBatchMakesOneSound_data()
    {
        QTest::addColumn<NotificationSound>("sound");
        QTest::addColumn<QList<QString>>("alerts");
        QTest::newRow("zere") << NotificationSound::zere << QList<QString>{QStringLiteral("Zere")};
        QTest::newRow("cuckoo") << NotificationSound::cuckoo << QList<QString>{QStringLiteral("Cuckoo")};
        QTest::newRow("none is silence") << NotificationSound::none << QList<QString>();
    }
    // The model over this presenter: seven new items make one batch of six notices that ask the
    // server for no sound, and the model's one alert in the chosen sound.
    void oneBatchMakesOneSound()
    {
        QFETCH(NotificationSound, sound);
        QFETCH(QList<QString>, alerts);
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Made before the model, so that it outlives it.
        const auto presenter = makePresenter();
        AppModelFixture fixture;
        fixture.slackTokens->token = AppModelFixture::token();
        UserSettings settings;
        settings.filters.notificationSound = sound;
        // Stored before the model is made, so that the model finds the chosen sound from the
        // start.
        fixture.saveSettings(settings);
        AppModelServices services = fixture.services();
        // A borrowed pointer: the test keeps the presenter, and the model must not outlive it.
        services.notifications = presenter.get();
        fixture.model = std::make_unique<AppModel>(std::move(services));
        AppModelFixture::settle();
        AppModel& model = *fixture.model;
        QList<NotificationItem> items;
        for (int index = 0; index < 7; ++index) {
            items.append(item(QStringLiteral("new-%1").arg(index), 800'000'000 + index));
        }
        // Put straight into the store, so that the refresh finds seven items for which nothing has
        // been posted yet.
        fixture.openStore()->upsertItems(items);

        awaitTask(model.github().refresh());

        // One entry for the whole batch although six notices were posted, and an empty list for
        // the silent choice.
        QCOMPARE(fixture.alerts.played, alerts);
        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 6);
        QCOMPARE(calls.last().summary, QStringLiteral("7 new Tarnwhistle items"));
        for (const NotifyCall& call : calls) {
            QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
            QVERIFY(!call.hints.contains(QStringLiteral("sound-file")));
        }
        QCOMPARE(
            model.delivery().lastNotificationDeliveryStatus(), QStringLiteral("Sent 6 real notifications"));
        fixture.shutDown();
    }

    void anEmptyBatchAsksNothing()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();

        QCOMPARE(awaitTask(presenter->deliver({}, 3, NotificationSound::zere)),
            LocalNotificationBatchResult::delivered(0));

        // An empty batch ends before the server is asked who it is. It also leaves the permission
        // question open, as the status below shows.
        QVERIFY(m_server.calls(QStringLiteral("GetServerInformation")).isEmpty());
        QVERIFY(m_server.notifyCalls().isEmpty());
        QCOMPARE(
            awaitTask(presenter->authorizationStatus()), LocalNotificationAuthorizationStatus::notDetermined);
    }

    void withoutAServerNothingIsAuthorizedOrPosted()
    {
        // Holds because cleanup() stops the server after each test. A notification server of the
        // desktop itself would break it, hence the private bus.
        QVERIFY(!serverIsOnTheBus());
        const auto presenter = makePresenter();

        // Without a server every request must come back with an answer of "not authorized", rather
        // than fail or wait for one to appear.
        QCOMPARE(awaitTask(presenter->requestAuthorizationForStartup()),
            LocalNotificationStartupAuthorizationResult::notAuthorized());
        QCOMPARE(awaitTask(presenter->authorizationStatus()), LocalNotificationAuthorizationStatus::denied);
        QCOMPARE(awaitTask(presenter->deliver({item(QStringLiteral("a"), 1)}, 1, NotificationSound::zere)),
            LocalNotificationBatchResult::notAuthorized());
        QCOMPARE(awaitTask(presenter->deliverTest(0, NotificationSound::zere)),
            LocalNotificationDeliveryResult::notAuthorized());
        QCOMPARE(awaitTask(presenter->deliverReleaseNotesUpdateNotification(QStringLiteral("2026.8.42"))),
            LocalNotificationDeliveryResult::notAuthorized());
        QVERIFY(m_soundLookups.isEmpty());
        // Withdrawing with no server is quiet.
        awaitTask(presenter->removeNotifications({QStringLiteral("a")}));
        presenter->removeAllNotifications();
    }

    void permissionIsAskedOnceAndThenFollowsTheServer()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        {
            // The inner block ends this presenter's life before the next one is made, as the end
            // of a program would.
            const auto presenter = makePresenter();
            // A running server is not enough: until the question has been put, the status stays
            // undetermined.
            QCOMPARE(awaitTask(presenter->authorizationStatus()),
                LocalNotificationAuthorizationStatus::notDetermined);
            QCOMPARE(awaitTask(presenter->requestAuthorizationForStartup()),
                LocalNotificationStartupAuthorizationResult::granted());
            // The first answer is "granted" and later ones are "already authorized", so the caller
            // can tell the first start from the rest.
            QCOMPARE(awaitTask(presenter->requestAuthorizationForStartup()),
                LocalNotificationStartupAuthorizationResult::alreadyAuthorized());
            QCOMPARE(awaitTask(presenter->authorizationStatus()),
                LocalNotificationAuthorizationStatus::authorized);
        }
        // The answer outlives the process, in its own file.
        QVERIFY(QFile::exists(permissionFile()));
        // A new presenter on the same file knows the earlier answer and does not grant it anew.
        const auto presenter = makePresenter();
        QCOMPARE(awaitTask(presenter->requestAuthorizationForStartup()),
            LocalNotificationStartupAuthorizationResult::alreadyAuthorized());

        m_server.stop();
        // The stored permission does not count by itself. With the server gone the status is
        // "denied", although the file still says yes.
        QCOMPARE(awaitTask(presenter->authorizationStatus()), LocalNotificationAuthorizationStatus::denied);
        QCOMPARE(awaitTask(presenter->requestAuthorizationForStartup()),
            LocalNotificationStartupAuthorizationResult::notAuthorized());
    }

    // Asking whether notifications may show waits for the server without holding up the rest of
    // the program: the event loop turns while the server takes its time, and the answer comes after.
    void theServerIsAskedWithoutHoldingUpTheEventLoop()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        // Granted while the server still answers at once. The status asked for below then depends
        // on the server and not on an open question.
        QCOMPARE(awaitTask(presenter->requestAuthorizationForStartup()),
            LocalNotificationStartupAuthorizationResult::granted());
        m_server.answerServerInformationAfter(1.5);

        bool turned = false;
        // Stays empty until the answer has arrived, which lets the checks below tell "not yet"
        // from any real status.
        std::optional<LocalNotificationAuthorizationStatus> status;
        auto asking = presenter->authorizationStatus().then(
            [&status](LocalNotificationAuthorizationStatus answer) { status = answer; });
        // A value at this point would mean that the call itself had waited for the server.
        QVERIFY(!status);
        // A timer of zero fires on the next turn of the event loop, so `turned` shows that the
        // loop is running while the request is still open.
        QTimer::singleShot(0, presenter.get(), [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        // The turn came well within the server's 1.5 seconds, so the answer must still be missing.
        QVERIFY(!status);
        // The limit is far above the 1.5 seconds, to leave room for a slow machine; the wait ends
        // as soon as the answer is there.
        QTRY_VERIFY_WITH_TIMEOUT(status.has_value(), 20000);
        QCOMPARE(*status, LocalNotificationAuthorizationStatus::authorized);

        // So does the question at start, which the first start answers.
        QFile::remove(permissionFile());
        const auto fresh = makePresenter();
        std::optional<LocalNotificationStartupAuthorizationResult> result;
        auto startup = fresh->requestAuthorizationForStartup().then(
            [&result](LocalNotificationStartupAuthorizationResult answer) { result = answer; });
        QVERIFY(!result);
        turned = false;
        QTimer::singleShot(0, fresh.get(), [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(!result);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(*result, LocalNotificationStartupAuthorizationResult::granted());
    }

    void noticesCarryTheirTextsAndSounds_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        // True for the notices that take no sound: they ask the server to stay quiet and carry no
        // sound file.
        QTest::addColumn<bool>("silent");

        // The name of the sound in the body comes from the sound passed to the call, which is zere
        // in this test.
        QTest::newRow("start-up") << "startup"
                                  << "Tarnwhistle notifications enabled"
                                  << "Getting Started\nNew Tarnwhistle items will play Zere." << false;
        QTest::newRow("crash recovery")
            << "recovery"
            << "Tarnwhistle recovered from a crash"
            << "Startup\nThe last launch of 2026.8.41 did not end cleanly." << true;
        QTest::newRow("test now") << "test"
                                  << "Tarnwhistle test"
                                  << "Diagnostics\nDesktop notification delivery is working." << false;
        QTest::newRow("release notes") << "release-notes"
                                       << "Tarnwhistle updated"
                                       << "Release Notes\nView what changed in 2026.8.42." << true;
    }

    void noticesCarryTheirTextsAndSounds()
    {
        QFETCH(QString, notice);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        QFETCH(bool, silent);
        // Plain text: the body is sent as written.
        const QString failure = m_server.start({QStringLiteral("body")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();

        LocalNotificationDeliveryResult result;
        if (notice == QLatin1String("startup")) {
            result = awaitTask(presenter->deliverStartupNotification(NotificationSound::zere));
        } else if (notice == QLatin1String("recovery")) {
            result = awaitTask(presenter->deliverCrashRecoveryNotification(
                QStringLiteral("The last launch of 2026.8.41 did not end cleanly.")));
        } else if (notice == QLatin1String("test")) {
            // A delay of zero posts at once and reports "delivered", while a longer one reports
            // "scheduled".
            result = awaitTask(presenter->deliverTest(0, NotificationSound::zere));
        } else {
            result = awaitTask(presenter->deliverReleaseNotesUpdateNotification(QStringLiteral("2026.8.42")));
        }

        QCOMPARE(result, LocalNotificationDeliveryResult::delivered());
        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().summary, summary);
        QCOMPARE(calls.first().body, body);
        QCOMPARE(calls.first().hints.value(QStringLiteral("suppress-sound")).toBool(), silent);
        // The two hints exclude each other: a notice either names its sound file or asks for
        // silence.
        QCOMPARE(calls.first().hints.contains(QStringLiteral("sound-file")), !silent);
    }

    void theReleaseNoticeOfOneVersionReplacesItself()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();

        // With sounds off, the numbers are what matters: the two start-up notices become 1 and 2,
        // the first release notice 3.
        awaitTask(presenter->deliverStartupNotification(NotificationSound::none));
        awaitTask(presenter->deliverStartupNotification(NotificationSound::none));
        awaitTask(presenter->deliverReleaseNotesUpdateNotification(QStringLiteral("2026.8.42")));
        awaitTask(presenter->deliverReleaseNotesUpdateNotification(QStringLiteral("2026.8.42")));

        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 4);
        // Each start-up notice is a notice of its own; the release notice is one per version.
        QCOMPARE(calls.at(1).replacesID, 0u);
        QCOMPARE(calls.at(2).replacesID, 0u);
        // The second release notice names number 3, so the user sees one notice per version
        // however often it is posted.
        QCOMPARE(calls.at(3).replacesID, 3u);
    }

    void aDelayedTestNoticeIsPostedWhenDue()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();

        // The task is done as soon as the notice is planned; 0.05 seconds keep the test short.
        QCOMPARE(awaitTask(presenter->deliverTest(0.05, NotificationSound::cuckoo)),
            LocalNotificationDeliveryResult::scheduled());

        // Nothing reports the later posting, so the mock's record is polled until the call turns
        // up.
        QVERIFY(waitUntil([this] { return !m_server.notifyCalls().isEmpty(); }));
        const NotifyCall call = m_server.notifyCalls().constFirst();
        QCOMPARE(call.summary, QStringLiteral("Scheduled Tarnwhistle test"));
        QCOMPARE(
            call.body, QStringLiteral("Diagnostics\nThis delayed test notification fired after 1 minute."));
        // A delayed notice still carries the sound chosen when it was planned.
        QCOMPARE(call.hints.value(QStringLiteral("sound-file")).toString(), cuckooFile);
    }

    void aRefusedRequestIsCountedAndTheBatchGoesOn()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Needs the running server, because it replaces a method of the mock that has just been
        // started.
        m_server.refuseSummariesStartingWith(QStringLiteral("Refused"));
        const auto presenter = makePresenter();
        QList<NotificationItem> items{
            item(QStringLiteral("a"), 3), item(QStringLiteral("b"), 2), item(QStringLiteral("c"), 1)};
        // The refused item is the middle one, so the arrival of "c" shows that the batch did not
        // stop at the failure.
        items[1].title = QStringLiteral("Refused b");

        // Counts the two notices that were accepted and passes on the server's own text as the
        // reason.
        QCOMPARE(awaitTask(presenter->deliver(items, 3, NotificationSound::none)),
            LocalNotificationBatchResult::deliveredWithFailures(2, QStringLiteral("Too many notifications")));
        // The mock records a call before it runs the code, so the refused one is included.
        QCOMPARE(m_server.notifyCalls().size(), 3);

        m_server.refuseSummariesStartingWith(QStringLiteral("Tarnwhistle test"));
        QCOMPARE(awaitTask(presenter->deliverTest(0, NotificationSound::none)),
            LocalNotificationDeliveryResult::failed(QStringLiteral("Too many notifications")));
    }

    void withdrawalClosesTheItemsNotices()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        // Newest first, so the server numbers a, b and c as 1, 2 and 3.
        QCOMPARE(awaitTask(presenter->deliver({item(QStringLiteral("a"), 3), item(QStringLiteral("b"), 2),
                                                  item(QStringLiteral("c"), 1)},
                     3, NotificationSound::none)),
            LocalNotificationBatchResult::delivered(3));

        // Neither an empty list nor an id without a notice may reach the server.
        awaitTask(presenter->removeNotifications({}));
        awaitTask(presenter->removeNotifications({QStringLiteral("unknown")}));
        QVERIFY(m_server.closedIDs().isEmpty());

        awaitTask(presenter->removeNotifications({QStringLiteral("b")}));
        QCOMPARE(m_server.closedIDs(), QList<uint>({2}));

        // The user closed "a" on the desktop: there is nothing left to withdraw.
        m_server.emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {1u, 2u});
        // Gives the presenter a chance to receive the signal and forget number 1 before it is
        // asked to withdraw "a".
        QCoreApplication::processEvents();
        m_server.clearCalls();
        // Neither has a notice any more: "a" was closed by the user and "b" by the withdrawal
        // above.
        awaitTask(presenter->removeNotifications({QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(m_server.closedIDs().isEmpty());

        // Gives back nothing to wait for, so the closing has to be polled for.
        presenter->removeAllNotifications();
        QVERIFY(waitUntil([this] { return !m_server.closedIDs().isEmpty(); }));
        // Just "c" is left, which shows that the numbers already dealt with are not closed again.
        QCOMPARE(m_server.closedIDs(), QList<uint>({3}));
    }

    void aNewServerStartsWithNoNumbers()
    {
        QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        QCOMPARE(awaitTask(presenter->deliver({item(QStringLiteral("a"), 1)}, 1, NotificationSound::none)),
            LocalNotificationBatchResult::delivered(1));

        // The new server counts from 1 again, so the numbers kept from the old one would point to
        // foreign notices.
        m_server.stop();
        failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(awaitTask(presenter->deliver({item(QStringLiteral("a"), 1)}, 1, NotificationSound::none)),
            LocalNotificationBatchResult::delivered(1));

        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 1);
        // The same item would replace its notice on the same server. Here it must ask for a new
        // one, since the old number means nothing to the new server.
        QCOMPARE(calls.first().replacesID, 0u);
        // Number 1 now belongs to the new server's notice; withdrawing closes that one only once.
        awaitTask(presenter->removeNotifications({QStringLiteral("a")}));
        QCOMPARE(m_server.closedIDs(), QList<uint>({1}));
    }

    void theBodyIsEscapedOnlyForAServerThatReadsMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");

        // A server that reads markup would take <T> for a tag, so the four special characters are
        // sent as entities.
        QTest::newRow("markup") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                                << QStringLiteral("GitHub - ctx\nuse &lt;T&gt; &amp; &quot;U&quot;");
        QTest::newRow("plain text") << QStringList{QStringLiteral("body")}
                                    << QStringLiteral("GitHub - ctx\nuse <T> & \"U\"");
    }

    void theBodyIsEscapedOnlyForAServerThatReadsMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        const QString failure = m_server.start(capabilities);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();

        awaitTask(presenter->deliver(
            {item(QStringLiteral("a"), 1, std::nullopt, QStringLiteral("use <T> & \"U\""))}, 1,
            NotificationSound::none));

        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().body, body);
    }

    void aClickOpensTheItemsPage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("offersAction");
        QTest::addColumn<QList<QUrl>>("opened");

        const QUrl pull(QStringLiteral("https://github.com/tarnwhistle/tarnwhistle/pull/7"));
        // A web address is offered as an action and opened on a click.
        QTest::newRow("web page") << pull.toString() << true << QList<QUrl>{pull};
        QTest::newRow("no address") << QString() << false << QList<QUrl>{};
        // A file address gets no action, and a click that arrives anyway must not open it.
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false << QList<QUrl>{};
    }

    void aClickOpensTheItemsPage()
    {
        QFETCH(QString, url);
        QFETCH(bool, offersAction);
        QFETCH(QList<QUrl>, opened);
        // The server has to offer "actions"; otherwise no row would get a button, and the table
        // would prove nothing about addresses.
        const QString failure = m_server.start({QStringLiteral("actions"), QStringLiteral("body")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        QSignalSpy releaseNotes(
            presenter.get(), &FreedesktopNotificationPresenter::releaseNotesNotificationDidActivate);
        const std::optional<QUrl> address = url.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(url));
        QCOMPARE(awaitTask(
                     presenter->deliver({item(QStringLiteral("a"), 1, address)}, 1, NotificationSound::none)),
            LocalNotificationBatchResult::delivered(1));
        const QList<NotifyCall> calls = m_server.notifyCalls();
        QCOMPARE(calls.size(), 1);
        // The list holds pairs of key and label. The standard gives the key "default" to a click
        // on the notice itself.
        QCOMPARE(calls.first().actions,
            offersAction ? QStringList({QStringLiteral("default"), QStringLiteral("Open")}) : QStringList());

        // Sent in every row, even where no action was offered, to show that such a click opens
        // nothing.
        m_server.emitSignal(
            QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, QStringLiteral("default")});
        // A click on a number the presenter never handed out belongs to another program.
        m_server.emitSignal(
            QStringLiteral("ActionInvoked"), QStringLiteral("us"), {99u, QStringLiteral("default")});
        // The mock's own reply comes after the signals it sent, so one more call lets them arrive.
        m_server.clearCalls();
        // Where no page is expected this holds at once. The extra round of events below gives a
        // page opened by mistake the chance to show up.
        QVERIFY(waitUntil([this, &opened] { return m_desktop.openedURLs.size() >= opened.size(); }));
        QCoreApplication::processEvents();

        // The list must match exactly, which also covers the click on 99: it may not add a page.
        QCOMPARE(m_desktop.openedURLs, opened);
        QCOMPARE(releaseNotes.count(), 0);
    }

    void aClickOnTheReleaseNoticeShowsTheReleaseNotes()
    {
        const QString failure = m_server.start({QStringLiteral("actions"), QStringLiteral("body")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto presenter = makePresenter();
        QSignalSpy releaseNotes(
            presenter.get(), &FreedesktopNotificationPresenter::releaseNotesNotificationDidActivate);
        QCOMPARE(awaitTask(presenter->deliverReleaseNotesUpdateNotification(QStringLiteral("2026.8.42"))),
            LocalNotificationDeliveryResult::delivered());
        QCOMPARE(m_server.notifyCalls().constFirst().actions,
            QStringList({QStringLiteral("default"), QStringLiteral("Open")}));

        // This click comes with the key "Open" instead of "default", and the presenter must take
        // it as a click all the same.
        m_server.emitSignal(
            QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, QStringLiteral("Open")});

        // The signal crosses the bus, so the spy runs the event loop until it arrives, for ten
        // seconds at the longest.
        QVERIFY(releaseNotes.wait(10000));
        QCOMPARE(releaseNotes.count(), 1);
        // The release notice has no address: it is reported through the signal, and the rest of
        // the program decides what to show.
        QVERIFY(m_desktop.openedURLs.isEmpty());
    }
};

// A QCoreApplication is enough, since notices are checked on the bus and not on a screen.
QTEST_GUILESS_MAIN(FreedesktopNotificationTests)
#include "tst_freedesktop_notifications.moc"
