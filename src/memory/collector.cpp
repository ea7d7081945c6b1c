#include "memory/collector.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "collections/array.h"
#include "memory/busy.h"
#include "platform/system.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

// ---- Mark ------------------------------------------------------------------

struct MarkItem {
    void* object;
    int32_t type;
};

class Marker {
public:
    // Marks the object v designates; containers wait on the work list.
    void mark(const Value& v) {
        if (v.type < PELK_STRING || v.payload.pointer == nullptr) return;
        ObjectHeader* header = headerOf(v.payload.pointer);
        if (isMarked(header)) return;
        header->nextObject |= kMarkBit;
        marked_++;
        switch (v.type) {
        case PELK_ARRAY:
        case PELK_THREAD:
        case PELK_FUNCTION:
        case PELK_FRAME:
            work_.push_back({v.payload.pointer, v.type});
            break;
        default:  // strings, files, mutexes, extension objects: nothing inside
            break;
        }
    }

    void markObject(int32_t type, void* object) { mark(makePointer(type, object)); }

    void drain() {
        while (!work_.empty()) {
            MarkItem item = work_.back();
            work_.pop_back();
            switch (item.type) {
            case PELK_ARRAY:
                traverseArray(static_cast<PelkArray*>(item.object));
                break;
            case PELK_THREAD:
                traverseThread(static_cast<InterpreterThread*>(item.object));
                break;
            case PELK_FUNCTION:
                traverseFunction(static_cast<FunctionRecord*>(item.object));
                break;
            case PELK_FRAME:
                traverseFrame(static_cast<Frame*>(item.object));
                break;
            default:
                std::abort();  // only containers are queued
            }
        }
    }

    std::uint64_t marked() const { return marked_; }

private:
    void traverseArray(PelkArray* array) {
        forEachStoredValue(array, [this](const Value& v) { mark(v); });
    }

    void traverseThread(InterpreterThread* t) {
        {
            // Other threads put messages without entering a busy section.
            platform::LockGuard guard(t->queueLock);
            for (MessageNode* node = t->queueHead; node != nullptr; node = node->next)
                mark(node->message);
            for (MessageNode* node = t->delivered; node != nullptr; node = node->next)
                mark(node->message);
            mark(t->lastMessage);
        }
        if (t->items != nullptr)
            for (int32_t i = t->depth.load(std::memory_order_relaxed) - 1; i >= 0; i--)
                mark(t->items[i]);
        if (t->markHook != nullptr) t->markHook(t);
        for (Frame* f = t->rootFrame; f != nullptr; f = f->link) markObject(PELK_FRAME, f);
        for (Frame* f = t->caughtTrace; f != nullptr; f = f->link) markObject(PELK_FRAME, f);
        mark(t->exception);
        for (PendingRoot* root = t->pendingRoots; root != nullptr; root = root->previous)
            for (int32_t i = 0; i < root->count; i++) mark(root->values[i]);
    }

    void traverseFunction(FunctionRecord* function) {
        if (function->definingFrame != nullptr) markObject(PELK_FRAME, function->definingFrame);
    }

    void traverseFrame(Frame* frame) {
        const Value* slots = frame->slots();
        for (int32_t i = 0; i < frame->slotCount; i++) mark(slots[i]);
        if (frame->function != nullptr) markObject(PELK_FUNCTION, frame->function);
    }

    std::vector<MarkItem> work_;
    std::uint64_t marked_ = 0;
};

void markRoots(Marker& marker) {
    ThreadRegistry& registry = threadRegistry();
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
        marker.markObject(PELK_THREAD, t);
    forEachModuleFrame(
        [](Frame* frame, void* context) {
            static_cast<Marker*>(context)->markObject(PELK_FRAME, frame);
        },
        &marker);
    forEachRegisteredFunction(
        [](FunctionRecord* function, void* context) {
            static_cast<Marker*>(context)->markObject(PELK_FUNCTION, function);
        },
        &marker);
    marker.drain();
}

// ---- Sweep --------------------------------------------------------------------

struct SweepTotals {
    std::uint64_t survivingBytes = 0;
    std::uint64_t kept = 0;
    std::uint64_t freed = 0;
};

std::size_t blockBytes(ObjectHeader* block) {
    unsigned sizeClass = sizeClassOf(block);
    return sizeClass != 0 ? sizeClassBytes(sizeClass) : platform::blockSize(block);
}

// Sweeps one list, giving freed blocks to `owner`; returns the list's new tail
// (null when nothing was kept).
ObjectHeader* sweepList(ObjectHeader** head, InterpreterThread* owner, SweepTotals& totals) {
    ObjectHeader* kept = nullptr;
    ObjectHeader* object = *head;
    while (object != nullptr) {
        ObjectHeader* next = nextObjectOf(object);
        if (isMarked(object)) {
            object->nextObject &= ~kMarkBit;
            totals.survivingBytes += blockBytes(object);
            totals.kept++;
            kept = object;
        } else {
            if (kept != nullptr)
                setNextObject(kept, next);
            else
                *head = next;
            if (object->finaliser != nullptr) object->finaliser(payloadOf(object));
            releaseBlock(owner, object);
            totals.freed++;
        }
        object = next;
    }
    return kept;
}

// ---- Quiescence -----------------------------------------------------------------

bool everyThreadQuiet(ThreadRegistry& registry) {
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
#ifdef PELK_TSAN
        if (t->busy.load(std::memory_order_seq_cst) != 0) return false;
#else
        if (t->busy.load(std::memory_order_acquire) != 0) return false;
#endif
    return true;
}

void announceCollection() {
    gcSignal.fetch_or(kCollecting, std::memory_order_seq_cst);
#ifndef PELK_TSAN
    if (gUseFences)
        std::atomic_thread_fence(std::memory_order_seq_cst);
    else
        platform::processWideBarrier();
#endif
}

}  // namespace

std::uint64_t heapObjectCount() {
    ThreadRegistry& registry = threadRegistry();
    platform::LockGuard guard(registry.lock);
    std::uint64_t count = 0;
    for (ObjectHeader* h = registry.orphanHead; h != nullptr; h = nextObjectOf(h)) count++;
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
        for (ObjectHeader* h = t->allocHead; h != nullptr; h = nextObjectOf(h)) count++;
    return count;
}

void collect() {
    CollectorState& collector = collectorState();
    ThreadRegistry& registry = threadRegistry();
    platform::LockGuard collectorGuard(collector.lock);
    registry.lock.lock();
    if (gcSignal.load(std::memory_order_relaxed) & kCollecting) {
        registry.lock.unlock();
        return;
    }
    announceCollection();
    while (!everyThreadQuiet(registry)) {
        registry.lock.unlock();
        collector.quiescenceEvent.wait();
        registry.lock.lock();
    }

    Marker marker;
    try {
        markRoots(marker);
    } catch (const std::bad_alloc&) {
        // A half-marked heap cannot be swept safely.
        pelkTrace("Not enough memory for a collection\n");
        platform::exitProcess(1);
    }

    SweepTotals totals;
    sweepList(&registry.orphanHead, currentThread(), totals);
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
        t->allocTail = sweepList(&t->allocHead, t, totals);
    headerOf(registry.mainThread)->nextObject &= ~kMarkBit;
    // No thread is inside an array operation now.
    releaseRetiredArrayTables();

    collector.collections++;
    collector.objectsMarked += marker.marked();
    collector.objectsFreed += totals.freed;
    if (totals.kept + totals.freed > collector.largestHeap)
        collector.largestHeap = totals.kept + totals.freed;
#ifdef PELK_GC_STRESS
    std::uint64_t threshold = kMinimumThreshold;
#else
    std::uint64_t threshold = totals.survivingBytes > kMinimumThreshold ? totals.survivingBytes
                                                                         : kMinimumThreshold;
#endif
    collector.threshold.store(threshold, std::memory_order_relaxed);
    collector.allocatedSinceCollection.store(0, std::memory_order_relaxed);
    gcSignal.store(0, std::memory_order_release);
    registry.lock.unlock();
}

}  // namespace pelk
