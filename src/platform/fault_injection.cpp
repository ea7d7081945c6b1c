// C++ allocation in a fault-injection build: every new is counted, and the
// planned one fails as if memory had run out (see allocationFails).
#ifdef PELK_FAULT_INJECTION
#include <cstdlib>
#include <new>

#include "platform/system.h"

namespace {

void* allocateOrNull(std::size_t bytes) {
    // Asked once per request, before malloc, so a planned failure takes no memory.
    if (pelk::platform::allocationFails()) return nullptr;
    // malloc(0) may return null, which callers would take for exhaustion, so a request for 0 bytes
    // asks for 1.
    return std::malloc(bytes != 0 ? bytes : 1);
}

// Planned failures and real exhaustion both arrive as null and leave as bad_alloc.
void* allocateOrThrow(std::size_t bytes) {
    void* block = allocateOrNull(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(bytes); }
// The nothrow forms must report failure as null, so they bypass allocateOrThrow.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return allocateOrNull(bytes);
}
// Every replaced new gets its block from malloc, so each delete form must use free, which also
// accepts null; the size is not needed.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif
