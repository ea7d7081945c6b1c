// Bounds of the fuzzing build (PELK_FUZZ).
//
// In that build every input runs under a budget: a count of steps (loop
// iterations and function calls) and of bytes allocated from the collected
// heap.  Once either is used up, every further step or allocation raises
// "Execution budget exhausted", so that no input runs for long or grows
// without bound.  Ending the process becomes a FuzzExit exception that the
// fuzz target catches.  Outside that build the hooks compile to nothing.
#pragma once

#include <cstdint>

namespace pelk {

#ifdef PELK_FUZZ

// Unbounded until a fuzz target sets it, so that the interpreter of this
// build runs scripts with the stubs but without limits.
struct FuzzBudget {
    std::int64_t steps = INT64_MAX / 2;
    std::int64_t bytes = INT64_MAX / 2;
};

// Only the main thread runs scripts in the fuzzing build (par fails there),
// so the budget needs no synchronisation.
extern FuzzBudget gFuzzBudget;

// Thrown by the exit path while an input runs, instead of ending the process.
struct FuzzExit {
    int status;
};

// Raises "Execution budget exhausted" on the current thread, without allocating.
[[noreturn]] void fuzzBudgetExhausted();

inline void fuzzBudgetTick() {
    if (--gFuzzBudget.steps < 0) [[unlikely]]
        fuzzBudgetExhausted();
}

inline void fuzzBudgetAllocate(std::uint64_t bytes) {
    gFuzzBudget.bytes -= static_cast<std::int64_t>(bytes);
    if (gFuzzBudget.bytes < 0) [[unlikely]]
        fuzzBudgetExhausted();
}

#else

inline void fuzzBudgetTick() {}
inline void fuzzBudgetAllocate(std::uint64_t) {}

#endif

}  // namespace pelk
