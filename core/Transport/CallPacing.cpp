#include "CallPacing.h"

#include "Foundation/CancellationError.h"

#include <algorithm>
#include <utility>

namespace tarnwhistle {

namespace {

constexpr double minute = 60;
// While every counted send of an operation is still under way, the next looks again this often.
constexpr double underWayRecheck = 1;

} // namespace

CallPacing::CallPacing(Clock& clock, QHash<QString, int> perMinuteLimits)
    : m_clock(clock)
    , m_perMinuteLimits(std::move(perMinuteLimits))
{
}

CallPacing::Call::Call(Clock* clock, std::shared_ptr<Account> account, QString operation)
    : m_clock(clock)
    , m_account(std::move(account))
    , m_operation(std::move(operation))
{
}

CallPacing::Call::Call(Call&& other) noexcept
    : m_clock(other.m_clock)
    , m_account(std::move(other.m_account))
    , m_operation(std::move(other.m_operation))
{
}

CallPacing::Call::~Call()
{
    if (!m_account) {
        return;
    }
    Sends& sends = m_account->sends[m_operation];
    --sends.underWay;
    sends.answered.append(m_clock->monotonicNow());
}

double CallPacing::waitFor(Account& account, const QString& operation) const
{
    const int limit = m_perMinuteLimits.value(operation);
    Sends& sends = account.sends[operation];
    const MonotonicTime now = m_clock.monotonicNow();
    sends.answered.removeIf([now](MonotonicTime at) { return now - at >= minute; });
    if (sends.underWay + sends.answered.size() < limit) {
        return 0;
    }
    if (sends.answered.isEmpty()) {
        return underWayRecheck;
    }
    return std::max(sends.answered.constFirst() + minute - now, 0.001);
}

QCoro::Task<CallPacing::Call> CallPacing::admit(QString account, QString operation, std::stop_token stop)
{
    if (m_perMinuteLimits.value(operation) <= 0) {
        co_return Call(&m_clock, nullptr, std::move(operation));
    }
    std::shared_ptr<Account>& entry = m_accounts[account];
    if (!entry) {
        entry = std::make_shared<Account>();
    }
    const std::shared_ptr<Account> counted = entry;
    // The wait ends at the caller's stop or at the end of the account, whichever comes first.
    std::stop_source waiting;
    const std::stop_callback byCaller(stop, [&waiting] { waiting.request_stop(); });
    const std::stop_callback byAccount(counted->ended.get_token(), [&waiting] { waiting.request_stop(); });
    for (double wait = waitFor(*counted, operation); wait > 0; wait = waitFor(*counted, operation)) {
        co_await m_clock.sleep(wait, waiting.get_token());
        throwIfStopped(waiting.get_token());
    }
    ++counted->sends[operation].underWay;
    co_return Call(&m_clock, counted, std::move(operation));
}

void CallPacing::endAccountsBut(const QString& current)
{
    QList<std::shared_ptr<Account>> ended;
    for (auto account = m_accounts.begin(); account != m_accounts.end();) {
        if (account.key() == current) {
            ++account;
            continue;
        }
        ended.append(account.value());
        account = m_accounts.erase(account);
    }
    // Each wait resumes on a later turn of the event loop, never inside this call.
    for (const std::shared_ptr<Account>& account : std::as_const(ended)) {
        account->ended.request_stop();
    }
}

} // namespace tarnwhistle
