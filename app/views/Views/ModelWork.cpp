#include "ModelWork.h"

#include "Model/AppModel.h"
#include "Views/InboxRules.h"

namespace tarnwhistle {

namespace {

QCoro::Task<> runSteps(QPointer<QObject> part, QList<std::function<QCoro::Task<>()>> steps)
{
    for (const std::function<QCoro::Task<>()>& step : steps) {
        if (!part) {
            co_return;
        }
        QCoro::Task<> work = step();
        co_await std::move(work);
    }
}

} // namespace

void detail::startStepsWhile(QPointer<QObject> part, QList<std::function<QCoro::Task<>()>> steps)
{
    // A task that is let go runs on by itself and frees itself when it ends.
    QCoro::Task<> work = runSteps(std::move(part), std::move(steps));
    Q_UNUSED(work);
}

void startPaneRefresh(AppModel& model, MainPane pane)
{
    // The model's refreshes run on by themselves once started; dropping the handle does not
    // stop them, and the model counts them so that its shutdown waits for them.
    switch (pane) {
    case MainPane::inbox:
        model.refreshAll(QStringLiteral("Manual refresh"));
        return;
    case MainPane::customers:
        model.refreshCustomers(QStringLiteral("Customer waiting refresh"));
        return;
    case MainPane::environments:
        model.github().refreshEnvironments(false);
        return;
    }
}

} // namespace tarnwhistle
