// Values: the 24-byte tagged record every datum travels in.
//
// The layout is fixed by the extension interface (pelk.h).  Inside the
// interpreter Values are built with the make* helpers below, which zero the
// meaningless bytes, and tested with the is* helpers.  Booleans are the
// integers 1 and 0.
#pragma once

#include <cstdint>

#include "native/pelk.h"

static_assert(sizeof(Value) == 24, "a Value is 24 bytes");
static_assert(alignof(Value) == 8, "a Value is 8-byte aligned");
static_assert(offsetof(Value, payload) == 8 && offsetof(Value, spare) == 16);

namespace pelk {

inline constexpr int32_t kTypeCount = 13;

// Codes from string (5) upward designate objects with a header in front.
inline bool isReference(int32_t type) { return type >= PELK_STRING; }

inline Value makeNull() { return Value{}; }

inline Value makeInteger(int32_t integer) {
    Value v{};
    v.type = PELK_INTEGER;
    v.payload.integer = integer;
    return v;
}

inline Value makeReal(double real) {
    Value v{};
    v.type = PELK_REAL;
    v.payload.real = real;
    return v;
}

inline Value makeBoolean(bool truth) { return makeInteger(truth ? 1 : 0); }

inline Value makePointer(int32_t type, void* pointer) {
    Value v{};
    v.type = type;
    v.payload.pointer = pointer;
    return v;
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
