/*
 * Turns script values into text, either in a caller's buffer or appended to a std::string.
 * valueText is the centre: it picks a layout by type tag and keeps snprintf's contract, returning
 * the full length even when the buffer is too small. The append functions and the extern "C" entry
 * points rest on that length to detect truncation, to size a second pass or only to measure. Reals
 * and integers are converted by hand, from digit strings and digit pairs. The code keeps no
 * mutable shared state, since each call works in local buffers.
 */
#include "runtime/format.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collections/array.h"
#include "collections/file.h"
#include "native/user_types.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

constexpr int kSignificantDigits = 15;

// The 15 significant digits of |value|, rounded to nearest, and the decimal
// exponent d such that |value| = 0.D1D2...D15 * 10^d.  snprintf is reentrant,
// so this is safe on every thread at once.
void decimalDigits(double magnitude, char digits[kSignificantDigits + 1], int* exponent) {
    char scientific[64];
    // Precision 14 plus the digit before the point makes 15. 1234.5 gives "1.23450000000000e+03":
    // digits "123450000000000", exponent 3 + 1 = 4.
    std::snprintf(scientific, sizeof scientific, "%.*e", kSignificantDigits - 1, magnitude);
    // scientific is "D.DDDDDDDDDDDDDDe[+-]XX"
    digits[0] = scientific[0];
    std::memcpy(digits + 1, scientific + 2, kSignificantDigits - 1);
    digits[kSignificantDigits] = '\0';
    *exponent = std::atoi(scientific + kSignificantDigits + 2) + 1;
    // Zero prints with e+00, which would give 1; with 0 it takes formatReal's "0." branch.
    if (magnitude == 0.0) *exponent = 0;
}

}  // namespace

// Pair n starts at index 2n, so 37 is at 74; the 201st byte is the literal's NUL.
const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The length comes first because the digits are written backwards from the end. For -1234 it is 5:
// "34" is stored, then "12", then the sign.
std::size_t formatInteger(int32_t value, char* buffer) {
    std::size_t length = integerTextLength(value);
    writeIntegerText(value, length, buffer);
    buffer[length] = '\0';
    return length;
}

void formatReal(double value, char* buffer) {
    if (buffer == nullptr) return;
    // Infinities and NaN must leave here: decimalDigits relies on fixed character positions that
    // their text lacks.
    if (!std::isfinite(value)) {
        std::strcpy(buffer, std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
        return;
    }
    char digits[kSignificantDigits + 1];
    int exponent;
    decimalDigits(std::fabs(value), digits, &exponent);
    char* out = buffer;
    // signbit also sees the sign of negative zero, which value < 0 would miss, so -0.0 prints as
    // "-0.0".
    if (std::signbit(value)) *out++ = '-';
    if (exponent > 0) {
        // Magnitudes of 1e15 and above have more integer digits than the
        // conversion gives: the missing ones are zeros.
        for (int i = 0; i < exponent; i++) *out++ = i < kSignificantDigits ? digits[i] : '0';
        *out++ = '.';
        for (int i = exponent; i < kSignificantDigits; i++) *out++ = digits[i];
    } else {
        *out++ = '0';
        *out++ = '.';
        // 0.00125 has exponent -2: two zeros go after the point, then the digits, giving "0.00125"
        // once trimmed.
        for (int i = 0; i < -exponent; i++) *out++ = '0';
        for (int i = 0; i < kSignificantDigits; i++) *out++ = digits[i];
    }
    // Trim trailing zeros, keeping the first fractional digit.
    char* point = std::strchr(buffer, '.');
    char* firstFraction = point + 1;
    while (out - 1 > firstFraction && out[-1] == '0') out--;
    *out = '\0';
}

std::string formatText(const char* format, va_list arguments) {
    char small[256];
    // The first vsnprintf uses up the list it is given, so it gets a copy and the original stays
    // valid for the second pass.
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
    std::string text(static_cast<std::size_t>(length), '\0');
    // The extra byte is the string's own terminator, where vsnprintf puts its NUL.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

std::string formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatText(format, arguments);
    va_end(arguments);
    return text;
}

namespace {

// Writes the display text of v into buffer (at most capacity bytes with the
// NUL) and returns its full length, as snprintf does.
int valueText(char* buffer, std::size_t capacity, const Value& v) {
    void* p = v.payload.pointer;
    switch (v.type) {
    case PELK_NULL:
        return std::snprintf(buffer, capacity, "NULL");
    case PELK_INTEGER: {
        char digits[kIntegerTextSize];
        std::size_t length = formatInteger(v.payload.integer, digits);
        // Copies what fits and still returns the full length: 12345 with capacity 4 stores "123"
        // and returns 5. Capacity 0 writes nothing.
        if (capacity > 0) {
            std::size_t kept = length < capacity ? length : capacity - 1;
            std::memcpy(buffer, digits, kept);
            buffer[kept] = '\0';
        }
        return static_cast<int>(length);
    }
    case PELK_REAL: {
        char real[kRealTextSize];
        formatReal(v.payload.real, real);
        return std::snprintf(buffer, capacity, "%s", real);
    }
    case PELK_PRIMITIVE:
        return std::snprintf(buffer, capacity, "<%p:PRIMITIVE %s>", p,
                             p != nullptr ? v.payload.primitive->name : "");
    case PELK_RAW_POINTER:
        return std::snprintf(buffer, capacity, "<%p:RAW POINTER>", p);
    // Shows at most 64 bytes of the string; appendPrintText is the route to the uncut characters.
    case PELK_STRING:
        return std::snprintf(buffer, capacity, "<%p:STRING \"%.64s\">", p,
                             stringText(v));
    case PELK_ARRAY:
        return std::snprintf(buffer, capacity, "<%p:ARRAY %d items>", p,
                             p != nullptr ? v.payload.array->count : 0);
    case PELK_FILE:
        return std::snprintf(buffer, capacity, "<%p:FILE %s>", p,
                             p != nullptr && v.payload.file->path != nullptr ? v.payload.file->path
                                                                             : "(closed)");
    case PELK_MUTEX:
        return std::snprintf(buffer, capacity, "<%p:MUTEX>", p);
    case PELK_THREAD:
        return std::snprintf(buffer, capacity, "<%p:THREAD>", p);
    case PELK_FUNCTION:
        return std::snprintf(buffer, capacity, "<%p:FUNCTION %s>", p,
                             p != nullptr ? v.payload.function->name : "");
    case PELK_FRAME:
        return std::snprintf(buffer, capacity, "<%p:FRAME>", p);
    case PELK_USER_TYPE:
        if (const char* name = userTypeNameOf(p))
            return std::snprintf(buffer, capacity, "<%p:UDT %s>", p, name);
        return std::snprintf(buffer, capacity, "<%p:UDT>", p);
    default:
        return std::snprintf(buffer, capacity, "%p:UNKNOWN type %d>", p, v.type);
    }
}

}  // namespace

void appendValueText(std::string& text, const Value& v) {
    char small[kRealTextSize];
    int length = valueText(small, sizeof small, v);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof small) {
        text.append(small, static_cast<std::size_t>(length));
        return;
    }
    // An offset, not a pointer, because resize may move the characters.
    std::size_t start = text.size();
    text.resize(start + static_cast<std::size_t>(length));
    // The second pass needs one byte more than the text for the NUL, which is not copied into the
    // result.
    std::vector<char> whole(static_cast<std::size_t>(length) + 1);
    valueText(whole.data(), whole.size(), v);
    std::memcpy(text.data() + start, whole.data(), static_cast<std::size_t>(length));
}

void appendPrintText(std::string& text, const Value& v) {
    if (isString(v)) {
        text += stringText(v);
    } else {
        appendValueText(text, v);
    }
}

}  // namespace pelk

// The caller owns a buffer large enough for the text (342 bytes plus the
// longest name or path it can meet); nothing is allocated.
extern "C" char* pelkToString(Value value, char* buffer) {
    // The bound is nominal, so nothing here stops an overrun; it stays at INT32_MAX because POSIX
    // snprintf may reject larger sizes.
    pelk::valueText(buffer, static_cast<std::size_t>(INT32_MAX), value);
    return buffer;
}

extern "C" int32_t pelkToStringBuffer(Value value, char* buffer, size_t size) {
    char unused[1];
    // With no buffer or no room this only measures. In both cases the result excludes the NUL, so
    // a result of at least size means the text was cut.
    if (size == 0 || buffer == nullptr) return pelk::valueText(unused, 0, value);
    return pelk::valueText(buffer, size, value);
}
