// Values: the 24-byte tagged record every datum travels in.
//
// The layout is fixed by the extension interface (pelk.h).  Inside the
// interpreter Values are built with the make* helpers below, which zero the
// meaningless bytes, and tested with the is* helpers.  Booleans are the
// integers 1 and 0.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "native/pelk.h"

static_assert(sizeof(Value) == 24, "a Value is 24 bytes");
static_assert(alignof(Value) == 8, "a Value is 8-byte aligned");
static_assert(offsetof(Value, payload) == 8 && offsetof(Value, spare) == 16);

namespace pelk {

inline constexpr int32_t kTypeCount = 13;

// Codes from string (5) upward designate objects with a header in front.
inline bool isReference(int32_t type) { return type >= PELK_STRING; }

inline Value makeNull() { return Value{}; }

// A Value from its type and payload word.  The type (with the padding) and
// the payload are written as one 16-byte store: a Value is often copied right
// after it is made, and a copy reads them back as one 16-byte load, which the
// processor can forward from one store but not from several narrower ones.
inline Value makeValue(int32_t type, std::uint64_t payloadWord) {
    using Pair = long long __attribute__((vector_size(16)));
    Pair head = {static_cast<long long>(static_cast<std::uint32_t>(type)),
                 static_cast<long long>(payloadWord)};
    Value v;
    std::memcpy(static_cast<void*>(&v), &head, sizeof head);
    v.spare = 0;
    return v;
}

inline Value makeInteger(int32_t integer) {
    return makeValue(PELK_INTEGER, static_cast<std::uint32_t>(integer));
}

inline Value makeReal(double real) {
    return makeValue(PELK_REAL, std::bit_cast<std::uint64_t>(real));
}

inline Value makeBoolean(bool truth) { return makeInteger(truth ? 1 : 0); }

inline Value makePointer(int32_t type, void* pointer) {
    return makeValue(type, reinterpret_cast<std::uintptr_t>(pointer));
}

inline Value makeString(char* text) { return makePointer(PELK_STRING, text); }

// One test per kind that code asks about often; the payload readers below.
inline bool isNull(const Value& v) { return v.type == PELK_NULL; }
inline bool isInteger(const Value& v) { return v.type == PELK_INTEGER; }
inline bool isReal(const Value& v) { return v.type == PELK_REAL; }
inline bool isString(const Value& v) { return v.type == PELK_STRING; }
inline bool isArray(const Value& v) { return v.type == PELK_ARRAY; }
inline bool isFunction(const Value& v) { return v.type == PELK_FUNCTION; }

// The characters of a string Value.  Extensions may build a string Value
// whose payload is null; it reads as the empty string everywhere.
inline const char* stringText(const Value& v) {
    return v.payload.string != nullptr ? v.payload.string : "";
}
inline Value makeArray(PelkArray* array) { return makePointer(PELK_ARRAY, array); }

// The script-visible name of a type code ("null", "integer", ...); nullptr
// for a code outside the table.
const char* typeName(int32_t type);

}  // namespace pelk
