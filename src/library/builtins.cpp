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

void registerPrimitives(const PrimitiveEntry* entries, PrimitiveDescriptor* storage,
                        std::size_t count) {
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
    std::printf("%s\n", argv[0].payload.string);
    std::fflush(stdout);
    return returnNull(result);
}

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
}

}  // namespace pelk
