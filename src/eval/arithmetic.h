// Integer and real arithmetic shared by the operators and the compound
// assignments.
//
// Integers are 32-bit two's complement and wrap: sums, differences and
// products are computed on unsigned values, whose conversion back is defined
// to wrap.  An integer meeting a real becomes a real.
#pragma once

#include <cstdint>

#include "runtime/value.h"

namespace pelk {

inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// The most negative integer divided by -1 gives itself, with remainder 0
// (the machine's division would trap).  b is not 0.
inline int32_t wrapDiv(int32_t a, int32_t b) { return b == -1 ? wrapSub(0, a) : a / b; }
inline int32_t wrapMod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
// Shift counts are taken modulo 32; >> shifts zeros in.
inline int32_t shiftLeft(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
}
inline int32_t shiftRight(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31));
}

inline int32_t bitOr(int32_t a, int32_t b) { return a | b; }
inline int32_t bitAnd(int32_t a, int32_t b) { return a & b; }
inline int32_t bitXor(int32_t a, int32_t b) { return a ^ b; }

inline bool isNumber(const Value& v) { return isInteger(v) || isReal(v); }
inline bool bothIntegers(const Value& a, const Value& b) {
    return isInteger(a) && isInteger(b);
}
inline double asDouble(const Value& v) {
    return isReal(v) ? v.payload.real : static_cast<double>(v.payload.integer);
}

}  // namespace pelk
