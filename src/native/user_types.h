// Names of user types, given by extensions per finaliser.
//
// A user_type object carries no type of its own, but its header holds the
// finaliser it was allocated with; an extension names that finaliser, and
// getTypeName and the display text show the name for every object that has
// it.  The table only grows; lookups take no lock (each node is linked
// complete with a release store).
#pragma once

#include "native/pelk.h"

namespace pelk {

// The name given to the finaliser of this user_type payload, or nullptr.
const char* userTypeNameOf(const void* payload);

}  // namespace pelk
