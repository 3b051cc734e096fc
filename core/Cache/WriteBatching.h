#pragma once

#include <functional>

namespace tarnwhistle {

// A store whose writes, made one right after another with nothing awaited in between, can share
// one commit: the disk is then synced once for all of them instead of once for each.
class WriteBatching {
public:
    virtual ~WriteBatching() = default;

    // Runs `writes` once; the store operations it makes share one write transaction. Each of them
    // still succeeds or fails whole, a failed one changing nothing and throwing as it would on
    // its own. What succeeded is committed when `writes` returns or throws, so a failure inside
    // loses nothing that writing one at a time would keep; what `writes` threw is thrown on, and
    // a failed commit is thrown. When the batch cannot begin, `writes` runs without it, each
    // operation in a transaction of its own. The store stays locked for writing until `writes`
    // returns, so it must not wait for anything.
    virtual void writeBatch(const std::function<void()>& writes) = 0;
};

} // namespace tarnwhistle
