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

double SlackMessageWait::acrossPolls(MonotonicTime began, const SlackNewestRead& read) const
{
    // The real time from the end of the last poll to this read's answer, except that the gap
    // between the polls counts as no more than the loop's minute (a computer asleep in between is
    // no cadence) and the whole as no less (a Refresh sooner is no faster cadence, and the wait for
    // Slack's limit it meets, for the calls of the poll before, is part of that minute).
    const double gap = std::clamp(began - m_lastPollEnd, 0.0, slackNewestReadInterval);
    const double toAnswer = std::max(slackNewestReadInterval, gap + (read.answeredAt - began));
    return toAnswer + (read.handedOverAt - read.answeredAt);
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
            waited = *earlier + acrossPolls(began, read);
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
    m_lastPollEnd = ended;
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
