#pragma once

#include <QCoroTask>
#include <QList>

#include <functional>

namespace tarnwhistle {

class AppModel;
enum class MainPane;

// One piece of the model's work a window asks for: a model coroutine called on the model, such
// as a poll or a list load.
using ModelStep = std::function<QCoro::Task<>(AppModel&)>;

// Runs `steps` one after another apart from the window that asked: the window may be gone before
// they end, and nothing of it is touched. A model that has gone meanwhile ends them; the model keeps
// its own tasks until they end, and refuses a poll of a source that is already being polled.
void startModelWork(AppModel& model, QList<ModelStep> steps);

// Starts the Refresh of `pane` and returns at once. The model keeps the work it starts alive and
// ends it at shutdown; the caller may go away meanwhile.
void startPaneRefresh(AppModel& model, MainPane pane);

} // namespace tarnwhistle
