// Registers every primitive of the standard library when the library is
// loaded (std.pelk loads it with loadDLL).
#include "support.h"

namespace {

// Runs inside dlopen, on the script thread that called loadDLL, inside its
// busy section: it only registers, and never raises.
__attribute__((constructor)) void registerStandardLibrary() {
    using namespace pelkstd;
    for (Family family : {textPrimitives(), arrayPrimitives(), mathPrimitives(), systemPrimitives()})
        for (std::size_t i = 0; i < family.count; i++) pelkAddPrimitive(&family.descriptors[i]);
}

}  // namespace
