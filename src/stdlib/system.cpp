// System: exit, writeError, readFile, writeFile, fileExists, listDirectory,
// formatTime.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support.h"

namespace pelkstd {

namespace {

// exit({status}): flushes every open stream (standard output and every file
// a script opened and did not close) and ends the process at once, as the
// interpreter's own exit does: static destructors do not run, since script
// threads may still be running.
Value exit(int32_t argc, Value* argv) {
    expectCount("exit", argc, 0, 1);
    int32_t status = argc > 0 ? integerArgument("exit", argv, 0) : 0;
    std::fflush(nullptr);
    std::_Exit(status);
}

// writeError(value): the text print would show, to standard error, exactly
// (no line break is added), flushed.
Value writeError(int32_t argc, Value* argv) {
    expectCount("writeError", argc, 1, 1);
    std::string text = printText(argv[0]);
    std::fflush(stdout);  // keep the order of what the script wrote
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return pelkNull;
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// readFile(path): the whole file as one string.  A NUL byte cannot be part
// of a string, so a file holding one is refused rather than cut.
Value readFile(int32_t argc, Value* argv) {
    expectCount("readFile", argc, 1, 1);
    const char* path = textArgument("readFile", argv, 0);
    std::error_code error;  // the overloads with an error code never throw
    if (std::filesystem::is_directory(path, error))
        fail("readFile: cannot read \"%s\": it is a directory", path);
    File file(std::fopen(path, "rbe"));
    if (!file) fail("readFile: cannot read \"%s\": %s", path, std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (std::memchr(buffer, '\0', n) != nullptr)
            fail("readFile: \"%s\" holds a NUL byte, which a string cannot", path);
        text.append(buffer, n);
    }
    if (std::ferror(file.get())) fail("readFile: error while reading \"%s\"", path);
    return stringValue(text);
}

// writeFile(path, text): replaces the file's content with text.
Value writeFile(int32_t argc, Value* argv) {
    expectCount("writeFile", argc, 2, 2);
    const char* path = textArgument("writeFile", argv, 0);
    const char* text = textArgument("writeFile", argv, 1);
    File file(std::fopen(path, "wbe"));
    if (!file) fail("writeFile: cannot write \"%s\": %s", path, std::strerror(errno));
    std::size_t length = std::strlen(text);
    bool written = std::fwrite(text, 1, length, file.get()) == length;
    std::FILE* stream = file.release();
    if (std::fclose(stream) != 0 || !written) fail("writeFile: error while writing \"%s\"", path);
    return pelkNull;
}

Value fileExists(int32_t argc, Value* argv) {
    expectCount("fileExists", argc, 1, 1);
    const char* path = textArgument("fileExists", argv, 0);
    std::error_code error;
    return pelkMakeInteger(std::filesystem::exists(path, error) ? 1 : 0);
}

// listDirectory(path): the names of the entries at keys 0..n-1, sorted by
// their bytes; "." and ".." are not listed.
Value listDirectory(int32_t argc, Value* argv) {
    expectCount("listDirectory", argc, 1, 1);
    const char* path = textArgument("listDirectory", argv, 0);
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    if (error) fail("listDirectory: cannot list \"%s\": %s", path, error.message().c_str());
    std::vector<std::string> names;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        names.push_back(entries->path().filename().string());
        if (error) break;
    }
    if (error) fail("listDirectory: cannot list \"%s\": %s", path, error.message().c_str());
    std::sort(names.begin(), names.end());
    PelkArray* list = pelkCreateArray();
    for (std::size_t i = 0; i < names.size(); i++)
        pelkPutArray(list, pelkMakeInteger(static_cast<int32_t>(i)), stringValue(names[i]));
    return arrayValue(list);
}

// The conversions formatTime passes on to strftime; anything else would be
// undefined there.
constexpr const char* kTimeConversions = "aAbBcCdDeFgGhHIjmMnpRStTuUVwWxXyYzZ%";

// formatTime(seconds, pattern): the local time (TZ is read at every call) of
// a calendar time in seconds, as the strftime pattern says.
Value formatTime(int32_t argc, Value* argv) {
    expectCount("formatTime", argc, 2, 2);
    int32_t seconds = integerArgument("formatTime", argv, 0);
    const char* pattern = textArgument("formatTime", argv, 1);
    for (const char* p = pattern; *p != '\0'; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '\0') fail("formatTime: the pattern ends with a lone %%");
        if (std::strchr(kTimeConversions, *p) == nullptr)
            fail("formatTime: unknown conversion '%%%c'", *p);
    }
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields;
    tzset();
    if (localtime_r(&time, &fields) == nullptr) fail("formatTime: time %d cannot be shown", seconds);
    if (*pattern == '\0') return stringValue("", 0);
    // strftime gives 0 both for a buffer too small and for an empty text;
    // a space after the pattern tells them apart.
    std::string withEnd = std::string(pattern) + " ";
    for (std::size_t size = 256; size <= (1u << 24); size *= 4) {
        std::vector<char> buffer(size);
        std::size_t length = std::strftime(buffer.data(), size, withEnd.c_str(), &fields);
        if (length > 0) return stringValue(buffer.data(), length - 1);
    }
    fail("formatTime: the result would be too long");
}

PrimitiveDescriptor descriptors[] = {
    PELKSTD_PRIMITIVE("exit", exit),
    PELKSTD_PRIMITIVE("writeError", writeError),
    PELKSTD_PRIMITIVE("readFile", readFile),
    PELKSTD_PRIMITIVE("writeFile", writeFile),
    PELKSTD_PRIMITIVE("fileExists", fileExists),
    PELKSTD_PRIMITIVE("listDirectory", listDirectory),
    PELKSTD_PRIMITIVE("formatTime", formatTime),
};

}  // namespace

Family systemPrimitives() { return {descriptors, sizeof descriptors / sizeof descriptors[0]}; }

}  // namespace pelkstd
