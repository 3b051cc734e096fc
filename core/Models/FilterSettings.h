#pragma once

#include "Models/NotificationSound.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace tarnwhistle {

// Which kinds of GitHub item are produced, the branch globs used when a repository has none of
// its own, and the alert sound.
struct FilterSettings {
    bool mentionEnabled = true;
    bool reviewThreadRepliesEnabled = true;
    bool reviewRequestsEnabled = true;
    bool reviewRequestsIncludeDrafts = false;
    bool reviewsOnOwnPullRequestsEnabled = true;
    bool pullRequestCheckFailuresEnabled = true;
    bool assignedItemsEnabled = true;
    bool workflowFailuresEnabled = true;
    bool approvalRequestsEnabled = true;
    bool approvalRequestsOnlyForViewerTriggeredRuns = true;
    QList<QString> branchGlobs = defaultBranchGlobs();
    NotificationSound notificationSound = NotificationSound::zere;

    // "main", "master", "release/*", "hotfix/*".
    static QList<QString> defaultBranchGlobs();

    FilterSettings() = default;
    // Applies the dependent-switch rules to the given values.
    FilterSettings(bool mentionEnabled, bool reviewThreadRepliesEnabled, bool reviewRequestsEnabled,
        bool reviewRequestsIncludeDrafts, bool reviewsOnOwnPullRequestsEnabled,
        bool pullRequestCheckFailuresEnabled, bool assignedItemsEnabled, bool workflowFailuresEnabled,
        bool approvalRequestsEnabled, bool approvalRequestsOnlyForViewerTriggeredRuns,
        QList<QString> branchGlobs, NotificationSound notificationSound);

    // Drafts are only wanted while review requests are; approvals limited to the user's own
    // runs imply approvals at all (it turns the main switch on, it never turns the sub-switch off).
    void applyCurrentBehavior();

    // Absent members take their defaults; the sound never fails the reading (anything unknown
    // is `zere`); the dependent-switch rules run after reading.
    static FilterSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const FilterSettings&) const = default;
};

} // namespace tarnwhistle
