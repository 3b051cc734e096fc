// Reading and writing the stored inbox: 10,000 items decoded from one JSON array text and
// encoded back, against the floor of parsing and writing the same bytes with no decoding at all.
// The ratio of the two is printed at the end; the item path should stay well within 2.5 times
// the floor.

#include "Foundation/Json.h"
#include "Models/NotificationItem.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace tarnwhistle;

namespace {

constexpr int itemCount = 10000;

QByteArray inboxText()
{
    static const QByteArray text = [] {
        const QList<NotificationKind> kinds = allCases<NotificationKind>();
        QJsonArray array;
        for (int i = 0; i < itemCount; ++i) {
            const NotificationKind kind = kinds.at(i % kinds.size());
            const QString repository = QStringLiteral("octo-org/service-%1").arg(i % 40);
            const QString subject = QStringLiteral("%1#%2").arg(repository).arg(i);
            NotificationItem item = NotificationItem::make(rawValue(kind) + QLatin1Char(':') + subject,
                i % 3 == 0 ? NotificationSource::github
                           : (i % 3 == 1 ? NotificationSource::slack : NotificationSource::googleChat),
                kind, std::nullopt, std::nullopt, repository,
                QStringLiteral("Tighten the retry policy of the uploader (#%1)").arg(i),
                QStringLiteral("PR requests your review"),
                i % 4 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("mona-%1").arg(i % 17)),
                subject,
                i % 5 == 0 ? std::nullopt
                           : std::optional<QUrl>(
                               QUrl(QStringLiteral("https://github.com/%1/pull/%2").arg(repository).arg(i))),
                Timestamp::fromReferenceSeconds(780000000.0 + i * 13.25), std::nullopt, i % 2 == 0,
                i % 7 == 0);
            QJsonObject json = item.toJson();
            // Some documents carry the older member names, as stores written long ago do.
            if (i % 9 == 0) {
                json.insert(QStringLiteral("contextId"), json.take(QStringLiteral("contextID")));
                json.insert(QStringLiteral("context"), json.take(QStringLiteral("contextLabel")));
            }
            array.append(json);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact);
    }();
    return text;
}

// The floor: Qt's own parsing and writing of the same bytes, with nothing decoded.
QByteArray parseAndWrite(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return QJsonDocument(document.array()).toJson(QJsonDocument::Compact);
}

// The item path the store takes: strict decoding of every item, then encoding them again.
QByteArray decodeAndEncode(const QByteArray& text)
{
    const QList<NotificationItem> items = readJson<QList<NotificationItem>>(text);
    return serializeJson(writeJson(items).toArray());
}

void BM_ParseAndWriteOnly(benchmark::State& state)
{
    const QByteArray text = inboxText();
    for (auto _ : state) {
        QByteArray written = parseAndWrite(text);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseAndWriteOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeAndEncodeItems(benchmark::State& state)
{
    const QByteArray text = inboxText();
    for (auto _ : state) {
        QByteArray written = decodeAndEncode(text);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeAndEncodeItems)->Unit(benchmark::kMillisecond);

// The two halves of the item path, to see where time goes when the ratio moves.
void BM_DecodeItemsOnly(benchmark::State& state)
{
    const QByteArray text = inboxText();
    for (auto _ : state) {
        QList<NotificationItem> items = readJson<QList<NotificationItem>>(text);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_DecodeItemsOnly)->Unit(benchmark::kMillisecond);

void BM_EncodeItemsOnly(benchmark::State& state)
{
    const QList<NotificationItem> items = readJson<QList<NotificationItem>>(inboxText());
    for (auto _ : state) {
        QByteArray written = serializeJson(writeJson(items).toArray());
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_EncodeItemsOnly)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state)
{
    const QByteArray text = inboxText();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

double roundMilliseconds(QByteArray (*operation)(const QByteArray&), const QByteArray& text)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray written = operation(text);
    benchmark::DoNotOptimize(written);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QByteArray text = inboxText();
    if (readJson<QList<NotificationItem>>(decodeAndEncode(text)) != readJson<QList<NotificationItem>>(text)) {
        std::printf("the items did not survive being written again\n");
        return 1;
    }
    // The fastest of several alternating rounds of each path: other work on the machine only
    // ever slows a round down, so the minimum is the steadiest estimate of the ratio.
    double floor = std::numeric_limits<double>::infinity();
    double items = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 15; ++round) {
        floor = std::min(floor, roundMilliseconds(parseAndWrite, text));
        items = std::min(items, roundMilliseconds(decodeAndEncode, text));
    }
    std::printf("items / parse-and-write floor: %.2fx (%.1f ms against %.1f ms, fastest of 15 rounds)\n",
        items / floor, items, floor);
    return 0;
}
