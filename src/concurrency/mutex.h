// Mutexes: the language's only lock, a re-entrant lock in a collector object.
//
// The owner and the depth of its locking are tracked so that misuse is
// reported instead of corrupting the lock: unlocking a mutex the thread does
// not hold raises "Mutex is not locked by this thread".  Deleting a mutex
// marks it dead; it stays a working lock until the collector frees it, so
// that a thread holding it can still release it and threads waiting for it
// wake up and report "Mutex was deleted".
#pragma once

#include <atomic>

#include "platform/sync.h"
#include "runtime/value.h"

struct PelkMutex {
    pelk::platform::RecursiveLock section;
    std::atomic<int32_t> alive;
    std::atomic<InterpreterThread*> owner;
    int32_t depth;  // times the owner holds it; written only by the owner
};
