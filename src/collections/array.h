// Associative arrays: separate-chaining hash tables keyed by any Value.
//
// The array object is a small collector object (finaliser pelkDeleteArray);
// its bucket vector and entries are ordinary memory that it owns.  Every walk
// over an array visits the buckets from the highest index down to 0 and each
// chain from its head, and new entries go to the head of their chain, so the
// order scripts observe through getKeys follows from the sequence of puts and
// deletes alone.  Buckets start at 13 and double when the count of entries
// reaches the bucket count.  A deleted array has no bucket vector.
#pragma once

#include <cstdint>

#include "runtime/value.h"

struct PelkArray {
    int32_t bucketCount;
    int32_t count;
    struct PelkArrayEntry** buckets;
};

struct PelkArrayEntry {
    PelkArrayEntry* next;
    uint32_t hash;
    Value key;
    Value value;
};

namespace pelk {

// The finaliser of every array object (the collector also tells arrays by it).
void finaliseArray(void* payload);

inline constexpr int32_t kInitialBucketCount = 13;

// The hash of a key: strings by their bytes (h = h * 31 + byte), everything
// else by the first 32 bits of the payload.
uint32_t keyHash(const Value& key);

// Calls visit(entry) for every entry in iteration order.  visit may delete
// the entry it is given.
template <typename Visit>
void forEachEntry(PelkArray* array, Visit&& visit) {
    for (int32_t bucket = array->bucketCount - 1; bucket >= 0; bucket--) {
        PelkArrayEntry* entry = array->buckets[bucket];
        while (entry != nullptr) {
            PelkArrayEntry* next = entry->next;
            visit(entry);
            entry = next;
        }
    }
}

}  // namespace pelk
