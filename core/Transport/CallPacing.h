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
// The service counts the sends of a workspace together, whichever of its tokens they carry (Slack
// counts per workspace and app): a renewed token, and a sign-in again to the same workspace, share
// the minute. So the pacing counts each workspace apart once it is named (countInWorkspace), and
// one workspace's sends never wait behind another's. An account's sends before its workspace is
// named count for that account alone, and move to the workspace's count when it is named. Once an
// account has ended (a sign-out, a reset), its sends still waiting end at once; what it sent counts
// on for its workspace until its minute has passed, as it does for the service, and what it sent
// before its workspace was named goes with it.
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
    // What the sends of one workspace count, by operation; or those of one account whose workspace
    // is not named yet.
    using Counts = QHash<QString, Sends>;
    // One account: where its sends count, and its end.
    struct Account {
        std::shared_ptr<Counts> counts = std::make_shared<Counts>();
        // Empty until the account's workspace is named.
        QString workspace;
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
        // Nothing for an operation without a limit. The answer counts where the account's sends
        // count when it comes: in its workspace's count once that is named, even after the account
        // ended.
        std::shared_ptr<Account> m_account;
        QString m_operation;
    };

    // Waits until a send of `operation` for `account` stays within the limit of where that
    // account's sends count, then counts it; ends with CancellationError when `stop` is requested
    // meanwhile, or when the account ends (endAccountsBut).
    QCoro::Task<Call> admit(QString account, QString operation, std::stop_token stop);
    // `account` belongs to `workspace`: from now on its sends count with those of every account of
    // that workspace, and what it counted so far moves there. An account's workspace, once named,
    // stays. Nothing for an account that has ended or whose sends were never counted.
    void countInWorkspace(const QString& account, const QString& workspace);
    // Every account but `current` has ended: their sends still waiting end at once with
    // CancellationError. What they sent counts on for their workspaces until its minute has passed.
    void endAccountsBut(const QString& current);

private:
    // How long a send of `operation` counted in `counts` waits before it may go: nothing when it may
    // go now.
    double waitFor(Counts& counts, const QString& operation) const;
    // Whether nothing in `counts` holds a send back any longer.
    bool isSpent(Counts& counts) const;

    Clock& m_clock;
    const QHash<QString, int> m_perMinuteLimits;
    QHash<QString, std::shared_ptr<Account>> m_accounts;
    // The counts of each workspace named, kept past the end of its accounts for as long as they hold
    // sends back.
    QHash<QString, std::shared_ptr<Counts>> m_workspaces;
};

} // namespace tarnwhistle
