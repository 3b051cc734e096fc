/*
 * Clears a source's stored reads at two moments: at once on sign-out, and again before a poll for
 * as long as the accounts object says a forgetting is owed. The debt is kept there and not in this
 * class, which holds only references that must outlive it. A refusing store gives the same text
 * both times, returned by the first call and thrown by the second.
 */
#include "Model/SignOutForgetting.h"

#include "Cache/PollMetadataStore.h"
#include "Foundation/LocalizedError.h"
#include "Model/SourceAccounts.h"
#include "Platform/AppLogging.h"

#include <exception>

namespace tarnwhistle {

namespace {

QString unforgottenText(NotificationSource source, const std::exception& error)
{
    // Both values go in through one arg call, so a "%1" inside the error's own text is not
    // replaced in turn.
    return QStringLiteral("What %1 read for the account that signed out could not be forgotten (%2); "
                          "the next poll forgets it first")
        .arg(displayName(source), localizedDescription(error));
}

class UnforgottenReadsError final : public LocalizedError {
public:
    explicit UnforgottenReadsError(QString text)
        : m_text(std::move(text))
    {
    }
    QString errorDescription() const override { return m_text; }

private:
    QString m_text;
};

} // namespace

SignOutForgetting::SignOutForgetting(
    PollMetadataStore& store, NotificationSource source, SourceAccounts& accounts)
    : m_store(store)
    , m_source(source)
    , m_accounts(accounts)
{
}

std::optional<QString> SignOutForgetting::forget()
{
    // Work of the account still under way may write after this: a request answered later stores
    // the wait its service asked for. The next poll forgets once more before it reads.
    m_accounts.endCurrent(m_source);
    try {
        m_store.forgetReadsOf(m_source);
    } catch (const std::exception& error) {
        qCDebug(lcApp) << "forgetting what the" << displayName(m_source)
                       << "polls read failed:" << localizedDescription(error);
        return unforgottenText(m_source, error);
    }
    return std::nullopt;
}

void SignOutForgetting::settleOwed()
{
    if (!m_accounts.owesForgetting(m_source)) {
        return;
    }
    try {
        m_store.forgetReadsOf(m_source);
    } catch (const std::exception& error) {
        throw UnforgottenReadsError(unforgottenText(m_source, error));
    }
    // Reached only when the store has forgotten; settling any earlier would drop the debt although
    // the store had thrown.
    m_accounts.settleForgetting(m_source);
}

} // namespace tarnwhistle
