#include "Model/ModelTasks.h"

#include "Foundation/CancellationError.h"
#include "Model/SignalWait.h"
#include "Platform/AppLogging.h"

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
        // The tasks can drain more than once before this resumes: a reset meanwhile starts tasks
        // that the stop ends at once.
        QCoro::Task<> draining = nextTurnAfterSignal(this, &ModelTasks::tasksDrained, std::stop_token());
        co_await std::move(draining);
    }
}

} // namespace tarnwhistle
