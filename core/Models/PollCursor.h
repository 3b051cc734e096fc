#pragma once

#include "Foundation/Timestamp.h"
#include "Models/NotificationKind.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include <optional>

namespace tarnwhistle {

// Where the pollers of all three sources resume: the last successful poll of any source and,
// per kind, the newest item time already seen.
struct PollCursor {
    std::optional<Timestamp> lastSuccessfulPollAt;
    QMap<NotificationKind, Timestamp> lastSeenByKind;

    // From when on a searched event of `kind` counts as new. A kind's own entry wins; without
    // one the window reaches back the full look-back, or further to the last successful poll
    // when that is older (a recent poll of another source never narrows a search).
    Timestamp searchEventBaseline(
        NotificationKind kind, double defaultLookback, Timestamp now = Timestamp::now()) const;
    // Like the search baseline, except that without an entry it resumes at the last
    // successful poll of any source, however old or recent.
    Timestamp baseline(NotificationKind kind, double defaultLookback, Timestamp now = Timestamp::now()) const;
    // Forgets what `source`'s polls have seen of its kinds: the account they were seen for is gone.
    // The last successful poll stays; it is every source's.
    void forgetKindsOf(NotificationSource source);

    // "lastSeenByKind" is one flat array alternating the kind's raw value and the time.
    static PollCursor fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const PollCursor&) const = default;
};

} // namespace tarnwhistle
