#include "runtime/thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

constinit thread_local InterpreterThread* tCurrentThread = nullptr;

namespace {

// Native stack kept in reserve below the limit: raising "Stack overflow" and
// reporting it must still fit.
constexpr std::size_t kNativeStackHeadroom = 256 * 1024;

ThreadRegistry* registry = nullptr;

void registerThread(InterpreterThread* t) {
    platform::LockGuard guard(registry->lock);
    t->next = registry->head;
    registry->head = t;
    registry->threadCount++;
}

}  // namespace

ThreadRegistry& threadRegistry() { return *registry; }

InterpreterThread* requireCurrentThread(const char* operation) {
    InterpreterThread* t = tCurrentThread;
    if (t == nullptr) [[unlikely]] {
        pelkTrace("%s called on a thread unknown to the interpreter\n", operation);
        platform::exitProcess(1);
    }
    return t;
}

void setNativeStackLimit(InterpreterThread* t) {
    char* low;
    char* high;
    platform::currentStackBounds(&low, &high);
    if (low == nullptr || static_cast<std::size_t>(high - low) <= 2 * kNativeStackHeadroom) {
        t->stackLimit = nullptr;  // unknown bounds: rely on the value stack alone
        return;
    }
    t->stackLimit = low + kNativeStackHeadroom;
}

void raiseStackOverflow(InterpreterThread*) { pelkThrowException("Stack overflow"); }

#ifdef PELK_GC_STRESS
void reportNotBusy(const InterpreterThread*) {
    pelkTrace("value stack written outside a busy section\n");
    std::abort();
}
#endif

void startThreadRegistry() {
    registry = new ThreadRegistry;
    // The main thread's record is ordinary memory with an object header in
    // front, so that thread Values designating it can be marked; it is in no
    // allocation list and never freed.
    void* block = std::calloc(1, sizeof(ObjectHeader) + sizeof(InterpreterThread));
    if (block == nullptr) std::abort();
    auto* main = reinterpret_cast<InterpreterThread*>(static_cast<ObjectHeader*>(block) + 1);
    headerOf(main)->finaliser = finaliseThreadRecord;  // never called: the record is in no list
    tCurrentThread = main;
    pelkInitializeThread(main);
    setNativeStackLimit(main);
    registry->mainThread = main;
}

void unregisterThread(InterpreterThread* t) {
    platform::LockGuard guard(registry->lock);
    InterpreterThread** link = &registry->head;
    while (*link != nullptr && *link != t) link = &(*link)->next;
    if (*link == t) *link = t->next;
    std::free(t->items);
    t->items = nullptr;
    setStackDepth(t, 0);
    releaseFreeBlocks(t);
    releaseFrameCache(t);
    if (t->allocHead != nullptr) {
        setNextObject(t->allocTail, registry->orphanHead);
        registry->orphanHead = t->allocHead;
        t->allocHead = nullptr;
        t->allocTail = nullptr;
    }
    registry->threadCount--;
}

void finaliseThreadRecord(void* payload) {
    auto* t = static_cast<InterpreterThread*>(payload);
    pelkDeleteThread(t);
    t->queueEvent.~Semaphore();
    t->queueLock.~RecursiveLock();
}

}  // namespace pelk

using namespace pelk;

extern "C" InterpreterThread* pelkGetCurrentThread(void) { return tCurrentThread; }

extern "C" void pelkInitializeThread(InterpreterThread* t) {
    // The record arrives as raw memory: construct its C++ members in place.
    new (&t->queueLock) platform::RecursiveLock;
    new (&t->queueEvent) platform::Semaphore;
    new (&t->busy) std::atomic<int32_t>(0);
    new (&t->depth) std::atomic<int32_t>(0);
    new (&t->stopping) std::atomic<int32_t>(0);
    t->queueHead = nullptr;
    t->queueTail = nullptr;
    t->delivered = nullptr;
    t->queueLength = 0;
    t->waitingReaders = 0;
    t->markHook = nullptr;
    t->caughtTrace = nullptr;
    t->capacity = kValueStackCapacity;
    t->items = static_cast<Value*>(allocateZeroed(kValueStackCapacity, sizeof(Value)));
    if (t->items == nullptr) pelkNotEnoughMemory();
    t->allocHead = nullptr;
    t->allocTail = nullptr;
    t->exception = Value{};
    t->lastMessage = Value{};
    t->rootFrame = nullptr;
    t->primitiveFrame = nullptr;
    t->innermostHandler = nullptr;
    t->pendingRoots = nullptr;
    for (unsigned i = 0; i < kSizeClassCount; i++) {
        t->freeBlocks[i] = nullptr;
        t->freeBlockCounts[i] = 0;
    }
    t->allocatedLocally = 0;
    for (int32_t i = 0; i < kFrameCacheSlots; i++) {
        t->frameCache[i] = nullptr;
        t->frameCacheCounts[i] = 0;
    }
    t->stackLimit = nullptr;
    t->entry = nullptr;
    t->osThreadId = 0;
    t->alive = 1;
    registerThread(t);
}

extern "C" Frame* pelkCreateFrame(FunctionRecord* function) {
    return createFrame(requireCurrentThread("pelkCreateFrame"), function);
}

namespace pelk {

Frame* createFrame(InterpreterThread* t, FunctionRecord* function) {
    std::size_t slots = static_cast<std::size_t>(function->frameSize);
    std::size_t size = sizeof(Frame) + slots * sizeof(Value);
    checkObjectSize(size);
    auto* frame = static_cast<Frame*>(allocateWhileBusy(t, static_cast<uint32_t>(size), frameFinaliser));
    frame->link = nullptr;
    frame->position = nullptr;
    frame->function = function;
    frame->thread = nullptr;
    frame->slotCount = function->frameSize;
    frame->flags = kFrameListed;
    Value* slot = frame->slots();
    for (std::size_t i = 0; i < slots; i++) slot[i] = Value{};
    return frame;
}

namespace {

std::size_t frameBytes(int32_t slotCount) {
    return sizeof(ObjectHeader) + sizeof(Frame) + static_cast<std::size_t>(slotCount) * sizeof(Value);
}

}  // namespace

// A frame small enough for a size class takes a block of that class (from
// t's free blocks when there is one), so that once it is listed and swept it
// goes back to the free blocks rather than to the system.
Frame* newCallFrame(InterpreterThread* t, int32_t slotCount) {
    std::size_t bytes = frameBytes(slotCount);
    checkObjectSize(bytes - sizeof(ObjectHeader));
    unsigned sizeClass = sizeClassFor(bytes);
    ObjectHeader* header = sizeClass != 0 ? t->freeBlocks[sizeClass] : nullptr;
    if (header != nullptr) {
        t->freeBlocks[sizeClass] = reinterpret_cast<ObjectHeader*>(header->nextObject);
        t->freeBlockCounts[sizeClass]--;
    } else {
        header = static_cast<ObjectHeader*>(
            std::malloc(sizeClass != 0 ? sizeClassBytes(sizeClass) : bytes));
        if (header == nullptr) pelkNotEnoughMemory();
    }
    // In no list: nothing to mark or sweep yet.
    header->nextObject = 0;
    header->finaliser = nullptr;
    auto* frame = static_cast<Frame*>(payloadOf(header));
    frame->slotCount = slotCount;
    return frame;
}

void freeCallFrame(Frame* frame) { std::free(headerOf(frame)); }

void listFrame(InterpreterThread* t, Frame* frame) {
    checkBusy(t);  // the allocation list must not change under a collection
    frame->flags |= kFrameListed;
    ObjectHeader* header = headerOf(frame);
    header->finaliser = frameFinaliser;  // tells the collector's heap walk its kind
    std::size_t bytes = frameBytes(frame->slotCount);
    linkIntoAllocationList(t, header, bytes);
    // Its block is of the class newCallFrame chose: the sweep gives it back
    // to the free blocks of that class.
    header->nextObject |= static_cast<std::uintptr_t>(sizeClassFor(bytes)) << 1;
}

void releaseFrameCache(InterpreterThread* t) {
    for (int32_t slots = 0; slots < kFrameCacheSlots; slots++) {
        while (Frame* frame = t->frameCache[slots]) {
            t->frameCache[slots] = frame->link;
            std::free(headerOf(frame));
        }
        t->frameCacheCounts[slots] = 0;
    }
}

}  // namespace pelk
