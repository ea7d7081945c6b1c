// Text: split, join, replace, repeat, charCode, fromCharCode, format.
// Strings are byte strings; lengths, indexes and character codes count bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace pelkstd {

namespace {

// Implements the string primitives scripts call, each working on NUL-terminated byte strings. A
// primitive checks its argument count first, then fetches typed arguments, and builds its result
// in a std::string or a new array; wrong input leaves through fail, which the code after it relies
// on not to return. The largest part is format: it walks the pattern, has readConversion turn each
// directive into a checked Conversion, and passes that with the next argument to appendValue,
// which picks the C type for appendFormatted. The functions share no changing state and are
// reached through the table at the end.
Value integerValue(int32_t n) { return pelkMakeInteger(n); }

// split(text, separator): the pieces between separators at keys 0..n-1; an
// empty separator gives every character.
Value split(int32_t argc, Value* argv) {
    expectCount("split", argc, 2, 2);
    const char* text = textArgument("split", argv, 0);
    const char* separator = textArgument("split", argv, 1);
    PelkArray* pieces = pelkCreateArray();
    int32_t n = 0;
    // An empty separator needs its own loop: strstr would find it at start every time and the loop
    // below would never advance. Here an empty text gives an empty array, while below it gives one
    // empty piece.
    if (*separator == '\0') {
        for (const char* p = text; *p != '\0'; p++)
            pelkPutArray(pieces, integerValue(n++), stringValue(p, 1));
        return arrayValue(pieces);
    }
    std::size_t separatorLength = std::strlen(separator);
    // There is one piece more than there are separators: splitting "a,,b" at "," gives "a", "" and
    // "b", and a separator at the very end adds a last empty piece.
    for (const char* start = text;;) {
        const char* end = std::strstr(start, separator);
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
        pelkPutArray(pieces, integerValue(n++), stringValue(start, length));
        if (end == nullptr) break;
        start = end + separatorLength;
    }
    return arrayValue(pieces);
}

// join(array {, separator}): the values at keys 0..length-1, strings as they
// are and numbers as print shows them.
Value join(int32_t argc, Value* argv) {
    expectCount("join", argc, 1, 2);
    PelkArray* array = arrayArgument("join", argv, 0);
    const char* separator = argc > 1 ? textArgument("join", argv, 1) : "";
    int32_t count = pelkGetArrayLength(array);
    std::string joined;
    for (int32_t i = 0; i < count; i++) {
        // The first missing key ends the call, so an array with a gap is refused instead of being
        // joined with a hole.
        if (!pelkHasArrayKey(array, integerValue(i)))
            fail("join: the array has no key %d (it joins the values at keys 0 to %d)", i,
                 count - 1);
        Value v = pelkGetArray(array, integerValue(i));
        if (v.type != PELK_STRING && !isNumber(v))
            fail("join: the value at key %d is of type %s, not a string or a number", i, typeNameOf(v));
        if (i > 0) joined += separator;
        joined += printText(v);
    }
    return stringValue(joined);
}

// replace(text, old, new): every occurrence of old, left to right, without
// rescanning what was put in.
Value replace(int32_t argc, Value* argv) {
    expectCount("replace", argc, 3, 3);
    const char* text = textArgument("replace", argv, 0);
    const char* old = textArgument("replace", argv, 1);
    const char* replacement = textArgument("replace", argv, 2);
    // An empty old would match at start without moving it, and the loop below would never end.
    if (*old == '\0') fail("replace: the text to replace is empty");
    std::size_t oldLength = std::strlen(old);
    std::string result;
    for (const char* start = text;;) {
        // The search runs on text only, while replacements go to result, so they are never
        // searched. Replacing "aa" by "b" in "aaa" matches at 0, goes on at 2 and copies the last
        // "a", giving "ba".
        const char* found = std::strstr(start, old);
        if (found == nullptr) {
            result += start;
            break;
        }
        result.append(start, static_cast<std::size_t>(found - start));
        result += replacement;
        start = found + oldLength;
    }
    return stringValue(result);
}

// Gives text count times in a row; a count of 0 or an empty text gives an empty string.
Value repeat(int32_t argc, Value* argv) {
    expectCount("repeat", argc, 2, 2);
    const char* text = textArgument("repeat", argv, 0);
    int32_t count = integerArgument("repeat", argv, 1);
    if (count < 0) fail("repeat: the count is negative (%d)", count);
    std::size_t length = std::strlen(text);
    // Dividing the limit avoids forming a product that might overflow. For a length of 3 the bound
    // is 2147483647 / 3, so 715827882 copies pass and one more fails. The test for 0 must come
    // first, since it guards the division.
    if (length != 0 && static_cast<std::size_t>(count) > (UINT32_MAX / 2) / length)
        fail("repeat: the result would be too long");
    std::string result;
    result.reserve(length * static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; i++) result.append(text, length);
    return stringValue(result);
}

// charCode(text {, index}): the byte at index (default 0), 0 to 255.
Value charCode(int32_t argc, Value* argv) {
    expectCount("charCode", argc, 1, 2);
    const char* text = textArgument("charCode", argv, 0);
    int32_t index = argc > 1 ? integerArgument("charCode", argv, 1) : 0;
    std::size_t length = std::strlen(text);
    // An index equal to the length is refused too, so the closing NUL is never returned and an
    // empty text has no valid index.
    if (index < 0 || static_cast<std::size_t>(index) >= length)
        fail("charCode: index %d is outside the text (length %zu)", index, length);
    // Where char is signed, byte 0xE9 would come out as -23 without this cast; with it the result
    // is 233.
    return integerValue(static_cast<unsigned char>(text[index]));
}

// The reverse of charCode: one code gives one byte, with no multi-byte encoding. Code 0 is refused
// because a NUL would end the string.
Value fromCharCode(int32_t argc, Value* argv) {
    expectCount("fromCharCode", argc, 1, 1);
    int32_t code = integerArgument("fromCharCode", argv, 0);
    if (code < 1 || code > 255) fail("fromCharCode: code %d is not between 1 and 255", code);
    char c = static_cast<char>(code);
    return stringValue(&c, 1);
}

// ---- format -----------------------------------------------------------------

// Widths and precisions above this are refused: they would only make huge
// texts out of nothing.
constexpr int kLargestWidth = 4096;

// The flags each conversion accepts; any other flag would be undefined for
// the C library's conversion.
const char* allowedFlags(char conversion) {
    switch (conversion) {
    case 'd': return "-+ 0";
    case 'x': return "-#0";
    case 'c':
    case 's': return "-";
    default: return "-+ #0";  // f, e, g
    }
}

// One conversion: "%" flags width "." precision letter, already checked.
struct Conversion {
    std::string flags;
    // For width and precision -1 means "not given", which differs from a precision of 0.
    int width = -1;
    int precision = -1;
    char letter = 0;
};

// Moves p past the digits and gives 0 if there are none. The limit is tested after each digit, so
// n never exceeds 40969 and cannot overflow.
int readNumber(const char*& p, const char* what) {
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > kLargestWidth) fail("format: %s larger than %d", what, kLargestWidth);
    }
    return static_cast<int>(n);
}

// Reads the conversion that starts after a '%' at p; p ends after its letter.
Conversion readConversion(const char*& p, std::size_t position) {
    Conversion c;
    // The test for the end must come first: strchr also finds the terminating NUL, and p would run
    // off the pattern.
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
        // Repeating a flag means nothing more; keep each once.
        if (c.flags.find(*p) == std::string::npos) c.flags += *p;
        p++;
    }
    // Leading zeros were already taken as flags, so "%05d" arrives here with flag 0 and gets width
    // 5.
    if (*p >= '0' && *p <= '9') c.width = readNumber(p, "width");
    // A point without digits means precision 0, as in C.
    if (*p == '.') {
        p++;
        c.precision = readNumber(p, "precision");
    }
    // Must precede the letter check, where strchr would accept the NUL as a known letter.
    if (*p == '\0') fail("format: the pattern ends inside the conversion at position %zu", position);
    c.letter = *p++;
    if (std::strchr("dxscfeg", c.letter) == nullptr)
        fail("format: unknown conversion '%c' at position %zu", c.letter, position);
    // Flags can be judged only now, because the letter that decides comes last.
    for (char flag : c.flags)
        if (std::strchr(allowedFlags(c.letter), flag) == nullptr)
            fail("format: flag '%c' cannot be used with %%%c", flag, c.letter);
    if (c.letter == 'c' && c.precision >= 0) fail("format: %%c takes no precision");
    return c;
}

// The directive is built without a length modifier, so T must be just what the letter reads from a
// variadic call: int for d and c, unsigned for x, a char pointer for s, double for the rest. The
// compiler cannot check this; appendValue has to choose correctly.
template <typename T>
void appendFormatted(std::string& out, const Conversion& c, T value) {
    char directive[32];  // "%", at most 5 flags, two numbers of at most 4 digits, the letter
    int used = std::snprintf(directive, sizeof directive, "%%%.8s", c.flags.c_str());
    if (c.width >= 0) used += std::snprintf(directive + used, sizeof directive - used, "%d", c.width);
    if (c.precision >= 0) used += std::snprintf(directive + used, sizeof directive - used, ".%d", c.precision);
    std::snprintf(directive + used, sizeof directive - used, "%c", c.letter);
    // The first call only measures; the second writes into a buffer with one extra byte for the
    // NUL, which is not appended.
    int length = std::snprintf(nullptr, 0, directive, value);
    if (length < 0) fail("format: conversion failed");
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), directive, value);
    out.append(buffer.data(), static_cast<std::size_t>(length));
}

// Checks the value's type against the letter before formatting. The default case can stand for f,
// e and g because readConversion has refused every other letter.
void appendValue(std::string& out, const Conversion& c, const Value& v) {
    switch (c.letter) {
    case 'd':
    case 'x':
    case 'c':
        if (v.type != PELK_INTEGER)
            fail("format: %%%c needs an integer, not %s", c.letter, typeNameOf(v));
        if (c.letter == 'd') return appendFormatted(out, c, static_cast<int>(v.payload.integer));
        // Negative integers show their two's complement bits: -1 gives ffffffff.
        if (c.letter == 'x') return appendFormatted(out, c, static_cast<unsigned>(v.payload.integer));
        if (v.payload.integer < 1 || v.payload.integer > 255)
            fail("format: %%c needs a code between 1 and 255, not %d", v.payload.integer);
        return appendFormatted(out, c, static_cast<int>(v.payload.integer));
    // The local string must outlive the call, which receives a pointer into it. A precision cuts
    // bytes: "%.2s" of "hello" gives "he".
    case 's': {
        std::string text = printText(v);
        return appendFormatted(out, c, text.c_str());
    }
    default:
        if (!isNumber(v)) fail("format: %%%c needs a number, not %s", c.letter, typeNameOf(v));
        return appendFormatted(out, c, numberOf(v));
    }
}

// format(pattern, ...): printf-like, with %d %x %s %f %e %g %c and %%.
Value format(int32_t argc, Value* argv) {
    expectCount("format", argc, 1, -1);
    const char* pattern = textArgument("format", argv, 0);
    std::string out;
    // Index of the next unused value; argv[0] is the pattern itself.
    int32_t next = 1;
    for (const char* p = pattern; *p != '\0';) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        std::size_t position = static_cast<std::size_t>(p - pattern);
        p++;
        // Only a directly doubled percent sign is literal; "%5%" goes to readConversion and fails
        // as unknown.
        if (*p == '%') {
            out += '%';
            p++;
            continue;
        }
        Conversion c = readConversion(p, position);
        if (next >= argc)
            fail("format: the pattern needs more than the %d value%s given", argc - 1,
                 argc - 1 == 1 ? "" : "s");
        appendValue(out, c, argv[next++]);
    }
    // Surplus values are an error as well: "%d" with two values ends with next at 2 and argc at 3.
    if (next < argc)
        fail("format: %d value%s given but the pattern uses %d", argc - 1, argc - 1 == 1 ? "" : "s",
             next - 1);
    return stringValue(out);
}

PrimitiveDescriptor descriptors[] = {
    PELKSTD_PRIMITIVE("split", split),
    PELKSTD_PRIMITIVE("join", join),
    PELKSTD_PRIMITIVE("replace", replace),
    PELKSTD_PRIMITIVE("repeat", repeat),
    PELKSTD_PRIMITIVE("charCode", charCode),
    PELKSTD_PRIMITIVE("fromCharCode", fromCharCode),
    PELKSTD_PRIMITIVE("format", format),
};

}  // namespace

// The count follows from the table's size, so a new primitive needs only a new row there.
Family textPrimitives() { return {descriptors, sizeof descriptors / sizeof descriptors[0]}; }

}  // namespace pelkstd
