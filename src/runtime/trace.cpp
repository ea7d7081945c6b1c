// The trace channel: every report of the runtime passes through the current
// trace function.  The default writes the text, whole, to standard error.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "native/pelk.h"
#include "platform/system.h"
#include "runtime/format.h"

namespace {

void consoleTrace(const char* format, va_list arguments) {
    std::string text = pelk::formatText(format, arguments);
    pelk::platform::writeErrorText(text.data(), text.size());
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
