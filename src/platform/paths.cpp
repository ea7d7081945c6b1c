/*
 * Path queries through readlink and stat, with failure reported as an empty string or false.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace pelk::platform {

std::string executablePath() {
    for (std::size_t size = 256; size <= (1u << 16); size *= 2) {
        std::vector<char> buffer(size);
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), size);
        if (length < 0) return std::string();
        // A full buffer may hold a truncated path, so 256 bytes returned in 256 means another try
        // with 512.
        if (static_cast<std::size_t>(length) < size)
            return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    return std::string();
}

bool isDirectory(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace pelk::platform
