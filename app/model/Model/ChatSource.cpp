/*
 * Holds what the chat sources share around one ChatPoll: whether a poll is worth starting, the two
 * ways to start it, and the sign-out. The poll reaches back through callbacks to set the busy
 * flag, status line and diagnostics kept here, while the places to poll, the scan and the account
 * lookup come from the service's own part.
 */
#include "ChatSource.h"

#include "Auth/TokenStore.h"
#include "Model/InboxState.h"
#include "Model/ModelTasks.h"
#include "Model/SigningOut.h"

namespace tarnwhistle {

// The status and diagnostics lines start as copies of the "not yet" texts, so those texts must be
// declared before them.
ChatSource::ChatSource(const SourceParts& parts, const Clock& clock, TokenStore& tokenStore,
    PollMetadataStore& pollMetadata, Shape shape, QObject* parent)
    : QObject(parent)
    , m_tasks(parts.tasks)
    , m_settings(parts.settings)
    , m_inbox(parts.inbox)
    , m_clock(clock)
    , m_tokenStore(tokenStore)
    , m_pollMetadata(pollMetadata)
    , m_poll(parts, clock, pollMetadata, pollSource(shape, *this))
    , m_noPollYet(std::move(shape.noPollYet))
    , m_noDiagnosticsYet(std::move(shape.noDiagnosticsYet))
    , m_signedOut(std::move(shape.signedOut))
    , m_errorArea(shape.errorArea)
    , m_lastBackfillStatus(m_noPollYet)
    , m_lastDiagnosticDetails(m_noDiagnosticsYet)
{
}

ChatSource::~ChatSource() = default;

ChatPollSource ChatSource::pollSource(const Shape& shape, ChatSource& source)
{
    // Called by the poll only after construction, when the service's own part is made too.
    return ChatPollSource{shape.source, shape.name, shape.placesWord, shape.errorArea,
        [&source] { return source.m_isRefreshing; }, [&source](bool busy) { source.setIsRefreshing(busy); },
        shape.canSignIn, [&source] { return source.hasPlacesToPoll(); }, shape.scan,
        [&source](QString status) { source.setLastBackfillStatus(std::move(status)); },
        [&source](QString details) { source.setLastDiagnosticDetails(std::move(details)); },
        shape.serviceNow};
}

TokenReading ChatSource::readToken() const
{
    // Qualified because the member of the same name hides the free function.
    return tarnwhistle::readToken(m_tokenStore);
}

bool ChatSource::hasToken() const
{
    return readToken().mayHoldToken();
}

// Places are checked first: with none to poll, the token store is not read.
SourceReadiness ChatSource::pollReadiness() const
{
    if (!hasPlacesToPoll()) {
        return SourceReadiness::nothingToPoll;
    }
    return readinessOf(readToken());
}

// A poll without places clears this error too; here it goes without waiting for one.
void ChatSource::forgetPollErrorWhenIdle()
{
    if (!hasPlacesToPoll()) {
        m_inbox.forgetPollErrors({m_errorArea});
    }
}

void ChatSource::clearSharedState()
{
    setLastBackfillStatus(m_noPollYet);
    setLastDiagnosticDetails(m_noDiagnosticsYet);
    setIsRefreshing(false);
    setIsLoggingIn(false);
    setSignInError(std::nullopt);
}

// Runs until the model's lifetime token stops it; while another poll runs, it ends without
// polling.
QCoro::Task<> ChatSource::refresh(QString reason, std::optional<Timestamp> sinceOverride)
{
    return m_tasks.tracked(m_poll.poll(std::move(reason), sinceOverride, m_tasks.lifetimeToken()));
}

// Not tracked here: the caller keeps the task and brings its own stop token.
QCoro::Task<> ChatSource::refresh(QString reason, std::stop_token stop)
{
    return m_poll.poll(std::move(reason), std::nullopt, std::move(stop));
}

void ChatSource::logout()
{
    cancelLogin();
    signOut(
        m_tokenStore, m_inbox,
        [this] {
            // A poll under way for the account that signs out no longer owns the busy flag.
            std::optional<QString> unforgotten = m_poll.endSignedInWork();
            setIsRefreshing(false);
            forgetSignedInState();
            // Emitted after the flag and the account's state are cleared, so directly connected
            // slots see the source signed out.
            emit signedOut();
            return unforgotten;
        },
        {m_errorArea}, m_signedOut);
}

QCoro::Task<> ChatSource::loadAccountIfNeeded()
{
    return m_tasks.tracked(loadAccount(m_tasks.lifetimeToken()));
}

} // namespace tarnwhistle
