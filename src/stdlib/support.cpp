/*
 * Checks the arguments of primitives, builds their result Values and raises their errors. A
 * primitive calls expectCount before the argument readers, because these index argv without
 * knowing argc. Each reader either returns the bare payload or ends in fail, which leaves by an
 * exception, so callers need no error path.
 */
#include "support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pelkstd {

void fail(const char* format, ...) {
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    pelkThrowException(message);
}

// The table is indexed by type code, so its order must follow the codes. The range test comes
// first because the result goes straight into error messages, which need a name for any code.
const char* typeNameOf(const Value& v) {
    static const char* const names[] = {
        "null",  "integer", "real",   "primitive", "raw_pointer", "string",   "array",
        "file",  "mutex",   "thread", "function",  "frame",       "user_type"};
    if (v.type < 0 || v.type >= static_cast<int32_t>(sizeof names / sizeof names[0]))
        return "value of unknown type";
    return names[v.type];
}

// The wording follows the limits: with min 1 and max 2, three arguments give "expects 1 to 2
// arguments, got 3"; equal limits name one number.
void expectCount(const char* function, int32_t argc, int32_t min, int32_t max) {
    if (argc >= min && (max < 0 || argc <= max)) return;
    if (max < 0)
        fail("%s: expects at least %d argument%s, got %d", function, min, min == 1 ? "" : "s", argc);
    if (min == max) fail("%s: expects %d argument%s, got %d", function, min, min == 1 ? "" : "s", argc);
    fail("%s: expects %d to %d arguments, got %d", function, min, max, argc);
}

namespace {
[[noreturn]] void wrongType(const char* function, const Value* argv, int32_t index,
                            const char* kind) {
    // Indexes count from 0 but messages from 1, so a bad argv[0] is reported as argument 1.
    fail("%s: argument %d must be %s, not %s", function, index + 1, kind,
         typeNameOf(argv[index]));
}
}  // namespace

const char* textArgument(const char* function, const Value* argv, int32_t index) {
    const Value& v = argv[index];
    // A string Value with a null payload is refused here, though printText accepts one, so callers
    // can use the pointer unchecked.
    if (v.type != PELK_STRING || v.payload.string == nullptr)
        wrongType(function, argv, index, "a string");
    return v.payload.string;
}

int32_t integerArgument(const char* function, const Value* argv, int32_t index) {
    if (argv[index].type != PELK_INTEGER) wrongType(function, argv, index, "an integer");
    return argv[index].payload.integer;
}

double numberArgument(const char* function, const Value* argv, int32_t index) {
    if (!isNumber(argv[index])) wrongType(function, argv, index, "a number");
    return numberOf(argv[index]);
}

PelkArray* arrayArgument(const char* function, const Value* argv, int32_t index) {
    if (argv[index].type != PELK_ARRAY || argv[index].payload.array == nullptr)
        wrongType(function, argv, index, "an array");
    return argv[index].payload.array;
}

FunctionRecord* functionArgument(const char* function, const Value* argv, int32_t index) {
    if (argv[index].type != PELK_FUNCTION || argv[index].payload.function == nullptr)
        wrongType(function, argv, index, "a function");
    return argv[index].payload.function;
}

Value stringValue(const char* text, std::size_t length) {
    // The object also carries the header and the NUL; its size is 32-bit.
    if (length >= UINT32_MAX - 2 * PELK_OBJECT_HEADER_SIZE) fail("Text too long");
    // The check above keeps length + 1 within 32 bits, so the cast loses nothing.
    auto* chars = static_cast<char*>(pelkAllocateObject(static_cast<uint32_t>(length + 1), nullptr));
    std::memcpy(chars, text, length);
    chars[length] = '\0';
    // Starting from pelkNull leaves the fields not set below at zero.
    Value v = pelkNull;
    v.type = PELK_STRING;
    v.payload.string = chars;
    return v;
}

Value arrayValue(PelkArray* array) {
    Value v = pelkNull;
    v.type = PELK_ARRAY;
    v.payload.array = array;
    return v;
}

std::string printText(const Value& v) {
    if (v.type == PELK_STRING) return v.payload.string != nullptr ? v.payload.string : "";
    char small[400];
    int32_t length = pelkToStringBuffer(v, small, sizeof small);
    if (length < 0) return std::string();
    // The terminating NUL needs a byte too: a length of 399 fits the buffer, while 400 takes the
    // second, full-size call.
    if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
    std::string whole(static_cast<std::size_t>(length) + 1, '\0');
    pelkToStringBuffer(v, whole.data(), whole.size());
    // Drops the extra byte that was there only for the NUL.
    whole.resize(static_cast<std::size_t>(length));
    return whole;
}

}  // namespace pelkstd
