// Shared libraries loaded at run time and direct calls of their exports.
//
// A name used as a callee that is neither a primitive nor a script function
// is looked up among the exports of the loaded libraries; the export found is
// wrapped once in a descriptor whose trampoline passes each argument as one
// machine word, and the descriptor is registered so that later lookups find
// it as a primitive.
#pragma once

#include "native/pelk.h"

namespace pelk {

// Most arguments a direct library call passes.
inline constexpr int32_t kLibraryCallArgumentLimit = 5;

Value* libraryCallTrampoline(Value* result, PrimitiveDescriptor* descriptor, int32_t argc,
                             Value* argv);

// The registered descriptor for an export of that name among the loaded
// libraries, made and registered on first use; null when no library has it.
PrimitiveDescriptor* findLibraryPrimitive(const char* name);

}  // namespace pelk
