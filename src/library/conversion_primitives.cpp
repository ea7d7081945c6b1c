// Conversion, type and environment primitives.
#include "library/primitive_support.h"

namespace pelk {

void registerConversionPrimitives() {}

}  // namespace pelk
