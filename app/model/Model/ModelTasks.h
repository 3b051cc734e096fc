#pragma once

#include "Foundation/LocalizedError.h"
#include "Model/ModelTask.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// The bookkeeping of the model's background work, shared by every part that starts some: the
// lifetime that a shutdown stops, the count of running tasks, and the reset generation that tells
// a result arriving after a reset to drop itself. Everything runs on the main thread.
class ModelTasks : public QObject {
    Q_OBJECT

public:
    explicit ModelTasks(QObject* parent = nullptr);
    ~ModelTasks() override;

    ModelTasks(const ModelTasks&) = delete;
    ModelTasks& operator=(const ModelTasks&) = delete;

    // Stopped when the model shuts down.
    std::stop_token lifetimeToken() const { return m_lifetime.get_token(); }
    int runningTaskCount() const { return m_runningTasks; }

    // Counts the work among the running tasks until it ends; whatever it throws ends only it.
    QCoro::Task<> tracked(QCoro::Task<> work);
    // Starts `body` as a task of its own, stopped by its handle or by the shutdown.
    std::shared_ptr<ModelTask> startTask(std::function<QCoro::Task<>(std::stop_token)> body);
    // Asks every task to stop and completes when none is left running.
    QCoro::Task<> shutdown();
    // Asks every task to stop, without waiting: the model is being destroyed.
    void stopAll() { m_lifetime.request_stop(); }

    // Raised by every reset of the model; work begun before one drops its results.
    int resetGeneration() const { return m_resetGeneration; }
    void beginReset() { ++m_resetGeneration; }
    // No reset since `noted` and no stop.
    bool isCurrent(int noted, const std::stop_token& stop) const
    {
        return noted == m_resetGeneration && !stop.stop_requested();
    }

signals:
    // Every task has ended.
    void tasksDrained();

private:
    std::stop_source m_lifetime;
    int m_runningTasks = 0;
    int m_resetGeneration = 0;
};

// When a piece of one source's work began: after which reset of the model, and after which end of
// the source's own work.
struct WorkGeneration {
    int reset = 0;
    int source = 0;

    bool operator==(const WorkGeneration&) const = default;
};

// The generation of one source's work. A sign-out ends the source's work as a reset ends all of
// the model's: whatever began before stores, announces and records nothing of what it read, since
// it read it for an account that is gone. The other sources' work goes on.
class SourceWork {
public:
    explicit SourceWork(const ModelTasks& tasks)
        : m_tasks(tasks)
    {
    }

    SourceWork(const SourceWork&) = delete;
    SourceWork& operator=(const SourceWork&) = delete;

    WorkGeneration generation() const { return {m_tasks.resetGeneration(), m_ended}; }
    // No reset and no end of the source's work since `noted`, and no stop.
    bool isCurrent(WorkGeneration noted, const std::stop_token& stop) const
    {
        return noted == generation() && !stop.stop_requested();
    }
    // The source's work begun until now drops its results.
    void end() { ++m_ended; }

private:
    const ModelTasks& m_tasks;
    int m_ended = 0;
};

} // namespace tarnwhistle
