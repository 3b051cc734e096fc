// How long a message in a monitored Slack channel waits before it shows, measured from the reads of
// the channels' newest messages poll after poll.

#include "Model/SlackMessageWait.h"

#include "Model/PollCostRules.h"

#include <algorithm>
#include <utility>

namespace tarnwhistle {

double SlackMessageWait::seconds(qsizetype channels) const
{
    if (m_measured && m_measured->channels == channels) {
        return m_measured->seconds;
    }
    return slackMessageWaitEstimate(channels);
}

bool SlackMessageWait::measure(
    const QList<SlackNewestRead>& reads, MonotonicTime began, MonotonicTime ended, qsizetype channels)
{
    std::optional<double> longest;
    QMap<QString, MonotonicTime> lastReads;
    for (const SlackNewestRead& read : reads) {
        std::optional<double> waited;
        if (const auto before = lastReads.constFind(read.channelID); before != lastReads.cend()) {
            waited = read.handedOverAt - *before;
        } else if (const auto earlier = m_readBeforePollEnd.constFind(read.channelID);
                   earlier != m_readBeforePollEnd.cend()) {
            // Across two polls the loop's own minute between them counts, not the time between
            // them: a Refresh comes sooner, and a computer asleep in between is no cadence.
            waited = *earlier + slackNewestReadInterval + (read.handedOverAt - began);
        }
        if (waited) {
            longest = std::max(longest.value_or(0.0), *waited);
        }
        lastReads.insert(read.channelID, read.answeredAt);
    }
    m_readBeforePollEnd.clear();
    for (auto read = lastReads.cbegin(); read != lastReads.cend(); ++read) {
        m_readBeforePollEnd.insert(read.key(), ended - read.value());
    }
    if (!longest) {
        return false;
    }
    const double before = seconds(channels);
    m_measured = MeasuredWait{*longest, channels};
    return seconds(channels) != before;
}

bool SlackMessageWait::forget()
{
    m_readBeforePollEnd.clear();
    return std::exchange(m_measured, std::nullopt).has_value();
}

} // namespace tarnwhistle
