#include "Model/AppModel.h"

#include "Support/AppModelFixture.h"

#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

// The model's quit, which the program awaits before it ends: it ends once, when the last of the
// model's tasks has, whatever the user does in the windows meanwhile.
class AppModelQuitTests : public QObject {
    Q_OBJECT

private slots:
    void aResetWhileTheQuitWaitsEndsItOnce();
};

void AppModelQuitTests::aResetWhileTheQuitWaitsEndsItOnce()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    model.start();
    AppModelFixture::settle();
    QVERIFY(model.tasks().runningTaskCount() > 0);

    // The settings window is still open while the quit waits for the model's tasks: the user
    // resets the moment the last of them has ended, before the quit goes on. The quit has stopped
    // the reset's new tasks, so each ends at once.
    bool reset = false;
    QObject::connect(&model, &AppModel::tasksDrained, &model, [&model, &reset] {
        if (!reset) {
            reset = true;
            model.resetToDefaults();
        }
    });
    awaitTask(model.shutdown());
    QVERIFY(reset);
    QCOMPARE(model.tasks().runningTaskCount(), 0);
    // What the reset left for the event loop runs too; none of it resumes the quit again.
    AppModelFixture::settle();
}

QTEST_GUILESS_MAIN(AppModelQuitTests)
#include "tst_app_model_quit.moc"
