#include "collections/array.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "memory/heap.h"
#include "platform/shared_words.h"
#include "platform/sync.h"
#include "runtime/exceptions.h"
#include "runtime/thread.h"


namespace pelk {

ArrayTable kDeletedTableRecord{};

namespace {

inline uint32_t hashOf(const Value& key) {
    if (key.type == PELK_STRING) [[unlikely]] {
        uint32_t h = 0;
        if (key.payload.string != nullptr)
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key.payload.string);
                 *p != 0; p++)
                h = h * 31 + *p;
        return h;
    }
    uint32_t low;
    std::memcpy(&low, &key.payload, sizeof low);
    return low;
}

}  // namespace

uint32_t keyHash(const Value& key) { return hashOf(key); }

namespace {

constexpr uint32_t kSmallBuckets = kInitialBucketCount;
constexpr uint32_t kSmallCapacity = kSmallBuckets - 1;  // the 13th key makes the table grow

// ---- Racy-safe access ------------------------------------------------------------
//
// Fields that another thread may change at the same time are read and written
// with relaxed atomic operations: plain moves, but the compiler may neither
// split nor repeat them, so a bounds check holds for the index it checked.

template <typename T>
T loadShared(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <typename T>
void storeShared(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// A bucket head or the link word of a stored value (which 16-byte unit
// stores also write).
uint32_t loadLink(const uint32_t& link) { return loadShared(link); }
void storeLink(uint32_t& link, uint32_t index) { storeShared(link, index); }

ArrayTable* loadTable(const PelkArray* array) {
    return __atomic_load_n(&array->table, __ATOMIC_ACQUIRE);
}

// Publishes `replacement` unless another thread replaced `expected` first.
bool publishTable(PelkArray* array, ArrayTable* expected, ArrayTable* replacement) {
    return __atomic_compare_exchange_n(&array->table, &expected, replacement, false,
                                       __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

// A unit as two words: low = type | word << 32, high = payload.
struct UnitBits {
    uint64_t low;
    uint64_t high;
    int32_t type() const { return static_cast<int32_t>(low); }
    uint32_t word() const { return static_cast<uint32_t>(low >> 32); }
    Value value() const {
        Value v{};
        v.type = type();
        v.payload.word = static_cast<intptr_t>(high);
        return v;
    }
};

uint64_t lowBits(int32_t type, uint32_t word) {
    return static_cast<uint32_t>(type) | static_cast<uint64_t>(word) << 32;
}

// Keys and values move as whole units, so that a reader never sees the type
// of one Value with the payload of another (platform/shared_words.h).
UnitBits loadUnit(const ArrayUnit& unit) {
    platform::WordPair words = platform::load16(&unit);
    return {words.low, words.high};
}

void storeUnit(ArrayUnit& unit, uint64_t low, uint64_t high) { platform::store16(&unit, low, high); }

void storeUnit(ArrayUnit& unit, UnitBits bits) { storeUnit(unit, bits.low, bits.high); }

void storeUnit(ArrayUnit& unit, const Value& v, uint32_t word) {
    storeUnit(unit, lowBits(v.type, word), static_cast<uint64_t>(v.payload.word));
}

void clearSlot(ArraySlot& slot, uint32_t valueWord = 0) {
    storeUnit(slot.key, 0, 0);
    storeUnit(slot.value, lowBits(PELK_NULL, valueWord), 0);
}

void writeSlot(ArraySlot& slot, const Value& key, uint32_t hash, const Value& value, uint32_t next) {
    storeUnit(slot.key, key, hash);
    storeUnit(slot.value, value, next);
}

// ---- Key matching --------------------------------------------------------------------
//
// An entry matches when its stored hash equals the key's and pelkEqual calls
// the keys equal.  Keys of one type are compared here; the stored hash and
// type are one 64-bit comparison.

// Keys that reach here almost always have the same text (their hashes are
// equal), and are short: a byte loop beats a call of strcmp.
// A string Value with a null payload is the empty string.
bool sameText(const char* a, const char* b) {
    if (a == b) return true;
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    while (*a == *b) {
        if (*a == 0) return true;
        a++;
        b++;
    }
    return false;
}

struct Probe {
    const Value& key;
    uint32_t hash;
    uint64_t low;  // the key's type and hash as a stored key unit has them

    explicit Probe(const Value& k) : key(k), hash(hashOf(k)), low(lowBits(k.type, hash)) {}

    [[gnu::always_inline]] bool matches(UnitBits stored) const {
        if (stored.low == low) {
            if (key.type == PELK_INTEGER) return static_cast<int32_t>(stored.high) == key.payload.integer;
            return sameKeyOfItsType(stored);
        }
        return stored.word() == hash && sameKeyOfAnotherType(stored);
    }

    [[gnu::noinline]] bool sameKeyOfItsType(UnitBits stored) const {
        switch (key.type) {
        case PELK_REAL:
            return std::bit_cast<double>(stored.high) == key.payload.real;
        case PELK_STRING:
            return sameText(reinterpret_cast<const char*>(stored.high), key.payload.string);
        default:
            return static_cast<intptr_t>(stored.high) == key.payload.word;
        }
    }

    // The same hash with another type: an integer and a real, say.
    [[gnu::noinline]] bool sameKeyOfAnotherType(UnitBits stored) const {
        return pelkEqual(key, stored.value()) != 0;
    }
};

// ---- Table shapes ---------------------------------------------------------------------

bool isDense(const ArrayTable* table) { return table != nullptr && table->units != nullptr; }

uint32_t bucketCountOf(const ArrayTable* table) {
    return table == nullptr ? kSmallBuckets : kSmallBuckets << table->shift;
}

// hash mod (13 << shift), without a division: the low `shift` bits pass
// through and the rest is reduced mod 13 (a multiplication).
uint32_t bucketIndex(uint32_t hash, uint32_t shift) {
    uint32_t lowMask = (1u << shift) - 1;
    return ((hash >> shift) % kSmallBuckets) << shift | (hash & lowMask);
}

uint32_t* headOf(ArrayTable* table, uint32_t hash) {
    return &table->heads()[bucketIndex(hash, table->shift)];
}

std::size_t slotOffsetOf(uint32_t shift) {
    std::size_t headBytes = shift == 0 ? 0 : (std::size_t{kSmallBuckets} << shift) * sizeof(uint32_t);
    return (sizeof(ArrayTable) + headBytes + 15) & ~std::size_t{15};
}

std::size_t tableBytes(uint32_t shift, uint32_t capacity) {
    return slotOffsetOf(shift) + std::size_t{capacity} * sizeof(ArraySlot);
}

constexpr std::size_t kUnitOffset = (sizeof(ArrayTable) + 15) & ~std::size_t{15};

// The units of a dense table that may hold an entry: every one below it.
uint32_t extentOf(const ArrayTable* table) {
    uint32_t extent = loadShared(table->used);
    return extent < table->capacity ? extent : table->capacity;
}

// A dense table's units beyond its extent were never written, so their pages
// hold no memory: the table counts as its header and its extent.
std::size_t denseBytes(uint32_t extent) { return kUnitOffset + std::size_t{extent} * sizeof(ArrayUnit); }

std::size_t tableBytesOf(const ArrayTable* table) {
    if (isDense(table)) return denseBytes(extentOf(table));
    return tableBytes(table->shift, table->capacity);
}

// A zeroed table: every head 0, every slot a null key and value.  Its bytes
// count toward the collection trigger like an object's, since the array
// that owns it lives and dies with the collector.
ArrayTable* newTable(uint32_t shift, uint32_t capacity) {
    std::size_t slotOffset = slotOffsetOf(shift);
    void* block = allocateZeroed(1, tableBytes(shift, capacity));
    if (block == nullptr) pelkNotEnoughMemory();
    countOwnedAllocation(tableBytes(shift, capacity));
    auto* table = static_cast<ArrayTable*>(block);
    table->shift = shift;
    table->capacity = capacity;
    table->slots = reinterpret_cast<ArraySlot*>(static_cast<char*>(block) + slotOffset);
    return table;
}

ArrayTable* newHashedTable(uint32_t shift) {
    if (shift > 27) pelkNotEnoughMemory();  // 13 << 28 buckets would pass INT32_MAX
    return newTable(shift, (kSmallBuckets << shift) - 1);
}

// ---- Dense tables ----------------------------------------------------------------------
//
// A dense table of B = 13 << shift buckets holds integer keys 0 .. 2B - 1:
// key k is in bucket k mod B, whose only other possible key is k + B or
// k - B.  Unit k holds k's value with kDenseEntry in its word, or
// kDenseNewer when the other key of its bucket is present and came first;
// an absent key's unit is all zero.

// 26 << 26 units is the last size whose keys are all non-negative integers.
constexpr uint32_t kMaxDenseShift = 26;
// The extent of the units that may be set grows by this many at a time.
constexpr uint32_t kExtentStep = 256;

ArrayTable* newDenseTable(uint32_t shift) {
    uint32_t capacity = (2 * kSmallBuckets) << shift;
    std::size_t bytes = kUnitOffset + std::size_t{capacity} * sizeof(ArrayUnit);
    void* block = allocateZeroed(1, bytes);
    if (block == nullptr) pelkNotEnoughMemory();
    countOwnedAllocation(denseBytes(0));
    auto* table = static_cast<ArrayTable*>(block);
    table->shift = shift;
    table->capacity = capacity;
    table->units = reinterpret_cast<ArrayUnit*>(static_cast<char*>(block) + kUnitOffset);
    return table;
}

// The key a dense table's unit stands for, as a stored key unit holds it.
UnitBits denseKey(uint32_t index) { return {lowBits(PELK_INTEGER, index), index}; }

bool holdsEntry(UnitBits unit) { return unit.word() != 0; }

// The other unit of the bucket of unit `index`.
uint32_t partnerOf(const ArrayTable* table, uint32_t index) {
    uint32_t buckets = bucketCountOf(table);
    return index < buckets ? index + buckets : index - buckets;
}

// The word of a key that joins its bucket: it heads the chain when the
// bucket's other key is there.
uint32_t wordOfNew(const ArrayTable* table, uint32_t index) {
    return holdsEntry(loadUnit(table->units[partnerOf(table, index)])) ? kDenseNewer : kDenseEntry;
}

uint32_t extentCovering(const ArrayTable* table, uint32_t index) {
    uint32_t extent = (index / kExtentStep + 1) * kExtentStep;
    return extent < table->capacity ? extent : table->capacity;
}

// Widens the extent of the units that may be set to cover unit `index`.
// The extent never shrinks, also when threads race: the collector marks the
// units below it.
void coverUnit(ArrayTable* table, uint32_t index) {
    uint32_t extent = loadShared(table->used);
    if (index < extent) return;
    uint32_t wanted = extentCovering(table, index);
    while (extent < wanted) {
        if (__atomic_compare_exchange_n(&table->used, &extent, wanted, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
            countOwnedAllocation(std::size_t{wanted - extent} * sizeof(ArrayUnit));
            return;
        }
    }
}

// The unit holding the entry that matches the probe, or null.  The only
// candidate is the unit of the integer whose hash the key has.
ArrayUnit* findDense(ArrayTable* table, const Probe& probe) {
    uint32_t index = probe.hash;
    if (index >= table->capacity) return nullptr;
    ArrayUnit& unit = table->units[index];
    if (!holdsEntry(loadUnit(unit)) || !probe.matches(denseKey(index))) return nullptr;
    return &unit;
}

std::atomic<ArrayTable*> retiredTables{nullptr};

bool onlyThread() {
    ThreadRegistry& registry = threadRegistry();
    platform::LockGuard guard(registry.lock);
    return registry.threadCount <= 1;
}

// Disposes of a table the array no longer uses.  While other script threads
// exist one of them may still be reading it, so it waits for the next
// collection; a lone thread holds no other reference to it.
void retireTable(ArrayTable* table) {
    if (table == nullptr || table == kDeletedTable) return;
    if (onlyThread()) {
        std::free(table);
        return;
    }
    ArrayTable* head = retiredTables.load(std::memory_order_relaxed);
    do table->retiredNext = head;
    while (!retiredTables.compare_exchange_weak(head, table, std::memory_order_release,
                                                std::memory_order_relaxed));
}

// The entries of an array with 13 buckets, in creation order.
struct SmallView {
    ArraySlot* slots;
    uint32_t capacity;
    uint32_t count;
};

SmallView smallView(PelkArray* array, ArrayTable* table) {
    SmallView view = table == nullptr ? SmallView{array->inlineSlots, array->inlineCapacity, 0}
                                      : SmallView{table->slots, table->capacity, 0};
    int32_t count = loadShared(array->count);
    view.count = count < 0 ? 0 : static_cast<uint32_t>(count) > view.capacity ? view.capacity
                                                                                  : static_cast<uint32_t>(count);
    return view;
}

[[gnu::always_inline]] inline int32_t findSmall(const SmallView& view, const Probe& probe) {
    for (uint32_t i = 0; i < view.count; i++)
        if (probe.matches(loadUnit(view.slots[i].key))) return static_cast<int32_t>(i);
    return -1;
}

// The 1-based slot of the entry matching the probe, or 0; *link is then the
// head or next word that designates it.
[[gnu::always_inline]] inline uint32_t findHashed(ArrayTable* table, const Probe& probe,
                                                  uint32_t** link = nullptr) {
    uint32_t capacity = table->capacity;
    ArraySlot* slots = table->slots;
    uint32_t* at = headOf(table, probe.hash);
    for (uint32_t steps = capacity; steps != 0; steps--) {
        uint32_t index = loadLink(*at);
        if (index - 1 >= capacity) break;  // 0 ends the chain
        ArraySlot& slot = slots[index - 1];
        if (probe.matches(loadUnit(slot.key))) {
            if (link != nullptr) *link = at;
            return index;
        }
        at = &slot.value.word;
    }
    return 0;
}

// Calls visit(key bits, value bits) for the entries of `table` (the array's
// table, loaded once) in walk order, until visit returns false; returns
// whether it never did.  Each entry's successor is read before it is
// visited, so visit may delete it.
template <typename Visit>
bool walkWhile(PelkArray* array, ArrayTable* table, Visit&& visit) {
    if (table == nullptr || table->shift == 0) {
        // A chain of 13 buckets holds its entries newest first.
        for (uint32_t bucket = kSmallBuckets; bucket-- > 0;) {
            SmallView view = smallView(array, table);
            for (uint32_t i = view.count; i-- > 0;) {
                UnitBits key = loadUnit(view.slots[i].key);
                if (key.word() % kSmallBuckets == bucket && !visit(key, loadUnit(view.slots[i].value)))
                    return false;
            }
        }
        return true;
    }
    if (isDense(table)) {
        // Bucket b holds key b, key b + B, or both, the newer first.
        uint32_t buckets = bucketCountOf(table);
        uint32_t extent = extentOf(table);
        UnitBits none{};
        for (uint32_t bucket = buckets; bucket-- > 0;) {
            if (bucket >= extent) continue;
            uint32_t high = bucket + buckets;
            UnitBits low = loadUnit(table->units[bucket]);
            UnitBits other = high < extent ? loadUnit(table->units[high]) : none;
            uint32_t first = low.word() == kDenseNewer ? bucket : high;
            uint32_t second = first == bucket ? high : bucket;
            UnitBits firstUnit = first == bucket ? low : other;
            UnitBits secondUnit = first == bucket ? other : low;
            if (holdsEntry(firstUnit) && !visit(denseKey(first), firstUnit)) return false;
            if (holdsEntry(secondUnit) && !visit(denseKey(second), secondUnit)) return false;
        }
        return true;
    }
    uint32_t capacity = table->capacity;
    uint32_t budget = capacity;
    uint32_t* heads = table->heads();
    for (uint32_t bucket = bucketCountOf(table); bucket-- > 0;) {
        uint32_t index = loadShared(heads[bucket]);
        while (index - 1 < capacity && budget != 0) {
            budget--;
            ArraySlot& slot = table->slots[index - 1];
            UnitBits key = loadUnit(slot.key);
            UnitBits value = loadUnit(slot.value);
            index = value.word();
            if (!visit(key, value)) return false;
        }
    }
    return true;
}

template <typename Visit>
void walk(PelkArray* array, ArrayTable* table, Visit&& visit) {
    walkWhile(array, table, [&visit](UnitBits key, UnitBits value) {
        visit(key, value);
        return true;
    });
}

// Appends an entry at the head of its chain in a hashed table that has a
// free slot; returns false when it has none.
bool linkNew(ArrayTable* table, UnitBits key, UnitBits value) {
    uint32_t capacity = table->capacity;
    uint32_t slot = loadShared(table->freeSlot);
    if (slot - 1 < capacity) {
        storeShared(table->freeSlot, loadLink(table->slots[slot - 1].value.word));
    } else {
        uint32_t used = loadShared(table->used);
        if (used >= capacity) return false;
        storeShared(table->used, used + 1);
        slot = used + 1;
    }
    uint32_t* head = headOf(table, key.word());
    ArraySlot& target = table->slots[slot - 1];
    storeUnit(target.key, key);
    storeUnit(target.value, (value.low & 0xFFFFFFFFu) | uint64_t{loadShared(*head)} << 32, value.high);
    storeShared(*head, slot);
    return true;
}

void nullInlineSlots(PelkArray* array) {
    for (uint32_t i = 0; i < array->inlineCapacity; i++) clearSlot(array->inlineSlots[i]);
}

// A hashed table of 13 << shift buckets holding the entries of `table`, then
// the new entry if there is one: each, in walk order, goes to the head of
// its chain.
ArrayTable* hashedFrom(PelkArray* array, ArrayTable* table, uint32_t shift, const UnitBits* key,
                       const UnitBits* value, uint32_t& moved) {
    ArrayTable* hashed = newHashedTable(shift);
    // No other thread sees the new table yet: fill it with plain stores.
    moved = 0;
    uint32_t* heads = hashed->heads();
    auto append = [&](UnitBits k, UnitBits v) {
        if (moved == hashed->capacity) return;
        uint32_t* head = &heads[bucketIndex(k.word(), hashed->shift)];
        ArraySlot& target = hashed->slots[moved];
        storeUnit(target.key, k);
        storeUnit(target.value, (v.low & 0xFFFFFFFFu) | uint64_t{*head} << 32, v.high);
        *head = ++moved;
    };
    walk(array, table, append);
    if (key != nullptr) append(*key, *value);
    hashed->used = moved;
    return hashed;
}

bool fitsDense(UnitBits key, uint32_t capacity) {
    return key.type() == PELK_INTEGER && key.word() < capacity;
}

// Whether the entries of `table` and a new key can make a dense table of
// 13 << shift buckets: all of them integers below its capacity.
bool denseCandidate(PelkArray* array, ArrayTable* table, UnitBits key, uint32_t shift) {
    if (shift > kMaxDenseShift) return false;
    uint32_t capacity = (2 * kSmallBuckets) << shift;
    if (!fitsDense(key, capacity)) return false;
    // A dense table's keys lie below its capacity, the bucket count it grows to.
    if (isDense(table)) return true;
    return walkWhile(array, table, [capacity](UnitBits k, UnitBits) { return fitsDense(k, capacity); });
}

// The dense table of 13 << shift buckets holding the entries of `table` and
// then the new entry, each, in walk order, at the head of its chain; null
// when another thread changed the source so that they no longer fit.
ArrayTable* denseFrom(PelkArray* array, ArrayTable* table, uint32_t shift, UnitBits key, UnitBits value,
                      uint32_t& moved) {
    ArrayTable* dense = newDenseTable(shift);
    moved = 0;
    uint32_t top = 0;
    // The keys are checked again: another thread may have changed the
    // source since denseCandidate saw it.
    auto place = [&](UnitBits k, UnitBits v) {
        if (!fitsDense(k, dense->capacity)) return false;
        uint32_t index = k.word();
        ArrayUnit& unit = dense->units[index];
        if (holdsEntry(loadUnit(unit))) return false;
        storeUnit(unit, lowBits(v.type(), wordOfNew(dense, index)), v.high);
        moved++;
        if (index >= top) top = index + 1;
        return true;
    };
    if (!walkWhile(array, table, place) || !place(key, value)) {
        std::free(dense);
        return nullptr;
    }
    dense->used = extentCovering(dense, top - 1);
    countOwnedAllocation(std::size_t{dense->used} * sizeof(ArrayUnit));
    return dense;
}

// A dense table grown to twice the buckets, with the new entry; null when
// the new key does not fit it.  Every old key lies below the new bucket
// count, so each has a bucket of its own and keeps its unit.
ArrayTable* denseGrown(ArrayTable* table, UnitBits key, UnitBits value, uint32_t& moved) {
    uint32_t shift = table->shift + 1;
    if (shift > kMaxDenseShift || !fitsDense(key, (2 * kSmallBuckets) << shift)) return nullptr;
    ArrayTable* dense = newDenseTable(shift);
    uint32_t index = key.word();
    moved = 0;
    uint32_t extent = extentOf(table);
    for (uint32_t i = 0; i < extent; i++) {
        UnitBits unit = loadUnit(table->units[i]);
        if (!holdsEntry(unit)) continue;
        storeUnit(dense->units[i], lowBits(unit.type(), kDenseEntry), unit.high);
        moved++;
    }
    if (holdsEntry(loadUnit(dense->units[index]))) {
        std::free(dense);  // only after lost updates
        return nullptr;
    }
    storeUnit(dense->units[index], lowBits(value.type(), wordOfNew(dense, index)), value.high);
    moved++;
    uint32_t covered = extentCovering(dense, index);
    dense->used = covered > extent ? covered : extent;
    countOwnedAllocation(std::size_t{dense->used} * sizeof(ArrayUnit));
    return dense;
}

// Doubles the buckets and then adds the new entry: the old entries, in walk
// order, each go to the head of its new chain.  When every new chain then
// holds at most one integer key the table can hold, the result is dense.
void growAndPut(PelkArray* array, ArrayTable* table, UnitBits key, UnitBits value) {
    uint32_t shift = table == nullptr ? 1 : table->shift + 1;
    uint32_t moved = 0;
    ArrayTable* grown = nullptr;
    if (isDense(table))
        grown = denseGrown(table, key, value, moved);
    else if (denseCandidate(array, table, key, shift))
        grown = denseFrom(array, table, shift, key, value, moved);
    if (grown == nullptr) grown = hashedFrom(array, table, shift, &key, &value, moved);
    if (!publishTable(array, table, grown)) {
        std::free(grown);  // another thread replaced the table first: this put is lost
        return;
    }
    storeShared(array->count, static_cast<int32_t>(moved));
    if (table == nullptr) nullInlineSlots(array);
    retireTable(table);
}

// A small table with room for one more entry than `view` holds; null when
// another thread replaced the table first.
ArrayTable* widenSmall(PelkArray* array, ArrayTable* table, const SmallView& view) {
    uint32_t capacity = view.capacity < 2 ? 4 : view.capacity * 2;
    if (capacity > kSmallCapacity) capacity = kSmallCapacity;
    ArrayTable* wider = newTable(0, capacity);
    for (uint32_t i = 0; i < view.count; i++) {
        storeUnit(wider->slots[i].key, loadUnit(view.slots[i].key));
        storeUnit(wider->slots[i].value, loadUnit(view.slots[i].value));
    }
    if (!publishTable(array, table, wider)) {
        std::free(wider);
        return nullptr;
    }
    if (table == nullptr) nullInlineSlots(array);
    retireTable(table);
    return wider;
}

[[noreturn]] void arrayWasDeleted() { pelkThrowException("Array was deleted"); }

ArrayTable* liveTable(PelkArray* array) {
    ArrayTable* table = loadTable(array);
    if (table == kDeletedTable) [[unlikely]] arrayWasDeleted();
    return table;
}

UnitBits bitsOf(const Value& v, uint32_t word) {
    return {lowBits(v.type, word), static_cast<uint64_t>(v.payload.word)};
}

void putSmall(PelkArray* array, ArrayTable* table, const Probe& probe, const Value& value) {
    SmallView view = smallView(array, table);
    int32_t found = findSmall(view, probe);
    if (found >= 0) {
        storeUnit(view.slots[found].value, value, 0);
        return;
    }
    if (view.count + 1 >= kSmallBuckets) {
        growAndPut(array, table, bitsOf(probe.key, probe.hash), bitsOf(value, 0));
        return;
    }
    if (view.count == view.capacity) {
        table = widenSmall(array, table, view);
        if (table == nullptr) return;
        view.slots = table->slots;
        view.capacity = table->capacity;
    }
    writeSlot(view.slots[view.count], probe.key, probe.hash, value, 0);
    storeShared(array->count, static_cast<int32_t>(view.count + 1));
}

void putHashed(PelkArray* array, ArrayTable* table, const Probe& probe, const Value& value) {
    uint32_t found = findHashed(table, probe);
    if (found != 0) {
        ArrayUnit& unit = table->slots[found - 1].value;
        storeUnit(unit, value, loadLink(unit.word));
        return;
    }
    int32_t count = loadShared(array->count);
    UnitBits key = bitsOf(probe.key, probe.hash);
    // A table whose slots ran out before its count reached the bucket count
    // has lost updates to another thread; it grows all the same.
    if (static_cast<int64_t>(count) + 1 >= bucketCountOf(table) ||
        !linkNew(table, key, bitsOf(value, 0))) {
        growAndPut(array, table, key, bitsOf(value, 0));
        return;
    }
    storeShared(array->count, count + 1);
}

// Adds an absent key below a dense table's capacity.
void insertDense(PelkArray* array, ArrayTable* table, uint32_t index, const Value& value, int32_t count) {
    coverUnit(table, index);
    storeUnit(table->units[index], value, wordOfNew(table, index));
    storeShared(array->count, count + 1);
}

// A new value for a present key, which keeps its place in its chain.
void overwriteDense(ArrayUnit& unit, const Value& value) { storeUnit(unit, value, loadUnit(unit).word()); }

// A hashed table with the same buckets and chains as a dense one.
ArrayTable* hashedOf(PelkArray* array, ArrayTable* table) {
    ArrayTable* hashed = newHashedTable(table->shift);
    uint32_t moved = 0;
    uint32_t* heads = hashed->heads();
    uint32_t* tail = nullptr;
    uint32_t tailBucket = 0;
    walk(array, table, [&](UnitBits k, UnitBits v) {
        if (moved == hashed->capacity) return;
        // The walk gives each chain's entries one after the other, head first.
        uint32_t bucket = bucketIndex(k.word(), hashed->shift);
        if (tail == nullptr || bucket != tailBucket) tail = &heads[bucket];
        tailBucket = bucket;
        ArraySlot& target = hashed->slots[moved];
        storeUnit(target.key, k);
        storeUnit(target.value, v.low & 0xFFFFFFFFu, v.high);
        *tail = ++moved;
        tail = &target.value.word;
    });
    hashed->used = moved;
    return hashed;
}

void putDense(PelkArray* array, ArrayTable* table, const Probe& probe, const Value& value) {
    if (ArrayUnit* unit = findDense(table, probe)) {
        overwriteDense(*unit, value);
        return;
    }
    int32_t count = loadShared(array->count);
    if (static_cast<int64_t>(count) + 1 >= bucketCountOf(table)) {
        growAndPut(array, table, bitsOf(probe.key, probe.hash), bitsOf(value, 0));
        return;
    }
    if (probe.key.type == PELK_INTEGER && probe.hash < table->capacity) {
        insertDense(array, table, probe.hash, value, count);
        return;
    }
    // A key the dense table cannot hold: from here on the table is the
    // hashed one it stands for.
    ArrayTable* hashed = hashedOf(array, table);
    if (!publishTable(array, table, hashed)) {
        std::free(hashed);  // another thread replaced the table first: this put is lost
        return;
    }
    retireTable(table);
    putHashed(array, hashed, probe, value);
}

void putLive(PelkArray* array, ArrayTable* table, const Value& key, const Value& value) {
    Probe probe(key);
    if (isDense(table))
        putDense(array, table, probe, value);
    else if (table != nullptr && table->shift != 0)
        putHashed(array, table, probe, value);
    else
        putSmall(array, table, probe, value);
}

bool deleteLive(PelkArray* array, ArrayTable* table, const Value& key) {
    Probe probe(key);
    if (isDense(table)) {
        ArrayUnit* unit = findDense(table, probe);
        if (unit == nullptr) return false;
        storeUnit(*unit, 0, 0);
        // The other key of the bucket, if there, is now alone in it.
        ArrayUnit& other = table->units[partnerOf(table, probe.hash)];
        UnitBits otherBits = loadUnit(other);
        if (otherBits.word() == kDenseNewer)
            storeUnit(other, lowBits(otherBits.type(), kDenseEntry), otherBits.high);
        storeShared(array->count, loadShared(array->count) - 1);
        return true;
    }
    if (table == nullptr || table->shift == 0) {
        SmallView view = smallView(array, table);
        int32_t found = findSmall(view, probe);
        if (found < 0) return false;
        for (uint32_t i = static_cast<uint32_t>(found); i + 1 < view.count; i++) {
            storeUnit(view.slots[i].key, loadUnit(view.slots[i + 1].key));
            storeUnit(view.slots[i].value, loadUnit(view.slots[i + 1].value));
        }
        clearSlot(view.slots[view.count - 1]);
        storeShared(array->count, static_cast<int32_t>(view.count - 1));
        return true;
    }
    uint32_t* link = nullptr;
    uint32_t found = findHashed(table, probe, &link);
    if (found == 0) return false;
    ArraySlot& slot = table->slots[found - 1];
    storeLink(*link, loadLink(slot.value.word));
    // A freed slot holds nulls, so a reader that still reaches it finds no
    // reference to an object the collector may free.
    clearSlot(slot, loadShared(table->freeSlot));
    storeShared(table->freeSlot, found);
    storeShared(array->count, loadShared(array->count) - 1);
    return true;
}

Value getLive(PelkArray* array, ArrayTable* table, const Value& key) {
    Probe probe(key);
    if (isDense(table)) {
        ArrayUnit* unit = findDense(table, probe);
        return unit != nullptr ? loadUnit(*unit).value() : Value{};
    }
    if (table != nullptr && table->shift != 0) {
        uint32_t found = findHashed(table, probe);
        return found != 0 ? loadUnit(table->slots[found - 1].value).value() : Value{};
    }
    SmallView view = smallView(array, table);
    int32_t found = findSmall(view, probe);
    return found >= 0 ? loadUnit(view.slots[found].value).value() : Value{};
}

// A copy of a table for a clone: the same shape and chains.
ArrayTable* copyTable(PelkArray* source, ArrayTable* table, uint32_t& copied) {
    copied = 0;
    if (isDense(table)) {
        ArrayTable* copy = newDenseTable(table->shift);
        uint32_t extent = extentOf(table);
        for (uint32_t i = 0; i < extent; i++) {
            UnitBits unit = loadUnit(table->units[i]);
            if (!holdsEntry(unit)) continue;
            storeUnit(copy->units[i], unit);
            copied++;
        }
        copy->used = extent;
        return copy;
    }
    if (table == nullptr || table->shift == 0) {
        SmallView view = smallView(source, table);
        if (view.count <= kMaxInlineSlots) return nullptr;
        ArrayTable* copy = newTable(0, view.count);
        for (uint32_t i = 0; i < view.count; i++) {
            storeUnit(copy->slots[i].key, loadUnit(view.slots[i].key));
            storeUnit(copy->slots[i].value, loadUnit(view.slots[i].value));
        }
        copied = view.count;
        return copy;
    }
    ArrayTable* copy = newHashedTable(table->shift);
    uint32_t capacity = table->capacity;
    uint32_t* heads = table->heads();
    uint32_t* copyHeads = copy->heads();
    for (uint32_t bucket = 0; bucket < bucketCountOf(table); bucket++) {
        uint32_t* tail = &copyHeads[bucket];
        uint32_t index = loadShared(heads[bucket]);
        while (index - 1 < capacity && copied < capacity) {
            const ArraySlot& slot = table->slots[index - 1];
            UnitBits value = loadUnit(slot.value);
            ArraySlot& target = copy->slots[copied];
            storeUnit(target.key, loadUnit(slot.key));
            storeUnit(target.value, value.low & 0xFFFFFFFFu, value.high);
            *tail = ++copied;
            tail = &target.value.word;
            index = value.word();
        }
    }
    copy->used = copied;
    return copy;
}

// An empty constructor's array has no slot of its own: half the bytes of
// one with a slot (a tree's leaves are such arrays), and its first put
// makes the small table that a second put would make anyway.
uint32_t inlineCapacityFor(int32_t expected) {
    if (expected < 1) return 0;
    return static_cast<uint32_t>(expected) > kMaxInlineSlots ? kMaxInlineSlots : static_cast<uint32_t>(expected);
}

uint32_t arrayObjectSize(uint32_t inlineCapacity) {
    return static_cast<uint32_t>(offsetof(PelkArray, inlineSlots) + inlineCapacity * sizeof(ArraySlot));
}

PelkArray* initialiseArrayObject(void* block, uint32_t inlineCapacity) {
    std::memset(block, 0, arrayObjectSize(inlineCapacity));
    auto* array = static_cast<PelkArray*>(block);
    array->inlineCapacity = inlineCapacity;
    return array;
}

PelkArray* newArrayObject(uint32_t inlineCapacity) {
    if (inlineCapacity < 1) inlineCapacity = 1;
    if (inlineCapacity > kMaxInlineSlots) inlineCapacity = kMaxInlineSlots;
    return initialiseArrayObject(pelkAllocateObject(arrayObjectSize(inlineCapacity), finaliseArray),
                                 inlineCapacity);
}

}  // namespace

void finaliseArray(void* payload) {
    // Nothing can reach an array the collector frees, so its table goes at once.
    releaseArrayTable(static_cast<PelkArray*>(payload));
}

PelkArray* createArray(int32_t expected) {
    uint32_t inlineCapacity = inlineCapacityFor(expected);
    return initialiseArrayObject(pelkAllocateObject(arrayObjectSize(inlineCapacity), finaliseArray),
                                 inlineCapacity);
}

PelkArray* createArrayWhileBusy(InterpreterThread* t, int32_t expected) {
    uint32_t inlineCapacity = inlineCapacityFor(expected);
    return initialiseArrayObject(allocateWhileBusy(t, arrayObjectSize(inlineCapacity), finaliseArray),
                                 inlineCapacity);
}

int32_t arrayBucketCount(const PelkArray* array) {
    ArrayTable* table = loadTable(array);
    return static_cast<int32_t>(table == kDeletedTable ? kSmallBuckets : bucketCountOf(table));
}

bool arrayIsDeleted(const PelkArray* array) { return loadTable(array) == kDeletedTable; }

bool arrayIsDense(const PelkArray* array) { return isDense(loadTable(array)); }

std::size_t arrayTableBytes(const PelkArray* array) {
    ArrayTable* table = loadTable(array);
    if (table == nullptr || table == kDeletedTable) return 0;
    return tableBytesOf(table);
}

void forEachEntry(PelkArray* array, void (*visit)(const Value&, const Value&, void*), void* context) {
    ArrayTable* table = loadTable(array);
    if (table == kDeletedTable) return;
    walk(array, table, [&](UnitBits key, UnitBits value) {
        visit(key.value(), value.value(), context);
    });
}

void releaseRetiredArrayTables() {
    ArrayTable* table = retiredTables.exchange(nullptr, std::memory_order_acquire);
    while (table != nullptr) {
        ArrayTable* next = table->retiredNext;
        std::free(table);
        table = next;
    }
}

}  // namespace pelk

using namespace pelk;

extern "C" PelkArray* pelkCreateArray(void) { return newArrayObject(1); }

namespace pelk {
namespace {

// The slot holding the key whose type and hash make `low`, or null when
// there is none; same(payload) compares a stored payload of that type with
// the key.  Sets *general when the answer needs the general lookup (a key of
// another type with the same hash, or a deleted array).  Kept small so that
// the common lookups run without saving registers or calling anything.
template <typename Same>
[[gnu::always_inline]] inline ArraySlot* findOfType(PelkArray* array, ArrayTable* table, uint32_t hash,
                                                    uint64_t low, Same&& same, bool* general) {
    if (isDense(table)) {
        *general = true;
        return nullptr;
    }
    if (table != nullptr && table->shift != 0) {
        uint32_t capacity = table->capacity;
        ArraySlot* slots = table->slots;
        uint32_t index = loadLink(*headOf(table, hash));
        for (uint32_t steps = capacity; index - 1 < capacity && steps != 0; steps--) {
            ArraySlot& slot = slots[index - 1];
            UnitBits stored = loadUnit(slot.key);
            if (stored.word() == hash) {
                if (stored.low != low) break;
                if (same(stored.high)) return &slot;
            }
            index = loadLink(slot.value.word);
        }
        if (index - 1 >= capacity) return nullptr;
    } else if (table != kDeletedTable) {
        SmallView view = smallView(array, table);
        for (uint32_t i = 0; i < view.count; i++) {
            UnitBits stored = loadUnit(view.slots[i].key);
            if (stored.word() == hash) {
                if (stored.low != low) {
                    *general = true;
                    return nullptr;
                }
                if (same(stored.high)) return &view.slots[i];
            }
        }
        return nullptr;
    }
    *general = true;
    return nullptr;
}

[[gnu::noinline]] Value getGeneral(PelkArray* array, const Value& key) {
    return getLive(array, liveTable(array), key);
}

[[gnu::noinline]] void putGeneral(PelkArray* array, const Value& key, const Value& value) {
    putLive(array, liveTable(array), key, value);
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

// The slot of an integer or string key by the short way; null with *general
// clear when the key is certainly absent, null with *general set when only
// the general lookup can tell.
[[gnu::always_inline]] inline ArraySlot* findQuickly(PelkArray* array, const Value& key, bool* general) {
    ArrayTable* table = loadTable(array);
    if (key.type == PELK_INTEGER) {
        int32_t integer = key.payload.integer;
        uint32_t hash = static_cast<uint32_t>(integer);
        return findOfType(array, table, hash, lowBits(PELK_INTEGER, hash),
                          [integer](uint64_t stored) { return static_cast<int32_t>(stored) == integer; },
                          general);
    }
    if (key.type == PELK_STRING) {
        const char* text = key.payload.string;
        uint32_t hash = hashOf(key);
        return findOfType(array, table, hash, lowBits(PELK_STRING, hash),
                          [text](uint64_t stored) { return sameText(reinterpret_cast<const char*>(stored), text); },
                          general);
    }
    *general = true;
    return nullptr;
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

// The lookups of keys that are not integers of a dense table, out of line so
// that those take their short way without saving registers.
[[gnu::noinline]] void putNotDense(PelkArray* array, const Value& key, const Value& value) {
    bool general = false;
    if (ArraySlot* slot = findQuickly(array, key, &general)) {
        storeUnit(slot->value, value, loadLink(slot->value.word));
        return;
    }
    putGeneral(array, key, value);
}

[[gnu::noinline]] Value getNotDense(PelkArray* array, const Value& key) {
    bool general = false;
    if (ArraySlot* slot = findQuickly(array, key, &general)) return loadUnit(slot->value).value();
    if (!general) return Value{};
    return getGeneral(array, key);
}

}  // namespace
}  // namespace pelk

extern "C" void pelkPutArray(PelkArray* array, Value key, Value value) {
    // Integer keys of a dense table, and overwriting the value of an integer
    // or string key, take the short way.
    if (ArrayTable* table = denseTableOf(array); table != nullptr && key.type == PELK_INTEGER) {
        auto index = static_cast<uint32_t>(key.payload.integer);
        if (index < table->capacity) {
            ArrayUnit& unit = table->units[index];
            UnitBits stored = loadUnit(unit);
            if (holdsEntry(stored)) {
                storeUnit(unit, value, stored.word());
                return;
            }
            int32_t count = loadShared(array->count);
            if (static_cast<int64_t>(count) + 1 < bucketCountOf(table)) {
                insertDense(array, table, index, value, count);
                return;
            }
        }
        putGeneral(array, key, value);
        return;
    }
    putNotDense(array, key, value);
}

extern "C" Value pelkGetArray(PelkArray* array, Value key) {
    if (key.type == PELK_INTEGER) {
        ArrayTable* table = loadTable(array);
        if (table == nullptr) {
            // Entries inline: the integer keys of small arrays (tree nodes,
            // pairs) are found here without a call.
            auto hash = static_cast<uint32_t>(key.payload.integer);
            uint64_t low = lowBits(PELK_INTEGER, hash);
            SmallView view = smallView(array, nullptr);
            for (uint32_t i = 0; i < view.count; i++) {
                UnitBits stored = loadUnit(view.slots[i].key);
                if (stored.word() != hash) continue;
                // A real key of the same hash may equal the integer.
                if (stored.low != low) return getGeneral(array, key);
                if (static_cast<uint32_t>(stored.high) == hash) return loadUnit(view.slots[i].value).value();
            }
            return Value{};
        }
        if (table->units != nullptr) return denseValue(table, key.payload.integer);
    }
    return getNotDense(array, key);
}

extern "C" int32_t pelkHasArrayKey(PelkArray* array, Value key) {
    ArrayTable* table = liveTable(array);
    Probe probe(key);
    if (isDense(table)) return findDense(table, probe) != nullptr ? 1 : 0;
    if (table != nullptr && table->shift != 0) return findHashed(table, probe) != 0 ? 1 : 0;
    return findSmall(smallView(array, table), probe) >= 0 ? 1 : 0;
}

extern "C" int32_t pelkDelArray(PelkArray* array, Value key) {
    return deleteLive(array, liveTable(array), key) ? 1 : 0;
}

extern "C" void pelkClearArray(PelkArray* array) {
    ArrayTable* table = loadTable(array);
    if (table == kDeletedTable) return;
    nullInlineSlots(array);
    if (isDense(table)) {
        uint32_t extent = extentOf(table);
        for (uint32_t i = 0; i < extent; i++) storeUnit(table->units[i], 0, 0);
    } else if (table != nullptr) {
        uint32_t used = table->shift == 0 ? table->capacity : loadShared(table->used);
        if (used > table->capacity) used = table->capacity;
        for (uint32_t i = 0; i < used; i++) clearSlot(table->slots[i]);
        if (table->shift != 0) {
            uint32_t* heads = table->heads();
            for (uint32_t b = 0; b < bucketCountOf(table); b++) storeShared(heads[b], 0u);
            storeShared(table->used, 0u);
            storeShared(table->freeSlot, 0u);
        }
    }
    storeShared(array->count, 0);
}

extern "C" void pelkDeleteArray(PelkArray* array) {
    ArrayTable* table = loadTable(array);
    do {
        if (table == kDeletedTable) return;
    } while (!__atomic_compare_exchange_n(&array->table, &table, kDeletedTable, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    nullInlineSlots(array);
    storeShared(array->count, 0);
    retireTable(table);
}

extern "C" PelkArray* pelkCloneArray(PelkArray* source) {
    ArrayTable* table = liveTable(source);
    uint32_t copied = 0;
    ArrayTable* copy = copyTable(source, table, copied);
    PelkArray* clone;
    try {
        clone = newArrayObject(copy == nullptr ? smallView(source, table).count : 1);
    } catch (...) {
        std::free(copy);
        throw;
    }
    if (copy == nullptr) {
        // An array with 13 buckets and at most three entries keeps them inline.
        SmallView view = smallView(source, table);
        if (view.count > clone->inlineCapacity) view.count = clone->inlineCapacity;
        for (uint32_t i = 0; i < view.count; i++) {
            storeUnit(clone->inlineSlots[i].key, loadUnit(view.slots[i].key));
            storeUnit(clone->inlineSlots[i].value, loadUnit(view.slots[i].value));
        }
        copied = view.count;
    }
    clone->table = copy;
    clone->count = static_cast<int32_t>(copied);
    return clone;
}

extern "C" void pelkAddArray(PelkArray* destination, PelkArray* source) {
    liveTable(destination);
    ArrayTable* sourceTable = liveTable(source);
    if (destination == source) return;  // every key is already there with its value
    walk(source, sourceTable, [destination](UnitBits key, UnitBits value) {
        putLive(destination, liveTable(destination), key.value(), value.value());
    });
}

extern "C" void pelkSubArray(PelkArray* destination, PelkArray* source) {
    liveTable(destination);
    ArrayTable* sourceTable = liveTable(source);
    walk(source, sourceTable, [destination](UnitBits key, UnitBits) {
        deleteLive(destination, liveTable(destination), key.value());
    });
}
