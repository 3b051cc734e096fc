// Reading a GitHub search answer of about 1 MB into the signals the rules take, against the
// floor of parsing the same bytes into a QJsonDocument alone.

#include "BestTimeReporter.h"
#include "GitHub/GitHubRequests.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>

using namespace tarnwhistle;

namespace {

// The loop in searchAnswer compares this with QString::size(), which counts UTF-16 units; the
// generated text is plain ASCII, so each unit becomes one byte in UTF-8.
constexpr qsizetype targetSize = 1 << 20;
// Decoding into signals may cost at most this many times the parse alone.
constexpr double aimRatio = 1.5;

// The index sets the varying fields within valid bounds: index 102 gives day 4 (1 + 102 % 9),
// minute 12 (10 + 102 % 50) and a viewer reaction, since 102 divides by 3. The day stays within 1
// to 9 because the template already holds its leading zero, and the minute within 10 to 59.
QString comment(int node, int index)
{
    return QStringLiteral(
        R"({"id":"IC_%1_%2","bodyText":"Thanks @octocat, I looked at the cache change and left two notes on the retry path.","url":"https://github.com/octo/repo/issues/%1#issuecomment-%2","createdAt":"2026-03-0%3T10:%4:00Z","reactionGroups":[{"viewerHasReacted":false},{"viewerHasReacted":%5}],"author":{"login":"reviewer%2"}})")
        .arg(node)
        .arg(index)
        .arg(1 + index % 9)
        .arg(10 + index % 50)
        .arg(index % 3 == 0 ? QStringLiteral("true") : QStringLiteral("false"));
}

QString pullRequest(int node)
{
    QString comments;
    for (int i = 0; i < 6; ++i) {
        comments += (i ? QStringLiteral(",") : QString()) + comment(node, i);
    }
    QString threadComments;
    // Starting at 100 keeps these IDs apart from those of the six comments above: node 7 has
    // IC_7_0 to IC_7_5 and IC_7_100 to IC_7_102.
    for (int i = 0; i < 3; ++i) {
        threadComments += (i ? QStringLiteral(",") : QString()) + comment(node, 100 + i);
    }
    // The node number goes in first, filling every %1; the two-argument call then fills %2 and %3
    // in a single pass, so the inserted comments are not themselves searched for markers.
    return QStringLiteral(
        R"({"__typename":"PullRequest","id":"PR_%1","number":%1,"title":"Improve the widget cache %1","bodyText":"This change keeps the cache warm across restarts and trims stale rows.","url":"https://github.com/octo/repo/pull/%1","createdAt":"2026-03-01T09:00:00Z","updatedAt":"2026-03-02T11:30:00.250Z","state":"OPEN","isDraft":false,"headRefOid":"0123456789abcdef0123456789abcdef%1","reactionGroups":[{"viewerHasReacted":false}],"repository":{"nameWithOwner":"octo/repo"},"author":{"login":"octocat"},"comments":{"nodes":[%2]},"reviews":{"nodes":[{"id":"PRR_%1","bodyText":"Looks good","url":"https://github.com/octo/repo/pull/%1#pullrequestreview-1","state":"APPROVED","submittedAt":"2026-03-02T12:00:00Z","author":{"login":"lead"}}]},"reviewThreads":{"nodes":[{"id":"PRRT_%1","isResolved":false,"resolvedBy":null,"path":"src/cache.cpp","comments":{"nodes":[%3]}}]}})")
        .arg(node)
        .arg(comments, threadComments);
}

QByteArray searchAnswer()
{
    QString nodes;
    int count = 0;
    // The size is checked before a node is added, so the text passes the target by up to one whole
    // pull request.
    while (nodes.size() < targetSize) {
        nodes += (count ? QStringLiteral(",") : QString()) + pullRequest(count);
        ++count;
    }
    return (QStringLiteral(R"({"data":{"search":{"nodes":[)") + nodes + QStringLiteral("]}}}")).toUtf8();
}

const QByteArray& answer()
{
    // Built on the first call and shared from then on, so the benchmarks and the size printed by
    // main all refer to the same bytes.
    static const QByteArray bytes = searchAnswer();
    return bytes;
}

void parseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        // The document is declared inside the loop, so freeing it counts towards the time, as it
        // does for the results of the other two benchmarks.
        QJsonDocument document = QJsonDocument::fromJson(answer());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * answer().size());
}

void decodeIntoSignals(benchmark::State& state)
{
    qsizetype signalCount = 0;
    for (auto _ : state) {
        const GraphQLSearchResponse response = GitHubRequests::graphqlData<GraphQLSearchResponse>(answer());
        QList<MentionCandidate> candidates;
        QList<PullRequestSignal> pullRequests;
        candidates.reserve(response.search.nodes.size());
        pullRequests.reserve(response.search.nodes.size());
        for (const SearchNode& node : response.search.nodes) {
            // A node is asked for both kinds of signal independently, so one pull request can add
            // to both lists, or to neither.
            if (std::optional<MentionCandidate> candidate = node.mentionCandidate()) {
                candidates.append(std::move(*candidate));
            }
            if (std::optional<PullRequestSignal> pullRequest = node.pullRequestSignal()) {
                pullRequests.append(std::move(*pullRequest));
            }
        }
        // Assigned rather than summed: the counter gives the signals of one answer, however many
        // iterations ran.
        signalCount = candidates.size() + pullRequests.size();
        benchmark::DoNotOptimize(candidates);
        benchmark::DoNotOptimize(pullRequests);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * answer().size());
    state.counters["signals"] = static_cast<double>(signalCount);
}

// The records alone, without the conversion into signals.
void decodeRecords(benchmark::State& state)
{
    for (auto _ : state) {
        GraphQLSearchResponse response = GitHubRequests::graphqlData<GraphQLSearchResponse>(answer());
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * answer().size());
}

// BENCHMARK registers each function under its own name, and main looks up two of them by that
// text, so a renamed function needs its string there changed too.
BENCHMARK(parseOnly)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeRecords)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeIntoSignals)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Freed blocks above 128 KiB would otherwise go back to the kernel after every iteration
    // and cost page faults on the next; keeping them measures the decoding, not the kernel.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Blocks that malloc takes through mmap go back to the kernel when freed, whatever the trim
    // threshold says; up to 32 MiB they now come from the heap, where that threshold applies.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    BestTimeReporter reporter;
    if (!reporter.runSpecifiedBenchmarks(argc, argv)) {
        return 1;
    }

    const std::optional<double> parse = reporter.best("parseOnly");
    const std::optional<double> decode = reporter.best("decodeIntoSignals");
    if (!parse || !decode) {
        return 0; // a filter left one of the two out
    }
    std::printf("answer: %.2f MB; ", answer().size() / 1048576.0);
    // With the aim at 1.5, a parse of 4 ms would allow 6 ms for the decoding. The exit status does
    // not depend on the ratio.
    benchmarks::printAgainstFloor("decode into signals", *decode, "parse only (the floor)", *parse, aimRatio);
    return 0;
}
