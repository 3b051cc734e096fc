#pragma once

#include "Models/NotificationSource.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

class PollMetadataStore;
class SourceAccounts;

// What a sign-out has the store forget of the account that signed out (see
// PollMetadataStore::forgetReadsOf: what its polls read and the waits its service asked of it).
// The sign-out first makes the next account another one (SourceAccounts), which the user's
// defaults keep apart from the store; until the store has forgotten once after that, every poll of
// the source, after a quit too, forgets before it reads anything, and fails while the store
// refuses: what the sign-out could not forget (a full disk), and what the account's work still
// under way wrote after it (a wait stored with a late answer), never reaches the next account's
// polls.
class SignOutForgetting {
public:
    SignOutForgetting(PollMetadataStore& store, NotificationSource source, SourceAccounts& accounts);

    // Ends the account and forgets now; the forgetting stays owed to the next poll. When the store
    // refuses, what the user is told of it comes back.
    std::optional<QString> forget();
    // Before a poll: forgets what a sign-out owes, if anything. Throws while the store refuses, with
    // the same text.
    void settleOwed();

private:
    PollMetadataStore& m_store;
    const NotificationSource m_source;
    SourceAccounts& m_accounts;
};

} // namespace tarnwhistle
