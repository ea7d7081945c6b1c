// Shared libraries loaded at run time.
#pragma once

namespace pelk::platform {

// Opens a shared library with the loader's own search rules; nullptr on failure.
void* openLibrary(const char* fileName);
// Address of an export of an open library, or nullptr.
void* findExport(void* library, const char* name);

}  // namespace pelk::platform
