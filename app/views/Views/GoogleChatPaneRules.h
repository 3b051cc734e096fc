#pragma once

#include "Models/GoogleChatSettings.h"
#include "Views/ChatPaneRules.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwhistle {

// What the Google Chat settings pane and its space rows show, worked out from the model's values
// alone, so every text and every order is checked without a window.
namespace GoogleChatPaneRules {

using ChatPaneRules::busyButtonEnabled;
using ChatPaneRules::connectButtonEnabled;
using ChatPaneRules::connectionState;

// The space's kind as people say it; an unknown kind (or a known one in other letters) is shown
// exactly as the service wrote it.
QString spaceTypeDisplayName(const GoogleChatSpace& space);
// The second line of a space row: the kind, then "External users" when outsiders may join.
QString spaceDetail(const GoogleChatSpace& space);
// The first line of a space row: the space's name, or for a direct message the person at the
// other end when a poll has named them (`directMessageNames`, by space name), else "Direct
// message"; never a resource name.
QString spaceLabel(const GoogleChatSpace& space, const QMap<QString, QString>& directMessageNames);
// Direct messages cannot be mirrored into Slack, so their rows offer no "Mirror" box.
bool showsMirrorCheckBox(const GoogleChatSpace& space);

// The stored choice for `space`, looked up by resource name. While every direct message is
// subscribed to, a direct message's choice reads as monitored (the stored one stays as it is).
std::optional<GoogleChatSpaceSelection> selection(
    const GoogleChatSettings& settings, const GoogleChatSpace& space);
bool isMonitored(const GoogleChatSettings& settings, const GoogleChatSpace& space);
bool isMirrored(const GoogleChatSettings& settings, const GoogleChatSpace& space);
// A subscribed direct message follows the subscription, not its own switch.
bool isToggleDisabled(const GoogleChatSettings& settings, const GoogleChatSpace& space);

// True when the search text is blank once trimmed: then it filters nothing.
bool isBlankSearch(const QString& searchText);
// The spaces the list is made of: those of the last load, or the stored ones until a load brought
// some, in their order.
QList<GoogleChatSpace> listedSpaces(
    const QList<GoogleChatSpace>& available, const GoogleChatSettings& settings);
// Whether a space with `label` and resource `name` is kept by the search text: a blank search keeps
// all; otherwise the label or else the name contains the text as typed, in any letter case.
bool matchesSearch(const QString& label, const QString& name, const QString& searchText);
// The spaces of the last load, or the stored ones until a load brought some; kept when the label
// (`spaceLabel`) or else the resource name contains the search text as typed (any letter case);
// monitored first, then by label in the user's language, any letter case; ties keep their order.
QList<GoogleChatSpace> filteredSpaces(const QList<GoogleChatSpace>& available,
    const GoogleChatSettings& settings, const QString& searchText,
    const QMap<QString, QString>& directMessageNames = {});
// What the list says when it has no row to show.
QString emptyStateText(bool hasToken, bool isLoadingSpaces, const QString& searchText);

// The look-back label (`ChatPaneRules::lookbackDaysText`); a look-back that gives no whole number
// of days (only a hand-edited settings file can hold one) shows "-- days".
QString lookbackDaysText(double lookbackSeconds);
// Where the look-back slider stands, in hundredths of a day between 1 and 7 days, so that a
// look-back of part days sits between the whole-day marks.
int lookbackSliderPosition(double lookbackDays);
// The number of monitored spaces, followed by " monitored" (whatever the search shows).
QString monitoredCountText(const GoogleChatSettings& settings);
// The space-load status line turns red for a failed load.
bool isFailedLoadStatus(const QString& status);

// The sign-in runs in a dialog of its own, so no phase waits for the browser here. A failed
// sign-in shows its error (which the Google Chat source keeps) until the next one starts.
ChatSignInPhase signInPhase(bool isLoggingIn, const std::optional<QString>& signInError);

// "Connect Google Chat", "Poll Google Chat", or what they say while busy.
QString connectButtonText(bool isLoggingIn);
QString pollButtonText(bool isRefreshing);
QString refreshSpacesLabel(bool isLoading);

} // namespace GoogleChatPaneRules

} // namespace tarnwhistle
