// Mutex, array, thread and message primitives.
#include "library/primitive_support.h"

namespace pelk {

void registerSynchronisationPrimitives() {}

}  // namespace pelk
