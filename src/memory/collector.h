// Garbage collection: a stop-the-world, non-moving mark and sweep.
//
// A collection runs on the thread that triggered it.  It takes the
// collector's lock and the registry lock, announces itself in gcSignal, waits
// until every registered thread is outside its busy sections, marks from the
// roots and sweeps every allocation list.
//
// Roots (all enumerated in markRoots): every registered thread (its value
// stack, frame chain, caught trace, exception slot, queued and last message,
// pending roots), the frame of every loaded module, and every script function
// in the function registry (the registry walks its chains, so a shadowed
// record must stay valid while it is linked).
//
// Marking never recurses: marked containers (arrays, threads, frames,
// function records) go on an explicit work list that the marker drains.
#pragma once

#include <cstdint>

#include "memory/heap.h"
#include "platform/sync.h"

struct Frame;
struct FunctionRecord;

namespace pelk {

struct CollectorState {
    platform::RecursiveLock lock;
    platform::AutoResetEvent quiescenceEvent;
    std::atomic<std::uint64_t> allocatedSinceCollection{0};
    std::atomic<std::uint64_t> threshold{kMinimumThreshold};
    // The threshold while the live heap is small (tests lower it to see
    // pacing at small sizes).
    std::uint64_t minimumThreshold = kMinimumThreshold;
    std::atomic<void*> reserve{nullptr};
    // Counters for tests and benchmarks, written only by collections.
    std::uint64_t collections = 0;
    std::uint64_t objectsMarked = 0;
    std::uint64_t objectsFreed = 0;
    std::uint64_t largestHeap = 0;  // most objects a collection found in the heap
};

CollectorState& collectorState();

// Runs a collection now (the caller is outside its busy sections).
void collect();

// The number of objects in the heap now, in every allocation list (for tests
// and benchmarks; call it while no other thread allocates).
std::uint64_t heapObjectCount();

// Releases the out-of-memory reserve if it is still held.
void releaseReserve();

// Root enumerations provided by the modules and the function registry.
void forEachModuleFrame(void (*visit)(Frame* frame, void* context), void* context);
void forEachRegisteredFunction(void (*visit)(FunctionRecord* function, void* context),
                               void* context);

}  // namespace pelk
