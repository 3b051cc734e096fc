#pragma once

#include "Model/PollErrors.h"

#include <QString>

#include <functional>
#include <initializer_list>

namespace tarnwhistle {

class InboxState;
class TokenStore;

// Signs a source out: empties its login slot and, once that worked, has the source forget what it
// held, forgets the source's poll errors in `errorAreas` and shows `signedOut` on the status line.
// A slot that cannot be emptied is the inbox's last error, and nothing else changes.
void signOut(TokenStore& slot, InboxState& inbox, const std::function<void()>& forgetSignedInState,
    std::initializer_list<PollErrorArea> errorAreas, const QString& signedOut);

} // namespace tarnwhistle
