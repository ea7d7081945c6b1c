// The object heap: every object a Value refers to lives here.
//
// Each collector object is one malloc block: a 16-byte header followed by the
// payload, whose address is what Values hold.  The header links the object
// into the allocation list of the thread that made it; bit 0 of that link is
// the mark bit.  Objects are freed only by the collector (collector.h), after
// their finaliser has run.
//
// Collection trigger: bytes allocated (payload + header) since the last
// collection are counted; an allocation made outside any busy section starts
// a collection when the count is at least the threshold, and the end of an
// outermost busy section (or a safe point) when it is above it.  The
// threshold is kMinimumThreshold while the heap is small and the bytes that
// survived the last collection when that is larger, so that collection work
// stays proportional to allocation as the live heap grows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "native/pelk.h"

struct InterpreterThread;

namespace pelk {

struct ObjectHeader {
    std::uintptr_t nextObject;  // next object of the list; bit 0 is the mark
    PelkFinaliser finaliser;
};
static_assert(sizeof(ObjectHeader) == PELK_OBJECT_HEADER_SIZE);

inline ObjectHeader* headerOf(const void* payload) {
    return const_cast<ObjectHeader*>(static_cast<const ObjectHeader*>(payload)) - 1;
}
inline void* payloadOf(ObjectHeader* header) { return header + 1; }

// The low bits of nextObject (blocks are 16-byte aligned): bit 0 is the mark,
// bits 1 to 3 the block's size class (0 for a block of any other size).
inline constexpr std::uintptr_t kMarkBit = 1;
inline constexpr std::uintptr_t kSizeClassBits = 0xE;
inline constexpr std::uintptr_t kHeaderFlags = kMarkBit | kSizeClassBits;

inline bool isMarked(const ObjectHeader* header) { return (header->nextObject & kMarkBit) != 0; }
inline ObjectHeader* nextObjectOf(const ObjectHeader* header) {
    return reinterpret_cast<ObjectHeader*>(header->nextObject & ~kHeaderFlags);
}
inline void setNextObject(ObjectHeader* header, ObjectHeader* next) {
    header->nextObject = (header->nextObject & kHeaderFlags) | reinterpret_cast<std::uintptr_t>(next);
}

// Small blocks come in seven size classes of 32 to 128 bytes (header
// included).  A freed small block goes to a free list of the thread whose
// list held it, so the next allocation of that size takes it without
// calling the system allocator.
inline constexpr unsigned kSizeClassCount = 8;  // class 0 is unused
inline constexpr std::size_t kLargestClassBytes = 128;
// A thread keeps at most this many free blocks of a class; more go back to
// the system.
inline constexpr int32_t kFreeListLimit = 32768;

inline unsigned sizeClassOf(const ObjectHeader* header) {
    return static_cast<unsigned>((header->nextObject & kSizeClassBits) >> 1);
}
inline std::size_t sizeClassBytes(unsigned sizeClass) { return (sizeClass + 1) * 16; }
// The class of a block of `bytes` bytes, or 0 when it is too large for one.
inline unsigned sizeClassFor(std::size_t bytes) {
    if (bytes > kLargestClassBytes) return 0;
    unsigned sizeClass = static_cast<unsigned>((bytes + 15) / 16) - 1;
    return sizeClass == 0 ? 1 : sizeClass;
}

// Smallest collection threshold in bytes: a program with a small live heap
// collects once per this much allocation, whatever the number of threads.
// Bytes a thread allocates are added to the shared count in chunks of
// kAccountingChunk.
#ifdef PELK_GC_STRESS
inline constexpr std::uint64_t kMinimumThreshold = 1;
inline constexpr std::uint64_t kAccountingChunk = 1;
#else
inline constexpr std::uint64_t kMinimumThreshold = 1u << 20;
inline constexpr std::uint64_t kAccountingChunk = 32u << 10;
#endif

// Size of the block released on the first out-of-memory situation so that
// handlers and the rest of the run have memory to work with.
inline constexpr std::size_t kReserveSize = 65536;

// Bits of gcSignal, the one word the busy-section fast paths read.
inline constexpr std::uint32_t kCollecting = 1;       // a collection runs
inline constexpr std::uint32_t kThresholdPassed = 2;  // allocation passed the threshold

extern std::atomic<std::uint32_t> gcSignal;

// Creates the heap's state (collector lock, quiescence event, reserve).
void startHeap();

// Ordinary memory for the runtime's own structures (array parts, message
// nodes, work lists): std::malloc and std::calloc, except that a
// fault-injection build can make them fail.  Null when there is no memory;
// release with std::free.
void* allocateMemory(std::size_t bytes);
void* allocateZeroed(std::size_t count, std::size_t size);

// Returns a thread's free blocks to the system (when it ends).
void releaseFreeBlocks(::InterpreterThread* t);
// Gives back a freed block: to `owner`'s free list when it has a class and
// the list has room, else to the system.  Called by the collector.
void releaseBlock(::InterpreterThread* owner, ObjectHeader* block);

// pelkAllocateObject for a caller that knows its thread and is inside a busy
// section (so no collection can start here, and a failure raises at once).
void* allocateWhileBusy(::InterpreterThread* t, uint32_t size, PelkFinaliser finaliser);

// Links a block obtained outside the allocator (a call frame that outlives
// its call) at the head of t's allocation list and counts its bytes toward
// the trigger.  The block keeps size class 0; t is busy.
void linkIntoAllocationList(::InterpreterThread* t, ObjectHeader* block, std::uint64_t bytes);

// Counts ordinary memory that a collector object owns (an array's table)
// toward the trigger, on the calling thread's budget.
void countOwnedAllocation(std::uint64_t bytes);

// Bytes allocated since the last collection as thread t sees them (the
// shared count plus t's own budget not yet added to it).
std::uint64_t allocatedSinceCollection(const ::InterpreterThread* t);

// The largest payload an object may have: its size and its header must fit
// a 32-bit size.
inline constexpr std::uint64_t kLargestPayload = UINT32_MAX - sizeof(ObjectHeader);

// Raises "Not enough memory" for a payload larger than kLargestPayload.
void checkObjectSize(std::uint64_t payloadBytes);

// A string object with room for `length` bytes of text, its NUL already in
// place; the caller writes the text.  The caller is inside a busy section.
char* allocateStringBuffer(std::size_t length);
// The same for a caller that knows its thread t, which is busy: no
// collection can start, so none is looked for.
char* allocateStringBuffer(::InterpreterThread* t, std::size_t length);

// A string object holding `left` followed by `right`.
char* allocateConcatenation(const char* left, std::size_t leftLength, const char* right,
                            std::size_t rightLength);

// Allocates a string object holding `length` bytes of text and a NUL.  The
// caller is inside a busy section.
char* allocateString(const char* text, std::size_t length);
char* allocateString(const char* text);

}  // namespace pelk
