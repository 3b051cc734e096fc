#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// A token renewal ended after another sign-in of the service had taken the slot: its answer
// belonged to the sign-in that left, and was dropped. The next request goes with the new sign-in.
class SignInReplacedError : public LocalizedError {
public:
    QString errorDescription() const override
    {
        return QStringLiteral("The sign-in changed while its token was being renewed; "
                              "the next request uses the new sign-in.");
    }
};

} // namespace tarnwhistle
