#pragma once

#include "Model/PollErrors.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

namespace tarnwhistle {

class InboxState;
class TokenStore;

// Signs a source out: empties its login slot and, once that worked, has the source forget what it
// held, forgets the source's poll errors in `errorAreas`, shows the rate limits without the waits
// that went with the account and shows `signedOut` on the status line. What the source could not
// forget (see SignOutForgetting), `forgetSignedInState` hands back: the status line says that not
// everything was forgotten, and the first of `errorAreas` says why until a poll of the source has
// forgotten it. A slot that cannot be emptied is the inbox's last error, and nothing else changes.
void signOut(TokenStore& slot, InboxState& inbox,
    const std::function<std::optional<QString>()>& forgetSignedInState,
    std::initializer_list<PollErrorArea> errorAreas, const QString& signedOut);

} // namespace tarnwhistle
