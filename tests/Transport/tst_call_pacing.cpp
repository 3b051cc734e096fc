#include "Foundation/CancellationError.h"
#include "Transport/CallPacing.h"

#include "Support/SteppedClock.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// A call the test started: admitted once `call` holds it, failed once `failed` says so.
struct StartedCall {
    std::optional<CallPacing::Call> call;
    bool failed = false;
};

QCoro::Task<> admitInto(
    CallPacing& pacing, QString account, QString method, std::stop_token stop, StartedCall* started)
{
    try {
        started->call.emplace(co_await pacing.admit(std::move(account), std::move(method), std::move(stop)));
    } catch (const CancellationError&) {
        started->failed = true;
    }
}

// The turns of the event loop a sleep the clock woke needs to resume.
void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
}

struct PacingFixture {
    // The account the calls go out for unless a test names another.
    static inline const QString workspace = QStringLiteral("account-1");
    SteppedClock clock;
    // Slack's limits, as its client gives them.
    CallPacing pacing{clock,
        {{QStringLiteral("conversations.history"), 50}, {QStringLiteral("conversations.replies"), 50},
            {QStringLiteral("conversations.list"), 20}, {QStringLiteral("users.info"), 100},
            {QStringLiteral("auth.test"), 100}}};
    std::vector<std::unique_ptr<StartedCall>> calls;

    StartedCall& start(const QString& method, std::stop_token stop = {}, const QString& account = workspace)
    {
        calls.push_back(std::make_unique<StartedCall>());
        admitInto(pacing, account, method, std::move(stop), calls.back().get());
        settle();
        return *calls.back();
    }

    // `count` calls of `method`, each answered at once.
    void answer(const QString& method, int count, const QString& account = workspace)
    {
        for (int call = 0; call < count; ++call) {
            StartedCall& started = start(method, {}, account);
            QVERIFY(started.call);
            started.call.reset();
        }
    }

    void advance(double seconds)
    {
        clock.advance(seconds);
        settle();
    }

    // Whether the waiting call goes `seconds` on, and not half a second before.
    bool goesAfter(const StartedCall& waiting, double seconds)
    {
        if (waiting.call) {
            return false;
        }
        advance(seconds - 0.5);
        if (waiting.call) {
            return false;
        }
        advance(0.5);
        return waiting.call.has_value();
    }
};

} // namespace

// How a client keeps the sends of each operation within its service's limit for it, with Slack's
// limits: a send past the operation's sends a minute waits until the minute of the oldest has
// passed since its answer came; sends still under way count too.
class CallPacingTests : public QObject {
    Q_OBJECT

private slots:
    void aCallPastTheLimitWaitsForTheMinute_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("answered");
        // Seconds after the first answer that the next call is asked for.
        QTest::addColumn<double>("askedAfter");
        // How long it waits then: 0 when it goes at once.
        QTest::addColumn<double>("wait");
        const QString history = QStringLiteral("conversations.history");
        QTest::newRow("history, within the minute's 50") << history << 49 << 10.0 << 0.0;
        QTest::newRow("history, the minute's 50 answered") << history << 50 << 10.0 << 50.0;
        QTest::newRow("history, the first answer a minute old") << history << 50 << 60.0 << 0.0;
        QTest::newRow("replies, its own 50") << QStringLiteral("conversations.replies") << 50 << 0.0 << 60.0;
        QTest::newRow("channel list, 20 a minute")
            << QStringLiteral("conversations.list") << 20 << 5.0 << 55.0;
        QTest::newRow("users, 100 a minute") << QStringLiteral("users.info") << 99 << 0.0 << 0.0;
        QTest::newRow("users, the minute's 100 answered")
            << QStringLiteral("users.info") << 100 << 30.0 << 30.0;
        QTest::newRow("a method without a limit") << QStringLiteral("chat.postMessage") << 500 << 0.0 << 0.0;
    }
    void aCallPastTheLimitWaitsForTheMinute()
    {
        QFETCH(QString, method);
        QFETCH(int, answered);
        QFETCH(double, askedAfter);
        QFETCH(double, wait);
        PacingFixture fixture;
        fixture.answer(method, answered);
        fixture.advance(askedAfter);
        // Another method is not held by this one's calls.
        QVERIFY(fixture.start(QStringLiteral("auth.test")).call);

        StartedCall& next = fixture.start(method);
        if (wait == 0) {
            QVERIFY(next.call);
            return;
        }
        QVERIFY(fixture.goesAfter(next, wait));
    }

    // Slack counts a call when it arrives, which is before its answer comes: a call under way counts,
    // and once answered it counts for a minute from its answer.
    void callsUnderWayCount()
    {
        PacingFixture fixture;
        const QString history = QStringLiteral("conversations.history");
        for (int call = 0; call < 50; ++call) {
            QVERIFY(fixture.start(history).call);
        }
        StartedCall& next = fixture.start(history);
        QVERIFY(!next.call);
        // A slow answer comes 30 s on.
        fixture.advance(30);
        QVERIFY(!next.call);
        fixture.calls.front()->call.reset();
        QVERIFY(fixture.goesAfter(next, 60));
    }

    void aStopEndsTheWait()
    {
        PacingFixture fixture;
        const QString list = QStringLiteral("conversations.list");
        fixture.answer(list, 20);
        std::stop_source stop;
        StartedCall& waiting = fixture.start(list, stop.get_token());
        QVERIFY(!waiting.call);
        stop.request_stop();
        settle();
        QVERIFY(waiting.failed);
        QVERIFY(!waiting.call);
        // What it waited for is not counted: the next goes once the minute has passed.
        fixture.advance(60);
        QVERIFY(fixture.start(list).call);
    }

    // Each account's calls count apart while no workspace is named for them: a second account's
    // calls are not held by the first's, however many it made.
    void twoAccountsCountApart()
    {
        PacingFixture fixture;
        const QString history = QStringLiteral("conversations.history");
        const QString other = QStringLiteral("account-2");
        fixture.answer(history, 50);
        StartedCall& waiting = fixture.start(history);
        QVERIFY(!waiting.call);
        fixture.answer(history, 49, other);
        QVERIFY(fixture.start(history, {}, other).call);
        QVERIFY(!fixture.start(history, {}, other).call);
        QVERIFY(fixture.goesAfter(waiting, 60));
    }

    // The first account signs out while each account, neither named in a workspace, has calls under
    // way and calls waiting: the first's waiting calls end at once, with no time passing, and the
    // second's go on waiting for their own minute. What the first counted holds no one back, not
    // even when its calls under way are answered after its end.
    void anEndedAccountsWaitsEndAtOnce()
    {
        PacingFixture fixture;
        const QString list = QStringLiteral("conversations.list");
        const QString ended = PacingFixture::workspace;
        const QString current = QStringLiteral("account-2");
        fixture.answer(list, 19, ended);
        StartedCall& underWay = fixture.start(list, {}, ended);
        QVERIFY(underWay.call);
        StartedCall& endedWaiting = fixture.start(list, {}, ended);
        fixture.answer(list, 20, current);
        fixture.advance(10);
        StartedCall& currentWaiting = fixture.start(list, {}, current);
        QVERIFY(!endedWaiting.call && !currentWaiting.call);

        fixture.pacing.endAccountsBut(current);
        settle();
        QVERIFY(endedWaiting.failed);
        QVERIFY(!endedWaiting.call);
        QVERIFY(!currentWaiting.call && !currentWaiting.failed);
        underWay.call.reset();
        QVERIFY(fixture.goesAfter(currentWaiting, 50));
        // An end of the others keeps what the current account counted.
        fixture.pacing.endAccountsBut(current);
        fixture.answer(list, 19, current);
        QVERIFY(fixture.goesAfter(fixture.start(list, {}, current), 60));
    }

    void aSignInAgainToTheSameWorkspaceKeepsItsCount_data()
    {
        // The workspace the account signed in next belongs to.
        QTest::addColumn<QString>("workspace");
        // The history calls the account signed out of had answered at once, had under way until 20 s
        // after the first were answered (10 s after the sign-out), and had waiting at the sign-out.
        QTest::addColumn<int>("answered");
        QTest::addColumn<int>("underWay");
        QTest::addColumn<int>("waiting");
        // The history calls the next account sent before its workspace was named: answered at once,
        // and under way as it was named, answered right after.
        QTest::addColumn<int>("answeredBeforeNamed");
        QTest::addColumn<int>("underWayAsNamed");
        // How long the next account's call then waits: 0 when it goes at once.
        QTest::addColumn<double>("wait");
        const QString same = QStringLiteral("T1");
        const QString other = QStringLiteral("T2");
        QTest::newRow("the same workspace, its minute spent") << same << 50 << 0 << 5 << 0 << 0 << 40.0;
        QTest::newRow("the same workspace, within its limit") << same << 49 << 0 << 0 << 0 << 0 << 0.0;
        QTest::newRow("the same workspace, calls answered after the sign-out")
            << same << 0 << 50 << 5 << 0 << 0 << 60.0;
        QTest::newRow("the same workspace, with calls answered before it was named")
            << same << 45 << 0 << 0 << 5 << 0 << 40.0;
        QTest::newRow("the same workspace, with calls under way as it was named")
            << same << 45 << 0 << 0 << 0 << 5 << 40.0;
        QTest::newRow("another workspace") << other << 50 << 0 << 5 << 0 << 0 << 0.0;
        QTest::newRow("another workspace, calls answered after the sign-out")
            << other << 0 << 50 << 5 << 0 << 0 << 0.0;
    }
    // Slack counts the calls of a workspace together, whichever token they carry: an account of
    // workspace T1 signs out ten seconds after its history calls were answered, and the next signs
    // in. Once its workspace is named, its calls in the same workspace count with what the last one
    // sent, and with what it sent itself before, so they wait for the minute rather than meet
    // Slack's refusal; those of another workspace are not held by it. The last account's waiting
    // calls end at once either way.
    void aSignInAgainToTheSameWorkspaceKeepsItsCount()
    {
        QFETCH(QString, workspace);
        QFETCH(int, answered);
        QFETCH(int, underWay);
        QFETCH(int, waiting);
        QFETCH(int, answeredBeforeNamed);
        QFETCH(int, underWayAsNamed);
        QFETCH(double, wait);
        PacingFixture fixture;
        const QString history = QStringLiteral("conversations.history");
        const QString ended = PacingFixture::workspace;
        const QString next = QStringLiteral("account-2");
        // Each account's workspace is named as the answer of its first call comes in, while that call
        // still counts as under way.
        const auto signIn = [&fixture](const QString& account, const QString& named,
                                const std::function<void()>& meanwhile) {
            StartedCall& lookUp = fixture.start(QStringLiteral("auth.test"), {}, account);
            QVERIFY(lookUp.call);
            meanwhile();
            fixture.pacing.countInWorkspace(account, named);
            lookUp.call.reset();
        };
        // Starts `count` history calls of `account`, each going at once.
        const auto startHistory = [&fixture, &history](const QString& account, int count) {
            QList<StartedCall*> started;
            for (int call = 0; call < count; ++call) {
                started.append(&fixture.start(history, {}, account));
            }
            return started;
        };
        const auto answerAll = [](const QList<StartedCall*>& calls) {
            for (StartedCall* call : calls) {
                QVERIFY(call->call);
                call->call.reset();
            }
        };
        signIn(ended, QStringLiteral("T1"), [] {});
        fixture.answer(history, answered, ended);
        const QList<StartedCall*> sent = startHistory(ended, underWay);
        QList<StartedCall*> held;
        for (int call = 0; call < waiting; ++call) {
            held.append(&fixture.start(history, {}, ended));
            QVERIFY(!held.last()->call);
        }

        fixture.advance(10);
        fixture.pacing.endAccountsBut(next);
        settle();
        for (const StartedCall* call : std::as_const(held)) {
            QVERIFY(call->failed);
        }
        fixture.advance(10);
        answerAll(sent);
        QList<StartedCall*> underWayAsItIsNamed;
        signIn(next, workspace, [&] {
            fixture.answer(history, answeredBeforeNamed, next);
            underWayAsItIsNamed = startHistory(next, underWayAsNamed);
        });
        answerAll(underWayAsItIsNamed);

        StartedCall& call = fixture.start(history, {}, next);
        if (wait == 0) {
            QVERIFY(call.call);
            return;
        }
        QVERIFY(fixture.goesAfter(call, wait));
    }
};

QTEST_GUILESS_MAIN(CallPacingTests)
#include "tst_call_pacing.moc"
