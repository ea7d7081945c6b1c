#include "collections/array.h"

#include <cstdlib>
#include <cstring>

#include "memory/heap.h"
#include "runtime/exceptions.h"

namespace pelk {

uint32_t keyHash(const Value& key) {
    if (isString(key)) {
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

namespace {

[[noreturn]] void arrayWasDeleted() { pelkThrowException("Array was deleted"); }

void checkLive(PelkArray* array) {
    if (array->buckets == nullptr) [[unlikely]] arrayWasDeleted();
}

PelkArrayEntry** bucketOf(PelkArray* array, uint32_t hash) {
    return &array->buckets[hash % static_cast<uint32_t>(array->bucketCount)];
}

// The link that points at the entry matching key, or at the chain's end.
PelkArrayEntry** findLink(PelkArray* array, const Value& key, uint32_t hash) {
    PelkArrayEntry** link = bucketOf(array, hash);
    while (*link != nullptr && !((*link)->hash == hash && pelkEqual(key, (*link)->key)))
        link = &(*link)->next;
    return link;
}

PelkArrayEntry** allocateBuckets(int32_t count) {
    auto** buckets =
        static_cast<PelkArrayEntry**>(allocateZeroed(static_cast<std::size_t>(count), sizeof(void*)));
    if (buckets == nullptr) pelkNotEnoughMemory();
    return buckets;
}

PelkArrayEntry* newEntry(const Value& key, const Value& value, uint32_t hash) {
    auto* entry = static_cast<PelkArrayEntry*>(allocateMemory(sizeof(PelkArrayEntry)));
    if (entry == nullptr) pelkNotEnoughMemory();
    entry->hash = hash;
    entry->key = key;
    entry->value = value;
    return entry;
}

// Doubles the bucket vector, re-linking every entry at the head of its new
// bucket in iteration order.
void grow(PelkArray* array) {
    if (array->bucketCount > INT32_MAX / 2) pelkNotEnoughMemory();
    int32_t newCount = array->bucketCount * 2;
    PelkArrayEntry** newBuckets = allocateBuckets(newCount);
    PelkArrayEntry** oldBuckets = array->buckets;
    forEachEntry(array, [&](PelkArrayEntry* entry) {
        PelkArrayEntry** bucket = &newBuckets[entry->hash % static_cast<uint32_t>(newCount)];
        entry->next = *bucket;
        *bucket = entry;
    });
    std::free(oldBuckets);
    array->buckets = newBuckets;
    array->bucketCount = newCount;
}

void putLive(PelkArray* array, const Value& key, const Value& value) {
    uint32_t hash = keyHash(key);
    PelkArrayEntry** link = findLink(array, key, hash);
    if (*link != nullptr) {
        (*link)->value = value;
        return;
    }
    // Allocate first so that a failure leaves the array as it was.
    PelkArrayEntry* entry = newEntry(key, value, hash);
    if (array->count + 1 == array->bucketCount) {
        try {
            grow(array);
        } catch (...) {
            std::free(entry);
            throw;
        }
    }
    array->count++;
    PelkArrayEntry** bucket = bucketOf(array, hash);
    entry->next = *bucket;
    *bucket = entry;
}

bool deleteLive(PelkArray* array, const Value& key) {
    uint32_t hash = keyHash(key);
    PelkArrayEntry** link = findLink(array, key, hash);
    PelkArrayEntry* entry = *link;
    if (entry == nullptr) return false;
    *link = entry->next;
    std::free(entry);
    array->count--;
    return true;
}

}  // namespace

void finaliseArray(void* payload) { pelkDeleteArray(static_cast<PelkArray*>(payload)); }

}  // namespace pelk

using namespace pelk;

extern "C" PelkArray* pelkCreateArray(void) {
    PelkArrayEntry** buckets = allocateBuckets(kInitialBucketCount);
    PelkArray* array;
    try {
        array = static_cast<PelkArray*>(pelkAllocateObject(sizeof(PelkArray), finaliseArray));
    } catch (...) {
        std::free(buckets);
        throw;
    }
    array->bucketCount = kInitialBucketCount;
    array->count = 0;
    array->buckets = buckets;
    return array;
}

extern "C" void pelkPutArray(PelkArray* array, Value key, Value value) {
    checkLive(array);
    putLive(array, key, value);
}

extern "C" Value pelkGetArray(PelkArray* array, Value key) {
    checkLive(array);
    uint32_t hash = keyHash(key);
    PelkArrayEntry* entry = *findLink(array, key, hash);
    return entry != nullptr ? entry->value : Value{};
}

extern "C" int32_t pelkHasArrayKey(PelkArray* array, Value key) {
    checkLive(array);
    return *findLink(array, key, keyHash(key)) != nullptr ? 1 : 0;
}

extern "C" int32_t pelkDelArray(PelkArray* array, Value key) {
    checkLive(array);
    return deleteLive(array, key) ? 1 : 0;
}

extern "C" void pelkClearArray(PelkArray* array) {
    if (array->buckets == nullptr) return;
    forEachEntry(array, [](PelkArrayEntry* entry) { std::free(entry); });
    std::memset(array->buckets, 0, static_cast<std::size_t>(array->bucketCount) * sizeof(void*));
    array->count = 0;
}

extern "C" void pelkDeleteArray(PelkArray* array) {
    if (array->buckets == nullptr) return;
    pelkClearArray(array);
    std::free(array->buckets);
    array->buckets = nullptr;
}

extern "C" PelkArray* pelkCloneArray(PelkArray* source) {
    checkLive(source);
    PelkArrayEntry** buckets = allocateBuckets(source->bucketCount);
    PelkArray* clone;
    try {
        // Copy every chain in order, keeping stored hashes.
        for (int32_t i = 0; i < source->bucketCount; i++) {
            PelkArrayEntry** tail = &buckets[i];
            for (PelkArrayEntry* e = source->buckets[i]; e != nullptr; e = e->next) {
                PelkArrayEntry* copy = newEntry(e->key, e->value, e->hash);
                copy->next = nullptr;
                *tail = copy;
                tail = &copy->next;
            }
        }
        clone = static_cast<PelkArray*>(pelkAllocateObject(sizeof(PelkArray), finaliseArray));
    } catch (...) {
        PelkArray partial{source->bucketCount, 0, buckets};
        pelkDeleteArray(&partial);
        throw;
    }
    clone->bucketCount = source->bucketCount;
    clone->count = source->count;
    clone->buckets = buckets;
    return clone;
}

extern "C" void pelkAddArray(PelkArray* destination, PelkArray* source) {
    checkLive(destination);
    checkLive(source);
    if (destination == source) return;  // every key is already there with its value
    forEachEntry(source, [destination](PelkArrayEntry* entry) {
        putLive(destination, entry->key, entry->value);
    });
}

extern "C" void pelkSubArray(PelkArray* destination, PelkArray* source) {
    checkLive(destination);
    checkLive(source);
    forEachEntry(source, [destination](PelkArrayEntry* entry) {
        deleteLive(destination, entry->key);
    });
}
