/*
 * Decides the texts, order and enabled states of the Google Chat settings pane from values passed
 * in, without keeping state. A space is identified by its resource name, and the monitored and
 * mirrored answers both go through selection(), so the direct-message subscription is applied in
 * one place. filteredSpaces ties the list rules together: it takes the listed spaces, labels them,
 * drops those the search rejects and hands the rest on for ordering. Wording and ordering common
 * to the chat panes come from ChatPaneRules.
 */
#include "GoogleChatPaneRules.h"

#include "Views/ListOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwhistle::GoogleChatPaneRules {

QString spaceTypeDisplayName(const GoogleChatSpace& space)
{
    // Exact letters only: the service writes its kinds in capitals, and anything else is shown
    // as it came rather than guessed at.
    if (space.spaceType == QLatin1String("SPACE")) {
        return QStringLiteral("Space");
    }
    if (space.spaceType == QLatin1String("GROUP_CHAT")) {
        return QStringLiteral("Group chat");
    }
    if (space.spaceType == QLatin1String("DIRECT_MESSAGE")) {
        return QStringLiteral("Direct message");
    }
    return space.spaceType;
}

QString spaceDetail(const GoogleChatSpace& space)
{
    QString detail = spaceTypeDisplayName(space);
    if (space.externalUserAllowed) {
        detail += QStringLiteral(" \u00B7 External users");
    }
    return detail;
}

QString spaceLabel(const GoogleChatSpace& space, const QMap<QString, QString>& directMessageNames)
{
    if (!space.isDirectMessage()) {
        return space.label();
    }
    // Google leaves a direct message unnamed, and its resource name means nothing to anyone.
    const QString label = space.label();
    // label() can hand back the resource name itself, so the label is checked against the name and
    // against both resource prefixes before it is shown.
    const bool isResourceName = label == space.name
        || label.startsWith(QLatin1String("spaces/"), Qt::CaseInsensitive)
        || label.startsWith(QLatin1String("users/"), Qt::CaseInsensitive);
    if (!isResourceName) {
        return label;
    }
    // A person not yet named, or named with blanks only, ends up empty here and gives the generic
    // text.
    const QString person = directMessageNames.value(space.name).trimmed();
    return person.isEmpty() ? QStringLiteral("Direct message") : person;
}

bool showsMirrorCheckBox(const GoogleChatSpace& space)
{
    return !space.isDirectMessage();
}

// The name comparison is exact, letter case included. The subscription is applied to the copy, so
// the stored choice is still there once the subscription is switched off.
std::optional<GoogleChatSpaceSelection> selection(
    const GoogleChatSettings& settings, const GoogleChatSpace& space)
{
    const auto stored = std::find_if(settings.spaces.cbegin(), settings.spaces.cend(),
        [&space](const GoogleChatSpaceSelection& entry) { return entry.space.name == space.name; });
    if (stored == settings.spaces.cend()) {
        return std::nullopt;
    }
    GoogleChatSpaceSelection result = *stored;
    if (settings.subscribeToAllDirectMessages && space.isDirectMessage()) {
        result.isMonitored = true;
    }
    return result;
}

bool isMonitored(const GoogleChatSettings& settings, const GoogleChatSpace& space)
{
    const std::optional<GoogleChatSpaceSelection> found = selection(settings, space);
    // A space without a stored choice reads as not monitored.
    return found && found->isMonitored;
}

bool isMirrored(const GoogleChatSettings& settings, const GoogleChatSpace& space)
{
    const std::optional<GoogleChatSpaceSelection> found = selection(settings, space);
    return found && found->isMirrored;
}

// The same condition makes selection() report a stored direct message as monitored; change both
// together, or a switch could be editable while its value is overridden.
bool isToggleDisabled(const GoogleChatSettings& settings, const GoogleChatSpace& space)
{
    return settings.subscribeToAllDirectMessages && space.isDirectMessage();
}

bool isBlankSearch(const QString& searchText)
{
    return searchText.trimmed().isEmpty();
}

QList<GoogleChatSpace> listedSpaces(
    const QList<GoogleChatSpace>& available, const GoogleChatSettings& settings)
{
    return ChatPaneRules::listedEntries(
        available, settings.spaces, [](const GoogleChatSpaceSelection& entry) { return entry.space; });
}

// Trimming serves only the blank test: "   " keeps all, but " team" does not match "team".
bool matchesSearch(const QString& label, const QString& name, const QString& searchText)
{
    // The text as typed: a leading blank is part of what the user looks for.
    return isBlankSearch(searchText) || label.contains(searchText, Qt::CaseInsensitive)
        || name.contains(searchText, Qt::CaseInsensitive);
}

QList<GoogleChatSpace> filteredSpaces(const QList<GoogleChatSpace>& available,
    const GoogleChatSettings& settings, const QString& searchText,
    const QMap<QString, QString>& directMessageNames)
{
    QList<ChatPaneRules::OrderedEntry<GoogleChatSpace>> kept;
    for (const GoogleChatSpace& space : listedSpaces(available, settings)) {
        // The label is worked out once and used for both the search and the sort, so a direct
        // message is found and ordered under the person's name that its row shows.
        const QString label = spaceLabel(space, directMessageNames);
        if (matchesSearch(label, space.name, searchText)) {
            kept.append({space, isMonitored(settings, space), label});
        }
    }
    return ChatPaneRules::inMonitoredFirstOrder(std::move(kept));
}

// The order of the tests matters: a missing token is reported before a running load, and the
// search is blamed only when neither applies.
QString emptyStateText(bool hasToken, bool isLoadingSpaces, const QString& searchText)
{
    if (!hasToken) {
        return QStringLiteral("Connect Google Chat to load spaces.");
    }
    if (isLoadingSpaces) {
        return QStringLiteral("Loading Google Chat spaces...");
    }
    if (isBlankSearch(searchText)) {
        return QStringLiteral("No spaces to show.");
    }
    return QStringLiteral("No Google Chat spaces match this search.");
}

QString lookbackDaysText(double lookbackSeconds)
{
    return ChatPaneRules::lookbackDaysText(lookbackSeconds, QStringLiteral("-- days"));
}

// Infinity and NaN are settled first, since lround has no usable result for them: positive
// infinity gives 700, negative infinity and NaN give 100. Otherwise 2.5 days gives 250, 0.2 is
// raised to 100 and 9 is lowered to 700.
int lookbackSliderPosition(double lookbackDays)
{
    if (!std::isfinite(lookbackDays)) {
        return lookbackDays > 0 ? 700 : 100;
    }
    return static_cast<int>(std::lround(std::clamp(lookbackDays, 1.0, 7.0) * 100.0));
}

QString monitoredCountText(const GoogleChatSettings& settings)
{
    return ChatPaneRules::monitoredCountText(settings.monitoredSpaces().size());
}

// Failure is recognised by the word in the status text, so a failure message must contain "failed"
// to be coloured as one.
bool isFailedLoadStatus(const QString& status)
{
    return status.contains(QLatin1String("failed"), Qt::CaseInsensitive);
}

ChatSignInPhase signInPhase(bool isLoggingIn, const std::optional<QString>& signInError)
{
    // The first argument stays false because this sign-in has no browser-waiting phase. An error
    // counts by being present, even if its text is empty.
    return ChatPaneRules::signInPhase(false, isLoggingIn, signInError.has_value());
}

QString connectButtonText(bool isLoggingIn)
{
    return ChatPaneRules::connectButtonText(isLoggingIn, QStringLiteral("Connect Google Chat"));
}

QString pollButtonText(bool isRefreshing)
{
    return ChatPaneRules::pollButtonText(isRefreshing, QStringLiteral("Poll Google Chat"));
}

QString refreshSpacesLabel(bool isLoading)
{
    return isLoading ? QStringLiteral("Loading Spaces") : QStringLiteral("Refresh Spaces");
}

} // namespace tarnwhistle::GoogleChatPaneRules
