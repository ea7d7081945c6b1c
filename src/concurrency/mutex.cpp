/*
 * Implements a re-entrant lock whose deletion only clears a flag; the lock itself is destroyed in
 * the finaliser. A thread that finds alive at 0 after getting the lock, or while unlocking one it
 * holds, gives up one level before raising.
 */
#include "concurrency/mutex.h"

#include <new>

#include "memory/heap.h"
#include "runtime/thread.h"

using namespace pelk;

namespace {

[[noreturn]] void mutexWasDeleted() { pelkThrowException("Mutex was deleted"); }

void finaliseMutex(void* payload) {
    auto* mutex = static_cast<PelkMutex*>(payload);
    pelkDeleteMutex(mutex);
    mutex->section.~RecursiveLock();
}

// Releases one level of the caller's hold.
void release(PelkMutex* mutex) {
    // The owner is cleared before the unlock, while other threads are still shut out; later it
    // could wipe out the next holder's entry.
    if (--mutex->depth == 0) mutex->owner.store(nullptr, std::memory_order_relaxed);
    mutex->section.unlock();
}

}  // namespace

extern "C" PelkMutex* pelkCreateMutex(void) {
    auto* mutex = static_cast<PelkMutex*>(pelkAllocateObject(sizeof(PelkMutex), finaliseMutex));
    new (&mutex->section) platform::RecursiveLock;
    new (&mutex->alive) std::atomic<int32_t>(1);
    new (&mutex->owner) std::atomic<InterpreterThread*>(nullptr);
    mutex->depth = 0;
    return mutex;
}

extern "C" void pelkLockMutex(PelkMutex* mutex) {
    if (mutex->alive.load(std::memory_order_relaxed) == 0) mutexWasDeleted();
    mutex->section.lock();
    mutex->owner.store(currentThread(), std::memory_order_relaxed);
    mutex->depth++;
    if (mutex->alive.load(std::memory_order_relaxed) == 0) {  // deleted while we waited
        release(mutex);
        mutexWasDeleted();
    }
}

extern "C" void pelkUnlockMutex(PelkMutex* mutex) {
    // A thread's pointer is stored here only by itself and cleared at its last release, so
    // equality means the caller holds the lock.
    bool held = mutex->owner.load(std::memory_order_relaxed) == currentThread();
    if (mutex->alive.load(std::memory_order_relaxed) == 0) {
        if (held) release(mutex);
        mutexWasDeleted();
    }
    if (!held) pelkThrowException("Mutex is not locked by this thread");
    release(mutex);
}

extern "C" void pelkDeleteMutex(PelkMutex* mutex) {
    mutex->alive.store(0, std::memory_order_relaxed);
}
