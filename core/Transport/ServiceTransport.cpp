#include "ServiceTransport.h"

#include "Foundation/CancellationError.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnwhistle {

namespace {

// How a log line names a request: its method and path. Never the query, which can carry a
// page cursor or what the user typed, nor a header (one holds the token) nor the body.
QString loggedRequest(const HTTPRequest& request)
{
    return QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
}

QString loggedError(const std::exception& error)
{
    if (const auto* transport = dynamic_cast<const HTTPTransportError*>(&error)) {
        // The network layer's own wording can quote the whole address, query included.
        return HTTPTransportError(transport->kind()).errorDescription();
    }
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromUtf8(error.what());
}

// Every service is told the same name.
const QByteArray userAgent = QByteArrayLiteral("Tarnwhistle/0.1");

// The bearer goes first, the way every client has always sent it.
void authorize(HTTPRequest& request, const QString& accessToken)
{
    request.headers.removeIf(
        [](const auto& field) { return field.first.compare("Authorization", Qt::CaseInsensitive) == 0; });
    request.headers.prepend({QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()});
    request.setHeader("User-Agent", userAgent);
}

} // namespace

double RetryTiming::backoffDelay(int attempt) const
{
    return std::min(std::max(baseRetryDelay * std::pow(2.0, attempt), baseRetryDelay), maximumRetryDelay);
}

double QuotaBackoff::delay(int wait, double random) const
{
    return std::min(base * std::pow(2.0, wait) + jitter * random, maximum);
}

QString ServiceTransportPolicy::rateLimitResource(const ServiceRequest& request) const
{
    return m_traits.quotaName + QLatin1Char(':') + request.method;
}

bool ServiceTransportPolicy::blocks(const RateLimitBucket& bucket, const QString& resource) const
{
    return bucket.resource == resource || bucket.resource == m_traits.quotaName;
}

bool ServiceTransportPolicy::isRejectedToken(const HTTPResponse&) const
{
    return false;
}

std::optional<QString> ServiceTransportPolicy::workspaceNamed(
    const HTTPResponse&, const ServiceRequest&) const
{
    return std::nullopt;
}

ServiceTransport::ServiceTransport(std::unique_ptr<const ServiceTransportPolicy> policy, ServiceStores stores,
    HTTPDataLoading& dataLoader, Clock& clock, TokenProvider* tokens, CallPacing* pacing)
    : m_policy(std::move(policy))
    , m_stores(stores)
    , m_dataLoader(dataLoader)
    , m_clock(clock)
    , m_tokens(tokens)
    , m_pacing(pacing)
{
}

ServiceTransport::~ServiceTransport() = default;

QCoro::Task<HTTPResponse> ServiceTransport::sendAuthorized(
    ServiceRequest request, TokenProvider::Renewal renewal, std::stop_token stop, Attempts attempts)
{
    if (!m_tokens) {
        throw std::logic_error("ServiceTransport::sendAuthorized without a token provider");
    }
    // Fixed before the token is read: the token is this account's.
    const std::optional<QString> account = currentAccount();
    const AuthToken token = co_await m_tokens->validToken(renewal, stop);
    HTTPResponse response = co_await sendWithToken(request, token.accessToken, account, attempts, stop);
    if (!m_policy->isRejectedToken(response)) {
        co_return response;
    }
    qCDebug(m_policy->logCategory(),
        "%s was refused for its token, renewing the token and sending it once more",
        qUtf8Printable(loggedRequest(request.request)));
    const AuthToken renewed = co_await m_tokens->tokenAfterRejection(token.accessToken, renewal, stop);
    response = co_await sendWithToken(std::move(request), renewed.accessToken, account, attempts, stop);
    co_return response;
}

QCoro::Task<HTTPResponse> ServiceTransport::sendWithToken(ServiceRequest request, QString accessToken,
    std::optional<QString> account, Attempts attempts, std::stop_token stop)
{
    authorize(request.request, accessToken);
    if (attempts == Attempts::retrying) {
        HTTPResponse response = co_await sendFor(std::move(request), std::move(account), stop);
        co_return response;
    }
    HTTPResponse response
        = co_await sendAndKeep(std::move(request), std::move(account), AnswerKept::stored, stop);
    co_return response;
}

QCoro::Task<HTTPResponse> ServiceTransport::send(ServiceRequest request, std::stop_token stop)
{
    HTTPResponse response = co_await sendFor(std::move(request), currentAccount(), stop);
    co_return response;
}

QCoro::Task<HTTPResponse> ServiceTransport::sendFor(
    ServiceRequest request, std::optional<QString> account, std::stop_token stop)
{
    const int maximumAttempts = m_policy->timing().maximumRequestAttempts;
    const QString resource = m_policy->rateLimitResource(request);
    const QString requestLine = loggedRequest(request.request);
    RetriesUsed used;
    for (int sent = 1;; ++sent) {
        co_await waitForStoredBlock(resource, requestLine, stop);
        std::optional<HTTPResponse> response;
        try {
            response = co_await sendAndKeep(request, account, AnswerKept::stored, stop);
        } catch (const HTTPTransportError& error) {
            if (!error.isRetryable() || used.attempts + 1 >= maximumAttempts) {
                throw;
            }
            qCDebug(m_policy->logCategory(), "Attempt %d of %s failed, sending it again after a pause: %s",
                sent, qUtf8Printable(requestLine), qUtf8Printable(loggedError(error)));
        }
        if (!response) {
            co_await sleep(m_policy->timing().backoffDelay(used.attempts++), stop);
            continue;
        }
        if (m_policy->endsOnStopOnceStored()) {
            throwIfStopped(stop);
        }
        if (!response->isHTTP) {
            co_return std::move(*response);
        }
        const std::optional<double> delay = retryDelay(*response, used);
        if (!delay) {
            co_return std::move(*response);
        }
        qCDebug(m_policy->logCategory(), "Attempt %d of %s answered %d, sending it again after %g s", sent,
            qUtf8Printable(requestLine), response->statusCode, *delay);
        co_await sleep(*delay, stop);
    }
}

QCoro::Task<HTTPResponse> ServiceTransport::sendOnce(ServiceRequest request, std::stop_token stop)
{
    HTTPResponse response
        = co_await sendAndKeep(std::move(request), currentAccount(), AnswerKept::byCaller, stop);
    co_return response;
}

std::optional<QString> ServiceTransport::currentAccount() const
{
    return m_stores.rateLimits.currentAccount(m_policy->source());
}

void ServiceTransport::throwUnlessCurrent(
    const std::optional<QString>& account, const ServiceRequest& request) const
{
    if (currentAccount() == account) {
        return;
    }
    qCDebug(m_policy->logCategory(), "%s was not sent: the account it was for has signed out",
        qUtf8Printable(loggedRequest(request.request)));
    throw CancellationError();
}

void ServiceTransport::endPastAccounts()
{
    if (m_pacing) {
        m_pacing->endAccountsBut(currentAccount().value_or(QString()));
    }
}

QCoro::Task<HTTPResponse> ServiceTransport::sendAndKeep(
    ServiceRequest request, std::optional<QString> account, AnswerKept answerKept, std::stop_token stop)
{
    throwIfStopped(stop);
    throwUnlessCurrent(account, request);
    // Counted against its operation's limit for the account from now until a minute after its
    // answer came. The wait ends at once when the account does.
    std::optional<CallPacing::Call> paced;
    if (m_pacing) {
        paced.emplace(co_await m_pacing->admit(account.value_or(QString()), request.method, stop));
        throwUnlessCurrent(account, request);
    }
    // The answer is the account's the request went out for, however late it comes: a sign-out
    // meanwhile does not make the wait it asks for another account's.
    HTTPResponse response;
    try {
        response = co_await m_dataLoader.data(request.request, stop);
    } catch (...) {
        // Every send is logged, a failed one without a status.
        logCall(request, std::nullopt);
        throw;
    }
    if (m_pacing) {
        if (const std::optional<QString> workspace = m_policy->workspaceNamed(response, request)) {
            m_pacing->countInWorkspace(account.value_or(QString()), *workspace);
        }
    }
    keep(response, request, answerKept, account);
    co_return response;
}

void ServiceTransport::keep(const HTTPResponse& response, const ServiceRequest& request,
    AnswerKept answerKept, const std::optional<QString>& account)
{
    const std::optional<int> statusCode
        = response.isHTTP ? std::optional<int>(response.statusCode) : std::nullopt;
    const StoredAnswer stored
        = answerKept == AnswerKept::stored ? answerToStore(response, request, account) : StoredAnswer{};
    if (!stored.response && !stored.rateLimit) {
        logCall(request, statusCode);
        return;
    }
    // The call's log entry, the answer and its quota are written together, so the disk is synced
    // once for them rather than once each. A failure to keep the answer fails the request as it
    // always has; the log entry stays in any case where the disk takes it.
    m_stores.writeTogether([&] {
        logCall(request, statusCode);
        write(stored);
    });
}

void ServiceTransport::logCall(const ServiceRequest& request, std::optional<int> statusCode)
{
    try {
        m_stores.callLog.recordAPICall(
            m_policy->source(), request.method, request.request.url, statusCode, m_clock.now());
    } catch (const std::exception& error) {
        // The call log is diagnostics; a request does not fail for it.
        qCDebug(m_policy->logCategory(), "Logging the call %s failed: %s",
            qUtf8Printable(loggedRequest(request.request)), qUtf8Printable(loggedError(error)));
    }
}

void ServiceTransport::store(const HTTPResponse& response, const ServiceRequest& request)
{
    write(answerToStore(response, request, m_stores.rateLimits.currentAccount(m_policy->source())));
}

StoredAnswer ServiceTransport::answerToStore(
    const HTTPResponse& response, const ServiceRequest& request, const std::optional<QString>& account) const
{
    StoredAnswer stored = m_policy->answerToStore(response, request, m_clock.now());
    if (stored.rateLimit) {
        stored.rateLimit->account = account;
    }
    return stored;
}

void ServiceTransport::write(const StoredAnswer& stored)
{
    if (stored.response) {
        m_stores.responses.saveAPIResponse(*stored.response);
    }
    if (stored.rateLimit) {
        m_stores.rateLimits.saveRateLimit(*stored.rateLimit);
    }
}

std::optional<double> ServiceTransport::retryDelay(const HTTPResponse& response, RetriesUsed& used) const
{
    const AnswerRetry retry = m_policy->retryAfterAnswer(response, m_clock.now());
    if (retry.kind == AnswerRetry::Kind::none) {
        return std::nullopt;
    }
    const QuotaBackoff& quota = m_policy->quotaBackoff();
    if (retry.kind == AnswerRetry::Kind::afterQuotaBackoff && quota.waits > 0) {
        // A quota can take longer to renew than every attempt of the ordinary back-off lasts;
        // its waits are counted on their own.
        if (used.quotaWaits >= quota.waits) {
            return std::nullopt;
        }
        return quota.delay(used.quotaWaits++, QRandomGenerator::global()->generateDouble());
    }
    if (used.attempts + 1 >= m_policy->timing().maximumRequestAttempts) {
        return std::nullopt;
    }
    const int attempt = used.attempts++;
    return retry.kind == AnswerRetry::Kind::afterDelay ? retry.delay
                                                       : m_policy->timing().backoffDelay(attempt);
}

QCoro::Task<> ServiceTransport::waitForStoredBlock(
    QString resource, QString requestLine, std::stop_token stop)
{
    RateLimitSnapshot snapshot;
    try {
        snapshot = m_stores.rateLimits.loadRateLimitSnapshot();
    } catch (const std::exception& error) {
        // The stored quota only spares the service a request it would refuse; its own answer
        // still tells.
        qCDebug(m_policy->logCategory(), "Reading the stored rate limits before %s failed: %s",
            qUtf8Printable(requestLine), qUtf8Printable(loggedError(error)));
        co_return;
    }
    std::optional<Timestamp> latest;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (!m_policy->blocks(bucket, resource)) {
            continue;
        }
        // A bucket without a deadline (an exhausted quota that named no reset) holds no one
        // back here: waiting for it would never end.
        if (const std::optional<Timestamp> until = bucket.blockedUntil()) {
            latest = latest ? std::max(*latest, *until) : *until;
        }
    }
    const Timestamp now = m_clock.now();
    if (!latest || *latest <= now) {
        co_return;
    }
    co_await sleep(*latest - now, stop);
}

QCoro::Task<> ServiceTransport::sleep(double seconds, std::stop_token stop)
{
    throwIfStopped(stop);
    if (!(seconds > 0)) {
        co_return;
    }
    const bool finished = co_await m_clock.sleep(std::min(seconds, m_policy->timing().longestWait), stop);
    if (!finished || stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace tarnwhistle
