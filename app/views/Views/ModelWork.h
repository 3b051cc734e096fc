#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tarnwhistle {

class AppModel;
enum class MainPane;

// One piece of work a window asks of a part of the model (a source, the inbox, or the whole
// model): a coroutine called on that part, such as a poll or a list load.
template <typename Part> using PartStep = std::function<QCoro::Task<>(Part&)>;
using ModelStep = PartStep<AppModel>;

namespace detail {

// Runs `steps` one after another for as long as `part` lives; a part gone meanwhile ends them.
void startStepsWhile(QPointer<QObject> part, QList<std::function<QCoro::Task<>()>> steps);

} // namespace detail

// Runs `steps` one after another apart from the window that asked: the window may be gone before
// they end, and nothing of it is touched. A part that has gone meanwhile ends them; the model keeps
// its own tasks until they end, and refuses a poll of a source that is already being polled.
template <typename Part> void startModelWork(Part& part, QList<PartStep<Part>> steps)
{
    QList<std::function<QCoro::Task<>()>> bound;
    bound.reserve(steps.size());
    for (PartStep<Part>& step : steps) {
        // Called only while the part lives (the guard below checks before each step).
        bound.append([&part, step = std::move(step)] { return step(part); });
    }
    detail::startStepsWhile(QPointer<QObject>(&part), std::move(bound));
}

// Starts the Refresh of `pane` and returns at once. The model keeps the work it starts alive and
// ends it at shutdown; the caller may go away meanwhile. The inbox's and the customers pane's
// Refreshes are the model's own polls of their sources, so this takes the whole model.
void startPaneRefresh(AppModel& model, MainPane pane);

} // namespace tarnwhistle
