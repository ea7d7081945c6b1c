// The execution context of a script thread: its record, value stack, frames,
// exception slot and handler chain, and the process-wide thread registry.
//
// Every OS thread that runs script code has one InterpreterThread, found
// through a thread-local slot.  The collector reads a thread's stack, frames,
// exception, queue and pending roots while that thread is outside its busy
// sections, so the owning thread writes those fields only inside a busy
// section (or, for the stack depth, with an atomic store): a thread outside
// its busy sections only reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "memory/heap.h"  // ObjectHeader
#include "platform/sync.h"
#include "runtime/value.h"

struct Module;
struct FunctionRecord;

namespace pelk {

// Name and file path of a module, as reports print them ("" for none).
const char* moduleNameOf(const Module* module);
const char* modulePathOf(const Module* module);

struct HandlerRecord;

// One message of a thread's queue (ordinary memory, owned by the queue).
struct MessageNode {
    MessageNode* next;
    Value message;
};

// Values kept alive while they are referenced only from native variables: an
// array whose elements are still being evaluated, the argument array of a
// primitive that leaves its busy section.  Lives in the native frame of the
// code that needs it and is chained from the thread.
struct PendingRoot {
    const Value* values;
    int32_t count;
    PendingRoot* previous;
    Frame* trace = nullptr;  // a chain of frames kept whole, like a caught trace
};

// Capacity of every value stack.
inline constexpr int32_t kValueStackCapacity = 1024;

// A frame in an allocation list.  A call's frame starts outside every list:
// it is reachable only through its thread's chain of frames (and the value
// stack while its arguments are evaluated), and goes back to its thread's
// frame cache when the call returns.  Whatever can make it outlive the call
// (a closure made over it, a raise that leaves it in a stack trace) lists it
// first, and from then on only the collector frees it.
inline constexpr int32_t kFrameListed = 1;

// Uncaptured frames of up to this many slots are kept for reuse, at most
// kFrameCacheDepth of each size per thread.
inline constexpr int32_t kFrameCacheSlots = 32;
inline constexpr int32_t kFrameCacheDepth = 256;

}  // namespace pelk

// A frame: the variables of one activation of a function (a collector object
// without finaliser).  The slots follow the record directly.
struct Frame {
    Frame* link;                 // the frame of the call in progress below this one
    const int32_t* position;     // the line of the node last marked in this frame
    FunctionRecord* function;    // the function this frame runs
    InterpreterThread* thread;   // the thread that runs it
    int32_t slotCount;
    int32_t flags;               // kFrameListed: in an allocation list, collected like any object

    Value* slots() { return reinterpret_cast<Value*>(this + 1); }
    const Value* slots() const { return reinterpret_cast<const Value*>(this + 1); }
};
static_assert(sizeof(Frame) % alignof(Value) == 0);

// A script function as a value: code plus the frame it closes over.
struct FunctionRecord {
    const void* body;            // first statement of the body (a pelk::Statement)
    Frame* definingFrame;        // the static link of every frame of this function
    FunctionRecord* registryNext;
    int32_t level;
    int32_t parameterCount;
    int32_t frameSize;
    const char* name;
    Module* module;
};

struct InterpreterThread {
    std::uint64_t osThreadId;
    InterpreterThread* next;     // registry list
    int32_t queueLength;
    int32_t waitingReaders;
    pelk::platform::RecursiveLock queueLock;
    pelk::platform::Semaphore queueEvent;  // one signal per registered reader, never lost
    pelk::MessageNode* queueHead;
    pelk::MessageNode* queueTail;
    PelkThreadEntry entry;
    pelk::ObjectHeader* allocHead;
    pelk::ObjectHeader* allocTail;
    std::atomic<int32_t> busy;   // safe-point counter; 0 = not touching the heap
    int32_t alive;
    Value* items;                // the value stack
    int32_t capacity;
    std::atomic<int32_t> depth;
    Value exception;
    Value lastMessage;
    void (*markHook)(InterpreterThread*);
    Frame* rootFrame;
    Frame* primitiveFrame;
    Frame* caughtTrace;
    pelk::HandlerRecord* innermostHandler;

    // Implementation state beyond the published record.
    pelk::MessageNode* delivered;  // taken by readers that are not busy again yet
    pelk::PendingRoot* pendingRoots;
    // Free small blocks by size class, touched by the owner only inside its
    // busy sections and by the collector while every thread is quiet.
    pelk::ObjectHeader* freeBlocks[pelk::kSizeClassCount];
    int32_t freeBlockCounts[pelk::kSizeClassCount];
    const char* stackLimit;      // below this address native recursion raises "Stack overflow"
    // Bytes allocated and not yet added to the collector's shared count.
    std::uint64_t allocatedLocally;
    // Above 0 while the thread stops for a collection (at a safe point, on
    // entering a busy section, or having lost the claim to collect): it will
    // mark and sweep for the collection.
    std::atomic<int32_t> stopping;
    // Free frames of calls that returned, by slot count (chained through link).
    Frame* frameCache[pelk::kFrameCacheSlots];
    int32_t frameCacheCounts[pelk::kFrameCacheSlots];
};

namespace pelk {

// ---- Current thread ------------------------------------------------------

// constinit: the slot needs no dynamic initialisation, so every access is a
// plain thread-pointer load, without the TLS wrapper call (whose null check
// the linker's TLS relaxation breaks in sanitizer builds).
extern constinit thread_local InterpreterThread* tCurrentThread;

inline InterpreterThread* currentThread() { return tCurrentThread; }

// The calling thread's record for an operation that needs one; on a thread
// the runtime did not start, reports that `operation` was called there and
// ends the process (there is no handler to raise to).
InterpreterThread* requireCurrentThread(const char* operation);

// ---- Busy check ----------------------------------------------------------------

// In the GC-stress build, every write to a value stack checks that its thread
// is busy: a write outside a busy section could race with a collection.
#ifdef PELK_GC_STRESS
[[noreturn]] void reportNotBusy(const InterpreterThread* t);
inline void checkBusy(const InterpreterThread* t) {
    if (t->busy.load(std::memory_order_relaxed) == 0) [[unlikely]] reportNotBusy(t);
}
#else
inline void checkBusy(const InterpreterThread*) {}
#endif

// ---- Native stack ------------------------------------------------------------

[[noreturn]] void raiseStackOverflow(InterpreterThread* t);

// True when the native stack is nearly used up (t's limit is passed).  The
// frame address is read directly, rather than the address of a local, so
// that sanitizers neither pad every checking frame nor move the marker off
// the native stack.
inline bool nativeStackExhausted(const InterpreterThread* t) {
    return static_cast<const char*>(__builtin_frame_address(0)) < t->stackLimit;
}

// Raises "Stack overflow" when the native stack is nearly used up.  Called at
// every recursion point of the evaluator.
inline void checkNativeStack(InterpreterThread* t) {
    if (nativeStackExhausted(t)) [[unlikely]] raiseStackOverflow(t);
}

// Sets t's native stack limit from the calling OS thread's stack.
void setNativeStackLimit(InterpreterThread* t);

// ---- Registry -------------------------------------------------------------------

struct ThreadRegistry {
    platform::RecursiveLock lock;
    InterpreterThread* head = nullptr;
    ObjectHeader* orphanHead = nullptr;
    InterpreterThread* mainThread = nullptr;
    int32_t threadCount = 0;
};

ThreadRegistry& threadRegistry();

// Creates the registry and the main thread's record for the calling thread.
void startThreadRegistry();

// Removes t from the registry at the end of its OS thread; its value stack is
// released and its objects move to the orphan list.
void unregisterThread(InterpreterThread* t);

// pelkCreateFrame for a caller inside a busy section of t: a listed frame.
Frame* createFrame(InterpreterThread* t, FunctionRecord* function);

// A script call's frame comes from t's frame cache: see acquireCallFrame and
// releaseCallFrame in runtime/stack.h.

// Makes a frame of t outlive its call: links it into t's allocation list
// (nothing when it is listed already).
void listFrame(InterpreterThread* t, Frame* frame);
inline void captureFrame(InterpreterThread* t, Frame* frame) {
    if (!(frame->flags & kFrameListed)) listFrame(t, frame);
}

// Returns t's cached frames to the system (when it ends).
void releaseFrameCache(InterpreterThread* t);

// Finaliser of a created thread's record: deletes the thread, then destroys
// its lock and event (nothing can reach the record any more).
void finaliseThreadRecord(void* payload);

// ---- Pending roots -----------------------------------------------------------

// Both are called inside a busy section (the collector reads the chain).
inline void pushPendingRoot(InterpreterThread* t, PendingRoot* root) {
    root->previous = t->pendingRoots;
    t->pendingRoots = root;
}

inline void popPendingRoot(InterpreterThread* t, PendingRoot* root) {
    t->pendingRoots = root->previous;
}

}  // namespace pelk
