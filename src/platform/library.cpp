/*
 * Wraps the POSIX dynamic loader, passing its null results on to the caller.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace pelk::platform {

// RTLD_GLOBAL offers this library's symbols to libraries loaded later.
void* openLibrary(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_GLOBAL); }

void* findExport(void* library, const char* name) { return dlsym(library, name); }

}  // namespace pelk::platform
