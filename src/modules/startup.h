// Start-up of the runtime: the process-wide singletons, created in a fixed
// order before the program's entry runs any argument.
#pragma once

namespace pelk {

// Creates, in order: the module manager (and its lock), the function
// registry, the heap and collector, the sample primitive, the name table with
// the keywords, the thread registry with the main thread's record bound to
// the calling thread, and the built-in primitives.  Call once, on the thread
// that becomes the main interpreter thread.
void startRuntime();

}  // namespace pelk
