/*
 * Builds the filter switches from given values or from JSON and writes them back. The full
 * constructor and fromJson both set the members first and run applyCurrentBehavior last, so either
 * way the dependent switches agree. The members are public, so code that assigns them directly has
 * to call applyCurrentBehavior itself; toJson writes whatever is held.
 */
#include "FilterSettings.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

namespace {

NotificationSound tolerantSound(const JsonObjectReader& reader)
{
    // Looks at the raw JSON value instead of asking the reader for a typed one: a missing member
    // or a number leaves at the check below, and a text that names no sound falls to value_or.
    const QJsonValue value = reader.object().value(QLatin1StringView("notificationSound"));
    if (!value.isString()) {
        return NotificationSound::zere;
    }
    return fromRawValue<NotificationSound>(value.toString()).value_or(NotificationSound::zere);
}

} // namespace

QList<QString> FilterSettings::defaultBranchGlobs()
{
    return {QStringLiteral("main"), QStringLiteral("master"), QStringLiteral("release/*"),
        QStringLiteral("hotfix/*")};
}

FilterSettings::FilterSettings(bool mentionEnabled, bool reviewThreadRepliesEnabled,
    bool reviewRequestsEnabled, bool reviewRequestsIncludeDrafts, bool reviewsOnOwnPullRequestsEnabled,
    bool pullRequestCheckFailuresEnabled, bool assignedItemsEnabled, bool workflowFailuresEnabled,
    bool approvalRequestsEnabled, bool approvalRequestsOnlyForViewerTriggeredRuns, QList<QString> branchGlobs,
    NotificationSound notificationSound)
    : mentionEnabled(mentionEnabled)
    , reviewThreadRepliesEnabled(reviewThreadRepliesEnabled)
    , reviewRequestsEnabled(reviewRequestsEnabled)
    , reviewRequestsIncludeDrafts(reviewRequestsIncludeDrafts)
    , reviewsOnOwnPullRequestsEnabled(reviewsOnOwnPullRequestsEnabled)
    , pullRequestCheckFailuresEnabled(pullRequestCheckFailuresEnabled)
    , assignedItemsEnabled(assignedItemsEnabled)
    , workflowFailuresEnabled(workflowFailuresEnabled)
    , approvalRequestsEnabled(approvalRequestsEnabled)
    , approvalRequestsOnlyForViewerTriggeredRuns(approvalRequestsOnlyForViewerTriggeredRuns)
    , branchGlobs(std::move(branchGlobs))
    , notificationSound(notificationSound)
{
    // In this body the plain names still mean the parameters, and `branchGlobs` is already moved
    // from; applyCurrentBehavior works on the members instead.
    applyCurrentBehavior();
}

void FilterSettings::applyCurrentBehavior()
{
    // The draft choice is cleared, not hidden: turning review requests back on later leaves drafts
    // off.
    if (!reviewRequestsEnabled) {
        reviewRequestsIncludeDrafts = false;
    }
    // Approvals stay off only when both switches are false. This rule and the one above touch
    // different pairs, so their order does not matter and running them again changes nothing.
    if (approvalRequestsOnlyForViewerTriggeredRuns) {
        approvalRequestsEnabled = true;
    }
}

FilterSettings FilterSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The fallbacks below repeat the member initializers of the header. Change both together, or
    // an empty object would read differently from a default-constructed value.
    FilterSettings settings;
    settings.mentionEnabled = reader.value("mentionEnabled", true);
    settings.reviewThreadRepliesEnabled = reader.value("reviewThreadRepliesEnabled", true);
    settings.reviewRequestsEnabled = reader.value("reviewRequestsEnabled", true);
    settings.reviewRequestsIncludeDrafts = reader.value("reviewRequestsIncludeDrafts", false);
    settings.reviewsOnOwnPullRequestsEnabled = reader.value("reviewsOnOwnPullRequestsEnabled", true);
    settings.pullRequestCheckFailuresEnabled = reader.value("pullRequestCheckFailuresEnabled", true);
    settings.assignedItemsEnabled = reader.value("assignedItemsEnabled", true);
    settings.workflowFailuresEnabled = reader.value("workflowFailuresEnabled", true);
    settings.approvalRequestsEnabled = reader.value("approvalRequestsEnabled", true);
    // An absent member reads as true here, and the rules below then turn approvalRequestsEnabled
    // on even if the document holds false for it.
    settings.approvalRequestsOnlyForViewerTriggeredRuns
        = reader.value("approvalRequestsOnlyForViewerTriggeredRuns", true);
    settings.branchGlobs = reader.value("branchGlobs", defaultBranchGlobs());
    settings.notificationSound = tolerantSound(reader);
    settings.applyCurrentBehavior();
    return settings;
}

QJsonObject FilterSettings::toJson() const
{
    // The keys must match those in fromJson; a switch written under another key would come back as
    // its default.
    return JsonObjectWriter()
        .set("mentionEnabled", mentionEnabled)
        .set("reviewThreadRepliesEnabled", reviewThreadRepliesEnabled)
        .set("reviewRequestsEnabled", reviewRequestsEnabled)
        .set("reviewRequestsIncludeDrafts", reviewRequestsIncludeDrafts)
        .set("reviewsOnOwnPullRequestsEnabled", reviewsOnOwnPullRequestsEnabled)
        .set("pullRequestCheckFailuresEnabled", pullRequestCheckFailuresEnabled)
        .set("assignedItemsEnabled", assignedItemsEnabled)
        .set("workflowFailuresEnabled", workflowFailuresEnabled)
        .set("approvalRequestsEnabled", approvalRequestsEnabled)
        .set("approvalRequestsOnlyForViewerTriggeredRuns", approvalRequestsOnlyForViewerTriggeredRuns)
        .set("branchGlobs", branchGlobs)
        .set("notificationSound", notificationSound);
}

} // namespace tarnwhistle
