#include "runtime/exceptions.h"

#include <cstdio>
#include <cstring>

#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"

namespace pelk {

namespace {

// The out-of-memory message is a string-literal block in static storage:
// constant-initialised, so raising it needs neither memory nor a guarded
// first-use initialisation (which a failure during that initialisation would
// re-enter).  The collector may set its mark bit; nothing clears it.
struct alignas(16) StaticStringBlock {
    ObjectHeader header;
    char text[24];
};
constinit StaticStringBlock outOfMemoryBlock = {{0, nullptr}, "Not enough memory"};

char* outOfMemoryMessage() { return outOfMemoryBlock.text; }

// A raise with nowhere to go (a thread the runtime did not start, or the main
// thread before any handler exists) ends the program like an uncaught
// exception.
[[noreturn]] void raiseWithoutHandler(InterpreterThread* t) {
    const char* text = "";
    if (t != nullptr && isString(t->exception)) text = stringText(t->exception);
    pelkTrace("Uncatched exception %s\n", text);
    platform::exitProcess(1);
}

}  // namespace

void raise(InterpreterThread* t) {
    if (t == nullptr || t->innermostHandler == nullptr) raiseWithoutHandler(t);
    // The raise may start where its thread left the busy section (a wait that
    // failed).  Unwinding lists the frames it leaves behind and passes pending
    // roots that live in the native frames it removes, so it runs busy: no
    // collection can see that state.  The handler puts back the busy level it
    // was entered with.
    enterBusy(t);
    throw ScriptRaise{};
}

void raiseAt(Frame* frame, const int32_t* line, const char* message) {
    frame->position = line;
    pelkThrowException(message);
}

bool isOutOfMemory(const Value& v) {
    return isString(v) && v.payload.string == outOfMemoryMessage();
}

void setOutOfMemoryException(InterpreterThread* t) {
    enterBusy(t);
    t->exception = makeString(outOfMemoryMessage());
    leaveBusy(t);
}

void HandlerScope::unwound() {
    InterpreterThread* t = thread_;
    enterBusy(t);
    t->pendingRoots = record_.pendingRoots;
    t->innermostHandler = record_.previous;
    restoreBusy(t, record_.busy);
}

void reportUncaught(InterpreterThread* t, Frame* frame) {
    const char* text = "";
    if (isString(t->exception)) text = stringText(t->exception);
    pelkTrace("Uncatched exception %s\n", text);
    if (frame != nullptr) pelkPrintStackTrace(frame);
}

}  // namespace pelk

using namespace pelk;

extern "C" void pelkThrowException(const char* message) {
    InterpreterThread* t = currentThread();
    if (t == nullptr) {
        pelkTrace("Uncatched exception %s\n", message);
        platform::exitProcess(1);
    }
    enterBusy(t);
    std::size_t length = std::strlen(message);
    char* copy = allocateString(message, length);
    t->exception = makeString(copy);
    leaveBusy(t);
    raise(t);
}

extern "C" void pelkPropagateException(void) { raise(currentThread()); }

extern "C" void pelkNotEnoughMemory(void) {
    noteAllocationFailure();
    InterpreterThread* t = currentThread();
    if (t == nullptr || t->innermostHandler == nullptr) {
        // Nothing could catch it (say, while the runtime starts): report it
        // without touching the heap.
        pelkTrace("Uncatched exception %s\n", outOfMemoryMessage());
        platform::exitProcess(1);
    }
    setOutOfMemoryException(t);
    raise(t);
}

namespace {

void traceFrame(const Frame* f) {
    const FunctionRecord* function = f->function;
    pelkTrace("%s from module %s", function != nullptr ? function->name : "",
              function != nullptr ? moduleNameOf(function->module) : "");
    if (f->position != nullptr)
        pelkTrace(" line %d\n", *f->position);
    else
        pelkTrace("\n");
}

// Frames the stack trace holds at once; a longer chain is printed a segment
// at a time.
constexpr int32_t kTraceSegment = 256;

}  // namespace

extern "C" void pelkPrintStackTrace(Frame* frame) {
    // The innermost call is printed first.  The trace is often printed
    // because memory ran out, so it needs none: the chain is walked in
    // segments of a local array, the innermost segment first (no native
    // recursion, whatever the depth).
    int32_t length = 0;
    for (const Frame* f = frame; f != nullptr; f = f->link) length++;
    const Frame* segment[kTraceSegment];
    for (int32_t end = length; end > 0; end -= kTraceSegment) {
        int32_t start = end > kTraceSegment ? end - kTraceSegment : 0;
        const Frame* f = frame;
        for (int32_t i = 0; i < start; i++) f = f->link;
        for (int32_t i = start; i < end; i++, f = f->link) segment[i - start] = f;
        for (int32_t i = end - start - 1; i >= 0; i--) traceFrame(segment[i]);
    }
}
