#include "runtime/exceptions.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"

namespace pelk {

namespace {

// The out-of-memory message lives outside the collected heap, so that raising
// it never needs memory.
char* outOfMemoryMessage() {
    static char* message = pelkAllocateStringLiteral("Not enough memory");
    return message;
}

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
    releaseReserve();
    InterpreterThread* t = currentThread();
    if (t == nullptr) raiseWithoutHandler(t);
    setOutOfMemoryException(t);
    raise(t);
}

extern "C" void pelkPrintStackTrace(Frame* frame) {
    // The innermost call is printed first: walk the chain, then print it
    // backwards (no native recursion, whatever the depth).
    std::vector<const Frame*> chain;
    for (const Frame* f = frame; f != nullptr; f = f->link) chain.push_back(f);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Frame* f = *it;
        const FunctionRecord* function = f->function;
        pelkTrace("%s from module %s", function != nullptr ? function->name : "",
                  function != nullptr ? moduleNameOf(function->module) : "");
        if (f->position != nullptr)
            pelkTrace(" line %d\n", *f->position);
        else
            pelkTrace("\n");
    }
}
