#pragma once

#include "Auth/TokenProvider.h"
#include "Cache/CachedAPIResponse.h"
#include "Cache/ServiceStores.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/Timestamp.h"
#include "Models/NotificationSource.h"
#include "Models/RateLimit.h"
#include "Transport/CallPacing.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarnwhistle {

// One request as a service client hands it to the transport.
struct ServiceRequest {
    HTTPRequest request;
    // The label of its call-log entries: "GET /user" or "GraphQL" for GitHub, the operation
    // ("users.info", "spaces.list") for Slack and Google Chat, whose quotas it also names.
    QString method;
    // Where its answers are stored, for a service that stores them.
    QString cacheKey;
};

// How many attempts a request gets and how long the pauses between them last.
struct RetryTiming {
    int maximumRequestAttempts = 6;
    double baseRetryDelay = 0.35;
    double maximumRetryDelay = 30;
    // No single wait lasts longer, whatever a server or a stored bucket demands.
    double longestWait = 86400;

    // The pause after failed attempt `attempt` (counted from 0): doubling from the base, never
    // below it and never above the maximum.
    double backoffDelay(int attempt) const;
};

// How a service's quota that ran out without naming when it renews is waited out: a truncated
// exponential back-off with random jitter. The wait after the n-th such answer (counted from 0)
// is min(base × 2^n + random, maximum), the random part below `jitter`, for at most `waits`
// waits. A service without waits backs such an answer off as any other.
struct QuotaBackoff {
    int waits = 0;
    double base = 1;
    double maximum = 32;
    double jitter = 1;

    // The wait after answer `wait`, with `random` in [0, 1).
    double delay(int wait, double random) const;
};

// What an answer calls for once it is stored.
struct AnswerRetry {
    enum class Kind {
        // Hand the answer to the caller.
        none,
        // Send again after `delay` seconds, which the answer itself named.
        afterDelay,
        // Send again after the back-off of the attempt, while attempts are left.
        afterBackoff,
        // The service refused for its quota without saying for how long: send again after the
        // service's quota back-off, while its waits are left.
        afterQuotaBackoff,
    };

    Kind kind = Kind::none;
    double delay = 0;

    static AnswerRetry none() { return {}; }
    static AnswerRetry after(double seconds) { return {Kind::afterDelay, seconds}; }
    static AnswerRetry backoff() { return {Kind::afterBackoff, 0}; }
    static AnswerRetry quotaBackoff() { return {Kind::afterQuotaBackoff, 0}; }
};

// What the store keeps of one answer; either part may be absent.
struct StoredAnswer {
    std::optional<CachedAPIResponse> response;
    std::optional<RateLimitBucket> rateLimit;
};

// What a service's rules hold as plain values.
struct ServiceTransportTraits {
    // The source of the call-log entries.
    NotificationSource source;
    RetryTiming timing;
    // Where the transport's debug lines go.
    const QLoggingCategory& (*logCategory)();
    // The service's quota name: a request draws on this name, ":" and its operation, and a
    // stored bucket of the bare name holds back every request of the service.
    QString quotaName;
    // Whether a stop that arrived with the answer ends the request once the answer is stored,
    // rather than the answer being handed on.
    bool endsOnStopOnceStored = false;
    // How a refusal for a quota that names no wait is waited out.
    QuotaBackoff quotaBackoff;
};

// The rules in which the services differ; the transport holds the order of the steps.
class ServiceTransportPolicy {
public:
    explicit ServiceTransportPolicy(ServiceTransportTraits traits)
        : m_traits(std::move(traits))
    {
    }
    virtual ~ServiceTransportPolicy() = default;

    NotificationSource source() const { return m_traits.source; }
    const RetryTiming& timing() const { return m_traits.timing; }
    const QuotaBackoff& quotaBackoff() const { return m_traits.quotaBackoff; }
    const QLoggingCategory& logCategory() const { return m_traits.logCategory(); }
    bool endsOnStopOnceStored() const { return m_traits.endsOnStopOnceStored; }

    // The quota a request draws on: by default the service's quota name and the operation.
    virtual QString rateLimitResource(const ServiceRequest& request) const;
    // Whether a stored bucket holds back a request of `resource`: by default the request's own
    // bucket and the service's whole quota.
    virtual bool blocks(const RateLimitBucket& bucket, const QString& resource) const;
    // Whether, and after how long, an HTTP answer is asked for again.
    virtual AnswerRetry retryAfterAnswer(const HTTPResponse& response, Timestamp now) const = 0;
    // What is stored of an answer to `request`, dated `now`.
    virtual StoredAnswer answerToStore(
        const HTTPResponse& response, const ServiceRequest& request, Timestamp now) const = 0;
    // Whether an answer refuses the request's token, so that an authorised request is sent once
    // more with a renewed token. By default no answer does.
    virtual bool isRejectedToken(const HTTPResponse& response) const;
    // The workspace an answer to `request` says the request's account belongs to, when it says so:
    // the pacing counts the sends of every account of a workspace together (see CallPacing). By
    // default no answer does.
    virtual std::optional<QString> workspaceNamed(
        const HTTPResponse& response, const ServiceRequest& request) const;

private:
    ServiceTransportTraits m_traits;
};

// The one road of every service request: the wait for a stored rate-limit block of its quota,
// the send, one call-log entry per attempt, storing what the service keeps of each answer,
// retries of transient transport failures and of the answers the policy names, with back-off,
// and cancellable waits through the clock. A stop ends a request with CancellationError, in a
// wait or a transfer; a request stopped before it is sent is neither sent nor logged.
// Authorised requests carry the token of the service's TokenProvider and are sent once more,
// with a renewed token, after an answer that the policy takes for a rejected token.
//
// A request goes out for the account that was current (RateLimitLedger::currentAccount) when it
// began, with that account's token, and its answers are that account's. Right before each send the
// account is looked at again: once it has changed, the request ends with CancellationError, so a
// token of an account that is gone, or a request of it with the next account's token, never leaves.
class ServiceTransport {
public:
    // How many sends an authorised request gets for one token.
    enum class Attempts {
        // As send(): retries, with the wait for stored blocks.
        retrying,
        // One send, no waiting; its answer is stored.
        single,
    };

    // The stores, the loader, the clock, the token provider (none for a transport without
    // authorised requests) and the pacing (none for a service whose limits are not kept to before
    // sending) must outlive the transport and every call it runs. With a pacing, every send of a
    // request, a retry or a send with a renewed token too, first waits until the pacing lets its
    // operation go, and an answer that names the workspace of the account it went out for (see
    // ServiceTransportPolicy::workspaceNamed) has the account's sends count in that workspace.
    ServiceTransport(std::unique_ptr<const ServiceTransportPolicy> policy, ServiceStores stores,
        HTTPDataLoading& dataLoader, Clock& clock, TokenProvider* tokens = nullptr,
        CallPacing* pacing = nullptr);
    ~ServiceTransport();

    ServiceTransport(const ServiceTransport&) = delete;
    ServiceTransport& operator=(const ServiceTransport&) = delete;

    const ServiceTransportPolicy& policy() const { return *m_policy; }
    const ServiceStores& stores() const { return m_stores; }

    // Sends with retries and returns the last answer, whatever its status; transport failures
    // that are not retried, or that ran out of attempts, are thrown unchanged, and so is a
    // failure to store an answer.
    QCoro::Task<HTTPResponse> send(ServiceRequest request, std::stop_token stop);
    // Sends with the provider's token in "Authorization" and the system's "User-Agent", the token
    // renewed through `renewal` when it has expired. After an answer that rejects the token, the
    // request goes once more with the token the provider has after the rejection; the answer to
    // that is returned whatever it is. Token failures are thrown as the provider throws them.
    QCoro::Task<HTTPResponse> sendAuthorized(ServiceRequest request, TokenProvider::Renewal renewal,
        std::stop_token stop, Attempts attempts = Attempts::retrying);
    // One attempt and its call-log entry: no wait for a stored block, no retry, nothing stored.
    QCoro::Task<HTTPResponse> sendOnce(ServiceRequest request, std::stop_token stop);
    // Stores what the policy keeps of an answer; a store failure is thrown.
    void store(const HTTPResponse& response, const ServiceRequest& request);
    // The account the requests go out for has changed (a sign-out, a reset): the sends still waiting
    // for the pacing on behalf of any other account end at once with CancellationError.
    void endPastAccounts();

private:
    // Who keeps what the policy stores of an answer.
    enum class AnswerKept {
        // The transport, together with the call's log entry.
        stored,
        // The caller, through store(), if it wants to.
        byCaller,
    };

    // What one request has used of its retries: the attempts that the attempt limit counts, and
    // the waits of the quota back-off, which it does not.
    struct RetriesUsed {
        int attempts = 0;
        int quotaWaits = 0;
    };

    // The pause before sending again after `response`, counted into `used`; nothing when the
    // answer is handed to the caller.
    std::optional<double> retryDelay(const HTTPResponse& response, RetriesUsed& used) const;
    // The account requests go out for now.
    std::optional<QString> currentAccount() const;
    // Throws CancellationError once `account` is no longer the current one.
    void throwUnlessCurrent(const std::optional<QString>& account, const ServiceRequest& request) const;
    QCoro::Task<HTTPResponse> sendFor(
        ServiceRequest request, std::optional<QString> account, std::stop_token stop);
    // One send for `account`: its call-log entry and, as `answerKept` says, what is stored of its
    // answer.
    QCoro::Task<HTTPResponse> sendAndKeep(
        ServiceRequest request, std::optional<QString> account, AnswerKept answerKept, std::stop_token stop);
    void keep(const HTTPResponse& response, const ServiceRequest& request, AnswerKept answerKept,
        const std::optional<QString>& account);
    // What the policy stores of an answer, its quota stamped with the account the request went
    // out for.
    StoredAnswer answerToStore(const HTTPResponse& response, const ServiceRequest& request,
        const std::optional<QString>& account) const;
    void write(const StoredAnswer& stored);
    QCoro::Task<HTTPResponse> sendWithToken(ServiceRequest request, QString accessToken,
        std::optional<QString> account, Attempts attempts, std::stop_token stop);
    QCoro::Task<> waitForStoredBlock(QString resource, QString requestLine, std::stop_token stop);
    void logCall(const ServiceRequest& request, std::optional<int> statusCode);
    // Nothing for zero, negative or undefined durations, at most the longest wait. Throws
    // CancellationError when `stop` is requested before or during the wait.
    QCoro::Task<> sleep(double seconds, std::stop_token stop);

    std::unique_ptr<const ServiceTransportPolicy> m_policy;
    ServiceStores m_stores;
    HTTPDataLoading& m_dataLoader;
    Clock& m_clock;
    TokenProvider* m_tokens;
    CallPacing* m_pacing;
};

} // namespace tarnwhistle
