/*
 * Keeps one process-wide recovery pointer, null until set; the ending path loads it once, calls
 * it, and exits if it returns.
 */
#include "runtime/fatal.h"

#include <atomic>

#include "platform/system.h"

namespace pelk {

namespace {
std::atomic<FatalErrorRecovery> recovery{nullptr};
}  // namespace

void setFatalErrorRecovery(FatalErrorRecovery function) {
    recovery.store(function, std::memory_order_release);
}

void endAfterFatalError() {
    if (FatalErrorRecovery function = recovery.load(std::memory_order_acquire)) function();
    platform::exitProcess(1);
}

}  // namespace pelk
