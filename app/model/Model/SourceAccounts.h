#pragma once

#include "Models/NotificationSource.h"

#include <QString>

namespace tarnwhistle {

class UserDefaults;

// Which account of each source the store's records are kept for. Every sign-out makes whoever signs
// in next another account, at once and in the user's defaults, apart from the store: it holds
// across a quit while the store refuses every write. Until the store has forgotten what it read
// for the accounts before, that forgetting is owed and settled before anything is read (see
// SignOutForgetting); a wait a service asked of one account holds back only that account's
// requests (see AccountRateLimits). The same account signing in again counts as another: it reads
// its items again and the inbox, which keeps them, brings none twice.
class SourceAccounts {
public:
    // The defaults must outlive the accounts.
    explicit SourceAccounts(UserDefaults& defaults);

    // The account now signed in, or to be signed in next: empty for the one signed in before
    // accounts were told apart, whose records carry no account.
    QString current(NotificationSource source) const;
    // At a sign-out: the next account is another one, and what the store holds for the last one
    // is owed to be forgotten.
    void endCurrent(NotificationSource source);
    // Whether the store may still hold what was read for an account before the current one.
    bool owesForgetting(NotificationSource source) const;
    // The store has forgotten everything it read before the current account.
    void settleForgetting(NotificationSource source);

private:
    UserDefaults& m_defaults;
};

} // namespace tarnwhistle
