// Locks, events and operating-system threads.
//
// The runtime's critical sections are re-entrant locks, its events are
// auto-reset events, and script threads are detached OS threads that are never
// joined.  Nothing else in the program includes <pthread.h>.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pelk::platform {

// A re-entrant lock: the holder may take it again without blocking and must
// release it as often as it took it.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    void unlock();

private:
    alignas(8) unsigned char storage_[48];
};

// Scoped holder of a RecursiveLock.
class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

// A semaphore: every signal() lets one wait() through, now or later, up to
// `limit` pending signals (further signals while that many wait are dropped).
class Semaphore {
public:
    explicit Semaphore(unsigned limit = ~0u);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    void wait();

private:
    alignas(8) unsigned char mutex_[48];
    alignas(8) unsigned char condition_[48];
    unsigned count_ = 0;
    unsigned limit_;
};

// An auto-reset event: signal() lets exactly one wait() through (now or when
// it comes); the event then falls back to not signalled.
class AutoResetEvent : public Semaphore {
public:
    AutoResetEvent() : Semaphore(1) {}
};

using ThreadStart = void (*)(void* argument);

// Starts a detached OS thread with at least `stackSize` bytes of native stack.
// Returns false when the thread cannot be created.
bool startThread(ThreadStart start, void* argument, std::size_t stackSize,
                 std::uint64_t* threadId);

// Bounds of the calling thread's native stack: [low, high).
void currentStackBounds(char** low, char** high);

// Number of processors the process may run on (at least 1).
unsigned processorCount();

// For a thread that spins waiting on another: a processor pause hint, and
// giving up the rest of the time slice.
inline void relaxProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
void yieldProcessor();

// Waiting on a word: waitWhileEqual blocks while *word holds `expected`
// (it may also return early, so callers test again), and wakeWaiters lets
// every thread blocked on word go.  A store to the word followed by
// wakeWaiters wakes every waiter that saw the old value.
void waitWhileEqual(const std::atomic<std::uint32_t>* word, std::uint32_t expected);
void wakeWaiters(const std::atomic<std::uint32_t>* word);

}  // namespace pelk::platform
