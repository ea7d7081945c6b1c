// The trace channel: every report of the runtime passes through the current
// trace function.  The default writes the text, whole, to standard error.
//
// Reports are often made because memory ran out, so the default needs no
// memory for the usual text: it formats into a local buffer, takes a block
// only for a longer text, and when that fails formats straight onto the
// descriptor.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "native/pelk.h"
#include "platform/system.h"

namespace {

constexpr std::size_t kTraceBufferSize = 1024;

void consoleTrace(const char* format, va_list arguments) {
    char small[kTraceBufferSize];
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    auto size = static_cast<std::size_t>(length);
    if (size < sizeof small) {
        pelk::platform::writeErrorText(small, size);
        return;
    }
    if (auto* text = static_cast<char*>(std::malloc(size + 1))) {
        std::vsnprintf(text, size + 1, format, arguments);
        pelk::platform::writeErrorText(text, size);
        std::free(text);
        return;
    }
    pelk::platform::writeErrorFormatted(format, arguments);
}

std::atomic<PelkTraceFunction> traceFunction{consoleTrace};

}  // namespace

extern "C" void pelkTrace(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    traceFunction.load(std::memory_order_relaxed)(format, arguments);
    va_end(arguments);
}

extern "C" PelkTraceFunction pelkSetTraceFunction(PelkTraceFunction function) {
    return traceFunction.exchange(function, std::memory_order_relaxed);
}
