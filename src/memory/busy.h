// Busy sections: the safe-point protocol between script threads and the
// collector.
//
// A thread is busy while it handles Values that no root reaches (pushing a
// result, building a frame or an array, running a primitive); a collection
// runs only while every registered thread is outside its busy sections, and a
// thread that wants to become busy during a collection waits for it to end.
//
// Memory ordering.  enterBusy and the collector form a Dekker pair:
//     thread:     busy = 1;        then read gcSignal
//     collector:  gcSignal |= collecting;  then read every busy counter
// At least one side must see the other's store.  The thread side is kept a
// plain store and load (no fence on every push): the collector issues a
// process-wide barrier (membarrier) between its store and its loads, which
// orders the threads' accesses as if each had fenced.  Where the system has no
// such barrier, or under ThreadSanitizer, both sides use sequentially
// consistent operations instead.  Leaving a busy section is a release store,
// and the collector's read of the counters an acquire load, so everything a
// thread wrote while busy is visible to the collector.  The end of a
// collection clears gcSignal with a release store that enterBusy reads with
// acquire, so the collector's sweep is visible to the thread.
#pragma once

#include <atomic>
#include <type_traits>

#include "memory/heap.h"
#include "runtime/thread.h"

namespace pelk {

extern bool gUseFences;  // set when no process-wide barrier is available

// Counts t as stopping for a collection from before it leaves its busy
// sections until it goes on: a collection that finds another thread stopping
// shares its mark with the threads that come.
class StoppingForCollection {
public:
    explicit StoppingForCollection(InterpreterThread* t) : t_(t) {
        t_->stopping.fetch_add(1, std::memory_order_relaxed);
    }
    ~StoppingForCollection() { t_->stopping.fetch_sub(1, std::memory_order_relaxed); }
    StoppingForCollection(const StoppingForCollection&) = delete;
    StoppingForCollection& operator=(const StoppingForCollection&) = delete;

private:
    InterpreterThread* t_;
};

void waitForCollection(InterpreterThread* t);      // slow path of enterBusy
void afterOutermostBusy(InterpreterThread* t);     // slow path of leaveBusy

// The thread's half of the Dekker pair: stores t's counter, then
// (collectionAnnounced) reads gcSignal, in the order described above.
inline void storeBusyCounter(InterpreterThread* t, int32_t value) {
#ifdef PELK_TSAN
    t->busy.store(value, std::memory_order_seq_cst);
#else
    t->busy.store(value, std::memory_order_relaxed);
    if (gUseFences) [[unlikely]]
        std::atomic_thread_fence(std::memory_order_seq_cst);
    else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

inline bool collectionAnnounced() {
#ifdef PELK_TSAN
    return gcSignal.load(std::memory_order_seq_cst) & kCollecting;
#else
    return gcSignal.load(std::memory_order_acquire) & kCollecting;
#endif
}

inline void enterBusy(InterpreterThread* t) {
    int32_t before = t->busy.load(std::memory_order_relaxed);
    storeBusyCounter(t, before + 1);
    if (before == 0 && collectionAnnounced()) [[unlikely]]
        waitForCollection(t);
}

inline void leaveBusy(InterpreterThread* t) {
    int32_t before = t->busy.load(std::memory_order_relaxed);
    t->busy.store(before - 1, std::memory_order_release);
    if (before == 1 && gcSignal.load(std::memory_order_relaxed) != 0) [[unlikely]]
        afterOutermostBusy(t);
}

// ---- Safe points -------------------------------------------------------------
//
// Script code runs inside a busy section of its thread from the start of a
// module's top level, a thread's function or a callback to its end.  It lets
// collections run only at safe points: every loop iteration and every entry
// into a function body call safepoint(), which costs one relaxed load while
// nothing is pending.  At a safe point every Value the evaluator still needs
// is reachable from a root (the value stack, a frame, a pending root), which
// the evaluator keeps true wherever script code may run.  Blocking waits
// leave the busy sections as before.

void yieldToCollector(InterpreterThread* t);  // slow path of safepoint

inline void safepoint(InterpreterThread* t) {
    if (gcSignal.load(std::memory_order_relaxed) != 0) [[unlikely]]
        yieldToCollector(t);
}

// Leaves every busy section of t (around a blocking wait) and returns how many
// there were; reenterBusy takes them up again.
int32_t leaveAllBusy(InterpreterThread* t);
void reenterBusy(InterpreterThread* t, int32_t count);

// Runs a blocking wait (a message, a mutex, sleep, input, another program, a
// module load) outside every busy section of t, so that collections on other
// threads go on meanwhile, and takes the sections up again after it; returns
// what the wait returns.  A wait that raises leaves them to the handler,
// which restores the counter it saved.  The wait must neither allocate nor
// write Values: a collection may run while it waits.
template <typename Wait>
decltype(auto) whileBlocked(InterpreterThread* t, Wait&& wait) {
    int32_t busy = leaveAllBusy(t);
    if constexpr (std::is_void_v<decltype(wait())>) {
        wait();
        reenterBusy(t, busy);
    } else {
        auto result = wait();
        reenterBusy(t, busy);
        return result;
    }
}

// Brings t's counter back to `level` after a raise unwound busy sections.
void restoreBusy(InterpreterThread* t, int32_t level);

}  // namespace pelk
