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
// Marking never recurses and never fails: marked containers (arrays,
// threads, frames, function records) go on an explicit work list that the
// marker drains.  The list is made of chunks; the first is part of the
// collector's state, further ones are taken while marking.  When no chunk
// can be had, the container stays marked but unlisted and the marker notes
// an overflow; after draining it walks every allocation list and traverses
// every marked container again (children already marked are skipped), until
// a pass ends without overflow.  That is slower, but needs no memory, so a
// collection can run however little memory is left.  The walk tells
// containers by their finaliser: arrays, thread records, and the two
// do-nothing finalisers that tag frames and function records.
//
// With more than one script thread, the threads that wait for a collection
// mark their own roots and sweep their own lists; when the live heap is
// large, helper threads (started on first need and parked between
// collections) mark and sweep too: docs/collector.md describes how work is
// shared and how the mark ends.
#pragma once

#include <cstdint>

#include "memory/heap.h"
#include "platform/sync.h"

struct Frame;
struct FunctionRecord;

namespace pelk {

struct MarkItem {
    void* object;
    int32_t type;
};

// Items of one work-list chunk.
inline constexpr int32_t kMarkChunkItems = 4096;

// Live objects from which a collection is shared with helper threads: below
// it, waking them costs more than they save.
inline constexpr std::uint64_t kParallelMinimumObjects = 32768;
// Most helper threads a collection uses: with eight script threads of
// binary trees, four markers marked as fast as eight, and faster while other
// programs kept the processors busy.
inline constexpr std::int32_t kMaxCollectorHelpers = 3;

// Objects a marker marks in a collection before it gives work to markers
// that wait for some: most of the work an owner marks is its own few
// thousand objects, which it marks faster itself than another core could,
// while a large heap is shared from its first milliseconds.
inline constexpr std::uint64_t kShareAfterMarked = 8192;

struct MarkChunk {
    MarkChunk* previous;
    int32_t count;
    int32_t capacity;  // kMarkChunkItems, or fewer for work handed to another marker
    MarkItem items[kMarkChunkItems];
};

struct CollectorState {
    platform::RecursiveLock lock;
    platform::AutoResetEvent quiescenceEvent;
    std::atomic<std::uint64_t> allocatedSinceCollection{0};
    std::atomic<std::uint64_t> threshold{kMinimumThreshold};
    // The threshold while the live heap is small, per script thread up to
    // one per processor (tests lower it to see pacing at small sizes).
    std::uint64_t minimumThreshold = kMinimumThreshold;
    std::atomic<void*> reserve{nullptr};
    // Set by an allocation failure: the next outermost leaveBusy collects.
    std::atomic<bool> collectionRequested{false};
    // The thread that a trigger chose to collect, from before it takes the
    // locks until after the collection (collectIfDue); null when none.
    std::atomic<::InterpreterThread*> claimant{nullptr};
    MarkChunk firstMarkChunk{};
    // Most chunks a collection takes beyond the first (tests lower it to
    // exercise the overflow walk).
    std::int64_t markChunkLimit = INT64_MAX;
    // A collection marks and sweeps with helper threads when the previous one
    // found at least this many live objects (tests lower it to 0), with at
    // most helperLimit helpers (0: always serial).
    std::uint64_t parallelMinimum = kParallelMinimumObjects;
    std::int32_t helperLimit = 0;  // set at start: one per spare processor, up to kMaxCollectorHelpers
    std::uint64_t lastLiveObjects = 0;
    std::uint32_t processors = 1;
    // Counters for tests and benchmarks, written only by collections.
    std::uint64_t collections = 0;
    std::uint64_t objectsMarked = 0;
    std::uint64_t objectsFreed = 0;
    std::uint64_t largestHeap = 0;  // most objects a collection found in the heap
    std::uint64_t markOverflowWalks = 0;  // heap walks after a full work list
    std::uint64_t parallelCollections = 0;  // collections that used helper threads
};

CollectorState& collectorState();

// Creates the collector's state (called once, by startHeap).
void startCollector();

// Runs a collection now (the caller is outside its busy sections).
void collect();
// Runs one if it is still due once the collector's lock is held (the count
// of allocation reached the threshold, or a collection was requested): a
// thread that found it due while another collected does not collect again.
void collectIfDue();
// Called by a script thread that waits for a collection to end, outside its
// busy sections: once the collection has made the thread's slot, joins its
// mark (the thread's own roots first, unless the collecting thread took
// them) and sweeps the thread's own list if nobody took it yet; without a
// slot, waits until the collection (and any collection a trigger claimed)
// ends.
void sweepOwnListWhileCollecting(::InterpreterThread* t);
// Called by a script thread outside its busy sections that found a
// collection running: marks and sweeps for it as its owner where it can (as
// sweepOwnListWhileCollecting), then waits until the collection ends.
// Returns false at once on the collecting thread itself.
bool waitOutCollection(::InterpreterThread* t);

// The number of objects in the heap now, in every allocation list (for tests
// and benchmarks; call it while no other thread allocates).
std::uint64_t heapObjectCount();

// Releases the out-of-memory reserve if it is still held; rearmReserve takes
// it again when memory allows (at the end of every collection).
void releaseReserve();
void rearmReserve();

// An allocation failed: releases the reserve and asks for a collection at
// the next point where the thread leaves its outermost busy section.
void noteAllocationFailure();
// Asks for a collection at the next outermost leaveBusy of any thread (used
// where what a failed allocation left behind has just become garbage).
void requestCollection();

// Do-nothing finalisers that tag frames and function records, so that the
// collector can tell them from their header.
void frameFinaliser(void* payload);
void functionFinaliser(void* payload);

// Root enumerations provided by the modules and the function registry.
void forEachModuleFrame(void (*visit)(Frame* frame, void* context), void* context);
void forEachRegisteredFunction(void (*visit)(FunctionRecord* function, void* context),
                               void* context);

}  // namespace pelk
