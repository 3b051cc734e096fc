#pragma once

#include "Foundation/MonotonicTime.h"
#include "Slack/SlackModels.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The longest a message in a monitored Slack channel waits before it shows, as the polls measure
// it: from the read of its channel before the one that finds it to when the poll shows what that
// read found. Across two polls it is the real time, except that the gap between them counts as no
// more than the loop's minute (a computer asleep in between) and the time from the first poll's end
// to the read's answer as no less (a Refresh sooner). Until a poll that could tell has measured it
// for as many channels as are monitored now, it is what reading them at Slack's limit takes (see
// slackMessageWaitEstimate).
class SlackMessageWait {
public:
    // The wait, in seconds, with `channels` monitored.
    double seconds(qsizetype channels) const;
    // Measures, from the reads of the channels' newest messages of a scan that ran from `began` to
    // `ended` with `channels` monitored, the longest a message waited. True when that changes what
    // `seconds` says for them.
    bool measure(
        const QList<SlackNewestRead>& reads, MonotonicTime began, MonotonicTime ended, qsizetype channels);
    // Forgets what the polls measured; true when there was a measure to forget.
    bool forget();

private:
    // How long a channel's first read of a scan that began at `began` counts from the end of the
    // last poll to when its findings were handed over.
    double acrossPolls(MonotonicTime began, const SlackNewestRead& read) const;

    // How long before the end of the last scan each channel it read was last read; a channel a scan
    // could not read has nothing, so that a failure is not taken for the cadence.
    QMap<QString, double> m_readBeforePollEnd;
    // When the last scan that was measured ended.
    MonotonicTime m_lastPollEnd;
    // The longest wait the last poll that could tell measured, and for how many channels.
    struct MeasuredWait {
        double seconds = 0;
        qsizetype channels = 0;
        bool operator==(const MeasuredWait&) const = default;
    };
    std::optional<MeasuredWait> m_measured;
};

} // namespace tarnwhistle
