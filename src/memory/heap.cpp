#include "memory/heap.h"

#include <cstdlib>
#include <cstring>

#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"
#include "runtime/fuzz.h"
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

void releaseReserve() {
    void* reserve = state->reserve.exchange(nullptr, std::memory_order_relaxed);
    std::free(reserve);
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
        state->threshold.load(std::memory_order_relaxed))
        collect();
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

// A block of `bytes` bytes for thread t, inside its busy section.
ObjectHeader* obtainBlock(InterpreterThread* t, std::size_t bytes, unsigned sizeClass) {
    if (sizeClass != 0) {
        if (ObjectHeader* block = t->freeBlocks[sizeClass]) {
            t->freeBlocks[sizeClass] = reinterpret_cast<ObjectHeader*>(block->nextObject);
            t->freeBlockCounts[sizeClass]--;
            return block;
        }
        bytes = sizeClassBytes(sizeClass);
    }
    auto* block = static_cast<ObjectHeader*>(std::malloc(bytes));
    if (block == nullptr) pelkNotEnoughMemory();
    return block;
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

// Counts an allocation of `bytes` toward the trigger; true when it reaches
// the threshold.
bool countAllocation(std::uint64_t bytes) {
    std::uint64_t total =
        state->allocatedSinceCollection.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t threshold = state->threshold.load(std::memory_order_relaxed);
    if (total > threshold && !(gcSignal.load(std::memory_order_relaxed) & kThresholdPassed))
        gcSignal.fetch_or(kThresholdPassed, std::memory_order_relaxed);
    return total >= threshold;
}

// Takes a block and links it at the head of t's list; t is busy.
void* linkNewObject(InterpreterThread* t, std::uint64_t bytes, PelkFinaliser finaliser) {
    unsigned sizeClass = sizeClassFor(bytes);
    ObjectHeader* header = obtainBlock(t, bytes, sizeClass);
    header->finaliser = finaliser;
    header->nextObject = reinterpret_cast<std::uintptr_t>(t->allocHead) | (sizeClass << 1);
    t->allocHead = header;
    if (t->allocTail == nullptr) t->allocTail = header;
    return payloadOf(header);
}

}  // namespace

void* allocateWhileBusy(InterpreterThread* t, uint32_t size, PelkFinaliser finaliser) {
    std::uint64_t bytes = static_cast<std::uint64_t>(size) + sizeof(ObjectHeader);
    fuzzBudgetAllocate(bytes);
    countAllocation(bytes);
    return linkNewObject(t, bytes, finaliser);
}

}  // namespace pelk

extern "C" void* pelkAllocateObject(uint32_t size, PelkFinaliser finaliser) {
    // A thread the runtime did not start has no allocation list.
    InterpreterThread* t = requireCurrentThread("pelkAllocateObject");
    std::uint64_t bytes = static_cast<std::uint64_t>(size) + sizeof(ObjectHeader);
    fuzzBudgetAllocate(bytes);
    if (countAllocation(bytes) && t->busy.load(std::memory_order_relaxed) == 0) collect();
    enterBusy(t);
    void* payload = linkNewObject(t, bytes, finaliser);
    leaveBusy(t);
    return payload;
}
