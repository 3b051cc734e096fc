#pragma once

#include "Transport/ServiceTransport.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarnwhistle::testing {

// Whether `sleeps` are the waits of `backoff` from its first on: the n-th at least
// min(base × 2^n, maximum) and at most a jitter more, never above the maximum.
inline bool followsQuotaBackoff(const QList<double>& sleeps, const QuotaBackoff& backoff)
{
    for (qsizetype n = 0; n < sleeps.size(); ++n) {
        const double least = std::min(backoff.base * std::pow(2.0, double(n)), backoff.maximum);
        const double most = std::min(least + backoff.jitter, backoff.maximum);
        if (sleeps.at(n) < least || sleeps.at(n) > most) {
            return false;
        }
    }
    return true;
}

inline double totalOf(const QList<double>& sleeps)
{
    return std::accumulate(sleeps.cbegin(), sleeps.cend(), 0.0);
}

} // namespace tarnwhistle::testing
