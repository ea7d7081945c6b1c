// Shared pieces of the standard library's primitives: argument checks with
// messages that name the function, the argument and what was wrong, value
// builders, and the wrapper every primitive is registered through.
//
// The library sees the interpreter only through pelk.h.  Every primitive runs
// inside the caller's busy section, so the objects it makes stay until it
// returns, except across pelkCallFunction (see sort).  Errors are raised with
// pelkThrowException, a C++ exception that unwinds through this code:
// native memory is held only by objects with destructors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "pelk.h"

namespace pelkstd {

// Formats a message (cut at 1023 bytes) and raises it.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The script-visible name of a value's type ("integer", "string", ...).
const char* typeNameOf(const Value& v);

// Raises unless min <= argc <= max (max < 0: no upper limit).
void expectCount(const char* function, int32_t argc, int32_t min, int32_t max);

// Argument checks: argument `index` (0-based) of `function`; each raises
// "<function>: argument <n> must be <kind>, not <type>".
const char* textArgument(const char* function, const Value* argv, int32_t index);
int32_t integerArgument(const char* function, const Value* argv, int32_t index);
double numberArgument(const char* function, const Value* argv, int32_t index);
PelkArray* arrayArgument(const char* function, const Value* argv, int32_t index);
FunctionRecord* functionArgument(const char* function, const Value* argv, int32_t index);

inline bool isNumber(const Value& v) { return v.type == PELK_INTEGER || v.type == PELK_REAL; }
inline double numberOf(const Value& v) {
    return v.type == PELK_INTEGER ? static_cast<double>(v.payload.integer) : v.payload.real;
}

// A new string object holding `length` bytes of text.  Raises when the text
// is too long for one string.
Value stringValue(const char* text, std::size_t length);
inline Value stringValue(const std::string& text) { return stringValue(text.data(), text.size()); }

Value arrayValue(PelkArray* array);

// The text print would show for v: a string's characters, otherwise the
// display text.
std::string printText(const Value& v);

// The function registered for a primitive body: runs it, stores its result,
// and turns a failed native allocation into the interpreter's "Not enough
// memory" (a std::bad_alloc must never reach the interpreter's frames).
using Body = Value (*)(int32_t argc, Value* argv);
template <Body body>
Value* primitive(Value* result, int32_t argc, Value* argv) {
    Value v = pelkNull;
    try {
        v = body(argc, argv);
    } catch (const std::bad_alloc&) {
        pelkNotEnoughMemory();
    }
    *result = v;
    return result;
}

// The descriptors of each family, registered when the library loads.
struct Family {
    PrimitiveDescriptor* descriptors;
    std::size_t count;
};
Family textPrimitives();
Family arrayPrimitives();
Family mathPrimitives();
Family systemPrimitives();

}  // namespace pelkstd

#define PELKSTD_PRIMITIVE(name, body) \
    { name, pelkstd::primitive<body>, pelkDefaultPrimitiveTrampoline, nullptr, 0 }
