#pragma once

#include "Foundation/Clock.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <stop_token>

namespace tarnwhistle {

// Keeps the sends of each operation of a service within the service's limit for it, in sends a
// minute: a send waits until fewer than the operation's limit are under way or were answered within
// the last minute. A send counts until a minute after its answer came, so the service, which counts
// a request when it arrives, never sees more in any minute however slowly it answers. Operations
// without a limit are not held.
//
// The pacing counts each signed-in account apart: one account's sends never wait behind another's.
// Slack counts each token apart, and an account's renewed token is counted with the one it
// replaced, which only ever waits more than Slack asks. Once an account has ended (a sign-out, a reset),
// its sends still waiting end at once, and what it counted goes with it.
class CallPacing {
public:
    explicit CallPacing(Clock& clock, QHash<QString, int> perMinuteLimits);

    CallPacing(const CallPacing&) = delete;
    CallPacing& operator=(const CallPacing&) = delete;

private:
    struct Sends {
        int underWay = 0;
        // When the answers of the last minute came, oldest first, in elapsed time: a computer clock
        // set back does not keep them counted for longer.
        QList<MonotonicTime> answered;
    };
    // What one account's sends count, by operation, and the end of the account.
    struct Account {
        QHash<QString, Sends> sends;
        std::stop_source ended;
    };

public:
    // One send of an operation, from its admission until it is destroyed, when its answer came.
    class Call {
    public:
        Call(Call&& other) noexcept;
        Call& operator=(Call&&) = delete;
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        ~Call();

    private:
        friend class CallPacing;
        Call(Clock* clock, std::shared_ptr<Account> account, QString operation);

        Clock* m_clock;
        // Nothing for an operation without a limit. An account that ended meanwhile keeps its
        // counts here, where no other send looks.
        std::shared_ptr<Account> m_account;
        QString m_operation;
    };

    // Waits until a send of `operation` for `account` stays within that account's limit, then
    // counts it; ends with CancellationError when `stop` is requested meanwhile, or when the account
    // ends (endAccountsBut).
    QCoro::Task<Call> admit(QString account, QString operation, std::stop_token stop);
    // Every account but `current` has ended: their sends still waiting end at once with
    // CancellationError, and nothing they counted holds anyone back any longer.
    void endAccountsBut(const QString& current);

private:
    // How long a send of `operation` for `account` waits before it may go: nothing when it may go
    // now.
    double waitFor(Account& account, const QString& operation) const;

    Clock& m_clock;
    const QHash<QString, int> m_perMinuteLimits;
    QHash<QString, std::shared_ptr<Account>> m_accounts;
};

} // namespace tarnwhistle
