#pragma once

#include "Models/NotificationSource.h"
#include "Models/RateLimit.h"
#include "Views/ListOrder.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace tarnwhistle {

// The account line of a chat-source pane: who is signed in, a stored token whose account is not
// known yet, or nothing.
enum class ChatConnectionState { signedIn, connected, notConnected };

// Where a sign-in stands, below the connect button. Only a sign-in that hands a page to the
// browser and waits for its redirect has a waiting phase.
enum class ChatSignInPhase { waitingForBrowser, completing, failed, idle };

// When a pane asks who a stored token belongs to: as the "Connected" line (a token whose account is
// not known yet) comes on screen, once per appearance. The line appears anew when the state comes
// back to it and when the pane comes back on screen, so a lookup that failed is tried again the
// next time the pane is opened.
class ConnectedLineLookup {
public:
    // The pane shows `state` now; true when the lookup is to start.
    bool appears(ChatConnectionState state, bool onScreen);
    // The pane came on screen or went off it.
    void reset() { m_shown.reset(); }

private:
    // The state last shown on screen.
    std::optional<ChatConnectionState> m_shown;
};

// What the Slack and Google Chat panes decide alike, with each service's own words handed in.
namespace ChatPaneRules {

ChatConnectionState connectionState(bool hasAccount, bool hasToken);
// `hasSignInError`: the last sign-in started from the pane failed (the source keeps why), whatever
// the status line has said since.
ChatSignInPhase signInPhase(bool hasPendingAuthorization, bool isLoggingIn, bool hasSignInError);

// "Waiting..." while a sign-in runs, else `idleText` ("Connect Slack").
QString connectButtonText(bool isLoggingIn, const QString& idleText);
bool connectButtonEnabled(bool isLoggingIn, bool isOAuthConfigured);
// "Polling..." while a poll runs, else `idleText` ("Poll Slack").
QString pollButtonText(bool isRefreshing, const QString& idleText);
// Polling and loading the list need a sign-in and wait for the run before them to end.
bool busyButtonEnabled(bool hasToken, bool isBusy);

// The look-back label: the stored seconds as whole days, cut toward zero, then " days". A value
// that is not a finite day count within 64 bits (only a hand-edited settings file has one) shows
// `unknownText` rather than a made-up number.
QString lookbackDaysText(double backfillLookbackSeconds, const QString& unknownText);

// "<n> monitored".
QString monitoredCountText(qsizetype count);

// The rate-limit buckets of `source`, in the snapshot's order.
QList<RateLimitBucket> bucketsOf(const RateLimitSnapshot& snapshot, NotificationSource source);

// What a list is made of: the last loaded entries, or before any load the saved ones (`saved`, the
// entry of every saved choice), in their order.
template <typename Entry, typename Selection, typename Saved>
QList<Entry> listedEntries(const QList<Entry>& available, const QList<Selection>& selections, Saved saved)
{
    if (!available.isEmpty()) {
        return available;
    }
    QList<Entry> result;
    result.reserve(selections.size());
    for (const Selection& selection : selections) {
        result.append(saved(selection));
    }
    return result;
}

// An entry of a list with what orders it.
template <typename Entry> struct OrderedEntry {
    Entry entry;
    bool monitored = false;
    QString name;
};

// The entries monitored first, then by name ignoring case in the user's locale; equal ones keep
// their order.
template <typename Entry> QList<Entry> inMonitoredFirstOrder(QList<OrderedEntry<Entry>> entries)
{
    const MonitoredFirstOrder order;
    std::stable_sort(entries.begin(), entries.end(),
        [&order](const OrderedEntry<Entry>& left, const OrderedEntry<Entry>& right) {
            return order.isBefore(left.monitored, left.name, right.monitored, right.name);
        });
    QList<Entry> result;
    result.reserve(entries.size());
    for (const OrderedEntry<Entry>& entry : entries) {
        result.append(entry.entry);
    }
    return result;
}

} // namespace ChatPaneRules

} // namespace tarnwhistle
