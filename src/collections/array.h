// Associative arrays: separate-chaining hash tables keyed by any Value.
//
// Observable shape.  Every walk over an array visits the buckets from the
// highest index down to 0 and each chain from its head; new entries go to the
// head of their chain; buckets start at 13 and double when the count of
// entries reaches the bucket count, re-linking the old chains (taken in walk
// order) at the heads of the new ones.  So the order scripts see through
// getKeys follows from the sequence of puts and deletes alone.
//
// Storage.  The array object holds its count, up to three inline slots and
// a pointer to a table (one block of ordinary memory):
//   - no table: as many entries as the object has inline slots;
//   - a small table (13 buckets, so at most 12 entries): the entries in
//     creation order, with no bucket heads; a walk computes the chains,
//     because a chain of 13 buckets is just its entries newest first;
//   - a hashed table (26 buckets or more): bucket heads and a pool of slots
//     linked by 1-based indices, with a free list of deleted slots;
//   - a dense table (26 buckets or more): while every key is an integer from
//     0 up to twice the bucket count B, a chain holds at most the two keys
//     b and b + B, and the table is just the values indexed by the key, each
//     with a mark telling which of two keys of a chain came last.  The first
//     insert of another key turns it into the hashed table it stands for; a
//     growth whose keys all fit builds a dense table again.
//
// Unsynchronised use.  Arrays have no lock; threads that share one should
// serialise, but a script that does not must not corrupt the interpreter.
// So a table is never freed while a thread may hold it: a table replaced by
// growth or deletion is retired and freed by the next collection, when every
// thread is outside its busy sections (array operations run inside one).
// Every index read from a table is bounds-checked and every chain walk is
// bounded by the table's slot count, so lost updates can at worst lose or
// duplicate entries.  A key or value is stored as one aligned 16-byte unit
// (type, a 32-bit word of our own, payload) written and read with single
// 16-byte moves, so a reader never sees the type of one Value with the
// payload of another.  The collector marks every slot of a table, linked or
// not, so no slot can hold a reference to a freed object.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/shared_words.h"
#include "runtime/value.h"

struct InterpreterThread;

namespace pelk {

// The type, payload and one 32-bit word of our own (a hash or a link) of a
// stored key or value.  The word sits where a Value has its padding, so the
// unit is the first 16 bytes of the Value it stores.
struct alignas(16) ArrayUnit {
    int32_t type;
    uint32_t word;
    intptr_t payload;
};

// key.word is the key's hash; value.word links the slot to the next one of
// its chain (hashed tables; 0 ends the chain).
struct ArraySlot {
    ArrayUnit key;
    ArrayUnit value;
};
static_assert(sizeof(ArraySlot) == 32);

struct ArrayTable {
    uint32_t shift;     // bucketCount is 13 << shift; 0 marks a small table
    uint32_t capacity;  // slots; the units of a dense table
    // Slots of a hashed table handed out so far; units of a dense table that
    // may be set (it only grows, so the collector marks every one of them).
    uint32_t used;
    uint32_t freeSlot;  // head of a hashed table's free list (1-based; 0 = none)
    ArraySlot* slots;   // null in a dense table
    ArrayUnit* units;   // a dense table's values by key; null in the others
    ArrayTable* retiredNext;
    // A hashed table's bucket heads (13 << shift 1-based indices) follow,
    // then its slots.
    uint32_t* heads() { return reinterpret_cast<uint32_t*>(this + 1); }
};

// The finaliser of every array object (the collector also tells arrays by it).
void finaliseArray(void* payload);

inline constexpr int32_t kInitialBucketCount = 13;
// An array object has room for 0 to 3 entries of its own (objects of 32 to
// 128 bytes with the header); more go to a table.
inline constexpr uint32_t kMaxInlineSlots = 3;

// The hash of a key: strings by their bytes (h = h * 31 + byte), everything
// else by the first 32 bits of the payload.
uint32_t keyHash(const Value& key);

// The word of a dense table's unit that holds a value: kDenseNewer for the
// later of two keys in one chain (it heads the chain), kDenseEntry for the
// others.  An absent key's unit is all zero.
inline constexpr uint32_t kDenseEntry = 1;
inline constexpr uint32_t kDenseNewer = 2;

inline Value unitValue(const ArrayUnit& unit) {
    Value v{};
    v.type = unit.type;
    v.payload.word = unit.payload;
    return v;
}

// pelkCreateArray for an array about to receive `expected` entries: the
// object keeps up to three of them itself (none when expected is 0).
PelkArray* createArray(int32_t expected);
// The same for a caller inside a busy section on thread t (script code):
// no collection can start here.
PelkArray* createArrayWhileBusy(::InterpreterThread* t, int32_t expected);

// An array's bucket count (13 for an array without a table).
int32_t arrayBucketCount(const PelkArray* array);
bool arrayIsDeleted(const PelkArray* array);
// Whether the array's entries are held in a dense table.
bool arrayIsDense(const PelkArray* array);
// Bytes of the table an array owns (0 without one), for the collector's pacing.
std::size_t arrayTableBytes(const PelkArray* array);

// Calls visit(key, value) for every entry in walk order.  visit may delete
// the entry it is given from this array, and change other arrays.
void forEachEntry(PelkArray* array, void (*visit)(const Value& key, const Value& value, void* context),
                  void* context);

template <typename Visit>
void forEachEntry(PelkArray* array, Visit&& visit) {
    forEachEntry(
        array,
        [](const Value& key, const Value& value, void* context) {
            (*static_cast<Visit*>(context))(key, value);
        },
        &visit);
}

// Calls mark(v) for every key and value an array's storage holds, linked or
// not, in no particular order.  For the collector, while every thread is
// stopped.
template <typename Mark>
void forEachStoredValue(PelkArray* array, Mark&& mark);

// Frees the tables retired since the last call.  The collector calls it
// while every thread is outside its busy sections.
void releaseRetiredArrayTables();

}  // namespace pelk

// The object is allocated with only `inlineCapacity` of its inline slots.
struct PelkArray {
    pelk::ArrayTable* table;  // null: entries inline; pelk::kDeletedTable: deleted
    int32_t count;
    uint32_t inlineCapacity;  // 0 to 3, fixed when the array is made
    pelk::ArraySlot inlineSlots[pelk::kMaxInlineSlots];
};

namespace pelk {

extern ArrayTable kDeletedTableRecord;
inline ArrayTable* const kDeletedTable = &kDeletedTableRecord;

// What finaliseArray does: frees the table of an array nothing can reach
// any more (an array without one has nothing to free).
inline void releaseArrayTable(PelkArray* array) {
    ArrayTable* table = array->table;
    if (table != nullptr && table != kDeletedTable) std::free(table);
}

template <typename Mark>
void forEachStoredValue(PelkArray* array, Mark&& mark) {
    for (uint32_t i = 0; i < array->inlineCapacity; i++) {
        mark(unitValue(array->inlineSlots[i].key));
        mark(unitValue(array->inlineSlots[i].value));
    }
    ArrayTable* table = array->table;
    if (table == nullptr || table == kDeletedTable) return;
    if (table->units != nullptr) {
        uint32_t used = __atomic_load_n(&table->used, __ATOMIC_RELAXED);
        if (used > table->capacity) used = table->capacity;
        for (uint32_t i = 0; i < used; i++) mark(unitValue(table->units[i]));
        return;
    }
    for (uint32_t i = 0; i < table->capacity; i++) {
        mark(unitValue(table->slots[i].key));
        mark(unitValue(table->slots[i].value));
    }
}

// The dense table of an array, or null when it has none (also when it is
// deleted).
inline ArrayTable* denseTableOf(const PelkArray* array) {
    ArrayTable* table = __atomic_load_n(&array->table, __ATOMIC_ACQUIRE);
    return table != nullptr && table->units != nullptr ? table : nullptr;
}

// The value of integer key `key` in a dense table (null when absent),
// without a call: every key of a dense table lies below its capacity, so a
// key beyond it is absent.  Returned as a new Value so that callers build it
// in place, as whole words.
inline Value denseValue(const ArrayTable* table, int32_t key) {
    auto index = static_cast<uint32_t>(key);
    platform::WordPair unit{0, 0};
    if (index < table->capacity) unit = platform::load16(&table->units[index]);
    if (static_cast<uint32_t>(unit.low >> 32) == 0) unit = {0, 0};
    Value value;
    value.type = static_cast<int32_t>(unit.low);
    value.pad = 0;
    value.payload.word = static_cast<intptr_t>(unit.high);
    value.spare = 0;
    return value;
}

// Replaces the value of an integer key that a dense table holds; false when
// the caller must ask pelkPutArray (not dense, or a new key).
inline bool overwriteDenseInteger(PelkArray* array, int32_t key, const Value& value) {
    ArrayTable* table = denseTableOf(array);
    auto index = static_cast<uint32_t>(key);
    if (table == nullptr || index >= table->capacity) return false;
    ArrayUnit& unit = table->units[index];
    uint64_t word = platform::load16(&unit).low >> 32;  // kept: the key keeps its place in its chain
    if (word == 0) return false;
    platform::store16(&unit, static_cast<uint32_t>(value.type) | word << 32,
                      static_cast<uint64_t>(value.payload.word));
    return true;
}

// Whether an array's own storage holds no reference to another object: no
// table, and inline slots that hold only null, integer or real keys and
// values.  The collector has nothing to traverse in such an array.
inline bool holdsNoReferences(const PelkArray* array) {
    if (__atomic_load_n(&array->table, __ATOMIC_RELAXED) != nullptr) return false;
    for (uint32_t i = 0; i < array->inlineCapacity; i++) {
        const ArraySlot& slot = array->inlineSlots[i];
        if (slot.value.type >= PELK_STRING || slot.key.type >= PELK_STRING) return false;
    }
    return true;
}

// Puts integer key `index` with `value` into an array made by createArray
// that holds exactly the keys 0 .. index - 1 and that no other thread can
// reach yet, while index is below its inline capacity: what pelkPutArray
// would do (the entry takes the next inline slot, its chain link 0), without
// the lookup.
inline void appendInline(PelkArray* array, int32_t index, const Value& value) {
    ArraySlot& slot = array->inlineSlots[index];
    auto hash = static_cast<uint32_t>(index);
    platform::store16(&slot.key, static_cast<uint32_t>(PELK_INTEGER) | static_cast<uint64_t>(hash) << 32,
                      hash);
    platform::store16(&slot.value, static_cast<uint32_t>(value.type), static_cast<uint64_t>(value.payload.word));
    __atomic_store_n(&array->count, index + 1, __ATOMIC_RELAXED);
}

}  // namespace pelk
