#pragma once

#include "Models/FilterSettings.h"
#include "Models/GitHubAccount.h"
#include "Models/NotificationItem.h"
#include "Notifications/NotificationInputs.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwhistle {

// Names the stored GitHub items that the latest poll shows no longer apply: the review is no
// longer requested, the checks pass again, the thread was resolved, the failed workflow ran
// again, the deployment no longer waits. Each kind is judged only when the poll completed the
// scope that can see its subjects, and only for repositories that answered in that scope; missing
// data keeps an item. Changes nothing itself.
class NotificationReconciler {
public:
    NotificationReconciler() = default;

    // Identifiers of `existingItems` to dismiss, each once. `classifiedItems` are the items the
    // classifier made from the same input.
    QSet<QString> staleItemIDs(const QList<NotificationItem>& existingItems,
        const QList<NotificationItem>& classifiedItems, const NotificationPollInput& input,
        const GitHubAccount& account, const FilterSettings& settings,
        const QHash<QString, QList<QString>>& repositoryBranchGlobs) const;

    // Whether the viewer wrote in the thread strictly after the comment `commentID`; false when
    // the thread has no such comment.
    static bool viewerCommented(
        QStringView commentID, const ReviewThreadSignal& thread, const GitHubAccount& account);

    // Reads an approval item's subject as a signed 64-bit decimal number: an optional "+" or
    // "-" and digits, nothing else (no white space), within range.
    static std::optional<qint64> parseRunID(const QString& text);
};

} // namespace tarnwhistle
