#include "memory/heap.h"

#include <cstdlib>
#include <cstring>

#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"
#include "runtime/thread.h"

namespace pelk {

std::atomic<std::uint32_t> gcSignal{0};
bool gUseFences = true;

namespace {
CollectorState* state = nullptr;
}  // namespace

CollectorState& collectorState() { return *state; }

void startHeap() {
    state = new CollectorState;
    gUseFences = !platform::registerProcessBarrier();
    state->reserve.store(std::malloc(kReserveSize), std::memory_order_relaxed);
}

void* allocateMemory(std::size_t bytes) {
    if (platform::allocationFails()) return nullptr;
    return std::malloc(bytes);
}

void* allocateZeroed(std::size_t count, std::size_t size) {
    if (platform::allocationFails()) return nullptr;
    return std::calloc(count, size);
}

void releaseReserve() {
    void* reserve = state->reserve.exchange(nullptr, std::memory_order_relaxed);
    std::free(reserve);
}

// Called at the end of a collection: once memory is back, the reserve is
// held again for the next shortage.
void rearmReserve() {
    if (state->reserve.load(std::memory_order_relaxed) != nullptr) return;
    state->reserve.store(allocateMemory(kReserveSize), std::memory_order_relaxed);
}

void requestCollection() {
    state->collectionRequested.store(true, std::memory_order_relaxed);
    gcSignal.fetch_or(kThresholdPassed, std::memory_order_relaxed);
}

void noteAllocationFailure() {
    releaseReserve();
    requestCollection();
}

void waitForCollection(InterpreterThread* t) {
    // Not busy after all: let the collection see us at 0 and wait for it to end.
    t->busy.store(0, std::memory_order_release);
    state->quiescenceEvent.signal();
    state->lock.lock();
    t->busy.store(1, std::memory_order_relaxed);
    state->lock.unlock();
}

void afterOutermostBusy(InterpreterThread* t) {
    (void)t;
    if (gcSignal.load(std::memory_order_acquire) & kCollecting) {
        state->quiescenceEvent.signal();
        return;
    }
    if (state->allocatedSinceCollection.load(std::memory_order_relaxed) >
            state->threshold.load(std::memory_order_relaxed) ||
        state->collectionRequested.load(std::memory_order_relaxed))
        collect();
}

void yieldToCollector(InterpreterThread* t) {
    int32_t busy = leaveAllBusy(t);
    reenterBusy(t, busy);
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

void releaseFreeBlocks(InterpreterThread* t) {
    for (unsigned c = 1; c < kSizeClassCount; c++) {
        while (ObjectHeader* block = t->freeBlocks[c]) {
            t->freeBlocks[c] = reinterpret_cast<ObjectHeader*>(block->nextObject);
            std::free(block);
        }
        t->freeBlockCounts[c] = 0;
    }
}

void releaseBlock(InterpreterThread* owner, ObjectHeader* block) {
    unsigned sizeClass = sizeClassOf(block);
    if (sizeClass == 0 || owner->freeBlockCounts[sizeClass] >= kFreeListLimit) {
        std::free(block);
        return;
    }
    block->nextObject = reinterpret_cast<std::uintptr_t>(owner->freeBlocks[sizeClass]);
    owner->freeBlocks[sizeClass] = block;
    owner->freeBlockCounts[sizeClass]++;
}

namespace {

// A block of `bytes` bytes for thread t, inside its busy section; null when
// there is no memory.
ObjectHeader* obtainBlock(InterpreterThread* t, std::size_t bytes, unsigned sizeClass) {
    if (sizeClass != 0) {
        if (ObjectHeader* block = t->freeBlocks[sizeClass]) {
            t->freeBlocks[sizeClass] = reinterpret_cast<ObjectHeader*>(block->nextObject);
            t->freeBlockCounts[sizeClass]--;
            return block;
        }
        bytes = sizeClassBytes(sizeClass);
    }
    return static_cast<ObjectHeader*>(allocateMemory(bytes));
}

}  // namespace

char* allocateString(const char* text, std::size_t length) {
    if (length >= UINT32_MAX - sizeof(ObjectHeader)) pelkNotEnoughMemory();
    auto* copy = static_cast<char*>(pelkAllocateObject(static_cast<uint32_t>(length + 1), nullptr));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* allocateString(const char* text) { return allocateString(text, std::strlen(text)); }

}  // namespace pelk

using namespace pelk;

namespace pelk {

namespace {

// Counts an allocation of `bytes` by t toward the trigger; true when it
// reaches the threshold.  Each thread counts into its own budget and adds it
// to the shared count only every kAccountingChunk bytes, or when its own
// view (the shared count plus its budget) reaches the threshold: allocation
// writes no shared cache line in between, and on one thread the trigger
// falls exactly where the total reaches the threshold.
bool countAllocation(InterpreterThread* t, std::uint64_t bytes) {
    std::uint64_t local = t->allocatedLocally + bytes;
    std::uint64_t threshold = state->threshold.load(std::memory_order_relaxed);
    if (local < kAccountingChunk &&
        state->allocatedSinceCollection.load(std::memory_order_relaxed) + local < threshold)
        [[likely]] {
        t->allocatedLocally = local;
        return false;
    }
    t->allocatedLocally = 0;
    std::uint64_t total =
        state->allocatedSinceCollection.fetch_add(local, std::memory_order_relaxed) + local;
    if (total > threshold && !(gcSignal.load(std::memory_order_relaxed) & kThresholdPassed))
        gcSignal.fetch_or(kThresholdPassed, std::memory_order_relaxed);
    return total >= threshold;
}

// Takes a block and links it at the head of t's list; t is busy.  Null when
// there is no memory.
void* linkNewObject(InterpreterThread* t, std::uint64_t bytes, PelkFinaliser finaliser) {
    unsigned sizeClass = sizeClassFor(bytes);
    ObjectHeader* header = obtainBlock(t, bytes, sizeClass);
    if (header == nullptr) [[unlikely]] return nullptr;
    header->finaliser = finaliser;
    header->nextObject = reinterpret_cast<std::uintptr_t>(t->allocHead) | (sizeClass << 1);
    t->allocHead = header;
    if (t->allocTail == nullptr) t->allocTail = header;
    return payloadOf(header);
}

}  // namespace

void linkIntoAllocationList(InterpreterThread* t, ObjectHeader* block, std::uint64_t bytes) {
    countAllocation(t, bytes);
    block->nextObject = reinterpret_cast<std::uintptr_t>(t->allocHead);
    t->allocHead = block;
    if (t->allocTail == nullptr) t->allocTail = block;
}

void* allocateWhileBusy(InterpreterThread* t, uint32_t size, PelkFinaliser finaliser) {
    std::uint64_t bytes = static_cast<std::uint64_t>(size) + sizeof(ObjectHeader);
    countAllocation(t, bytes);
    void* payload = linkNewObject(t, bytes, finaliser);
    if (payload == nullptr) [[unlikely]] pelkNotEnoughMemory();
    return payload;
}

std::uint64_t allocatedSinceCollection(const InterpreterThread* t) {
    return state->allocatedSinceCollection.load(std::memory_order_relaxed) + t->allocatedLocally;
}

}  // namespace pelk

extern "C" void* pelkAllocateObject(uint32_t size, PelkFinaliser finaliser) {
    // A thread the runtime did not start has no allocation list.
    InterpreterThread* t = requireCurrentThread("pelkAllocateObject");
    std::uint64_t bytes = static_cast<std::uint64_t>(size) + sizeof(ObjectHeader);
    bool mayCollect = t->busy.load(std::memory_order_relaxed) == 0;
    if (countAllocation(t, bytes) && mayCollect) collect();
    enterBusy(t);
    void* payload = linkNewObject(t, bytes, finaliser);
    if (payload == nullptr && mayCollect) [[unlikely]] {
        // Outside every busy section the caller holds nothing unrooted: the
        // garbage can go first.
        leaveBusy(t);
        collect();
        enterBusy(t);
        payload = linkNewObject(t, bytes, finaliser);
    }
    if (payload == nullptr) [[unlikely]] pelkNotEnoughMemory();
    leaveBusy(t);
    return payload;
}
