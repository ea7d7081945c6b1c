// String primitives.  Strings are NUL-terminated byte strings: every length,
// index and comparison counts and compares bytes, and case mapping touches
// only the ASCII letters, so bytes above 127 pass through unchanged.
// Indexes out of range are never errors: substring clamps them, the searches
// report -1.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "collections/array.h"
#include "library/primitive_support.h"
#include "memory/heap.h"
#include "runtime/format.h"

namespace pelk {

namespace {

std::string_view textOf(const Value& v) { return stringText(v); }

Value newString(std::string_view text) {
    return makeString(allocateString(text.data(), text.size()));
}

// Checks a call that takes exactly two strings.
void requireTwoStrings(int32_t argc, const Value* argv) {
    requireCount(argc, 2);
    requireType(argv[0], PELK_STRING);
    requireType(argv[1], PELK_STRING);
}

// Checks a call that takes exactly one string.
void requireOneString(int32_t argc, const Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_STRING);
}

Value positionResult(std::string_view::size_type position) {
    return makeInteger(position == std::string_view::npos ? -1 : static_cast<int32_t>(position));
}

// ---- Searching --------------------------------------------------------------

// The smallest index of sub in s; an empty sub is found at 0.  Neither
// text holds a NUL, so the search needs neither length first.
Value* indexOf(Value* result, int32_t argc, Value* argv) {
    requireTwoStrings(argc, argv);
    const char* s = stringText(argv[0]);
    const char* found = std::strstr(s, stringText(argv[1]));
    return returnValue(result, makeInteger(found == nullptr ? -1 : static_cast<int32_t>(found - s)));
}

// The largest index of sub in s; an empty sub is found at the length of s.
Value* lastIndexOf(Value* result, int32_t argc, Value* argv) {
    requireTwoStrings(argc, argv);
    return returnValue(result, positionResult(textOf(argv[0]).rfind(textOf(argv[1]))));
}

Value* startsWith(Value* result, int32_t argc, Value* argv) {
    requireTwoStrings(argc, argv);
    return returnValue(result, textOf(argv[0]).starts_with(textOf(argv[1])) ? pelkTrue : pelkFalse);
}

Value* endsWith(Value* result, int32_t argc, Value* argv) {
    requireTwoStrings(argc, argv);
    return returnValue(result, textOf(argv[0]).ends_with(textOf(argv[1])) ? pelkTrue : pelkFalse);
}

// ---- New strings from old ------------------------------------------------------

// substring(s, begin [, end]).  Both bounds are compared with the length as
// unsigned 32-bit numbers, so a negative begin lies past the end (empty
// result) and a negative end means "to the end".  An end before the start
// gives an empty result.
Value* substring(Value* result, int32_t argc, Value* argv) {
    if (argc != 2 && argc != 3) wrongArgumentCount();
    requireType(argv[0], PELK_STRING);
    requireType(argv[1], PELK_INTEGER);
    if (argc == 3) requireType(argv[2], PELK_INTEGER);
    const char* text = stringText(argv[0]);
    uint32_t start = static_cast<uint32_t>(argv[1].payload.integer);
    uint32_t stop = argc == 3 ? static_cast<uint32_t>(argv[2].payload.integer) : UINT32_MAX;
    // Only the text up to the larger bound matters: its length is looked
    // for no further.
    auto length = static_cast<uint32_t>(strnlen(text, start > stop ? start : stop));
    if (start > length) start = length;
    if (stop < start)
        stop = start;
    else if (stop > length)
        stop = length;
    return returnValue(result, newString(std::string_view(text + start, stop - start)));
}

// A copy of s with every byte passed through map.
template <typename Map>
Value mappedCopy(std::string_view s, Map map) {
    char* copy = allocateString(s.data(), s.size());
    for (std::size_t i = 0; i < s.size(); i++) copy[i] = map(copy[i]);
    return makeString(copy);
}

Value* toLower(Value* result, int32_t argc, Value* argv) {
    requireOneString(argc, argv);
    return returnValue(result, mappedCopy(textOf(argv[0]), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }));
}

Value* toUpper(Value* result, int32_t argc, Value* argv) {
    requireOneString(argc, argv);
    return returnValue(result, mappedCopy(textOf(argv[0]), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }));
}

// Control characters and space: the bytes 1 to 32 (no NUL can occur inside).
bool isTrimmed(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 1 && byte <= 32;
}

Value* trim(Value* result, int32_t argc, Value* argv) {
    requireOneString(argc, argv);
    std::string_view s = textOf(argv[0]);
    while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
    return returnValue(result, newString(s));
}

// ---- Texts and lengths -----------------------------------------------------------

// A string is its own text (the same Value); anything else gets its display
// text, whole, however long its name or path.
Value* stringOf(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    if (isString(argv[0])) return returnValue(result, argv[0]);
    std::string text;
    appendValueText(text, argv[0]);
    return returnValue(result, newString(text));
}

// The byte count of a string or the entry count of an array (0 once the
// array has been deleted).
Value* length(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    switch (argv[0].type) {
    case PELK_STRING:
        return returnValue(result, makeInteger(static_cast<int32_t>(textOf(argv[0]).size())));
    case PELK_ARRAY:
        return returnValue(result, makeInteger(argv[0].payload.array->count));
    default:
        wrongArgumentType();
    }
}

}  // namespace

void registerStringPrimitives() {
    static const PrimitiveEntry entries[] = {
        {"indexOf", indexOf},     {"lastIndexOf", lastIndexOf},
        {"substring", substring}, {"toLower", toLower},
        {"toUpper", toUpper},     {"trim", trim},
        {"startsWith", startsWith}, {"endsWith", endsWith},
        {"string", stringOf},       {"length", length},
    };
    registerPrimitives(entries);
}

}  // namespace pelk
