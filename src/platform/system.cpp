#include "platform/system.h"

#include <fcntl.h>
#include <linux/membarrier.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

extern char** environ;

namespace pelk::platform {

namespace {
// Set when the last text written to standard error did not end with a line
// break; read at exit.
std::atomic<bool> errorLineOpen{false};

#ifdef PELK_FUZZ
void (*exitInterceptor)(int) = nullptr;
bool consoleQuiet = false;
#endif

void writeAll(int descriptor, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(descriptor, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Standard output's reader has gone: flush every other stream, then end by
// SIGPIPE as a filter does.
[[noreturn]] void endOnBrokenPipe() {
    std::fflush(nullptr);
    terminateErrorLine();
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);
}

void showLine(std::FILE* stream, const char* text, std::size_t length) {
#ifdef PELK_FUZZ
    if (consoleQuiet) return;
#endif
    flockfile(stream);  // keep a text and its line break together across threads
    std::fwrite(text, 1, length, stream);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stream);
    bool failed = std::fflush(stream) != 0;
    int error = errno;
    funlockfile(stream);
    if (failed && error == EPIPE && stream == stdout) endOnBrokenPipe();
}

std::mutex& environmentLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: used until exit
    return *lock;
}
}  // namespace

void ignoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

void showInfo(const char* text, std::size_t length) { showLine(stdout, text, length); }

void showError(const char* text, std::size_t length) {
    showLine(stderr, text, length);
    errorLineOpen.store(false, std::memory_order_relaxed);
}

void writeErrorText(const char* text, std::size_t length) {
#ifdef PELK_FUZZ
    if (consoleQuiet) return;
#endif
    std::fflush(stderr);
    writeAll(STDERR_FILENO, text, length);
    if (length > 0) errorLineOpen.store(text[length - 1] != '\n', std::memory_order_relaxed);
}

void writeErrorFormatted(const char* format, va_list arguments) {
    std::fflush(stderr);
    // vdprintf formats through a small buffer on its own stack.
    int length = vdprintf(STDERR_FILENO, format, arguments);
    errorLineOpen.store(length > 0 && format[std::strlen(format) - 1] != '\n',
                        std::memory_order_relaxed);
}

void terminateErrorLine() {
    if (errorLineOpen.exchange(false, std::memory_order_relaxed)) writeAll(STDERR_FILENO, "\n", 1);
}

std::uint32_t monotonicMillis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t millis = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(millis);
}

std::int64_t calendarSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

void sleepMillis(std::uint64_t milliseconds) {
    timespec request;
    request.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    request.tv_nsec = static_cast<long>((milliseconds % 1000u) * 1000000u);
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

#ifdef PELK_FUZZ
// The fuzzing build keeps what scripts set to itself, dropped after each
// input, so that the process environment neither changes nor grows.
static std::map<std::string, std::string>& fuzzEnvironment() {
    static auto* variables = new std::map<std::string, std::string>;
    return *variables;
}

void forgetEnvironmentChanges() {
    std::lock_guard<std::mutex> guard(environmentLock());
    fuzzEnvironment().clear();
}
#endif

char* copyEnvironment(const char* name) {
    std::lock_guard<std::mutex> guard(environmentLock());
    const char* value = std::getenv(name);
#ifdef PELK_FUZZ
    auto set = fuzzEnvironment().find(name);
    if (set != fuzzEnvironment().end()) value = set->second.c_str();
#endif
    if (value == nullptr) return nullptr;
    std::size_t length = std::strlen(value);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr) std::memcpy(copy, value, length + 1);
    return copy;
}

void setEnvironment(const char* name, const char* value) {
    std::lock_guard<std::mutex> guard(environmentLock());
#ifdef PELK_FUZZ
    fuzzEnvironment()[name] = value;
    return;
#endif
    ::setenv(name, value, 1);
}

bool changeDirectory(const char* path) { return ::chdir(path) == 0; }

char* currentDirectory() {
    for (std::size_t size = 1024; size <= (1u << 20); size *= 2) {
        char* buffer = new (std::nothrow) char[size];
        if (buffer == nullptr) return nullptr;
        if (::getcwd(buffer, size) != nullptr) return buffer;
        delete[] buffer;
        if (errno != ERANGE) return nullptr;
    }
    return nullptr;
}

bool runProgram(const char* path) {
    std::fflush(nullptr);
    char* arguments[] = {const_cast<char*>(path), nullptr};
    pid_t child;
    char** environment;
    {
        std::lock_guard<std::mutex> guard(environmentLock());
        environment = environ;
        // The program gets the default action for SIGPIPE back.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        int failed = posix_spawn(&child, path, nullptr, &attributes, arguments, environment);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) return false;
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::FILE* openStream(const char* path, const char* mode) {
    // The close-on-exec letter belongs to the mode letters, which end at the
    // first comma (",ccs=..." and the like follow them).
    std::string withCloseOnExec(mode);
    withCloseOnExec.insert(std::min(withCloseOnExec.find(','), withCloseOnExec.size()), 1, 'e');
    return std::fopen(path, withCloseOnExec.c_str());
}

std::FILE* openTextStream(const char* text, std::size_t length) {
    // An empty buffer is refused by fmemopen; one NUL byte reads the same way
    // to a scanner that stops at NUL.
    if (length == 0) return ::fmemopen(const_cast<char*>(""), 1, "r");
    return ::fmemopen(const_cast<char*>(text), length, "r");
}

bool isRegularFile(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

std::FILE* openRegularFile(const char* path) {
    // Opened without blocking, so that a named pipe does not wait for a
    // writer before it can be told apart.
    int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(descriptor, "r");
    if (stream == nullptr) ::close(descriptor);
    return stream;
}

long readLinePiece(std::FILE* stream, char* buffer, std::size_t capacity) {
    long stored = 0;
    bool readAny = false;
    flockfile(stream);
    for (std::size_t taken = 0; taken + 1 < capacity; taken++) {
        int c = getc_unlocked(stream);
        if (c == EOF) break;
        readAny = true;
        if (c != '\0') buffer[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    funlockfile(stream);
    return readAny ? stored : -1;
}

#ifdef PELK_FAULT_INJECTION
namespace {

struct FaultPlan {
    std::uint64_t first = 0;  // 0: nothing fails
    bool persistent = false;
    const char* countFile = nullptr;
};

std::uint64_t numberFrom(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

const FaultPlan& faultPlan() {
    // Made at the first allocation, without allocating.
    static const FaultPlan plan = [] {
        FaultPlan p;
        p.first = numberFrom("PELK_FAIL_ALLOCATION");
        if (std::uint64_t from = numberFrom("PELK_FAIL_ALLOCATIONS_FROM")) {
            p.first = from;
            p.persistent = true;
        }
        p.countFile = std::getenv("PELK_ALLOCATION_COUNT");
        return p;
    }();
    return plan;
}

std::atomic<std::uint64_t> allocationCount{0};

void writeAllocationCount() {
    const char* path = faultPlan().countFile;
    if (path == nullptr) return;
    int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%llu\n",
                               static_cast<unsigned long long>(allocationCount.load()));
    writeAll(descriptor, text, static_cast<std::size_t>(length));
    ::close(descriptor);
}

}  // namespace

bool allocationFails() {
    std::uint64_t n = allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const FaultPlan& plan = faultPlan();
    return plan.first != 0 && (n == plan.first || (plan.persistent && n > plan.first));
}
#endif

void exitProcess(int status) {
#ifdef PELK_FAULT_INJECTION
    writeAllocationCount();
#endif
#ifdef PELK_FUZZ
    if (exitInterceptor != nullptr) {
        exitInterceptor(status);
        std::abort();  // an interceptor that returns
    }
#endif
    std::fflush(nullptr);
    terminateErrorLine();
    std::_Exit(status);
}

#ifdef PELK_FUZZ
void setExitInterceptor(void (*interceptor)(int)) { exitInterceptor = interceptor; }
void setConsoleQuiet(bool quiet) { consoleQuiet = quiet; }
std::FILE* openMemoryStream(const char* text, std::size_t length) {
    // fmemopen refuses an empty buffer: an empty text reads as /dev/null.
    if (length == 0) return std::fopen("/dev/null", "r");
    return ::fmemopen(const_cast<char*>(text), length, "r");
}
#endif

bool registerProcessBarrier() {
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void processWideBarrier() { syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

std::size_t blockSize(void* block) { return malloc_usable_size(block); }

void mapLargeBlocks(std::size_t smallest) { mallopt(M_MMAP_THRESHOLD, static_cast<int>(smallest)); }

void adviseHugePages(void* block, std::size_t bytes) {
    constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(block);
    std::uintptr_t first = (begin + kSpan - 1) & ~(kSpan - 1);
    std::uintptr_t last = (begin + bytes) & ~(kSpan - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserveAllocatorSpace(std::size_t bytes) {
    // A thread's arena grows by as little as each allocation needs, and each
    // growth beyond its largest size so far is a system call that takes the
    // process's memory-map lock; one block of `bytes` grows it at once.
    // Freed, the block returns to the arena's free top.  (Through a volatile
    // pointer: the compiler may drop a malloc whose block is only freed.)
    void* volatile block = std::malloc(bytes);
    std::free(block);
}

}  // namespace pelk::platform
