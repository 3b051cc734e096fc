/*
 * Checks the wait `AdaptivePollCadence::delay` picks between two polls. Rate-limit buckets, the
 * cost of a poll and a recent count that drives back-off each propose a wait; the largest one
 * counts, held between the cadence's bounds. A table pins exact results for ordinary and odd
 * input, and a sweep over extreme values checks the bounds alone. All times hang on one fixed
 * present, so the results do not depend on when the test runs.
 */
#include "Support/AdaptivePollCadence.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tarnwhistle;

namespace {

const Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
constexpr double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::nan("");

// In order: shortest wait, longest wait, the share of the quota held in reserve, and the most
// doublings back-off may make. The share also pads waits for a reset or a retry: 0.2 makes them
// 1.2 times as long.
const AdaptivePollCadence gitHub{300, 21600, 0.2, 6};
const AdaptivePollCadence slack{60, 21600, 0.05, 6};

// `resetIn` counts seconds from `now`, so a negative value is a reset already past; without a
// value the bucket has no reset time.
RateLimitBucket quota(
    std::optional<qint64> limit, std::optional<qint64> remaining, std::optional<double> resetIn)
{
    RateLimitBucket bucket;
    bucket.resource = QStringLiteral("core");
    bucket.limit = limit;
    bucket.remaining = remaining;
    if (resetIn) {
        bucket.resetAt = now + *resetIn;
    }
    bucket.updatedAt = now;
    return bucket;
}

// A bucket carrying a demanded wait of `retryAfter` seconds, observed `age` seconds ago.
RateLimitBucket retry(double retryAfter, double age)
{
    // With no limit, remaining count or reset time, only the retry wait can propose a delay.
    RateLimitBucket bucket = quota(std::nullopt, std::nullopt, std::nullopt);
    bucket.retryAfter = retryAfter;
    bucket.updatedAt = now - age;
    return bucket;
}

} // namespace

class AdaptivePollCadenceTests : public QObject {
    Q_OBJECT

private slots:
    void delays_data();
    void delays();
    void extremeInputsStayWithinTheBounds();
};

void AdaptivePollCadenceTests::delays_data()
{
    // The rows below must stream their values in this order and in exactly these types, which is
    // why plain numbers are wrapped in qint64 and the expected values are written as doubles.
    QTest::addColumn<AdaptivePollCadence>("cadence");
    QTest::addColumn<QList<RateLimitBucket>>("buckets");
    QTest::addColumn<qint64>("cost");
    QTest::addColumn<qint64>("recent");
    QTest::addColumn<double>("expected");

    using Buckets = QList<RateLimitBucket>;
    const RateLimitBucket gitHubQuota = quota(5000, 4000, 3000);

    QTest::newRow("nothing constrains github") << gitHub << Buckets() << qint64(1) << qint64(0) << 300.0;
    QTest::newRow("nothing constrains slack") << slack << Buckets() << qint64(1) << qint64(0) << 60.0;
    // Each step doubles the shortest wait: 60 * 2^3 = 480. The cap of 6 stops it at 60 * 64 =
    // 3840.
    QTest::newRow("back-off 3") << slack << Buckets() << qint64(1) << qint64(3) << 480.0;
    QTest::newRow("back-off stops at 6") << slack << Buckets() << qint64(1) << qint64(10) << 3840.0;
    QTest::newRow("github back-off 1") << gitHub << Buckets() << qint64(1) << qint64(1) << 600.0;
    QTest::newRow("negative recent count") << slack << Buckets() << qint64(1) << qint64(-4) << 60.0;

    // The reserve is 0.2 * 5000 = 1000, leaving 3000 calls, or 300 polls at 10 calls each. Spread
    // over 3000 seconds that is one every 10 seconds, which the minimum raises to 300.
    QTest::newRow("plenty of quota") << gitHub << Buckets{gitHubQuota} << qint64(10) << qint64(0) << 300.0;
    // 1050 - 1000 leaves 50 calls, enough for 5 polls, and 3000 / 5 = 600.
    QTest::newRow("five polls left") << gitHub << Buckets{quota(5000, 1050, 3000)} << qint64(10) << qint64(0)
                                     << 600.0;
    QTest::newRow("one poll left") << gitHub << Buckets{quota(5000, 1010, 3000)} << qint64(10) << qint64(0)
                                   << 3000.0;
    // 900 is already inside the reserve of 1000, so no poll fits before the reset. The wait is the
    // whole time to the reset, padded: 3000 * 1.2 = 3600.
    QTest::newRow("below the cost") << gitHub << Buckets{quota(5000, 900, 3000)} << qint64(10) << qint64(0)
                                    << 3600.0;
    // The reserve is 5, so 5 polls remain: 700 / 5 = 140.
    QTest::newRow("slack quota") << slack << Buckets{quota(100, 10, 700)} << qint64(1) << qint64(0) << 140.0;
    QTest::newRow("cost 0 counts as 1")
        << slack << Buckets{quota(100, 10, 700)} << qint64(0) << qint64(0) << 140.0;
    QTest::newRow("negative cost counts as 1")
        << slack << Buckets{quota(100, 10, 700)} << int64Min << qint64(0) << 140.0;
    // 0.05 * 3 is less than one call, yet one is held back, which leaves a single poll for the 700
    // seconds.
    QTest::newRow("tiny limit reserves one call")
        << slack << Buckets{quota(3, 2, 700)} << qint64(1) << qint64(0) << 700.0;

    // 20 of the 120 seconds have gone by, and the remaining 100 are padded by 5 percent to 105.
    QTest::newRow("slack retry wait") << slack << Buckets{retry(120, 20)} << qint64(1) << qint64(0) << 105.0;
    QTest::newRow("github retry wait raised to minimum")
        << gitHub << Buckets{retry(120, 20)} << qint64(1) << qint64(0) << 300.0;
    QTest::newRow("long retry wait lowered")
        << gitHub << Buckets{retry(100000, 0)} << qint64(1) << qint64(0) << 21600.0;

    // The bucket has nothing left and a reset far ahead, which alone would give a long wait. Its
    // retry wait of 10 seconds ended 5 seconds ago, and that takes precedence, so only the minimum
    // remains.
    RateLimitBucket passedRetry = quota(5000, 0, 5000);
    passedRetry.retryAfter = 10;
    passedRetry.updatedAt = now - 15;
    QTest::newRow("passed retry hides exhaustion")
        << slack << Buckets{passedRetry} << qint64(1) << qint64(0) << 60.0;
    // From here to "no remaining", each bucket lacks something a quota needs: a positive limit, a
    // reset still to come or a known remaining count. Such a bucket proposes nothing, even with 0
    // calls left.
    QTest::newRow("limit 0") << slack << Buckets{quota(0, 0, 700)} << qint64(1) << qint64(0) << 60.0;
    QTest::newRow("negative limit") << slack << Buckets{quota(-5, 0, 700)} << qint64(1) << qint64(0) << 60.0;
    QTest::newRow("reset passed") << slack << Buckets{quota(100, 0, -1)} << qint64(1) << qint64(0) << 60.0;
    QTest::newRow("reset now") << slack << Buckets{quota(100, 0, 0)} << qint64(1) << qint64(0) << 60.0;
    QTest::newRow("no reset") << slack << Buckets{quota(100, 0, std::nullopt)} << qint64(1) << qint64(0)
                              << 60.0;
    QTest::newRow("no remaining") << slack << Buckets{quota(100, std::nullopt, 700)} << qint64(1) << qint64(0)
                                  << 60.0;
    // The proposals are 140 from the quota, 400 * 1.05 = 420 from the retry wait and 60 * 4 = 240
    // from back-off. They are not added up.
    QTest::newRow("largest proposal wins")
        << slack << Buckets{quota(100, 10, 700), retry(400, 0)} << qint64(1) << qint64(2) << 420.0;
    QTest::newRow("overdrawn quota") << slack << Buckets{quota(100, -10, 700)} << qint64(1) << qint64(0)
                                     << 735.0;

    // Inputs no service sends, which must still give a bounded answer without undefined behaviour.
    QTest::newRow("huge quota") << gitHub << Buckets{quota(int64Max, int64Max, 3000)} << qint64(10)
                                << qint64(0) << 300.0;
    // Twice the largest 64-bit count does not fit in 64 bits. The quota counts as used up, and the
    // padding is 1 + 2.0: 3000 * 3 = 9000.
    QTest::newRow("reserve beyond 64 bits counts as exhausted")
        << AdaptivePollCadence{60, 21600, 2.0, 6} << Buckets{quota(int64Max, int64Max, 3000)} << qint64(1)
        << qint64(0) << 9000.0;
    // The largest qint64 is 2^63 - 1, which rounds up to 2^63 as a double, one too many to convert
    // back. The expected wait is 3000 * 2 = 6000.
    QTest::newRow("reserve of exactly 2^63 counts as exhausted")
        << AdaptivePollCadence{60, 21600, 1.0, 6} << Buckets{quota(int64Max, int64Max, 3000)} << qint64(1)
        << qint64(0) << 6000.0;
    // Subtracting a reserve from the lowest qint64 would overflow, so this row needs the exhausted
    // case to be found without that subtraction: 700 * 1.05 = 735.
    QTest::newRow("most negative remaining counts as exhausted")
        << slack << Buckets{quota(100, int64Min, 700)} << qint64(1) << qint64(0) << 735.0;
    QTest::newRow("cost beyond any quota")
        << slack << Buckets{quota(100, 50, 700)} << int64Max << qint64(0) << 735.0;
    // One call is held back instead of a negative number: 11 - 1 = 10 polls, and 700 / 10 = 70.
    QTest::newRow("negative reserve ratio reserves one call")
        << AdaptivePollCadence{60, 21600, -0.5, 6} << Buckets{quota(100, 11, 700)} << qint64(1) << qint64(0)
        << 70.0;
    QTest::newRow("reset in the far future")
        << slack << Buckets{quota(100, 50, 1e300)} << qint64(1) << qint64(0) << 21600.0;
    QTest::newRow("endless reset") << slack << Buckets{quota(100, 50, infinity)} << qint64(1) << qint64(0)
                                   << 21600.0;
    QTest::newRow("reset that is no number")
        << slack << Buckets{quota(100, 0, notANumber)} << qint64(1) << qint64(0) << 60.0;
    QTest::newRow("retry wait of 1e300")
        << slack << Buckets{retry(1e300, 0)} << qint64(1) << qint64(0) << 21600.0;
    QTest::newRow("endless retry wait")
        << slack << Buckets{retry(infinity, 0)} << qint64(1) << qint64(0) << 21600.0;
    QTest::newRow("retry wait of minus infinity")
        << slack << Buckets{retry(-infinity, 0)} << qint64(1) << qint64(0) << 60.0;
    // The NaN wait is passed over without spoiling the comparison, and the other bucket's 140
    // still wins.
    QTest::newRow("retry wait that is no number")
        << slack << Buckets{retry(notANumber, 0), quota(100, 10, 700)} << qint64(1) << qint64(0) << 140.0;
    RateLimitBucket nanObserved = retry(60, 0);
    nanObserved.updatedAt = Timestamp::fromReferenceSeconds(notANumber);
    QTest::newRow("observation time that is no number")
        << slack << Buckets{nanObserved} << qint64(1) << qint64(0) << 60.0;
    QTest::newRow("largest recent count") << slack << Buckets() << qint64(1) << int64Max << 3840.0;
    // 2 to the power of int64Max would be infinite; the answer must still be the longest wait.
    QTest::newRow("exponent clamped before scaling")
        << AdaptivePollCadence{60, 21600, 0.05, int64Max} << Buckets() << qint64(1) << int64Max << 21600.0;
    QTest::newRow("negative exponent cap")
        << AdaptivePollCadence{60, 21600, 0.05, -1} << Buckets() << qint64(1) << qint64(5) << 60.0;
    QTest::newRow("reserve ratio that is no number waits the longest")
        << AdaptivePollCadence{60, 21600, notANumber, 6} << Buckets{quota(100, 10, 700)} << qint64(1)
        << qint64(0) << 21600.0;
    // When the bounds contradict each other, the maximum wins.
    QTest::newRow("minimum above maximum")
        << AdaptivePollCadence{600, 300, 0.05, 6} << Buckets() << qint64(1) << qint64(0) << 300.0;
}

void AdaptivePollCadenceTests::delays()
{
    QFETCH(AdaptivePollCadence, cadence);
    QFETCH(QList<RateLimitBucket>, buckets);
    QFETCH(qint64, cost);
    QFETCH(qint64, recent);
    QFETCH(double, expected);
    QCOMPARE(cadence.delay(buckets, cost, recent, now), expected);
    // Only the largest proposal counts, whatever the order of the buckets.
    QList<RateLimitBucket> reversed(buckets.rbegin(), buckets.rend());
    QCOMPARE(cadence.delay(reversed, cost, recent, now), expected);
}

void AdaptivePollCadenceTests::extremeInputsStayWithinTheBounds()
{
    const QList<std::optional<qint64>> counts{
        std::nullopt, int64Min, int64Min + 1, -1, 0, 1, 2, 1000, int64Max - 1, int64Max};
    const QList<std::optional<double>> seconds{
        std::nullopt, -infinity, -1e300, -1, 0, 1e-300, 30, 1e300, infinity, notANumber};
    const QList<double> ratios{0, 0.05, 1, 2, -3, 1e300, infinity, notANumber};
    const QList<qint64> integers{int64Min, -1, 0, 1, 6, int64Max};

    // Tries each combination, 48,000 in all: 8 ratios, 10 limits, 10 remaining counts, 10 times
    // and 6 integers. The integer serves as both cost and recent count.
    for (double ratio : ratios) {
        const AdaptivePollCadence cadence{60, 21600, ratio, 6};
        for (const auto& limit : counts) {
            for (const auto& remaining : counts) {
                for (const auto& resetIn : seconds) {
                    QList<RateLimitBucket> buckets{quota(limit, remaining, resetIn)};
                    // The same extreme value is used again as a retry wait, so both kinds of
                    // proposal meet in one call.
                    if (resetIn) {
                        buckets.append(retry(*resetIn, 0));
                    }
                    for (qint64 value : integers) {
                        const double delay = cadence.delay(buckets, value, value, now);
                        // Negated as a whole so that NaN fails too: each comparison with it is
                        // false, and `delay < 60 || delay > 21600` would let it through.
                        if (!(delay >= 60 && delay <= 21600)) {
                            QFAIL(qPrintable(QStringLiteral("delay %1 for ratio %2").arg(delay).arg(ratio)));
                        }
                    }
                }
            }
        }
    }
    // Without a useful cap on the doublings, only the longest wait limits back-off here.
    const AdaptivePollCadence uncapped{60, 21600, 0.05, int64Max};
    for (qint64 value : integers) {
        const double delay = uncapped.delay({}, value, value, now);
        QVERIFY(delay >= 60 && delay <= 21600);
    }
}

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(AdaptivePollCadenceTests)
#include "tst_adaptive_poll_cadence.moc"
