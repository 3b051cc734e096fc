#pragma once

#include "Cache/RateLimitLedger.h"

namespace tarnwhistle {

class SourceAccounts;

// The store's rate-limit buckets as each source's current account sees them (see SourceAccounts):
// a bucket stored for an account that has signed out, before or after the sign-out and whether or
// not the store could forget it, holds back none of the next account's requests and shows nowhere.
// Buckets of older versions, which name no account, are the first account's.
class AccountRateLimits final : public RateLimitLedger {
public:
    // The ledger and the accounts must outlive this one.
    AccountRateLimits(RateLimitLedger& ledger, const SourceAccounts& accounts);

    void saveRateLimit(const RateLimitBucket& bucket) override;
    RateLimitSnapshot loadRateLimitSnapshot() override;
    std::optional<QString> currentAccount(NotificationSource source) const override;

private:
    RateLimitLedger& m_ledger;
    const SourceAccounts& m_accounts;
};

} // namespace tarnwhistle
