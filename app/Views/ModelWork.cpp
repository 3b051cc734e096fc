#include "ModelWork.h"

#include "Model/AppModel.h"
#include "Views/InboxRules.h"

#include <QPointer>

namespace tarnwhistle {

namespace {

QCoro::Task<> runModelWork(QPointer<AppModel> model, QList<ModelStep> steps)
{
    for (const ModelStep& step : steps) {
        if (!model) {
            co_return;
        }
        QCoro::Task<> work = step(*model);
        co_await std::move(work);
    }
}

} // namespace

void startModelWork(AppModel& model, QList<ModelStep> steps)
{
    // A task that is let go runs on by itself and frees itself when it ends.
    QCoro::Task<> work = runModelWork(QPointer<AppModel>(&model), std::move(steps));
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
        // Slack, then Google Chat.
        startModelWork(model,
            {[](AppModel& model) {
                 return model.slack().refreshSlack(QStringLiteral("Customer waiting refresh"));
             },
                [](AppModel& model) {
                    return model.googleChat().refreshGoogleChat(QStringLiteral("Customer waiting refresh"));
                }});
        return;
    case MainPane::environments:
        model.github().refreshEnvironments(false);
        return;
    }
}

} // namespace tarnwhistle
