// Conversion, type and environment primitives.
//
// Numbers that do not fit their type saturate: integer() of a real, or of a
// numeric string, outside the 32-bit range gives the nearest limit (NaN gives
// 0); real() of a string whose magnitude is too large gives an infinity.
// sleep and input leave every busy section of the calling thread while they
// wait; input allocates its result only after entering them again.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "collections/array.h"
#include "collections/file.h"
#include "library/primitive_support.h"
#include "memory/busy.h"
#include "memory/heap.h"
#include "native/user_types.h"
#include "platform/system.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

constexpr int32_t kIntegerMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntegerMax = std::numeric_limits<int32_t>::max();

Value booleanValue(bool truth) { return truth ? pelkTrue : pelkFalse; }

// ---- Current directory and sleeping -------------------------------------------

Value* changeDirectory(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_STRING);
    return returnValue(result, booleanValue(platform::changeDirectory(stringText(argv[0]))));
}

Value* currentDirectory(Value* result, int32_t argc, Value*) {
    requireCount(argc, 0);
    std::unique_ptr<char[]> directory(platform::currentDirectory());
    if (directory == nullptr) return returnNull(result);
    return returnValue(result, makeString(allocateString(directory.get())));
}

Value* sleepSeconds(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_INTEGER);
    int32_t seconds = argv[0].payload.integer;
    whileBlocked(currentThread(), [&] { pelkSleep(seconds); });
    return returnNull(result);
}

// ---- Reading lines -----------------------------------------------------------

// One read takes at most this many bytes, the line break included; a longer
// line comes back in pieces from successive calls.
constexpr std::size_t kLineBufferSize = 1024;

// The stream input() reads: standard input, or the file given.  A string
// argument is a prompt, written before the read.
std::FILE* inputStream(int32_t argc, const Value* argv) {
    if (argc > 1) wrongArgumentCount();
    if (argc == 0) return stdin;
    const Value& source = argv[0];
    if (isString(source)) {
        std::fputs(stringText(source), stdout);
        return stdin;
    }
    if (source.type != PELK_FILE) wrongArgumentType();
    if (source.payload.file == nullptr) pelkThrowException("File was not open");
    if (source.payload.file->stream == nullptr) pelkThrowException("File was deleted");
    return source.payload.file->stream;
}

Value* input(Value* result, int32_t argc, Value* argv) {
    std::FILE* stream = inputStream(argc, argv);
    // Whatever was printed so far, the prompt included, shows before the wait.
    if (stream == stdin) std::fflush(stdout);
    char line[kLineBufferSize];
    long length = whileBlocked(currentThread(),
                               [&] { return platform::readLinePiece(stream, line, sizeof line); });
    if (length < 0) return returnNull(result);
    return returnValue(result, makeString(allocateString(line, static_cast<std::size_t>(length))));
}

// ---- Conversions --------------------------------------------------------------

// Truncates toward zero, saturating at the 32-bit limits; NaN gives 0.
int32_t truncatedInteger(double real) {
    if (std::isnan(real)) return 0;
    if (real <= static_cast<double>(kIntegerMin)) return kIntegerMin;
    if (real >= static_cast<double>(kIntegerMax)) return kIntegerMax;
    return static_cast<int32_t>(real);
}

[[noreturn]] void invalidNumber() { pelkThrowException("Invalid number format"); }

// Optional leading white space, an optional sign, decimal digits and nothing
// after them, not even a space.  Too large a number saturates.
int32_t parseInteger(const char* text) {
    char* end;
    long long number = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') invalidNumber();
    if (number < kIntegerMin) return kIntegerMin;
    if (number > kIntegerMax) return kIntegerMax;
    return static_cast<int32_t>(number);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of decimal digits and tells whether there was one.
bool skipDigits(const char*& p) {
    const char* start = p;
    while (isDigit(*p)) p++;
    return p != start;
}

// Whether text is a decimal real and nothing else: optional leading white
// space, an optional sign, digits with an optional decimal point (a digit on
// at least one side), an optional exponent.  This keeps out the infinities,
// NaNs and hexadecimal forms that strtod would also accept.
bool isDecimalReal(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '+' || *p == '-') p++;
    bool integerDigits = skipDigits(p);
    bool fractionDigits = false;
    if (*p == '.') {
        p++;
        fractionDigits = skipDigits(p);
    }
    if (!integerDigits && !fractionDigits) return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        if (!skipDigits(p)) return false;
    }
    return *p == '\0';
}

double parseReal(const char* text) {
    if (!isDecimalReal(text)) invalidNumber();
    return std::strtod(text, nullptr);
}

Value* toInteger(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    const Value& v = argv[0];
    switch (v.type) {
    case PELK_INTEGER:
        return returnValue(result, v);
    case PELK_REAL:
        return returnValue(result, makeInteger(truncatedInteger(v.payload.real)));
    case PELK_RAW_POINTER: {
        // The low 32 bits of the machine word.
        auto word = reinterpret_cast<std::uintptr_t>(v.payload.pointer);
        return returnValue(result, makeInteger(static_cast<int32_t>(static_cast<uint32_t>(word))));
    }
    case PELK_STRING:
        return returnValue(result, makeInteger(parseInteger(stringText(v))));
    default:
        wrongArgumentType();
    }
}

Value* toReal(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    const Value& v = argv[0];
    switch (v.type) {
    case PELK_INTEGER:
        return returnValue(result, makeReal(v.payload.integer));
    case PELK_REAL:
        return returnValue(result, v);
    case PELK_STRING:
        return returnValue(result, makeReal(parseReal(stringText(v))));
    default:
        wrongArgumentType();
    }
}

// ---- Options -----------------------------------------------------------------

// options() is the array of the -D options itself; options(key) one value of
// it, null when absent.  The key may be of any type.
Value* options(Value* result, int32_t argc, Value* argv) {
    if (argc > 1) wrongArgumentCount();
    PelkArray* all = pelkGetCommandLineOptions();
    if (argc == 0) return returnValue(result, makeArray(all));
    return returnValue(result, pelkGetArray(all, argv[0]));
}

// ---- Types -----------------------------------------------------------------------

// One primitive per tested type code; they never raise a type error.
template <int32_t type>
Value* isType(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    return returnValue(result, booleanValue(argv[0].type == type));
}

// The name of the type; null for a code outside the type table (only an
// extension can make such a Value).
Value* getTypeName(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    const char* name = typeName(argv[0].type);
    if (argv[0].type == PELK_USER_TYPE)
        if (const char* userName = userTypeNameOf(argv[0].payload.pointer)) name = userName;
    if (name == nullptr) return returnNull(result);
    return returnValue(result, makeString(allocateString(name)));
}

Value* getType(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    return returnValue(result, makeInteger(argv[0].type));
}

}  // namespace

void registerConversionPrimitives() {
    static const PrimitiveEntry entries[] = {
        {"chdir", outsideProcess(changeDirectory)},
        {"pwd", currentDirectory},
        {"sleep", outsideProcess(sleepSeconds)},
        {"input", outsideProcess(input)},
        {"integer", toInteger},
        {"real", toReal},
        {"options", options},
        {"isInteger", isType<PELK_INTEGER>},
        {"isReal", isType<PELK_REAL>},
        {"isString", isType<PELK_STRING>},
        {"isArray", isType<PELK_ARRAY>},
        {"isFile", isType<PELK_FILE>},
        {"isThread", isType<PELK_THREAD>},
        {"isNull", isType<PELK_NULL>},
        {"isMutex", isType<PELK_MUTEX>},
        {"isFunction", isType<PELK_FUNCTION>},
        {"isPrimitive", isType<PELK_PRIMITIVE>},
        {"getTypeName", getTypeName},
        {"getType", getType},
    };
    registerPrimitives(entries);
}

}  // namespace pelk
