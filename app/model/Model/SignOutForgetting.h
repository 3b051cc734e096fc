#pragma once

#include "Models/NotificationSource.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

class PollMetadataStore;

// What a sign-out has the store forget of the account that signed out (see
// PollMetadataStore::forgetReadsOf: what its polls read and the waits its service asked of it),
// and what it still owes when the store refused (a full disk): the next poll of the source forgets
// that first, and fails while the store still refuses, so that no poll of the next account reads
// with what the last one's polls read or waits for what its service asked of the last one.
class SignOutForgetting {
public:
    SignOutForgetting(PollMetadataStore& store, NotificationSource source);

    // Forgets now. When the store refuses, the forgetting is owed, and what the user is told of it
    // comes back.
    std::optional<QString> forget();
    // Before a poll: forgets what a sign-out could not. Throws while the store still refuses, with
    // the same text.
    void settleOwed();

private:
    PollMetadataStore& m_store;
    const NotificationSource m_source;
    bool m_owed = false;
};

} // namespace tarnwhistle
