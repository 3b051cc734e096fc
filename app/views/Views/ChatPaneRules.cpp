/*
 * Turns plain flags and numbers into the states, button texts and labels of a chat pane, so the
 * choices can be made without widgets. The functions in ChatPaneRules keep nothing between calls;
 * ConnectedLineLookup alone remembers the state it last saw.
 */
#include "Views/ChatPaneRules.h"

#include <cmath>

namespace tarnwhistle {

bool ConnectedLineLookup::appears(ChatConnectionState state, bool onScreen)
{
    // Leaves m_shown as it was, so a state that came up off screen still counts as new later.
    if (!onScreen) {
        return false;
    }
    // An empty m_shown differs from every state, so the first `connected` counts. Shown connected,
    // connected, notConnected, connected, it answers true, false, false, true.
    const bool appeared
        = state == ChatConnectionState::connected && m_shown != ChatConnectionState::connected;
    m_shown = state;
    return appeared;
}

namespace ChatPaneRules {

ChatConnectionState connectionState(bool hasAccount, bool hasToken)
{
    // A known account outranks the token flag.
    if (hasAccount) {
        return ChatConnectionState::signedIn;
    }
    return hasToken ? ChatConnectionState::connected : ChatConnectionState::notConnected;
}

ChatSignInPhase signInPhase(bool hasPendingAuthorization, bool isLoggingIn, bool hasSignInError)
{
    // The checks go by precedence: a pending browser page wins even while a login is running.
    if (hasPendingAuthorization) {
        return ChatSignInPhase::waitingForBrowser;
    }
    if (isLoggingIn) {
        return ChatSignInPhase::completing;
    }
    // The sign-in's own failure, whatever the status line has said since.
    if (hasSignInError) {
        return ChatSignInPhase::failed;
    }
    return ChatSignInPhase::idle;
}

QString connectButtonText(bool isLoggingIn, const QString& idleText)
{
    return isLoggingIn ? QStringLiteral("Waiting...") : idleText;
}

bool connectButtonEnabled(bool isLoggingIn, bool isOAuthConfigured)
{
    return !isLoggingIn && isOAuthConfigured;
}

QString pollButtonText(bool isRefreshing, const QString& idleText)
{
    return isRefreshing ? QStringLiteral("Polling...") : idleText;
}

bool busyButtonEnabled(bool hasToken, bool isBusy)
{
    return hasToken && !isBusy;
}

QString lookbackDaysText(double backfillLookbackSeconds, const QString& unknownText)
{
    // 216000 seconds are 2.5 days and give "2 days".
    const double days = std::trunc(backfillLookbackSeconds / 86400.0);
    // 2^63 is exactly representable; anything at or beyond it (or NaN) is no 64-bit count.
    constexpr double limit = 9223372036854775808.0;
    // Checked before the cast, because converting a double outside the 64-bit range is undefined.
    if (!std::isfinite(days) || days >= limit || days < -limit) {
        return unknownText;
    }
    return QString::number(static_cast<qint64>(days)) + QStringLiteral(" days");
}

QString monitoredCountText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" monitored");
}

QList<RateLimitBucket> bucketsOf(const RateLimitSnapshot& snapshot, NotificationSource source)
{
    QList<RateLimitBucket> result;
    for (const RateLimitBucket& bucket : snapshot.buckets) {
        if (bucket.belongs(source)) {
            result.append(bucket);
        }
    }
    return result;
}

} // namespace ChatPaneRules

} // namespace tarnwhistle
