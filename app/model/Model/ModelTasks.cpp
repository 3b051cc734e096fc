#include "Model/ModelTasks.h"

#include "Foundation/CancellationError.h"
#include "Platform/AppLogging.h"

#include <QCoroSignal>

namespace tarnwhistle {

ModelTasks::ModelTasks(QObject* parent)
    : QObject(parent)
{
}

ModelTasks::~ModelTasks()
{
    // Whatever is still suspended ends at its next check instead of carrying on.
    m_lifetime.request_stop();
}

QCoro::Task<> ModelTasks::tracked(QCoro::Task<> work)
{
    ++m_runningTasks;
    try {
        co_await std::move(work);
    } catch (const std::exception& error) {
        // The model's work reports its own failures; whatever still escapes ends only this task.
        if (!isCancellation(error)) {
            qCWarning(lcApp) << "a background task of the app model failed:" << localizedDescription(error);
        }
    }
    if (--m_runningTasks == 0) {
        emit tasksDrained();
    }
}

std::shared_ptr<ModelTask> ModelTasks::startTask(std::function<QCoro::Task<>(std::stop_token)> body)
{
    auto task = std::make_shared<ModelTask>(m_lifetime.get_token());
    tracked(body(task->token()));
    return task;
}

QCoro::Task<> ModelTasks::shutdown()
{
    m_lifetime.request_stop();
    while (m_runningTasks > 0) {
        co_await qCoro(this, &ModelTasks::tasksDrained);
    }
}

} // namespace tarnwhistle
