#include "Model/SigningOut.h"

#include "Auth/TokenStore.h"
#include "Foundation/LocalizedError.h"
#include "Model/InboxState.h"

#include <exception>

namespace tarnwhistle {

void signOut(TokenStore& slot, InboxState& inbox, const std::function<void()>& forgetSignedInState,
    std::initializer_list<PollErrorArea> errorAreas, const QString& signedOut)
{
    try {
        slot.clear();
    } catch (const std::exception& error) {
        inbox.setLastError(localizedDescription(error));
        return;
    }
    forgetSignedInState();
    inbox.forgetPollErrors(errorAreas);
    inbox.setStatusMessage(signedOut);
}

} // namespace tarnwhistle
