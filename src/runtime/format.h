// Display texts of values.
//
// formatReal writes a real with at most fifteen significant digits in plain
// positional notation; formatValue writes any Value as pelkToString does,
// into a growable text so that long names and paths never overrun a buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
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

// The length of that text, without the NUL.
std::size_t integerTextLength(int32_t value);

// Writes that text, `length` (its integerTextLength) bytes and no NUL, at
// `out`: a caller that knows where the text goes writes it there at once.
void writeIntegerText(int32_t value, std::size_t length, char* out);

// Appends the display text of v (pelkToString's text) to `text`.
void appendValueText(std::string& text, const Value& v);

// The text a printing primitive shows for v: a string's own characters,
// otherwise the display text.
void appendPrintText(std::string& text, const Value& v);

// vsnprintf into a std::string, whatever the length.
std::string formatText(const char* format, va_list arguments);
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelk
