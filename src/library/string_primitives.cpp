// String primitives.
#include "library/primitive_support.h"

namespace pelk {

void registerStringPrimitives() {}

}  // namespace pelk
