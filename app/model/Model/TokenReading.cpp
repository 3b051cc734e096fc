/*
 * Reads login slots without blocking on a read that still runs, and reports the outcome as a
 * TokenReading. TokenReads starts the background reads and turns their ends into signals, which
 * also wake untilRead(); readToken() can be asked at any point and judges the store's state at
 * that moment.
 */
#include "Model/TokenReading.h"

#include "Auth/TokenStore.h"
#include "Foundation/LocalizedError.h"
#include "Model/SignalWait.h"
#include "Platform/AppLogging.h"

#include <QFutureWatcher>

#include <algorithm>
#include <exception>

namespace tarnwhistle {

namespace {

// What a load found, or why it failed.
TokenReading classify(TokenStore& store, const std::exception_ptr& failure)
{
    // A kept failure is thrown again so that it passes through the same catch clauses as one
    // thrown by load(), and both are judged alike.
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
        const std::optional<AuthToken> token = store.load();
        if (token && !token->accessToken.isEmpty()) {
            return {TokenReading::Kind::usable, {}};
        }
        return {TokenReading::Kind::absent, {}};
    } catch (const TokenStoreError& error) {
        qCDebug(lcApp) << "reading a token failed:" << error.errorDescription();
        // The keyring's own status: it did not answer, or would not give the item's secret.
        if (error.kind() == TokenStoreError::Kind::keychainStatus) {
            return {TokenReading::Kind::unreadable, error.errorDescription()};
        }
        return {TokenReading::Kind::absent, {}};
    } catch (const std::exception& error) {
        // An item that holds no token's JSON: no later read makes it one.
        qCDebug(lcApp) << "reading a token failed:" << localizedDescription(error);
        return {TokenReading::Kind::absent, {}};
    }
}

} // namespace

TokenReading readToken(TokenStore& store)
{
    // A failed read in the background stands until a read finds the slot: asking again here would
    // wait on the keyring.
    if (const std::exception_ptr failure = store.lastReadFailure()) {
        return classify(store, failure);
    }
    if (store.isReading()) {
        return {TokenReading::Kind::reading, {}};
    }
    // Reached only with no failure kept and no read running.
    return classify(store, nullptr);
}

// Pairs a store, which is not owned, with the watcher of its current read. Slots live on the heap
// because the connected lambda holds their address while the list grows.
struct TokenReads::Slot {
    TokenStore* store = nullptr;
    QFutureWatcher<void> watcher;
};

TokenReads::TokenReads(QList<TokenStore*> stores, QObject* parent)
    : QObject(parent)
{
    for (TokenStore* store : stores) {
        auto* slot = new Slot;
        slot->store = store;
        connect(&slot->watcher, &QFutureWatcher<void>::finished, this, [this, slot] {
            emit readEnded();
            // Asked anew after readEnded(), since a receiver may already have started another
            // read.
            if (!slot->store->isReading() && !slot->store->lastReadFailure()) {
                emit slotFound();
            }
        });
        m_slots.append(slot);
    }
}

TokenReads::~TokenReads()
{
    qDeleteAll(m_slots);
}

void TokenReads::watch(Slot& slot)
{
    // After startReading() a slot that was already known may have no read running, and then there
    // is no end to wait for.
    if (slot.store->isReading()) {
        slot.watcher.setFuture(slot.store->reading());
    }
}

void TokenReads::start()
{
    for (Slot* slot : std::as_const(m_slots)) {
        slot->store->startReading();
        watch(*slot);
    }
}

void TokenReads::retryFailedReads()
{
    for (Slot* slot : std::as_const(m_slots)) {
        if (slot->store->lastReadFailure() && !slot->store->isReading()) {
            slot->store->startReading();
            watch(*slot);
        }
    }
}

bool TokenReads::isReading() const
{
    return std::any_of(
        m_slots.cbegin(), m_slots.cend(), [](const Slot* slot) { return slot->store->isReading(); });
}

QCoro::Task<> TokenReads::untilRead(std::stop_token stop)
{
    // One slot's end wakes the wait while others may still be reading, so the condition is checked
    // again each time. A retry begun meanwhile prolongs the wait.
    while (isReading() && !stop.stop_requested()) {
        QCoro::Task<> waking = nextTurnAfterSignal(this, &TokenReads::readEnded, stop);
        co_await std::move(waking);
    }
}

} // namespace tarnwhistle
