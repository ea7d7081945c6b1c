/*
 * Keeps two hash tables of intrusive chains, linking the caller's own descriptors and records
 * rather than copies. Registration pushes at the head of a bucket and lookup walks from the head,
 * so the newest entry of a name hides older ones. The primitive table creates itself on first use,
 * while startFunctionRegistry must run before a function is added or looked up.
 */
#include "native/registry.h"

#include <atomic>
#include <cstring>

#include "memory/collector.h"
#include "platform/sync.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

struct PrimitiveRegistry {
    platform::RecursiveLock lock;
    std::atomic<PrimitiveDescriptor*> buckets[kRegistryBuckets] = {};
};

struct FunctionRegistry {
    platform::RecursiveLock lock;
    std::atomic<FunctionRecord*> buckets[kRegistryBuckets] = {};
};

PrimitiveRegistry& primitives() {
    // Created on first use: extensions and start-up may register in any order.
    static PrimitiveRegistry* registry = new PrimitiveRegistry;
    return *registry;
}

FunctionRegistry* functionRegistry = nullptr;

}  // namespace

// Unsigned bytes give the same hash whether or not plain char is signed, and overflow wraps modulo
// 2^32. For "ab" it is 97 * 31 + 98 = 3105, which lands in bucket 3105 % 1031 = 12.
uint32_t registryHash(const char* name) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; p++)
        h = h * 31 + *p;
    return h;
}

void startFunctionRegistry() { functionRegistry = new FunctionRegistry; }

#ifdef PELK_FUZZ
void forgetRegisteredFunctions() {
    platform::LockGuard guard(functionRegistry->lock);
    // Only the heads are cleared; the records keep their old registryNext until pelkAddFunction
    // overwrites it.
    for (auto& bucket : functionRegistry->buckets) bucket.store(nullptr, std::memory_order_release);
}
#endif

void forEachRegisteredFunction(void (*visit)(FunctionRecord*, void*), void* context) {
    if (functionRegistry == nullptr) return;
    for (auto& bucket : functionRegistry->buckets)
        for (FunctionRecord* r = bucket.load(std::memory_order_acquire); r != nullptr;
             r = r->registryNext)
            visit(r, context);
}

}  // namespace pelk

using namespace pelk;

extern "C" void pelkAddPrimitive(PrimitiveDescriptor* descriptor) {
    PrimitiveRegistry& registry = primitives();
    platform::LockGuard guard(registry.lock);
    auto& bucket = registry.buckets[registryHash(descriptor->name) % kRegistryBuckets];
    for (PrimitiveDescriptor* d = bucket.load(std::memory_order_relaxed); d != nullptr;
         d = d->next) {
        if (std::strcmp(d->name, descriptor->name) != 0) continue;
        // The first match is the newest holder of the name. If it is sealed, the new descriptor is
        // dropped without a trace message; otherwise the new one goes in front and the old one
        // stays in the chain, hidden.
        if (d->sealed != 0) return;
        if (descriptor->sealed == 0) pelkTrace("Redefinition of primitive %s\n", descriptor->name);
        break;
    }
    // The link must be set before the release store, or a reader without the lock could follow an
    // unset next. Relaxed loads are enough here because the lock keeps other writers out.
    descriptor->next = bucket.load(std::memory_order_relaxed);
    bucket.store(descriptor, std::memory_order_release);
}

extern "C" PrimitiveDescriptor* pelkGetPrimitive(const char* name) {
    auto& bucket = primitives().buckets[registryHash(name) % kRegistryBuckets];
    for (PrimitiveDescriptor* d = bucket.load(std::memory_order_acquire); d != nullptr; d = d->next)
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

extern "C" Value* pelkDefaultPrimitiveTrampolile(Value* result, PrimitiveDescriptor* descriptor,
                                                 int32_t argc, Value* argv) {
    // The function returns a pointer to its value, which may be this local, so the value is copied
    // out before the local ends.
    Value temporary{};
    *result = *descriptor->function(&temporary, argc, argv);
    return result;
}

extern "C" void pelkAddFunction(FunctionRecord* function) {
    platform::LockGuard guard(functionRegistry->lock);
    auto& bucket = functionRegistry->buckets[registryHash(function->name) % kRegistryBuckets];
    // Names are not compared: a second record of the same name hides the first from
    // pelkGetFunction, but forEachRegisteredFunction still visits both.
    function->registryNext = bucket.load(std::memory_order_relaxed);
    bucket.store(function, std::memory_order_release);
}

extern "C" FunctionRecord* pelkGetFunction(const char* name) {
    auto& bucket = functionRegistry->buckets[registryHash(name) % kRegistryBuckets];
    for (FunctionRecord* r = bucket.load(std::memory_order_acquire); r != nullptr;
         r = r->registryNext)
        if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
}
