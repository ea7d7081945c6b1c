/*
 * Holds the constants for null and the truth values, the names of the type codes, and equality
 * between Values.
 */
#include "runtime/value.h"

#include <cstring>

extern "C" {
const Value pelkNull = {};
const Value pelkTrue = {PELK_INTEGER, 0, {.integer = 1}, 0};
const Value pelkFalse = {PELK_INTEGER, 0, {.integer = 0}, 0};
}

namespace pelk {

const char* typeName(int32_t type) {
    static const char* const names[kTypeCount] = {
        "null",  "integer", "real",   "primitive", "raw_pointer", "string",   "array",
        "file",  "mutex",   "thread", "function",  "frame",       "user_type"};
    if (type < 0 || type >= kTypeCount) return nullptr;
    return names[type];
}

}  // namespace pelk

extern "C" int32_t pelkEqual(Value a, Value b) {
    switch (a.type) {
    case PELK_STRING:
        if (!pelk::isString(b)) return 0;
        if (a.payload.string == b.payload.string) return 1;
        return std::strcmp(pelk::stringText(a), pelk::stringText(b)) == 0;
    // Reals compare as numbers, not by their bits, so a NaN differs even from itself. Every
    // int32_t converts to double exactly, so integer 3 equals real 3.0.
    case PELK_REAL:
        if (pelk::isReal(b)) return a.payload.real == b.payload.real;
        if (pelk::isInteger(b)) return a.payload.real == static_cast<double>(b.payload.integer);
        return 0;
    case PELK_INTEGER:
        if (pelk::isReal(b)) return static_cast<double>(a.payload.integer) == b.payload.real;
        if (pelk::isInteger(b)) return a.payload.integer == b.payload.integer;
        return 0;
    default:
        // Other kinds compare by type and payload word, so two arrays with the same contents are
        // still unequal unless they are one object.
        return a.type == b.type && a.payload.word == b.payload.word;
    }
}
