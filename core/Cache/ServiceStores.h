#pragma once

#include "Cache/APICallLogStore.h"
#include "Cache/APIResponseCache.h"
#include "Cache/RateLimitLedger.h"
#include "Cache/WriteBatching.h"

#include <functional>

#include <type_traits>

namespace tarnwhistle {

// A store that keeps all three kinds of a service's data, as the application's SQLite store does.
template <class Store>
concept ServiceDataStore = std::conjunction_v<std::is_base_of<RateLimitLedger, Store>,
    std::is_base_of<APIResponseCache, Store>, std::is_base_of<APICallLogStore, Store>>;

// What a service client keeps in the store: the quotas its answers report, the answers
// themselves and one call-log entry per request.
struct ServiceStores {
    RateLimitLedger& rateLimits;
    APIResponseCache& responses;
    APICallLogStore& callLog;
    // Set when the three are one store that can batch its writes.
    WriteBatching* batching = nullptr;

    ServiceStores(RateLimitLedger& rateLimits, APIResponseCache& responses, APICallLogStore& callLog)
        : rateLimits(rateLimits)
        , responses(responses)
        , callLog(callLog)
    {
    }

    // Implicit, so that a client is built from the one store directly.
    template <ServiceDataStore Store>
    ServiceStores(Store& store)
        : ServiceStores(store, store, store)
    {
        if constexpr (std::is_base_of_v<WriteBatching, Store>) {
            batching = &store;
        }
    }

    // Runs `writes` as one batch of the store's (WriteBatching::writeBatch) where there is one,
    // else simply runs it.
    void writeTogether(const std::function<void()>& writes) const
    {
        if (batching) {
            batching->writeBatch(writes);
        } else {
            writes();
        }
    }
};

} // namespace tarnwhistle
