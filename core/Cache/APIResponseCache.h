#pragma once

#include "Cache/CachedAPIResponse.h"
#include "Foundation/Timestamp.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// The clients' stored answers, one per cache key.
class APIResponseCache {
public:
    virtual ~APIResponseCache() = default;

    virtual void saveAPIResponse(const CachedAPIResponse& response) = 0;
    virtual std::optional<CachedAPIResponse> loadAPIResponse(const QString& key) = 0;
    // Removes every cached answer whose key starts with `keyPrefix`, except the one under
    // `keptKey`: answers cached under keys that hold a moving bound (a time, a list of ids)
    // replace their predecessors instead of piling up with every poll.
    virtual void removeAPIResponses(const QString& keyPrefix, const QString& keptKey) = 0;
    // Removes the stored answers whose key begins with `keyPrefix` and that were fetched before
    // `fetchedBefore`. Prefixes are compared exactly, letter case counts, in both forms.
    virtual void removeAPIResponses(const QString& keyPrefix, Timestamp fetchedBefore) = 0;
};

} // namespace tarnwhistle
