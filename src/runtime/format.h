// Display texts of values.
//
// formatReal writes a real with at most fifteen significant digits in plain
// positional notation; formatValue writes any Value as pelkToString does,
// into a growable text so that long names and paths never overrun a buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/value.h"

namespace pelk {

// Longest text formatReal produces, with its NUL: sign, "0.", up to 323
// leading zeros and 15 digits.
inline constexpr std::size_t kRealTextSize = 342;

void formatReal(double value, char* buffer);

// Room for the decimal text of any 32-bit integer with its NUL.
inline constexpr std::size_t kIntegerTextSize = 12;

// Writes the decimal text of an integer and its NUL into `buffer` (at least
// kIntegerTextSize bytes); returns its length.  What "%d" writes.
std::size_t formatInteger(int32_t value, char* buffer);

// The magnitude of an integer as unsigned, so that the most negative
// integer has one too.
inline std::uint32_t integerMagnitude(int32_t value) {
    return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// The length of that text, without the NUL.
inline std::size_t integerTextLength(int32_t value) {
    std::uint32_t magnitude = integerMagnitude(value);
    std::size_t digits = 1;
    for (std::uint32_t limit = 10; digits < 10 && magnitude >= limit; limit *= 10) digits++;
    return digits + (value < 0 ? 1 : 0);
}

// "00" to "99": the digits of each pair, so that the text is written two
// digits per division.
extern const char kDigitPairs[201];

// Writes that text, `length` (its integerTextLength) bytes and no NUL, at
// `out`: a caller that knows where the text goes writes it there at once.
inline void writeIntegerText(int32_t value, std::size_t length, char* out) {
    // From the lowest digits, backwards from the end of the text.
    std::uint32_t magnitude = integerMagnitude(value);
    char* end = out + length;
    while (magnitude >= 100) {
        const char* pair = kDigitPairs + 2 * (magnitude % 100);
        magnitude /= 100;
        end -= 2;
        end[0] = pair[0];
        end[1] = pair[1];
    }
    if (magnitude >= 10) {
        end[-2] = kDigitPairs[2 * magnitude];
        end[-1] = kDigitPairs[2 * magnitude + 1];
    } else {
        end[-1] = static_cast<char>('0' + magnitude);
    }
    if (value < 0) *out = '-';
}

// Appends the display text of v (pelkToString's text) to `text`.
void appendValueText(std::string& text, const Value& v);

// The text a printing primitive shows for v: a string's own characters,
// otherwise the display text.
void appendPrintText(std::string& text, const Value& v);

// vsnprintf into a std::string, whatever the length.
std::string formatText(const char* format, va_list arguments);
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelk
