// The helpers of interface version 2: value constructors, array length and
// keys, the parameter count of a script function, the correctly spelled
// trampoline, and user-type names.
#include <atomic>
#include <cstring>
#include <new>

#include "collections/array.h"
#include "memory/heap.h"
#include "native/user_types.h"
#include "platform/sync.h"
#include "runtime/thread.h"
#include "runtime/value.h"

namespace pelk {

namespace {

// One link from a finaliser to a type name. Once published, a node is neither changed nor freed,
// so readers can walk the list without the lock and keep the name they get.
struct UserTypeName {
    UserTypeName* next;
    PelkFinaliser finaliser;
    char* name;
};

// Newest first, so that naming a finaliser again shadows the older name.
std::atomic<UserTypeName*> userTypeNames{nullptr};

platform::RecursiveLock& userTypeLock() {
    static auto* lock = new platform::RecursiveLock;  // never destroyed: used until exit
    return *lock;
}

}  // namespace

// The finaliser in the object's header identifies its user type, so the payload must have that
// header in front of it. Null means that no name applies.
const char* userTypeNameOf(const void* payload) {
    if (payload == nullptr) return nullptr;
    PelkFinaliser finaliser = headerOf(payload)->finaliser;
    if (finaliser == nullptr) return nullptr;
    // The acquire load pairs with the release store in pelkSetUserTypeName, so a node seen here
    // has its fields filled in. After "A" and then "B" for one finaliser, the walk meets "B"
    // first.
    for (UserTypeName* n = userTypeNames.load(std::memory_order_acquire); n != nullptr; n = n->next)
        if (n->finaliser == finaliser) return n->name;
    return nullptr;
}

}  // namespace pelk

using namespace pelk;

extern "C" Value pelkMakeNull(void) { return makeNull(); }
extern "C" Value pelkMakeInteger(int32_t integer) { return makeInteger(integer); }
extern "C" Value pelkMakeReal(double real) { return makeReal(real); }
extern "C" Value pelkMakeString(const char* text) {
    return makeString(allocateString(text != nullptr ? text : ""));
}

extern "C" int32_t pelkGetArrayLength(PelkArray* array) { return array->count; }

extern "C" PelkArray* pelkGetArrayKeys(PelkArray* array) {
    if (arrayIsDeleted(array)) pelkThrowException("Array was deleted");
    PelkArray* keys = pelkCreateArray();
    int32_t position = 0;
    forEachEntry(array, [&](const Value& key, const Value&) {
        // Keys become values under a running index: keys "x" and "y", visited in that order, give
        // 0 -> "x" and 1 -> "y".
        pelkPutArray(keys, makeInteger(position++), key);
    });
    return keys;
}

extern "C" int32_t pelkGetParameterCount(FunctionRecord* function) {
    return function->parameterCount;
}

extern "C" Value* pelkDefaultPrimitiveTrampoline(Value* result, PrimitiveDescriptor* descriptor,
                                                 int32_t argc, Value* argv) {
    return pelkDefaultPrimitiveTrampolile(result, descriptor, argc, argv);
}

extern "C" int32_t pelkSetUserTypeName(PelkFinaliser finaliser, const char* name) {
    if (finaliser == nullptr || name == nullptr) return 0;
    std::size_t length = std::strlen(name);
    // The non-throwing new lets a lack of memory end in the result 0 instead of a C++ exception
    // leaving this C function.
    auto* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return 0;
    std::memcpy(copy, name, length + 1);
    auto* node = new (std::nothrow) UserTypeName{nullptr, finaliser, copy};
    if (node == nullptr) {
        delete[] copy;
        return 0;
    }
    // Only writers take the lock. It keeps two of them from linking to the same head and losing a
    // node, and makes the relaxed load below enough.
    platform::LockGuard guard(userTypeLock());
    node->next = userTypeNames.load(std::memory_order_relaxed);
    userTypeNames.store(node, std::memory_order_release);
    return 1;
}
