// The primitive registry and the function registry.
//
// Primitives are found by name in a hash table of PrimitiveDescriptors (1031
// buckets, h = h * 31 + byte); top-level script functions are found by name in
// a second table of FunctionRecords chained through registryNext.  Both lock
// only while registering: a lookup may run while another thread links a new
// head, which is a single release store of a complete record.
#pragma once

#include "native/pelk.h"

namespace pelk {

inline constexpr uint32_t kRegistryBuckets = 1031;

uint32_t registryHash(const char* name);

void startFunctionRegistry();
#ifdef PELK_FUZZ
// Empties the table of registered functions (the fuzzing build, between inputs).
void forgetRegisteredFunctions();
#endif

// Registers the built-in primitives, in their fixed order.
void registerBuiltinPrimitives();
// The descriptor of the built-in `length` once they are registered, which a
// call names when no library replaced it (the evaluator reads an array's
// count in place for such calls).
PrimitiveDescriptor* builtinLengthPrimitive();

}  // namespace pelk
