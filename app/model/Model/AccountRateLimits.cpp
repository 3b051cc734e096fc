/*
 * Wraps a ledger so that saves pass straight through while loads are filtered: buckets of another
 * account are dropped from the loaded copy only, and this class deletes nothing from the ledger.
 */
#include "Model/AccountRateLimits.h"

#include "Model/SourceAccounts.h"

namespace tarnwhistle {

AccountRateLimits::AccountRateLimits(RateLimitLedger& ledger, const SourceAccounts& accounts)
    : m_ledger(ledger)
    , m_accounts(accounts)
{
}

void AccountRateLimits::saveRateLimit(const RateLimitBucket& bucket)
{
    m_ledger.saveRateLimit(bucket);
}

RateLimitSnapshot AccountRateLimits::loadRateLimitSnapshot()
{
    RateLimitSnapshot snapshot = m_ledger.loadRateLimitSnapshot();
    snapshot.buckets.removeIf([this](const RateLimitBucket& bucket) {
        for (const NotificationSource source : EnumCases<NotificationSource>::values) {
            if (bucket.belongs(source)) {
                // A bucket that names no account compares as an empty string. While the source has
                // no current account, nothing is equal, so its buckets are all dropped.
                return bucket.account.value_or(QString()) != m_accounts.current(source);
            }
        }
        return false;
    });
    return snapshot;
}

std::optional<QString> AccountRateLimits::currentAccount(NotificationSource source) const
{
    return m_accounts.current(source);
}

} // namespace tarnwhistle
