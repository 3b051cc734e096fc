#pragma once

#include <functional>
#include <stop_token>

namespace tarnwhistle {

// One piece of the model's background work (a poll loop, a delivery timer), as its owner holds
// it: cancelling it asks the work to stop at its next check. A task also stops when the model
// that started it shuts down, so the model never has to list what is running to stop it all.
class ModelTask {
public:
    explicit ModelTask(const std::stop_token& parent)
        : m_link(parent, [this] { m_source.request_stop(); })
    {
    }

    ModelTask(const ModelTask&) = delete;
    ModelTask& operator=(const ModelTask&) = delete;

    // Handed to the work; it stays valid after the handle is gone.
    std::stop_token token() const { return m_source.get_token(); }
    void cancel() { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
    std::stop_callback<std::function<void()>> m_link;
};

} // namespace tarnwhistle
