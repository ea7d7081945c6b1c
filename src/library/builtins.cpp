// Registration of the built-in primitives, and the sample primitive myFunc.
#include <cstdio>

#include "library/primitive_support.h"
#include "native/registry.h"
#include "platform/system.h"

namespace pelk {

void wrongArgumentCount() { pelkThrowException("Wrong number of primitive arguments"); }
void wrongArgumentType() { pelkThrowException("Incompatible type of primitive parameter"); }

#ifdef PELK_FUZZ
Value* unavailableWhileFuzzing(Value*, int32_t, Value*) {
    pelkThrowException("Not available in the fuzzing build");
}
#endif

void registerPrimitives(const PrimitiveEntry* entries, std::size_t count) {
    // The registry links the descriptors for good: they are never freed.
    auto* storage = new PrimitiveDescriptor[count];
    for (std::size_t i = 0; i < count; i++) {
        storage[i] = PrimitiveDescriptor{entries[i].name, entries[i].function,
                                         pelkDefaultPrimitiveTrampolile, nullptr, 0};
        pelkAddPrimitive(&storage[i]);
    }
}

namespace {

// myFunc(text): writes the text and a line break to standard output.
Value* myFunc(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_STRING);
    std::printf("%s\n", stringText(argv[0]));
    std::fflush(stdout);
    return returnNull(result);
}

PrimitiveDescriptor* gBuiltinLength = nullptr;

}  // namespace

void registerBuiltinPrimitives() {
#ifdef PELK_SAMPLE_PRIMITIVE
    static const PrimitiveEntry sample[] = {{"myFunc", myFunc}};
    registerPrimitives(sample);
#endif
    registerSynchronisationPrimitives();
    registerSystemPrimitives();
    registerStringPrimitives();
    registerConversionPrimitives();
    gBuiltinLength = pelkGetPrimitive("length");
}

PrimitiveDescriptor* builtinLengthPrimitive() { return gBuiltinLength; }

}  // namespace pelk
