/*
 * Builds locks, counted signals, detached threads and word waits on pthreads and Linux system
 * calls. Each lock or semaphore keeps its pthread objects in its own byte arrays, initialised by
 * the constructor and destroyed with it, so no thread may still be using one then. startThread
 * hands its function and argument to the new thread in a heap record, which the trampoline frees.
 */
#include "platform/sync.h"

#include <pthread.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace pelk::platform {

// The header reserves 48 raw bytes per pthread object; a platform with larger ones fails to
// compile here instead of overrunning them.
static_assert(sizeof(pthread_mutex_t) <= 48);
static_assert(sizeof(pthread_cond_t) <= 48);

static pthread_mutex_t* asMutex(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}
static pthread_cond_t* asCondition(unsigned char* storage) {
    return reinterpret_cast<pthread_cond_t*>(storage);
}

RecursiveLock::RecursiveLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(asMutex(storage_), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(asMutex(storage_)); }

void RecursiveLock::lock() { pthread_mutex_lock(asMutex(storage_)); }
void RecursiveLock::unlock() { pthread_mutex_unlock(asMutex(storage_)); }

Semaphore::Semaphore(unsigned limit) : limit_(limit) {
    pthread_mutex_init(asMutex(mutex_), nullptr);
    pthread_cond_init(asCondition(condition_), nullptr);
}

Semaphore::~Semaphore() {
    pthread_cond_destroy(asCondition(condition_));
    pthread_mutex_destroy(asMutex(mutex_));
}

void Semaphore::signal() {
    pthread_mutex_lock(asMutex(mutex_));
    // With limit 1, two signals before any wait leave the count at 1: one wait passes, the next
    // blocks.
    if (count_ < limit_) count_++;
    pthread_cond_signal(asCondition(condition_));
    pthread_mutex_unlock(asMutex(mutex_));
}

void Semaphore::wait() {
    pthread_mutex_lock(asMutex(mutex_));
    while (count_ == 0) pthread_cond_wait(asCondition(condition_), asMutex(mutex_));
    // The loop tests again after each wakeup, which may be spurious or lost to another waiter, so
    // the count is above zero here.
    count_--;
    pthread_mutex_unlock(asMutex(mutex_));
}

namespace {
struct StartRecord {
    ThreadStart start;
    void* argument;
};

void* threadTrampoline(void* raw) {
    // Copied and freed before the call, so the record does not leak if start never returns.
    StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    record.start(record.argument);
    return nullptr;
}
}  // namespace

bool startThread(ThreadStart start, void* argument, std::size_t stackSize,
                 std::uint64_t* threadId) {
    auto* record = new (std::nothrow) StartRecord{start, argument};
    if (record == nullptr) return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, threadTrampoline, record);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        delete record;
        return false;
    }
    if (threadId != nullptr) *threadId = static_cast<std::uint64_t>(thread);
    return true;
}

// Both bounds are null when the thread's attributes cannot be read.
void currentStackBounds(char** low, char** high) {
    pthread_attr_t attributes;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &address, &size);
        pthread_attr_destroy(&attributes);
    }
    *low = static_cast<char*>(address);
    *high = static_cast<char*>(address) + size;
}

unsigned processorCount() {
    cpu_set_t set;
    // Affinity can allow fewer processors than are online: pinned to 2 of 8, the answer is 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void yieldProcessor() { sched_yield(); }

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// The kernel compares the word with expected before sleeping, so a change made just before the
// call makes it return at once instead of being slept through.
void waitWhileEqual(const std::atomic<std::uint32_t>* word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void wakeWaiters(const std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

}  // namespace pelk::platform
