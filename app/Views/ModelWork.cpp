#include "ModelWork.h"

#include "Model/AppModel.h"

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

} // namespace tarnwhistle
