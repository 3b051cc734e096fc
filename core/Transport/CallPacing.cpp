#include "CallPacing.h"

#include "Foundation/CancellationError.h"

#include <algorithm>
#include <iterator>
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
    Sends& sends = (*m_account->counts)[m_operation];
    --sends.underWay;
    sends.answered.append(m_clock->monotonicNow());
}

double CallPacing::waitFor(Counts& counts, const QString& operation) const
{
    const int limit = m_perMinuteLimits.value(operation);
    Sends& sends = counts[operation];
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

bool CallPacing::isSpent(Counts& counts) const
{
    const MonotonicTime now = m_clock.monotonicNow();
    return std::all_of(counts.begin(), counts.end(), [now](Sends& sends) {
        sends.answered.removeIf([now](MonotonicTime at) { return now - at >= minute; });
        return sends.underWay == 0 && sends.answered.isEmpty();
    });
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
    // Where the account's sends count is looked up again at every turn: its workspace may be named
    // meanwhile.
    for (double wait = waitFor(*counted->counts, operation); wait > 0;
         wait = waitFor(*counted->counts, operation)) {
        co_await m_clock.sleep(wait, waiting.get_token());
        throwIfStopped(waiting.get_token());
    }
    ++(*counted->counts)[operation].underWay;
    co_return Call(&m_clock, counted, std::move(operation));
}

void CallPacing::countInWorkspace(const QString& account, const QString& workspace)
{
    const auto found = m_accounts.constFind(account);
    if (found == m_accounts.cend() || workspace.isEmpty() || !(*found)->workspace.isEmpty()) {
        return;
    }
    Account& named = **found;
    named.workspace = workspace;
    std::shared_ptr<Counts>& shared = m_workspaces[workspace];
    if (!shared) {
        shared = named.counts;
        return;
    }
    // What the account counted joins the workspace's count, where its sends under way are answered.
    for (auto own = named.counts->cbegin(); own != named.counts->cend(); ++own) {
        Sends& into = (*shared)[own.key()];
        into.underWay += own->underWay;
        QList<MonotonicTime> answered;
        answered.reserve(into.answered.size() + own->answered.size());
        std::merge(into.answered.cbegin(), into.answered.cend(), own->answered.cbegin(), own->answered.cend(),
            std::back_inserter(answered));
        into.answered = std::move(answered);
    }
    named.counts = shared;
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
    // A workspace that the account left does not count in is forgotten once its sends hold no one
    // back.
    const auto kept = m_accounts.constFind(current);
    const QString keptWorkspace = kept != m_accounts.cend() ? (*kept)->workspace : QString();
    for (auto workspace = m_workspaces.begin(); workspace != m_workspaces.end();) {
        if (workspace.key() != keptWorkspace && isSpent(*workspace.value())) {
            workspace = m_workspaces.erase(workspace);
        } else {
            ++workspace;
        }
    }
    // Each wait resumes on a later turn of the event loop, never inside this call.
    for (const std::shared_ptr<Account>& account : std::as_const(ended)) {
        account->ended.request_stop();
    }
}

} // namespace tarnwhistle
