#include "Foundation/ServiceClock.h"

#include "Support/AwaitTask.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDataLoader.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <optional>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A service whose clock lies `ahead` seconds ahead of the computer's when the test begins and then
// keeps time as it passes, behind a loader that learns it. Each answer takes `travel` seconds.
struct ServiceFixture {
    ManualClock computer{Timestamp::fromUnixSeconds(1'800'000'000.6)};
    const Timestamp serviceStart;
    const MonotonicTime elapsedStart = computer.monotonicNow();
    ScriptedDataLoader network;
    ServiceClock clock{computer};
    ServiceClockLearning loader{network, clock};
    double travel = 0;
    // What the service says of its time, by default a `Date` field; a test may write something else.
    std::function<HTTPHeaderFields(Timestamp serviceNow)> headers = [](Timestamp now) {
        return HTTPHeaderFields{{"Date", httpDateField(now)}};
    };
    // Runs while the answer travels, once the service has made it.
    std::function<void()> meanwhile;

    explicit ServiceFixture(double ahead)
        : serviceStart(computer.now() + ahead)
    {
        network.setHandler([this](const HTTPRequest&) {
            computer.advance(travel / 2);
            HTTPResponse response;
            response.headers = headers(serviceNow());
            computer.advance(travel / 2);
            if (meanwhile) {
                meanwhile();
            }
            return response;
        });
    }

    Timestamp serviceNow() const { return serviceStart + (computer.monotonicNow() - elapsedStart); }

    void answer()
    {
        HTTPRequest request;
        request.url = QUrl(QStringLiteral("https://service.test/"));
        awaitTask(loader.data(request));
    }
};

} // namespace

class ServiceClockTest : public QObject {
    Q_OBJECT

private slots:
    void readsTheDateServersSend_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<std::optional<double>>("unixSeconds");
        QTest::newRow("a date") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT")
                                << std::optional<double>(784111777);
        QTest::newRow("surrounding spaces")
            << QByteArray("  Thu, 17 Dec 2026 23:59:59 GMT ") << std::optional<double>(1797551999);
        QTest::newRow("not a date") << QByteArray("yesterday") << std::optional<double>();
        QTest::newRow("no zone") << QByteArray("Sun, 06 Nov 1994 08:49:37") << std::optional<double>();
        QTest::newRow("empty") << QByteArray() << std::optional<double>();
    }
    void readsTheDateServersSend()
    {
        QFETCH(QByteArray, field);
        QFETCH(std::optional<double>, unixSeconds);
        const std::optional<Timestamp> read = httpDate(field);
        QCOMPARE(read.has_value(), unixSeconds.has_value());
        if (unixSeconds) {
            QCOMPARE(read->unixSeconds(), *unixSeconds);
        }
    }

    // The service's time as the clock tells it after an answer: never later than the service's
    // own, so that a window reaching back to a time of the service's reads a moment more rather than
    // missing one, and no earlier than the second the field is cut to and the answer's travel allow.
    // A clock that agrees with the computer's within that stays the computer's exactly.
    void learnsTheServicesTimeFromAnAnswer_data()
    {
        QTest::addColumn<double>("ahead");
        QTest::addColumn<double>("travel");
        QTest::addColumn<bool>("agrees");
        QTest::newRow("the same clock") << 0.0 << 0.0 << true;
        QTest::newRow("the same clock, a slow answer") << 0.0 << 2.0 << true;
        QTest::newRow("half a second behind") << -0.5 << 0.0 << true;
        QTest::newRow("half a second ahead") << 0.5 << 0.0 << false;
        QTest::newRow("a second and a half behind") << -1.5 << 0.0 << false;
        QTest::newRow("the computer 2 minutes ahead") << -120.0 << 0.3 << false;
        QTest::newRow("the computer 15 minutes ahead, a slow answer") << -900.0 << 2.0 << false;
        QTest::newRow("the computer an hour behind") << 3600.0 << 0.3 << false;
    }
    void learnsTheServicesTimeFromAnAnswer()
    {
        QFETCH(double, ahead);
        QFETCH(double, travel);
        QFETCH(bool, agrees);
        ServiceFixture service(ahead);
        service.travel = travel;
        QCOMPARE(service.clock.now(), service.computer.now());
        service.answer();
        if (agrees) {
            QCOMPARE(service.clock.offset(), 0.0);
            return;
        }
        const double early = service.serviceNow() - service.clock.now();
        QVERIFY2(early >= 0 && early <= 1 + travel, qPrintable(QString::number(early)));
        // Elapsed time and sleeps stay the computer's.
        QCOMPARE(service.clock.monotonicNow(), service.computer.monotonicNow());
    }

    // The computer's clock moved while the program runs is learnt at the next answer; until then the
    // service's time moves with it, and an answer without a readable date changes nothing.
    void aMovedClockIsLearntAtTheNextAnswerThatSaysItsTime_data()
    {
        QTest::addColumn<HTTPHeaderFields>("silentAnswer");
        QTest::newRow("no date") << HTTPHeaderFields{};
        QTest::newRow("an unreadable date") << HTTPHeaderFields{{"Date", "soon"}};
    }
    void aMovedClockIsLearntAtTheNextAnswerThatSaysItsTime()
    {
        QFETCH(HTTPHeaderFields, silentAnswer);
        ServiceFixture service(0);
        service.answer();
        service.computer.moveWallClock(900);
        QCOMPARE(service.clock.now(), service.computer.now());
        service.headers = [silentAnswer](Timestamp) { return silentAnswer; };
        service.answer();
        QCOMPARE(service.clock.offset(), 0.0);
        service.headers = [](Timestamp now) { return HTTPHeaderFields{{"Date", httpDateField(now)}}; };
        service.answer();
        const double early = service.serviceNow() - service.clock.now();
        QVERIFY2(early >= 0 && early <= 1, qPrintable(QString::number(early)));
    }

    // An answer over which the computer's clock was set back tells nothing: what it was sent and
    // received at no longer bound when the service wrote its time.
    void anAnswerOverWhichTheClockWasSetBackIsNotLearntFrom()
    {
        ServiceFixture service(-900);
        service.answer();
        const double learnt = service.clock.offset();
        service.travel = 1;
        service.meanwhile = [&service] { service.computer.moveWallClock(-3600); };
        service.answer();
        QCOMPARE(service.clock.offset(), learnt);
    }

    // A moment read before the computer's clock was set back is dated as far back again; a service's
    // clock that learnt the setback dates it as it was.
    void aMomentIsDatedAsTheClockStandsNow()
    {
        ManualClock computer;
        const Timestamp before = computer.now();
        const MonotonicTime reading = computer.monotonicNow();
        computer.advance(10);
        computer.moveWallClock(-150);
        QCOMPARE(computer.timeAt(reading), before - 150);
        ServiceClock service(computer);
        service.learn(computer.now() + 150, computer.now(), computer.now());
        QCOMPARE(service.timeAt(reading), before);
    }

    void theLatestOfClocksIsTheLatestAnyTells()
    {
        ManualClock computer;
        ServiceClock ahead(computer);
        ServiceClock behind(computer);
        ahead.learn(computer.now() + 600, computer.now(), computer.now());
        behind.learn(computer.now() - 600, computer.now(), computer.now());
        const LatestOfClocks latest(computer, {&ahead, &behind});
        QCOMPARE(latest.now(), computer.now() + 600);
        behind.learn(computer.now() + 900, computer.now(), computer.now());
        QCOMPARE(latest.now(), computer.now() + 900);
        const LatestOfClocks onlyBehind(computer, {});
        QCOMPARE(onlyBehind.now(), computer.now());
    }
};

QTEST_GUILESS_MAIN(ServiceClockTest)
#include "tst_service_clock.moc"
