// Shared pieces of the built-in primitives: argument checks with the uniform
// messages, result builders and registration tables.
//
// Every built-in primitive checks its argument count first ("Wrong number of
// primitive arguments") and then the types of its arguments, first to last
// ("Incompatible type of primitive parameter").  Primitives run inside the
// calling thread's busy section, so they may allocate freely.
#pragma once

#include <cstddef>

#include "runtime/value.h"

namespace pelk {

[[noreturn]] void wrongArgumentCount();
[[noreturn]] void wrongArgumentType();

inline void requireCount(int32_t argc, int32_t count) {
    if (argc != count) wrongArgumentCount();
}

inline void requireType(const Value& v, int32_t type) {
    if (v.type != type) wrongArgumentType();
}

inline Value* returnValue(Value* result, const Value& v) {
    *result = v;
    return result;
}
inline Value* returnNull(Value* result) { return returnValue(result, Value{}); }

// A primitive that reaches outside the process (programs, libraries, new
// files, standard input, the current directory, sleeping).  The fuzzing
// build registers a stub in its place that raises, so that arbitrary
// programs cannot touch the machine or wait.
#ifdef PELK_FUZZ
Value* unavailableWhileFuzzing(Value* result, int32_t argc, Value* argv);
#endif
constexpr PelkPrimitiveFunction outsideProcess(PelkPrimitiveFunction function) {
#ifdef PELK_FUZZ
    (void)function;
    return unavailableWhileFuzzing;
#else
    return function;
#endif
}

// A primitive's name and function, in registration order.
struct PrimitiveEntry {
    const char* name;
    PelkPrimitiveFunction function;
};

// Registers `count` entries, each with a descriptor of its own (default
// trampoline, not sealed) that lives for the rest of the process.
void registerPrimitives(const PrimitiveEntry* entries, std::size_t count);

template <std::size_t N>
void registerPrimitives(const PrimitiveEntry (&entries)[N]) {
    registerPrimitives(entries, N);
}

// Family registrations, each in its fixed order.
void registerSynchronisationPrimitives();  // mutexes, arrays, threads and messages
void registerSystemPrimitives();           // files, console and system
void registerStringPrimitives();
void registerConversionPrimitives();       // conversions, types and environment

}  // namespace pelk
