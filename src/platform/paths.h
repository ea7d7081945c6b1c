// Where the running executable lives, and whether a path is a directory.
#pragma once

#include <string>

namespace pelk::platform {

// The absolute path of the running executable (from /proc/self/exe), or the
// empty text when the system cannot tell.
std::string executablePath();

bool isDirectory(const char* path);

}  // namespace pelk::platform
