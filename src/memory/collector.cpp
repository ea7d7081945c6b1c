#include "memory/collector.h"

#include <cstdlib>

#include "collections/array.h"
#include "memory/busy.h"
#include "platform/system.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

CollectorState* state = nullptr;

}  // namespace

CollectorState& collectorState() { return *state; }

void startCollector() { state = new CollectorState; }

namespace {

// ---- Mark ------------------------------------------------------------------

class Marker {
public:
    explicit Marker(CollectorState& collector) : collector_(collector), top_(&collector.firstMarkChunk) {
        top_->count = 0;
        top_->previous = nullptr;
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
    ~Marker() {
        while (top_ != &collector_.firstMarkChunk) popChunk();
    }

    // Marks the object v designates; containers wait on the work list.
    void mark(const Value& v) {
        if (v.type < PELK_STRING || v.payload.pointer == nullptr) return;
        ObjectHeader* header = headerOf(v.payload.pointer);
        if (isMarked(header)) return;
        if (v.type == PELK_FRAME && !(static_cast<Frame*>(v.payload.pointer)->flags & kFrameListed)) {
            // A call's frame in no list: no sweep clears its mark, so it is
            // remembered (chained through its unused link word) and unmarked
            // after the sweep.
            header->nextObject = reinterpret_cast<std::uintptr_t>(unlisted_) | kMarkBit;
            unlisted_ = header;
        } else {
            header->nextObject |= kMarkBit;
        }
        marked_++;
        switch (v.type) {
        case PELK_ARRAY:
        case PELK_THREAD:
        case PELK_FUNCTION:
        case PELK_FRAME:
            push({v.payload.pointer, v.type});
            break;
        default:  // strings, files, mutexes, extension objects: nothing inside
            break;
        }
    }

    void markObject(int32_t type, void* object) { mark(makePointer(type, object)); }

    void drain() {
        for (;;) {
            if (top_->count == 0) {
                if (top_->previous == nullptr) return;
                popChunk();
                continue;
            }
            MarkItem item = top_->items[--top_->count];
            traverse(item.type, item.object);
        }
    }

    // Traverses marked containers that a full work list left unlisted, until
    // none is left.
    void finishOverflow(ThreadRegistry& registry) {
        while (overflowed_) {
            overflowed_ = false;
            collector_.markOverflowWalks++;
            // The main thread's record is in no allocation list.
            traverse(PELK_THREAD, registry.mainThread);
            drain();
            revisitList(registry.orphanHead);
            for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
                revisitList(t->allocHead);
            // Call frames in no list are all on the chain of marked ones.
            for (ObjectHeader* h = unlisted_; h != nullptr; h = nextObjectOf(h)) {
                traverse(PELK_FRAME, payloadOf(h));
                drain();
            }
        }
    }

    std::uint64_t marked() const { return marked_; }
    // Bytes of ordinary memory that the marked arrays own.
    std::uint64_t ownedBytes() const { return ownedBytes_; }

    // Clears the marks of the unlisted frames marked by this collection.
    void unmarkUnlisted() {
        while (unlisted_ != nullptr) {
            ObjectHeader* next = nextObjectOf(unlisted_);
            unlisted_->nextObject = 0;
            unlisted_ = next;
        }
    }

private:
    void push(MarkItem item) {
        if (top_->count == kMarkChunkItems && !pushChunk()) {
            overflowed_ = true;  // stays marked; the overflow walk traverses it
            return;
        }
        top_->items[top_->count++] = item;
    }

    bool pushChunk() {
        if (extraChunks_ >= collector_.markChunkLimit) return false;
        auto* chunk = static_cast<MarkChunk*>(allocateMemory(sizeof(MarkChunk)));
        if (chunk == nullptr) return false;
        chunk->previous = top_;
        chunk->count = 0;
        top_ = chunk;
        extraChunks_++;
        return true;
    }

    void popChunk() {
        MarkChunk* chunk = top_;
        top_ = chunk->previous;
        std::free(chunk);
        extraChunks_--;
    }

    void revisitList(ObjectHeader* head) {
        for (ObjectHeader* h = head; h != nullptr; h = nextObjectOf(h)) {
            if (!isMarked(h)) continue;
            int32_t type = containerType(h);
            if (type == PELK_NULL) continue;
            traverse(type, payloadOf(h));
            drain();
        }
    }

    // The container kind of a block, from its finaliser; null for a leaf.
    static int32_t containerType(const ObjectHeader* h) {
        PelkFinaliser f = h->finaliser;
        if (f == finaliseArray) return PELK_ARRAY;
        if (f == frameFinaliser) return PELK_FRAME;
        if (f == functionFinaliser) return PELK_FUNCTION;
        if (f == finaliseThreadRecord) return PELK_THREAD;
        return PELK_NULL;
    }

    void traverse(int32_t type, void* object) {
        switch (type) {
        case PELK_ARRAY:
            traverseArray(static_cast<PelkArray*>(object));
            break;
        case PELK_THREAD:
            traverseThread(static_cast<InterpreterThread*>(object));
            break;
        case PELK_FUNCTION:
            traverseFunction(static_cast<FunctionRecord*>(object));
            break;
        case PELK_FRAME:
            traverseFrame(static_cast<Frame*>(object));
            break;
        default:
            std::abort();  // only containers are queued
        }
    }

    void traverseArray(PelkArray* array) {
        ownedBytes_ += arrayTableBytes(array);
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
        for (PendingRoot* root = t->pendingRoots; root != nullptr; root = root->previous) {
            for (int32_t i = 0; i < root->count; i++) mark(root->values[i]);
            for (Frame* f = root->trace; f != nullptr; f = f->link) markObject(PELK_FRAME, f);
        }
    }

    void traverseFunction(FunctionRecord* function) {
        if (function->definingFrame != nullptr) markObject(PELK_FRAME, function->definingFrame);
    }

    void traverseFrame(Frame* frame) {
        const Value* slots = frame->slots();
        for (int32_t i = 0; i < frame->slotCount; i++) mark(slots[i]);
        if (frame->function != nullptr) markObject(PELK_FUNCTION, frame->function);
    }

    CollectorState& collector_;
    MarkChunk* top_;
    std::int64_t extraChunks_ = 0;
    bool overflowed_ = false;
    std::uint64_t marked_ = 0;
    ObjectHeader* unlisted_ = nullptr;
    std::uint64_t ownedBytes_ = 0;
};

// Bytes a collection must free before the out-of-memory reserve is taken
// again.
constexpr std::uint64_t kRearmFreedBytes = 4 * kReserveSize;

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
    marker.finishOverflow(registry);
}

// ---- Sweep --------------------------------------------------------------------

struct SweepTotals {
    std::uint64_t survivingBytes = 0;
    std::uint64_t freedBytes = 0;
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
            totals.freedBytes += blockBytes(object);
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

    Marker marker(collector);
    markRoots(marker);

    SweepTotals totals;
    sweepList(&registry.orphanHead, currentThread(), totals);
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
        t->allocTail = sweepList(&t->allocHead, t, totals);
    headerOf(registry.mainThread)->nextObject &= ~kMarkBit;
    marker.unmarkUnlisted();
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
    std::uint64_t minimum = collector.minimumThreshold;
    std::uint64_t surviving = totals.survivingBytes + marker.ownedBytes();
    std::uint64_t threshold = surviving > minimum ? surviving : minimum;
#endif
    collector.threshold.store(threshold, std::memory_order_relaxed);
    collector.allocatedSinceCollection.store(0, std::memory_order_relaxed);
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next) t->allocatedLocally = 0;
    collector.collectionRequested.store(false, std::memory_order_relaxed);
    // A collection that freed little (one run while the failed work is still
    // reachable, say) would only take back the memory the reserve left for
    // the handlers.
    if (totals.freedBytes >= kRearmFreedBytes) rearmReserve();
    gcSignal.store(0, std::memory_order_release);
    registry.lock.unlock();
}

void frameFinaliser(void*) {}
void functionFinaliser(void*) {}

}  // namespace pelk
