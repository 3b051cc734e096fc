#pragma once

#include "Platform/LoginItem.h"

#include <optional>

namespace tarnwhistle::testing {

// A login item that lives in memory: registering enables it, unregistering forgets it, and a
// scripted refusal makes the next calls throw as the system would.
class InMemoryLoginItem final : public LoginItem {
public:
    explicit InMemoryLoginItem(LoginItemStatus status = LoginItemStatus::notRegistered)
        : m_status(status)
    {
    }

    // When set, registering and unregistering throw LoginItemError with this text and leave the
    // status as it was.
    std::optional<QString> refusal;
    int registerCalls = 0;
    int unregisterCalls = 0;

    LoginItemStatus status() const override { return m_status; }
    void setStatus(LoginItemStatus status) { m_status = status; }

    void registerItem() override
    {
        ++registerCalls;
        if (refusal)
            throw LoginItemError(*refusal);
        m_status = LoginItemStatus::enabled;
    }
    void unregisterItem() override
    {
        ++unregisterCalls;
        if (refusal)
            throw LoginItemError(*refusal);
        m_status = LoginItemStatus::notRegistered;
    }

private:
    LoginItemStatus m_status;
};

} // namespace tarnwhistle::testing
