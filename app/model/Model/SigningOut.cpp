/*
 * Runs a sign-out in a fixed order, with the emptied login slot as the condition for every later
 * step.
 */
#include "Model/SigningOut.h"

#include "Auth/TokenStore.h"
#include "Foundation/LocalizedError.h"
#include "Model/InboxState.h"

#include <exception>

namespace tarnwhistle {

void signOut(TokenStore& slot, InboxState& inbox,
    const std::function<std::optional<QString>()>& forgetSignedInState,
    std::initializer_list<PollErrorArea> errorAreas, const QString& signedOut)
{
    try {
        slot.clear();
    } catch (const std::exception& error) {
        inbox.setLastError(localizedDescription(error));
        return;
    }
    const std::optional<QString> unforgotten = forgetSignedInState();
    inbox.forgetPollErrors(errorAreas);
    inbox.setRateLimitSnapshot(inbox.storedOrShownRateLimitSnapshot());
    if (!unforgotten) {
        inbox.setStatusMessage(signedOut);
        return;
    }
    // This has to follow forgetPollErrors, which would otherwise wipe the message just set. The
    // list of areas must not be empty, because its first element is read here.
    inbox.settlePollError(*errorAreas.begin(), *unforgotten);
    inbox.setStatusMessage(signedOut + QStringLiteral(", but not everything was forgotten"));
}

} // namespace tarnwhistle
