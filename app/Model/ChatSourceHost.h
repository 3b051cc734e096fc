#pragma once

#include "Foundation/LocalizedError.h"
#include "Model/ChatPoll.h"
#include "Model/ModelTask.h"
#include "Model/PollErrors.h"
#include "Support/UserSettings.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarnwhistle {

// What a chat source asks of the model that owns it beyond its polls: the settings, the error
// line, the call diagnostics and the bookkeeping of the background work.
class ChatSourceHost : public ChatPollHost {
public:
    virtual const UserSettings& sourceSettings() const = 0;
    // Publishes a changed settings record; saving it is a step of its own.
    virtual void publishSettings(UserSettings settings) = 0;
    virtual void saveSettings() = 0;
    // The error line; clearing it leaves what a poll still stands on.
    virtual void showError(std::optional<QString> error) = 0;
    virtual void reloadAPICallDiagnostics() = 0;
    // Stopped when the model shuts down.
    virtual std::stop_token lifetimeToken() const = 0;
    // Counts the work among the model's running tasks until it ends.
    virtual QCoro::Task<> track(QCoro::Task<> work) = 0;
    virtual std::shared_ptr<ModelTask> startModelTask(std::function<QCoro::Task<>(std::stop_token)> body) = 0;
};

// Asks a service who is signed in and keeps the answer, unless a reset came meanwhile; a failure
// goes to the error line.
template <class Account>
QCoro::Task<> lookUpAccount(ChatSourceHost& host, std::function<QCoro::Task<Account>(std::stop_token)> fetch,
    std::function<void(std::optional<Account>)> store, std::stop_token stop)
{
    const int noted = host.resetGeneration();
    std::optional<Account> account;
    std::optional<QString> failure;
    try {
        account = co_await fetch(stop);
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    if (!host.isCurrentWork(noted, stop)) {
        co_return;
    }
    if (account) {
        store(account);
    } else {
        host.showError(failure);
    }
}

} // namespace tarnwhistle
