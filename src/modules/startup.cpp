/*
 * Brings up the runtime in one straight run of calls, with the broken-pipe signal ignored first
 * and the built-in primitives registered last.
 */
#include "modules/startup.h"

#include "frontend/name_table.h"
#include "memory/heap.h"
#include "modules/module_manager.h"
#include "native/registry.h"
#include "platform/system.h"
#include "runtime/thread.h"

namespace pelk {

void startRuntime() {
    platform::ignoreBrokenPipeSignal();
    startModuleManager();
    startFunctionRegistry();
    startHeap();
    startNameTable();
    startThreadRegistry();
    registerBuiltinPrimitives();
}

}  // namespace pelk
