#pragma once

#include "Clock.h"
#include "HTTPDataLoading.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

namespace tarnwhistle {

// The time of an HTTP `Date` field ("Sun, 06 Nov 1994 08:49:37 GMT"), if it is one.
std::optional<Timestamp> httpDate(QByteArrayView value);

// The present by one service's own clock. Each service keeps a clock of its own, and the times it
// hands out (an item's update, a token's lifetime) and judges (a search's `updated:>=`, a
// listing's start) are by it, while this computer's clock may be minutes off or moved while the
// program runs. Every answer of the service says its time in `Date`, to the second; the clock keeps
// how far the service's time lies from the computer's as the latest answer showed it, and until an
// answer came, takes the computer's for the service's.
//
// Elapsed time and sleeps are the computer's: only what is compared with the service's times reads
// this clock's now().
class ServiceClock final : public Clock {
public:
    // `computer` must outlive the clock.
    explicit ServiceClock(Clock& computer);

    Timestamp now() const override;
    MonotonicTime monotonicNow() const override;
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;

    // What an answer said of the service's time: `date` is its `Date`, sent at some moment between
    // `sentAt` and `receivedAt` by the computer's clock. Answers that agree with the computer's
    // clock within the field's second and the answer's travel leave the service's time the
    // computer's. Otherwise the service's time is taken for the earliest the answer allows, so that
    // a window that reaches back to a time of the service's rather reads a moment more than misses
    // one.
    void learn(Timestamp date, Timestamp sentAt, Timestamp receivedAt);
    // How far the service's time lies ahead of the computer's (negative: behind).
    double offset() const { return m_offset; }
    // The computer's present, which the offset is counted from.
    Timestamp computerNow() const { return m_computer.now(); }

private:
    Clock& m_computer;
    double m_offset = 0;
};

// A loader that hands each answer's `Date` to the service's clock on the way back.
class ServiceClockLearning final : public HTTPDataLoading {
public:
    // Both must outlive the loader.
    ServiceClockLearning(HTTPDataLoading& loader, ServiceClock& clock);

    QCoro::Task<HTTPResponse> data(HTTPRequest request, std::stop_token stop = {}) override;

private:
    HTTPDataLoading& m_loader;
    ServiceClock& m_clock;
};

// The latest present any of several clocks tells: what the poll records, dated by the services'
// clocks, are judged by when they are read back. A record dated later than that was written before
// the clocks were set back.
class LatestOfClocks final : public Clock {
public:
    // `elapsed` counts elapsed time and sleeps; every clock must outlive this one.
    LatestOfClocks(Clock& elapsed, QList<const Clock*> clocks);

    Timestamp now() const override;
    MonotonicTime monotonicNow() const override;
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop = {}) override;

private:
    Clock& m_elapsed;
    QList<const Clock*> m_clocks;
};

} // namespace tarnwhistle
