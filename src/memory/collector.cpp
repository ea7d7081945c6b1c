#include "memory/collector.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "collections/array.h"
#include "memory/busy.h"
#include "platform/system.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

CollectorState* state = nullptr;

}  // namespace

CollectorState& collectorState() { return *state; }

void startCollector() {
    state = new CollectorState;
    state->processors = platform::processorCount();
    unsigned spare = state->processors - 1;
    state->helperLimit = static_cast<std::int32_t>(
        spare < static_cast<unsigned>(kMaxCollectorHelpers) ? spare : kMaxCollectorHelpers);
}

namespace {

// ---- Mark ------------------------------------------------------------------

// A lock for the few instructions the markers spend on the pool: waiting
// markers spin rather than sleep, since a parallel mark lasts milliseconds.
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) platform::relaxProcessor();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

using SpinGuard = std::lock_guard<SpinLock>;

// One pause of a wait that lasts about as long as a collection's phase:
// first a processor pause, after a while a yield to other threads.
void spinOrYield(unsigned spins) {
    if (spins < 256)
        platform::relaxProcessor();
    else
        platform::yieldProcessor();
}

// What the markers of a parallel mark share: chunks of work given away by a
// marker that has more than it needs, spare chunks, and the count of markers
// that wait for work (the mark is complete when all of them do and no chunk
// is left).  Every change to the lists or to `idle` is made under the lock;
// the atomics let waiting markers and busy ones look without taking it.
struct MarkPool {
    // Markers test `idle` and `available` often and change them rarely: each
    // has a cache line of its own, away from the lock's.
    alignas(64) SpinLock lock;
    MarkChunk* full = nullptr;   // chunks with work, chained through previous
    MarkChunk* spare = nullptr;  // empty chunks for reuse
    int32_t markers = 1;
    alignas(64) std::atomic<int32_t> available{0};  // chunks in `full`
    alignas(64) std::atomic<int32_t> idle{0};
    alignas(64) std::atomic<bool> done{false};
    std::atomic<bool> overflowed{false};
    std::atomic<std::int64_t> extraChunks{0};

    ~MarkPool() { freeSpares(); }

    // Makes the pool ready for a mark by `markerCount` markers (more may join).
    void reset(int32_t markerCount) {
        freeSpares();
        full = nullptr;
        markers = markerCount;
        available.store(0, std::memory_order_relaxed);
        idle.store(0, std::memory_order_relaxed);
        done.store(false, std::memory_order_relaxed);
        overflowed.store(false, std::memory_order_relaxed);
        extraChunks.store(0, std::memory_order_relaxed);
    }

    // Lets no marker join (a mark that the collecting thread makes alone).
    void close() { done.store(true, std::memory_order_relaxed); }

    // Counts one more marker unless the mark is complete; false when it is.
    bool join() {
        SpinGuard guard(lock);
        if (done.load(std::memory_order_relaxed)) return false;
        markers++;
        return true;
    }

private:
    void freeSpares() {
        while (spare != nullptr) {
            MarkChunk* next = spare->previous;
            std::free(spare);
            spare = next;
        }
    }
};

// Aligned so that markers working side by side write no shared cache line.
class alignas(64) Marker {
public:
    // A marker on its own (pool null) or one of the markers sharing `pool`;
    // `base` is its first chunk, which it never frees.
    Marker(CollectorState& collector, MarkChunk* base, MarkPool* pool)
        : collector_(collector), base_(base), top_(base), pool_(pool) {
        top_->count = 0;
        top_->capacity = kMarkChunkItems;
        top_->previous = nullptr;
    }
    explicit Marker(CollectorState& collector) : Marker(collector, &collector.firstMarkChunk, nullptr) {}
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
    ~Marker() {
        while (top_ != base_) popChunk();
    }

    // Marks the object v designates; containers wait on the work list.
    void mark(const Value& v) {
        if (v.type < PELK_STRING || v.payload.pointer == nullptr) return;
        ObjectHeader* header = headerOf(v.payload.pointer);
        bool unlisted =
            v.type == PELK_FRAME && !(static_cast<Frame*>(v.payload.pointer)->flags & kFrameListed);
        if (pool_ != nullptr) {
            if (!claim(header, unlisted)) return;
        } else {
            if (isMarked(header)) return;
            if (unlisted) {
                // A call's frame in no list: no sweep clears its mark, so it is
                // remembered (chained through its unused link word) and unmarked
                // after the sweep.
                header->nextObject = reinterpret_cast<std::uintptr_t>(unlisted_) | kMarkBit;
                rememberUnlisted(header);
            } else {
                header->nextObject |= kMarkBit;
            }
        }
        marked_++;
        switch (v.type) {
        case PELK_ARRAY:
            // An array with nothing to traverse (a tree's empty leaf, a pair of
            // numbers) is done once marked, like a leaf object.
            if (holdsNoReferences(static_cast<PelkArray*>(v.payload.pointer))) break;
            push({v.payload.pointer, v.type});
            break;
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

    // Traverses what the work list holds until it is empty; a shared marker
    // then takes work from the pool, and returns only when every marker
    // sharing it has run out.
    void drain() {
        for (;;) {
            if (top_->count == 0) {
                if (top_->previous != nullptr) {
                    popChunk();
                    continue;
                }
                if (pool_ == nullptr || !takeWork()) return;
                continue;
            }
            traverseNext();
        }
    }

    // Traverses what this marker's own work list holds until it is empty.
    void drainLocal() {
        for (;;) {
            if (top_->count == 0) {
                if (top_->previous == nullptr) return;
                popChunk();
                continue;
            }
            traverseNext();
        }
    }

    // Shares work through `pool` from now on (the marker's list is empty).
    void attachToPool(MarkPool* pool) { pool_ = pool; }

    // Ends sharing: the marker works alone from now on (the overflow walk).
    void detachFromPool() {
        if (pool_ != nullptr && pool_->overflowed.load(std::memory_order_relaxed)) overflowed_ = true;
        pool_ = nullptr;
    }

    // Adds what another marker of the same pool marked to this one's counts
    // and its chain of unlisted frames.
    void absorb(const Marker& other) {
        marked_ += other.marked_;
        ownedBytes_ += other.ownedBytes_;
        if (other.unlisted_ == nullptr) return;
        other.unlistedTail_->nextObject = reinterpret_cast<std::uintptr_t>(unlisted_) | kMarkBit;
        if (unlisted_ == nullptr) unlistedTail_ = other.unlistedTail_;
        unlisted_ = other.unlisted_;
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
        unlistedTail_ = nullptr;
    }

private:
    // Traverses the item on top of the work list.  A shared marker then looks
    // for markers that wait (two loads of lines that change only when a
    // marker runs out of work), and gives work only once it has marked enough
    // to be worth it.
    void traverseNext() {
        MarkItem item = top_->items[--top_->count];
        traverse(item.type, item.object);
        if (pool_ != nullptr && marked_ >= kShareAfterMarked &&
            pool_->idle.load(std::memory_order_relaxed) > 0 &&
            pool_->available.load(std::memory_order_relaxed) == 0)
            shareWork();
    }

    // Sets the mark of an object that other markers may be marking too; true
    // for the one marker that set it, which then owns the object's traversal.
    bool claim(ObjectHeader* header, bool unlisted) {
        std::atomic_ref<std::uintptr_t> word(header->nextObject);
        if (word.load(std::memory_order_relaxed) & kMarkBit) return false;
        if (word.fetch_or(kMarkBit, std::memory_order_relaxed) & kMarkBit) return false;
        if (unlisted) {
            // Others only test the mark bit, which the chain word keeps set.
            word.store(reinterpret_cast<std::uintptr_t>(unlisted_) | kMarkBit, std::memory_order_relaxed);
            rememberUnlisted(header);
        }
        return true;
    }

    void rememberUnlisted(ObjectHeader* header) {
        if (unlisted_ == nullptr) unlistedTail_ = header;
        unlisted_ = header;
    }

    void push(MarkItem item) {
        if (top_->count == top_->capacity && !pushChunk()) {
            // Stays marked; the overflow walk traverses it.
            if (pool_ != nullptr)
                pool_->overflowed.store(true, std::memory_order_relaxed);
            else
                overflowed_ = true;
            return;
        }
        top_->items[top_->count++] = item;
    }

    bool pushChunk() {
        MarkChunk* chunk = newChunk();
        if (chunk == nullptr) return false;
        chunk->previous = top_;
        top_ = chunk;
        return true;
    }

    void popChunk() {
        MarkChunk* chunk = top_;
        top_ = chunk->previous;
        dropChunk(chunk);
    }

    // An empty chunk of `items` items (less than a whole one only for work
    // handed to another marker): a spare one of the pool, else new memory
    // while the limit allows; null when there is none.
    MarkChunk* newChunk(int32_t items = kMarkChunkItems) {
        MarkChunk* chunk = nullptr;
        if (pool_ != nullptr && items == kMarkChunkItems) {
            SpinGuard guard(pool_->lock);
            chunk = pool_->spare;
            if (chunk != nullptr) pool_->spare = chunk->previous;
        }
        if (chunk == nullptr) {
            std::int64_t& own = extraChunks_;
            std::int64_t taken = pool_ != nullptr ? pool_->extraChunks.fetch_add(1, std::memory_order_relaxed)
                                                  : own++;
            if (taken < collector_.markChunkLimit)
                chunk = static_cast<MarkChunk*>(allocateMemory(
                    offsetof(MarkChunk, items) + sizeof(MarkItem) * static_cast<std::size_t>(items)));
            if (chunk == nullptr) {
                if (pool_ != nullptr)
                    pool_->extraChunks.fetch_sub(1, std::memory_order_relaxed);
                else
                    own--;
                return nullptr;
            }
        }
        chunk->count = 0;
        chunk->capacity = items;
        chunk->previous = nullptr;
        return chunk;
    }

    void dropChunk(MarkChunk* chunk) {
        if (pool_ != nullptr) {
            if (chunk->capacity == kMarkChunkItems) {
                SpinGuard guard(pool_->lock);
                chunk->previous = pool_->spare;
                pool_->spare = chunk;
                return;
            }
            std::free(chunk);
            pool_->extraChunks.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        std::free(chunk);
        extraChunks_--;
    }

    // Gives work to the pool for the markers that wait: a full chunk below
    // the top when there is one, else the older half of the top chunk.
    void shareWork() {
        MarkChunk* given = nullptr;
        if (top_->previous != nullptr && top_->previous != base_) {
            given = top_->previous;
            top_->previous = given->previous;
        } else {
            if (top_->count < 2) return;
            given = newChunk(top_->count / 2);
            if (given == nullptr) return;
            int32_t half = top_->count / 2;
            std::memcpy(given->items, top_->items, sizeof(MarkItem) * static_cast<std::size_t>(half));
            std::memmove(top_->items, top_->items + half,
                         sizeof(MarkItem) * static_cast<std::size_t>(top_->count - half));
            given->count = half;
            top_->count -= half;
        }
        SpinGuard guard(pool_->lock);
        given->previous = pool_->full;
        pool_->full = given;
        pool_->available.fetch_add(1, std::memory_order_relaxed);
    }

    // Takes a chunk of work from the pool, waiting while other markers may
    // still give some; false when every marker waits and the pool is empty,
    // which ends the mark.
    bool takeWork() {
        MarkPool& pool = *pool_;
        pool.lock.lock();
        for (;;) {
            if (MarkChunk* chunk = pool.full) {
                pool.full = chunk->previous;
                pool.available.fetch_sub(1, std::memory_order_relaxed);
                pool.lock.unlock();
                chunk->previous = top_;
                top_ = chunk;
                return true;
            }
            if (pool.idle.fetch_add(1, std::memory_order_relaxed) + 1 == pool.markers) {
                // Nobody holds work and nobody can give any: the mark is complete.
                pool.done.store(true, std::memory_order_release);
                pool.lock.unlock();
                return false;
            }
            pool.lock.unlock();
            for (unsigned spins = 0;; spins++) {
                if (pool.done.load(std::memory_order_acquire)) return false;
                if (pool.available.load(std::memory_order_relaxed) > 0) break;
                spinOrYield(spins);
            }
            pool.lock.lock();
            pool.idle.fetch_sub(1, std::memory_order_relaxed);
        }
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
    MarkChunk* base_;
    MarkChunk* top_;
    MarkPool* pool_;
    std::int64_t extraChunks_ = 0;
    bool overflowed_ = false;
    std::uint64_t marked_ = 0;
    ObjectHeader* unlisted_ = nullptr;
    ObjectHeader* unlistedTail_ = nullptr;
    std::uint64_t ownedBytes_ = 0;
};

// Bytes a collection must free before the out-of-memory reserve is taken
// again.
constexpr std::uint64_t kRearmFreedBytes = 4 * kReserveSize;

// Marks the roots that belong to no thread: the modules' frames and the
// function registry.
void markGlobalRoots(Marker& marker) {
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
}

// Marks the roots; the caller drains what they put on the work list.
void markRootObjects(Marker& marker) {
    ThreadRegistry& registry = threadRegistry();
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
        marker.markObject(PELK_THREAD, t);
    markGlobalRoots(marker);
}

// ---- Helper threads ------------------------------------------------------------
//
// Helpers are plain OS threads, not script threads: they have no record, no
// allocation list and no busy counter, and touch the heap only while a
// collection runs.  Every job (a mark, a sweep) is run by every helper: the
// collecting thread publishes it by advancing `generation`, and waits until
// `remaining` falls to 0.  A helper that has finished a job watches the
// generation for a short while (the sweep follows the mark at once) and then
// sleeps on it until the next collection wakes it.

struct HelperJob {
    void (*run)(void* context, int32_t index);  // index 0 is the collecting thread
    void* context;
};

struct Helpers {
    int32_t count = 0;  // threads started; they never end
    // The first mark chunk of each helper (index 1 to count).
    MarkChunk* baseChunks[kMaxCollectorHelpers + 1] = {};
    HelperJob job{};
    std::atomic<std::uint32_t> generation{0};
    std::atomic<int32_t> nextIndex{1};
    std::atomic<int32_t> remaining{0};
    std::atomic<int32_t> sleepers{0};
};

Helpers* helpers = nullptr;  // made on first need, under the collector lock

constexpr std::size_t kHelperStackSize = 1u << 20;
// Pauses a helper spends watching for the next job before it sleeps.
constexpr unsigned kHelperSpins = 4096;

// The generation a helper has run up to is its start argument: it joins the
// jobs published after it was started.
void helperMain(void* argument) {
    auto done = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
    for (;;) {
        std::uint32_t current = helpers->generation.load(std::memory_order_acquire);
        for (unsigned spins = 0; current == done && spins < kHelperSpins; spins++) {
            platform::relaxProcessor();
            current = helpers->generation.load(std::memory_order_acquire);
        }
        if (current == done) {
            helpers->sleepers.fetch_add(1, std::memory_order_seq_cst);
            platform::waitWhileEqual(&helpers->generation, done);
            helpers->sleepers.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        // No job ends without this helper, so the one published is still current.
        int32_t index = helpers->nextIndex.fetch_add(1, std::memory_order_relaxed);
        helpers->job.run(helpers->job.context, index);
        done = current;
        helpers->remaining.fetch_sub(1, std::memory_order_release);
    }
}

// Starts helpers until `wanted` run; returns how many there are (fewer when
// memory or threads are short: the collection then uses those it has).
int32_t availableHelpers(int32_t wanted) {
    if (helpers == nullptr) {
        helpers = new (std::nothrow) Helpers;
        if (helpers == nullptr) return 0;
    }
    while (helpers->count < wanted) {
        int32_t index = helpers->count + 1;
        auto* chunk = static_cast<MarkChunk*>(allocateMemory(sizeof(MarkChunk)));
        if (chunk == nullptr) break;
        helpers->baseChunks[index] = chunk;
        std::uintptr_t generation = helpers->generation.load(std::memory_order_relaxed);
        if (!platform::startThread(helperMain, reinterpret_cast<void*>(generation), kHelperStackSize,
                                   nullptr)) {
            helpers->baseChunks[index] = nullptr;
            std::free(chunk);
            break;
        }
        helpers->count = index;
    }
    return helpers->count;
}

// Runs job with index 0 here and 1 to count on the helpers, and returns when
// all have finished.
void runWithHelpers(HelperJob job) {
    helpers->job = job;
    helpers->nextIndex.store(1, std::memory_order_relaxed);
    helpers->remaining.store(helpers->count, std::memory_order_relaxed);
    helpers->generation.fetch_add(1, std::memory_order_seq_cst);
    if (helpers->sleepers.load(std::memory_order_seq_cst) > 0) platform::wakeWaiters(&helpers->generation);
    job.run(job.context, 0);
    for (unsigned spins = 0; helpers->remaining.load(std::memory_order_acquire) != 0; spins++)
        spinOrYield(spins);
}

// ---- Parallel mark -------------------------------------------------------------

struct ParallelMark {
    Marker* markers[kMaxCollectorHelpers + 1] = {};
};

void markRootsLeavingOwnersTheirs(Marker& marker);

void runMarker(void* context, int32_t index) {
    auto* mark = static_cast<ParallelMark*>(context);
    Marker& marker = *mark->markers[index];
    if (index == 0) markRootsLeavingOwnersTheirs(marker);
    marker.drain();
}

void absorbOwnerMarkers(Marker& marker);

// Marks with `helperCount` helpers and the owners that join through `pool`;
// `marker` (the collecting thread's) ends with the counts and unlisted frames
// of all, alone again.
void markShared(Marker& marker, int32_t helperCount, MarkPool& pool) {
    CollectorState& collector = collectorState();
    ParallelMark mark;
    std::optional<Marker> others[kMaxCollectorHelpers + 1];
    marker.attachToPool(&pool);
    mark.markers[0] = &marker;
    for (int32_t i = 1; i <= helperCount; i++) {
        others[i].emplace(collector, helpers->baseChunks[i], &pool);
        mark.markers[i] = &*others[i];
    }
    if (helperCount > 0)
        runWithHelpers({runMarker, &mark});
    else
        runMarker(&mark, 0);
    marker.detachFromPool();
    for (int32_t i = 1; i <= helperCount; i++) {
        others[i]->detachFromPool();
        marker.absorb(*others[i]);
    }
    absorbOwnerMarkers(marker);
}

// ---- Sweep --------------------------------------------------------------------

struct SweepTotals {
    std::uint64_t survivingBytes = 0;
    std::uint64_t freedBytes = 0;
    std::uint64_t kept = 0;
    std::uint64_t freed = 0;

    void add(const SweepTotals& other) {
        survivingBytes += other.survivingBytes;
        freedBytes += other.freedBytes;
        kept += other.kept;
        freed += other.freed;
    }
};

// Unreachable objects whose finaliser must run on the collecting thread,
// unlinked and chained in the order the sweep met them.
struct DeferredObjects {
    ObjectHeader* head = nullptr;
    ObjectHeader* tail = nullptr;

    void add(ObjectHeader* object) {
        setNextObject(object, nullptr);  // keeps the size class for releaseBlock
        if (tail != nullptr)
            setNextObject(tail, object);
        else
            head = object;
        tail = object;
    }
};

// The runtime's own finalisers that only free memory or do nothing: a helper
// may run them.  Every other one (files, mutexes, thread records, extension
// types) runs on the collecting thread, as the extension interface promises.
bool finalisesAnywhere(PelkFinaliser finaliser) {
    return finaliser == nullptr || finaliser == finaliseArray || finaliser == frameFinaliser ||
           finaliser == functionFinaliser;
}

std::size_t blockBytes(ObjectHeader* block) {
    unsigned sizeClass = sizeClassOf(block);
    return sizeClass != 0 ? sizeClassBytes(sizeClass) : platform::blockSize(block);
}

// Sweeps one list, giving freed blocks to `owner`; returns the list's new tail
// (null when nothing was kept).  With `deferred`, objects whose finaliser
// must run on the collecting thread are unlinked and left there instead.
ObjectHeader* sweepList(ObjectHeader** head, InterpreterThread* owner, SweepTotals& totals,
                        DeferredObjects* deferred = nullptr) {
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
            totals.freedBytes += blockBytes(object);
            totals.freed++;
            PelkFinaliser finaliser = object->finaliser;
            if (finaliser == finaliseArray) {
                // Most dead objects are arrays: their table is freed here
                // without the indirect call (and nothing when they have none).
                releaseArrayTable(static_cast<PelkArray*>(payloadOf(object)));
                releaseBlock(owner, object);
            } else if (deferred != nullptr && !finalisesAnywhere(finaliser)) {
                deferred->add(object);
            } else {
                if (finaliser != nullptr) finaliser(payloadOf(object));
                releaseBlock(owner, object);
            }
        }
        object = next;
    }
    return kept;
}

void sweepThreadList(InterpreterThread* t, SweepTotals& totals, DeferredObjects* deferred) {
    t->allocTail = sweepList(&t->allocHead, t, totals, deferred);
}

// Every list is swept by one thread, so each thread's free lists have one
// writer.  The orphan list's blocks go to the collecting thread, so it is
// swept together with that thread's own list.
//
// Script threads that wait for the collection to end (at a safe point) sweep
// their own list: its objects are in their own core's caches, where a helper
// would fetch every one of them from another core.  Each list of a script
// thread has a slot, made ready before the mark; an owner that finds its
// slot says it is present and waits for the sweep to open.  The collection's
// sweepers leave present owners' lists to them and take the others; whoever
// takes a slot's flag first sweeps the list.  Owners touch the slots only as
// visitors, so the collection waits until every slot is taken, closes, and
// then waits until no visitor is left.
struct alignas(64) OwnerSlot {
    InterpreterThread* thread = nullptr;
    std::atomic<bool> present{false};
    std::atomic<bool> taken{false};
    // Set by whoever marks the thread's own roots: its owner, or the
    // collecting thread for an owner that did not come.
    std::atomic<bool> rootsTaken{false};
    bool joined = false;  // the owner marked as one of the markers
    MarkChunk* chunk = nullptr;  // the owner's first mark chunk, kept between collections
    std::optional<Marker> marker;
    SweepTotals totals;
    DeferredObjects deferred;
};

// Threads beyond this many have their lists swept by the collection's own
// sweepers only.
constexpr int32_t kOwnerSlots = 64;

struct OwnerSweep {
    OwnerSlot slots[kOwnerSlots];
    int32_t slotCount = 0;
    std::atomic<InterpreterThread*> collecting{nullptr};  // the thread running a collection
    // The mark that owners join; reset for each collection that makes slots.
    MarkPool pool;
    std::atomic<int32_t> markersLeft{0};  // owners that joined the mark and have not finished
    alignas(64) std::atomic<bool> ready{false};  // slots made for this collection
    std::atomic<bool> open{false};               // its sweep has begun
    std::atomic<int32_t> visitors{0};
    // Advanced when the slots are ready, when the sweep opens and when the
    // collection ends, for the owners that wait on it.
    alignas(64) std::atomic<std::uint32_t> signal{0};
    std::atomic<int32_t> sleepers{0};
};

OwnerSweep ownerSweep;

void signalOwners() {
    ownerSweep.signal.fetch_add(1, std::memory_order_seq_cst);
    if (ownerSweep.sleepers.load(std::memory_order_seq_cst) > 0) platform::wakeWaiters(&ownerSweep.signal);
}

// The slot of t's list in this collection; null when it has none.
OwnerSlot* ownerSlotOf(const InterpreterThread* t) {
    for (int32_t i = 0; i < ownerSweep.slotCount; i++)
        if (ownerSweep.slots[i].thread == t) return &ownerSweep.slots[i];
    return nullptr;
}

// Sweeps t's list into `totals` and `deferred` unless its owner is there to
// sweep it or another sweeper took it first (t has a slot), or at once (t
// has none).
void sweepListOnce(InterpreterThread* t, OwnerSlot* slot, SweepTotals& totals, DeferredObjects& deferred) {
    if (slot != nullptr &&
        (slot->present.load(std::memory_order_seq_cst) || slot->taken.exchange(true, std::memory_order_acq_rel)))
        return;
    sweepThreadList(t, totals, &deferred);
}

// Makes a slot for each script thread's list (the registry cannot change
// until the collection ends) and lets waiting owners find theirs.
void prepareOwnerSlots(int32_t markers, bool ownersMark) {
    ownerSweep.pool.reset(markers);
    if (!ownersMark) ownerSweep.pool.close();
    ownerSweep.markersLeft.store(0, std::memory_order_relaxed);
    int32_t slots = 0;
    for (InterpreterThread* t = threadRegistry().head; t != nullptr && slots < kOwnerSlots; t = t->next, slots++) {
        OwnerSlot& slot = ownerSweep.slots[slots];
        slot.thread = t;
        slot.present.store(false, std::memory_order_relaxed);
        slot.taken.store(false, std::memory_order_relaxed);
        slot.rootsTaken.store(false, std::memory_order_relaxed);
        slot.joined = false;
        slot.totals = SweepTotals{};
        slot.deferred = DeferredObjects{};
    }
    ownerSweep.slotCount = slots;
    ownerSweep.ready.store(true, std::memory_order_seq_cst);
    signalOwners();
}

// The owner of `slot` marks as one more marker: its own thread's roots first,
// unless the collecting thread took them, then whatever work the pool holds,
// until the mark is complete.
void markAsOwner(OwnerSlot& slot, InterpreterThread* t) {
    if (slot.joined) return;  // a second visit to the same collection
    if (slot.chunk == nullptr) {
        slot.chunk = static_cast<MarkChunk*>(allocateMemory(sizeof(MarkChunk)));
        if (slot.chunk == nullptr) return;  // the others mark without this owner
    }
    ownerSweep.markersLeft.fetch_add(1, std::memory_order_seq_cst);
    if (!ownerSweep.pool.join()) {
        ownerSweep.markersLeft.fetch_sub(1, std::memory_order_release);
        return;
    }
    slot.joined = true;
    Marker& marker = slot.marker.emplace(collectorState(), slot.chunk, &ownerSweep.pool);
    if (!slot.rootsTaken.exchange(true, std::memory_order_acq_rel)) marker.markObject(PELK_THREAD, t);
    marker.drain();
    marker.detachFromPool();
    ownerSweep.markersLeft.fetch_sub(1, std::memory_order_release);
}

// The collecting thread's part of the roots: the modules' frames, the
// function registry, and the records of the threads whose owners have not
// taken their own (those without a slot, its own, then those whose owner is
// not there, then any present owner that has not got to it yet).  Every thread's
// roots are taken before this marker can end the mark.
void markRootsLeavingOwnersTheirs(Marker& marker) {
    ThreadRegistry& registry = threadRegistry();
    markGlobalRoots(marker);
    int32_t slots = ownerSweep.slotCount;
    int32_t index = 0;
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next, index++)
        if (index >= slots) marker.markObject(PELK_THREAD, t);
    marker.drainLocal();
    auto takeRoots = [&marker](OwnerSlot& slot) {
        if (slot.rootsTaken.exchange(true, std::memory_order_acq_rel)) return;
        marker.markObject(PELK_THREAD, slot.thread);
        marker.drainLocal();
    };
    // Its own thread first, while the owners wake up and come.
    if (OwnerSlot* own = ownerSlotOf(ownerSweep.collecting.load(std::memory_order_relaxed))) takeRoots(*own);
    for (int32_t i = 0; i < slots; i++)
        if (!ownerSweep.slots[i].present.load(std::memory_order_seq_cst)) takeRoots(ownerSweep.slots[i]);
    for (int32_t i = 0; i < slots; i++) takeRoots(ownerSweep.slots[i]);
}

// Waits until every owner that joined the mark has left it, and adds what
// each marked to `marker`.
void absorbOwnerMarkers(Marker& marker) {
    for (unsigned spins = 0; ownerSweep.markersLeft.load(std::memory_order_acquire) != 0; spins++)
        spinOrYield(spins);
    for (int32_t i = 0; i < ownerSweep.slotCount; i++) {
        OwnerSlot& slot = ownerSweep.slots[i];
        if (!slot.joined) continue;
        marker.absorb(*slot.marker);
        slot.marker.reset();
    }
}

struct ParallelSweep {
    SpinLock lock;
    InterpreterThread* collecting;
    InterpreterThread* next;  // the next list of the registry to hand out
    SweepTotals totals[kMaxCollectorHelpers + 1];
    DeferredObjects deferred[kMaxCollectorHelpers + 1];
};

void runSweeper(void* context, int32_t index) {
    auto* sweep = static_cast<ParallelSweep*>(context);
    ThreadRegistry& registry = threadRegistry();
    if (index == 0) {
        // The collecting thread's own list is the one likely to be in its caches.
        sweepList(&registry.orphanHead, sweep->collecting, sweep->totals[0], &sweep->deferred[0]);
        sweepListOnce(sweep->collecting, ownerSlotOf(sweep->collecting), sweep->totals[0], sweep->deferred[0]);
    }
    for (;;) {
        InterpreterThread* t = nullptr;
        {
            SpinGuard guard(sweep->lock);
            while (sweep->next != nullptr && sweep->next == sweep->collecting) sweep->next = sweep->next->next;
            t = sweep->next;
            if (t != nullptr) sweep->next = t->next;
        }
        if (t == nullptr) return;
        sweepListOnce(t, ownerSlotOf(t), sweep->totals[index], sweep->deferred[index]);
    }
}

void finishDeferred(DeferredObjects& deferred, InterpreterThread* collecting) {
    ObjectHeader* object = deferred.head;
    while (object != nullptr) {
        ObjectHeader* next = nextObjectOf(object);
        object->finaliser(payloadOf(object));
        releaseBlock(collecting, object);
        object = next;
    }
}

// Sweeps every list with the helpers (helperCount may be 0) and the owners
// that wait for the collection.
void sweepShared(int32_t helperCount, SweepTotals& totals) {
    ThreadRegistry& registry = threadRegistry();
    ParallelSweep sweep;
    sweep.collecting = currentThread();
    sweep.next = registry.head;
    int32_t slots = ownerSweep.slotCount;
    ownerSweep.open.store(true, std::memory_order_seq_cst);
    signalOwners();
    if (helperCount > 0)
        runWithHelpers({runSweeper, &sweep});
    else
        runSweeper(&sweep, 0);
    // Every list but those of present owners is taken; each of those owners
    // takes its own.
    for (int32_t i = 0; i < slots; i++)
        for (unsigned spins = 0; !ownerSweep.slots[i].taken.load(std::memory_order_seq_cst); spins++)
            spinOrYield(spins);
    // The owners still sweeping are visitors.
    ownerSweep.open.store(false, std::memory_order_seq_cst);
    ownerSweep.ready.store(false, std::memory_order_seq_cst);
    for (unsigned spins = 0; ownerSweep.visitors.load(std::memory_order_seq_cst) != 0; spins++)
        spinOrYield(spins);
    for (int32_t i = 0; i <= helperCount; i++) {
        totals.add(sweep.totals[i]);
        finishDeferred(sweep.deferred[i], sweep.collecting);
    }
    for (int32_t i = 0; i < slots; i++) {
        totals.add(ownerSweep.slots[i].totals);
        finishDeferred(ownerSweep.slots[i].deferred, sweep.collecting);
    }
}

void sweepAlone(SweepTotals& totals) {
    ThreadRegistry& registry = threadRegistry();
    sweepList(&registry.orphanHead, currentThread(), totals);
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next) sweepThreadList(t, totals, nullptr);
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

namespace {

bool collectionDue(const CollectorState& collector) {
    return collector.allocatedSinceCollection.load(std::memory_order_relaxed) >=
               collector.threshold.load(std::memory_order_relaxed) ||
           collector.collectionRequested.load(std::memory_order_relaxed);
}

// True when a thread other than the collecting one stops for this
// collection (its count was raised before its busy counter fell, which the
// quiescence scan read).
bool anotherThreadStopping(const ThreadRegistry& registry) {
    InterpreterThread* self = currentThread();
    for (InterpreterThread* t = registry.head; t != nullptr; t = t->next)
        if (t != self && t->stopping.load(std::memory_order_relaxed) > 0) return true;
    return false;
}

// The script threads that share a collection's cost, counting at most one
// per processor.
std::uint64_t sharers(const ThreadRegistry& registry, const CollectorState& collector) {
    auto count = static_cast<std::uint64_t>(registry.threadCount);
    if (count > collector.processors) count = collector.processors;
    return count < 1 ? 1 : count;
}

void runCollection(bool onlyIfDue) {
    CollectorState& collector = collectorState();
    ThreadRegistry& registry = threadRegistry();
    platform::LockGuard collectorGuard(collector.lock);
    registry.lock.lock();
    // Threads that passed the threshold together all come here: the first
    // collects, and the others find the count reset when their turn comes.
    if ((gcSignal.load(std::memory_order_relaxed) & kCollecting) || (onlyIfDue && !collectionDue(collector))) {
        registry.lock.unlock();
        return;
    }
    ownerSweep.collecting.store(currentThread(), std::memory_order_relaxed);
    announceCollection();
    while (!everyThreadQuiet(registry)) {
        registry.lock.unlock();
        collector.quiescenceEvent.wait();
        registry.lock.lock();
    }

    int32_t helperCount = 0;
    // Owners mark their own threads' objects: helpers join when the live heap
    // is large for the threads that share it.
    if (collector.helperLimit > 0 &&
        collector.lastLiveObjects >= collector.parallelMinimum * sharers(registry, collector))
        helperCount = availableHelpers(collector.helperLimit);
    bool sharedSweep = helperCount > 0 || registry.threadCount > 1;
    // Threads that stop for this collection will mark with it; when none
    // does (the others wait for a message, say), the collecting thread marks
    // alone, with the plain claims of a serial mark.
    bool sharedMark = helperCount > 0 || (sharedSweep && anotherThreadStopping(registry));
    if (sharedSweep) prepareOwnerSlots(helperCount + 1, sharedMark);

    Marker marker(collector);
    if (sharedMark) {
        markShared(marker, helperCount, ownerSweep.pool);
    } else {
        markRootObjects(marker);
        marker.drain();
    }
    marker.finishOverflow(registry);

    SweepTotals totals;
    if (sharedSweep)
        sweepShared(helperCount, totals);
    else
        sweepAlone(totals);
    headerOf(registry.mainThread)->nextObject &= ~kMarkBit;
    marker.unmarkUnlisted();
    // No thread is inside an array operation now.
    releaseRetiredArrayTables();

    if (helperCount > 0) collector.parallelCollections++;
    collector.lastLiveObjects = marker.marked();
    collector.collections++;
    collector.objectsMarked += marker.marked();
    collector.objectsFreed += totals.freed;
    if (totals.kept + totals.freed > collector.largestHeap)
        collector.largestHeap = totals.kept + totals.freed;
#ifdef PELK_GC_STRESS
    std::uint64_t threshold = kMinimumThreshold;
#else
    // Each script thread, up to one per processor, may allocate the minimum
    // between two collections: threads that allocate side by side keep their
    // garbage in caches of their own, and share the cost of each collection.
    std::uint64_t minimum = collector.minimumThreshold * sharers(registry, collector);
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
    ownerSweep.collecting.store(nullptr, std::memory_order_relaxed);
    gcSignal.store(0, std::memory_order_release);
    // Owners that came too late to sweep wait for this.
    signalOwners();
    registry.lock.unlock();
}

}  // namespace

void collect() { runCollection(false); }

namespace {

void sleepOnSignal(std::uint32_t seen) {
    ownerSweep.sleepers.fetch_add(1, std::memory_order_seq_cst);
    platform::waitWhileEqual(&ownerSweep.signal, seen);
    ownerSweep.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// A present owner (a visitor) waits for the sweep to open and sweeps its
// list.  It may also have come after the sweep took its list and closed
// (the collection waits for it as a visitor).
void sweepWhenOpen(OwnerSlot& slot, InterpreterThread* t) {
    for (;;) {
        std::uint32_t seen = ownerSweep.signal.load(std::memory_order_seq_cst);
        if (ownerSweep.open.load(std::memory_order_seq_cst)) {
            if (!slot.taken.exchange(true, std::memory_order_acq_rel)) sweepThreadList(t, slot.totals, &slot.deferred);
            return;
        }
        if (slot.taken.load(std::memory_order_seq_cst)) return;
        sleepOnSignal(seen);
    }
}

void takePartAsOwner(InterpreterThread* t) {
    for (;;) {
        std::uint32_t seen = ownerSweep.signal.load(std::memory_order_seq_cst);
        ownerSweep.visitors.fetch_add(1, std::memory_order_seq_cst);
        if (ownerSweep.ready.load(std::memory_order_seq_cst)) {
            if (OwnerSlot* slot = ownerSlotOf(t)) {
                slot->present.store(true, std::memory_order_seq_cst);
                markAsOwner(*slot, t);
                sweepWhenOpen(*slot, t);
                ownerSweep.visitors.fetch_sub(1, std::memory_order_release);
                return;
            }
        }
        ownerSweep.visitors.fetch_sub(1, std::memory_order_release);
        if (!(gcSignal.load(std::memory_order_acquire) & kCollecting) &&
            collectorState().claimant.load(std::memory_order_seq_cst) == nullptr)
            return;
        sleepOnSignal(seen);
    }
}

}  // namespace

void sweepOwnListWhileCollecting(InterpreterThread* t) {
    // The collecting thread itself (a finaliser that enters a busy section)
    // neither marks nor sweeps as an owner of its own collection.
    if (ownerSweep.collecting.load(std::memory_order_relaxed) == t) return;
    StoppingForCollection stopping(t);
    takePartAsOwner(t);
}

bool waitOutCollection(InterpreterThread* t) {
    if (ownerSweep.collecting.load(std::memory_order_relaxed) == t) return false;
    // Every waiter wakes at the end together, rather than one after another
    // through the collector lock.  A collection that begins before this
    // thread has seen the end of the last one finds it taking part again.
    for (;;) {
        sweepOwnListWhileCollecting(t);
        std::uint32_t seen = ownerSweep.signal.load(std::memory_order_seq_cst);
        if (!(gcSignal.load(std::memory_order_acquire) & kCollecting)) return true;
        sleepOnSignal(seen);
    }
}

void collectIfDue() {
    CollectorState& collector = collectorState();
    // Threads that pass the threshold together all come here; one collects,
    // and the others sweep their own lists for it instead of waiting idle.
    InterpreterThread* t = currentThread();
    InterpreterThread* holder = nullptr;
    if (t != nullptr && !collector.claimant.compare_exchange_strong(holder, t, std::memory_order_acq_rel)) {
        if (holder != t) {
            sweepOwnListWhileCollecting(t);
            return;
        }
        runCollection(true);  // from inside the claimant's own collection (a finaliser): returns
        return;
    }
    runCollection(true);
    if (t == nullptr) return;
    collector.claimant.store(nullptr, std::memory_order_seq_cst);
    signalOwners();
}

void frameFinaliser(void*) {}
void functionFinaliser(void*) {}

}  // namespace pelk
