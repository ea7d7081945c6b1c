// The slow paths of busy sections and safe points (the fast paths are
// inline in busy.h, where the protocol and its memory ordering are written
// down).
#include "memory/busy.h"

#include "memory/collector.h"

namespace pelk {

std::atomic<std::uint32_t> gcSignal{0};
bool gUseFences = true;

void waitForCollection(InterpreterThread* t) {
    StoppingForCollection stopping(t);
    do {
        // Not busy after all: let the collection see us at 0, sweep our own
        // list for it and wait for it to end.
        t->busy.store(0, std::memory_order_release);
        collectorState().quiescenceEvent.signal();
        if (!waitOutCollection(t)) {
            // The collecting thread itself (a finaliser that enters a busy section).
            t->busy.store(1, std::memory_order_relaxed);
            return;
        }
        storeBusyCounter(t, 1);
    } while (collectionAnnounced());
}

void afterOutermostBusy(InterpreterThread* t) {
    (void)t;
    if (gcSignal.load(std::memory_order_acquire) & kCollecting) {
        collectorState().quiescenceEvent.signal();
        return;
    }
    if (collectorState().allocatedSinceCollection.load(std::memory_order_relaxed) >
            collectorState().threshold.load(std::memory_order_relaxed) ||
        collectorState().collectionRequested.load(std::memory_order_relaxed))
        collectIfDue();
}

void yieldToCollector(InterpreterThread* t) {
    StoppingForCollection stopping(t);
    whileBlocked(t, [] {});  // leaving the sections is what lets the collection run
}

int32_t leaveAllBusy(InterpreterThread* t) {
    int32_t count = t->busy.load(std::memory_order_relaxed);
    restoreBusy(t, 0);
    return count;
}

void reenterBusy(InterpreterThread* t, int32_t count) {
    if (count <= 0) return;
    enterBusy(t);
    t->busy.store(count, std::memory_order_relaxed);
}

void restoreBusy(InterpreterThread* t, int32_t level) {
    int32_t before = t->busy.load(std::memory_order_relaxed);
    if (level > before) {
        if (before == 0) enterBusy(t);
        t->busy.store(level, std::memory_order_relaxed);
        return;
    }
    t->busy.store(level, std::memory_order_release);
    if (before > 0 && level == 0 && gcSignal.load(std::memory_order_relaxed) != 0)
        afterOutermostBusy(t);
}

}  // namespace pelk
