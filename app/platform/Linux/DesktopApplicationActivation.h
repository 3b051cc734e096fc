#pragma once

#include "Platform/ApplicationActivation.h"

namespace tarnwhistle {

// The desktop's side: a Linux desktop has no dock icon to show or hide, so the policy is kept
// for those who ask, and activation raises the program's windows.
class DesktopApplicationActivation final : public ApplicationActivation {
public:
    Policy activationPolicy() const override { return m_policy; }
    void setActivationPolicy(Policy policy) override { m_policy = policy; }
    void activateIgnoringOtherApps() override;
    QList<Window> windows() const override;

private:
    Policy m_policy = Policy::accessory;
};

} // namespace tarnwhistle
