#include "memory/heap.h"

#include <cstdlib>
#include <cstring>

#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"
#include "runtime/fuzz.h"
#include "runtime/thread.h"

namespace pelk {

// Array tables of this size and more are mappings of their own, so that a
// table's untouched slots cost no memory and a freed table's pages go back
// at once, whatever sizes the process freed before.
constexpr std::size_t kLargeBlockBytes = 256 * 1024;
// Blocks from this size on are backed with huge pages (see allocateZeroed):
// only whole 2 MiB spans inside a block get them, and from three spans on
// most of the block is in them.
constexpr std::size_t kHugePageMinimum = 6u << 20;

void startHeap() {
    startCollector();
    CollectorState& state = collectorState();
    gUseFences = !platform::registerProcessBarrier();
    platform::mapLargeBlocks(kLargeBlockBytes);
    state.reserve.store(std::malloc(kReserveSize), std::memory_order_relaxed);
}

void* allocateMemory(std::size_t bytes) {
    if (platform::allocationFails()) return nullptr;
    return std::malloc(bytes);
}

void* allocateZeroed(std::size_t count, std::size_t size) {
    if (platform::allocationFails()) return nullptr;
    void* block = std::calloc(count, size);
    // A large table is mostly touched, in order, soon after it is made:
    // huge pages save most of its page faults.
    if (block != nullptr && count * size >= kHugePageMinimum) platform::adviseHugePages(block, count * size);
    return block;
}

void releaseReserve() {
    void* reserve = collectorState().reserve.exchange(nullptr, std::memory_order_relaxed);
    std::free(reserve);
}

// Called at the end of a collection: once memory is back, the reserve is
// held again for the next shortage.
void rearmReserve() {
    if (collectorState().reserve.load(std::memory_order_relaxed) != nullptr) return;
    collectorState().reserve.store(allocateMemory(kReserveSize), std::memory_order_relaxed);
}

void requestCollection() {
    collectorState().collectionRequested.store(true, std::memory_order_relaxed);
    gcSignal.fetch_or(kThresholdPassed, std::memory_order_relaxed);
}

void noteAllocationFailure() {
    releaseReserve();
    requestCollection();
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

// Small blocks made while a thread's free lists are empty: before each
// kFreshStep bytes of them the thread's allocator is grown by kReserveStep
// (which must stay below the size the allocator maps on its own) in one step.
constexpr std::size_t kFreshStep = 96u << 10;
constexpr std::size_t kReserveStep = 120u << 10;

constinit thread_local std::size_t tFreshBytes = 0;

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
        // New small blocks come from the system in steps of kReserveStep.
        if (tFreshBytes == 0) platform::reserveAllocatorSpace(kReserveStep);
        tFreshBytes += bytes;
        if (tFreshBytes >= kFreshStep) tFreshBytes = 0;
    }
    return static_cast<ObjectHeader*>(allocateMemory(bytes));
}

}  // namespace

void checkObjectSize(std::uint64_t payloadBytes) {
    if (payloadBytes > kLargestPayload) pelkNotEnoughMemory();
}

char* allocateStringBuffer(std::size_t length) {
    checkObjectSize(static_cast<std::uint64_t>(length) + 1);
    auto* text = static_cast<char*>(pelkAllocateObject(static_cast<uint32_t>(length + 1), nullptr));
    text[length] = '\0';
    return text;
}

char* allocateStringBuffer(InterpreterThread* t, std::size_t length) {
    checkObjectSize(static_cast<std::uint64_t>(length) + 1);
    auto* text = static_cast<char*>(allocateWhileBusy(t, static_cast<uint32_t>(length + 1), nullptr));
    text[length] = '\0';
    return text;
}

char* allocateConcatenation(const char* left, std::size_t leftLength, const char* right,
                            std::size_t rightLength) {
    if (leftLength > kLargestPayload || rightLength > kLargestPayload) pelkNotEnoughMemory();
    char* text = allocateStringBuffer(leftLength + rightLength);
    std::memcpy(text, left, leftLength);
    std::memcpy(text + leftLength, right, rightLength);
    return text;
}

char* allocateString(const char* text, std::size_t length) {
    char* copy = allocateStringBuffer(length);
    std::memcpy(copy, text, length);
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
    std::uint64_t threshold = collectorState().threshold.load(std::memory_order_relaxed);
    if (local < kAccountingChunk &&
        collectorState().allocatedSinceCollection.load(std::memory_order_relaxed) + local < threshold)
        [[likely]] {
        t->allocatedLocally = local;
        return false;
    }
    t->allocatedLocally = 0;
    std::uint64_t total =
        collectorState().allocatedSinceCollection.fetch_add(local, std::memory_order_relaxed) + local;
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
    fuzzBudgetAllocate(bytes);
    countAllocation(t, bytes);
    void* payload = linkNewObject(t, bytes, finaliser);
    if (payload == nullptr) [[unlikely]] pelkNotEnoughMemory();
    return payload;
}

void countOwnedAllocation(std::uint64_t bytes) {
    if (InterpreterThread* t = currentThread()) countAllocation(t, bytes);
}

std::uint64_t allocatedSinceCollection(const InterpreterThread* t) {
    return collectorState().allocatedSinceCollection.load(std::memory_order_relaxed) + t->allocatedLocally;
}

}  // namespace pelk

extern "C" void* pelkAllocateObject(uint32_t size, PelkFinaliser finaliser) {
    // A thread the runtime did not start has no allocation list.
    InterpreterThread* t = requireCurrentThread("pelkAllocateObject");
    std::uint64_t bytes = static_cast<std::uint64_t>(size) + sizeof(ObjectHeader);
    fuzzBudgetAllocate(bytes);
    bool mayCollect = t->busy.load(std::memory_order_relaxed) == 0;
    if (countAllocation(t, bytes) && mayCollect) collectIfDue();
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
