#include "Views/ModelWork.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QtTest>

#include <memory>

using namespace tarnwhistle;

namespace {

// A part of the model whose work waits until the test lets it end, and notes what ran.
class GatedPart : public QObject {
    Q_OBJECT

public:
    QStringList ran;

    QCoro::Task<> work(QString name)
    {
        ran.append(name + QStringLiteral(" started"));
        co_await qCoro(this, &GatedPart::released);
        ran.append(name + QStringLiteral(" ended"));
    }

signals:
    void released();
};

} // namespace

class ModelWorkTests : public QObject {
    Q_OBJECT

private slots:
    // The steps run in turn: the second starts only once the first has ended.
    void stepsRunOneAfterAnother()
    {
        GatedPart part;
        startModelWork(part,
            {[](GatedPart& on) { return on.work(QStringLiteral("first")); },
                [](GatedPart& on) { return on.work(QStringLiteral("second")); }});
        QCOMPARE(part.ran, QStringList{QStringLiteral("first started")});
        emit part.released();
        QTRY_COMPARE(part.ran,
            (QStringList{QStringLiteral("first started"), QStringLiteral("first ended"),
                QStringLiteral("second started")}));
        emit part.released();
        QTRY_COMPARE(part.ran.size(), 4);
        QCOMPARE(part.ran.last(), QStringLiteral("second ended"));
    }

    // A part that goes while a step waits starts none of the steps after it.
    void aPartGoneEndsTheRest()
    {
        auto part = std::make_unique<GatedPart>();
        GatedPart elsewhere;
        bool firstEnded = false;
        int secondRuns = 0;
        startModelWork(*part,
            {[&elsewhere, &firstEnded](GatedPart&) -> QCoro::Task<> {
                 co_await qCoro(&elsewhere, &GatedPart::released);
                 firstEnded = true;
             },
                [&secondRuns](GatedPart& on) {
                    ++secondRuns;
                    return on.work(QStringLiteral("second"));
                }});
        part.reset();
        emit elsewhere.released();
        QTRY_VERIFY(firstEnded);
        QTest::qWait(10);
        QCOMPARE(secondRuns, 0);
    }
};

QTEST_GUILESS_MAIN(ModelWorkTests)
#include "tst_model_work.moc"
