// Files, console and system primitives.
#include <string>

#include "eval/node.h"
#include "library/primitive_support.h"
#include "runtime/format.h"

namespace pelk {

namespace {

// The texts of argv[first..argc) joined with nothing between them.
std::string joinedText(int32_t argc, const Value* argv, int32_t first) {
    std::string text;
    for (int32_t i = first; i < argc; i++) appendPrintText(text, argv[i]);
    return text;
}

}  // namespace

namespace {

Value* print(Value* result, int32_t argc, Value* argv) {
    std::string text = joinedText(argc, argv, 0);
    pelkPrint(makeString(text.data()));
    return returnNull(result);
}

Value* assertTrue(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    if (!truthOf(argv[0])) pelkThrowException("Assertion failed");
    return returnNull(result);
}

}  // namespace

void registerSystemPrimitives() {
    static const PrimitiveEntry entries[] = {
        {"print", print},
        {"println", print},
        {"assert", assertTrue},
    };
    registerPrimitives(entries);
}

}  // namespace pelk
