#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The background work whose failures stand until that same work succeeds again.
enum class PollErrorArea {
    gitHubPoll,
    slackPoll,
    googleChatPoll,
    environmentRefresh,
};

// The error each polling area last ended with, in the order they were recorded. The sources poll
// independently, so one source's clean poll must not take away what another one still has to
// say: each area only ever replaces or clears its own entry.
class PollErrors {
public:
    // Makes `text` the area's error, the most recent of all.
    void record(PollErrorArea area, QString text);
    void clear(PollErrorArea area);
    void clearAll();

    // The error recorded last of those that still stand; none when every area is fine.
    std::optional<QString> latest() const;

private:
    struct Entry {
        PollErrorArea area;
        QString text;
    };
    // Oldest first; at most one entry per area.
    QList<Entry> m_entries;
};

} // namespace tarnwhistle
