/*
 * Checks that callers who come while a SharedFlight run is going share its value or its exception,
 * and that a caller who comes later starts a new run. Gate decides when a run ends: gatedOperation
 * counts its start, waits for the opened signal, then returns or throws what the gate holds. The
 * tests therefore make their tasks first, open the gate next and await the tasks last, with the
 * starts and ends counters showing how many runs took place.
 */
#include "Foundation/SharedFlight.h"

#include "Support/AwaitTask.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Holds every run of the operation until the test opens it, and counts the runs.
class Gate : public QObject {
    Q_OBJECT

public:
    int starts = 0;
    int ends = 0;
    QString value;
    std::optional<QString> failure;

    void open(QString result)
    {
        // The value must be in place before the signal, because the signal is what lets the
        // waiting operation go on and read it.
        value = std::move(result);
        Q_EMIT opened();
    }

    void fail(QString message)
    {
        failure = std::move(message);
        Q_EMIT opened();
    }

signals:
    void opened();
};

QCoro::Task<QString> gatedOperation(Gate* gate)
{
    ++gate->starts;
    // A signal is not kept for later listeners, so the gate has to be opened after the operation
    // has reached this wait.
    co_await qCoro(gate, &Gate::opened);
    ++gate->ends;
    if (gate->failure) {
        throw std::runtime_error(gate->failure->toStdString());
    }
    const QString value = gate->value;
    co_return value;
}

// Ends without ever suspending, so the run is over before the caller gets to wait.
QCoro::Task<QString> immediateOperation(Gate* gate, QString value)
{
    ++gate->starts;
    ++gate->ends;
    co_return value;
}

// Hands over a way to start the operation rather than a started one, so the flight decides whether
// it runs and starts counts real runs. The gate is held by pointer and must outlive the run.
auto gated(Gate* gate)
{
    return [gate] { return gatedOperation(gate); };
}

} // namespace

class SharedFlightTests : public QObject {
    Q_OBJECT

private slots:
    void concurrentCallersShareOneRunAndEachGetsTheValue()
    {
        Gate gate;
        SharedFlight<QString> flight;
        QVERIFY(!flight.isRunning());

        QCoro::Task<QString> first = flight.run(gated(&gate));
        QCoro::Task<QString> second = flight.run(gated(&gate));
        QCoro::Task<QString> joined = flight.join();
        QCOMPARE(gate.starts, 1);
        QVERIFY(flight.isRunning());

        gate.open(QStringLiteral("renewed token"));
        // Each caller reads its own copy: none of them is left with a value moved away.
        QCOMPARE(awaitTask(std::move(first)), QStringLiteral("renewed token"));
        QCOMPARE(awaitTask(std::move(second)), QStringLiteral("renewed token"));
        QCOMPARE(awaitTask(std::move(joined)), QStringLiteral("renewed token"));
        QCOMPARE(gate.starts, 1);
        QVERIFY(!flight.isRunning());
    }

    void aFailureReachesEveryCaller()
    {
        Gate gate;
        SharedFlight<QString> flight;
        QCoro::Task<QString> first = flight.run(gated(&gate));
        QCoro::Task<QString> second = flight.run(gated(&gate));

        gate.fail(QStringLiteral("refresh token revoked"));
        // The list holds pointers because a task can be moved but not copied, and the elements of
        // an initializer list are const.
        for (QCoro::Task<QString>* task : {&first, &second}) {
            const std::optional<std::runtime_error> error
                = awaitFailure<std::runtime_error>(std::move(*task));
            QVERIFY(error);
            QCOMPARE(QString::fromStdString(error->what()), QStringLiteral("refresh token revoked"));
        }
        QCOMPARE(gate.starts, 1);
        QVERIFY(!flight.isRunning());
    }

    void aCallerAfterTheRunEndedStartsANewOne()
    {
        Gate gate;
        SharedFlight<QString> flight;
        QCoro::Task<QString> first = flight.run(gated(&gate));
        gate.fail(QStringLiteral("offline"));
        QVERIFY(awaitFailure<std::runtime_error>(std::move(first)));

        // The failure stays set until it is cleared; otherwise the second run would throw
        // "offline" again even though open() gave it a value.
        gate.failure.reset();
        QCoro::Task<QString> second = flight.run(gated(&gate));
        QCOMPARE(gate.starts, 2);
        QVERIFY(flight.isRunning());
        gate.open(QStringLiteral("second"));
        QCOMPARE(awaitTask(std::move(second)), QStringLiteral("second"));
    }

    void aRunThatEndsAtOnceStillGivesItsValue()
    {
        Gate gate;
        SharedFlight<QString> flight;
        // This run is over before run() returns, so the flight must already be idle again. The
        // second call has to give "again", not the first value, and brings starts to 2.
        QCOMPARE(
            awaitTask(flight.run([&gate] { return immediateOperation(&gate, QStringLiteral("at once")); })),
            QStringLiteral("at once"));
        QVERIFY(!flight.isRunning());
        QCOMPARE(
            awaitTask(flight.run([&gate] { return immediateOperation(&gate, QStringLiteral("again")); })),
            QStringLiteral("again"));
        QCOMPARE(gate.starts, 2);
    }

    void joiningWithoutARunInFlightIsRefused()
    {
        SharedFlight<QString> flight;
        // The exception must leave the call itself, since the returned task is not awaited here.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, flight.join());
    }

    void aCallerThatGivesUpDoesNotStopTheRun()
    {
        Gate gate;
        SharedFlight<QString> flight;
        {
            // The task is destroyed at the end of this block while the operation still waits at
            // the gate; the next caller joins that same run.
            QCoro::Task<QString> abandoned = flight.run(gated(&gate));
        }
        QCoro::Task<QString> later = flight.run(gated(&gate));
        QCOMPARE(gate.starts, 1);
        gate.open(QStringLiteral("kept"));
        QCOMPARE(awaitTask(std::move(later)), QStringLiteral("kept"));
        QCOMPARE(gate.ends, 1);
    }

    void theOwnerMayGoWhileARunIsInFlight()
    {
        Gate gate;
        auto flight = std::make_unique<SharedFlight<QString>>();
        QCoro::Task<QString> waiting = flight->run(gated(&gate));
        // The flight goes while its run is suspended, so the run and its waiting caller must not
        // depend on the flight object.
        flight.reset();

        gate.open(QStringLiteral("late"));
        QCOMPARE(awaitTask(std::move(waiting)), QStringLiteral("late"));
        QCOMPARE(gate.ends, 1);
    }
};

QTEST_GUILESS_MAIN(SharedFlightTests)
#include "tst_shared_flight.moc"
