// Raising and handling script exceptions.
//
// A raise stores the thrown Value in the thread's exception slot and throws
// the one C++ exception type, ScriptRaise, which carries nothing.  Only the
// handler kinds catch it: try, synchronized, a module's top level, a thread
// runner, and a last-resort handler around program entry.  Each handler installs a
// HandlerRecord as the thread's innermost handler and, on its exceptional
// path, brings back what the raise unwound: the previous innermost handler,
// the busy counter and the pending roots of the moment it was installed.
// Busy sections are never left by destructors during unwinding: the handler
// restores the counter in one step.
#pragma once

#include <new>

#include "memory/collector.h"
#include "runtime/thread.h"

namespace pelk {

struct ScriptRaise {};

struct HandlerRecord {
    HandlerRecord* previous;
    int32_t busy;
    PendingRoot* pendingRoots;
};

// Raises the Value already in t's exception slot.
[[noreturn]] void raise(InterpreterThread* t);

// Marks `line` as the current position of `frame`, then raises a string
// exception with `message`.
[[noreturn]] void raiseAt(Frame* frame, const int32_t* line, const char* message);

// Stores "Not enough memory" in t's exception slot without allocating.
void setOutOfMemoryException(InterpreterThread* t);

// True when v is the "Not enough memory" exception.
bool isOutOfMemory(const Value& v);

// Installs a handler for the lifetime of a scope.  Call leave() on the normal
// way out and unwound() first thing on the exceptional one.
class HandlerScope {
public:
    explicit HandlerScope(InterpreterThread* t) : thread_(t) {
        record_.previous = t->innermostHandler;
        record_.busy = t->busy.load(std::memory_order_relaxed);
        record_.pendingRoots = t->pendingRoots;
        t->innermostHandler = &record_;
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

    void leave() { thread_->innermostHandler = record_.previous; }
    void unwound();

private:
    InterpreterThread* thread_;
    HandlerRecord record_;
};

// Runs body() under a handler.  Returns false when it completed, true when a
// raise reached the handler: the context is then restored and the exception
// is in t's slot.  A C++ allocation failure inside body() arrives as "Not
// enough memory".
template <typename Body>
inline bool raisedWithin(InterpreterThread* t, Body&& body) {
    HandlerScope handler(t);
    try {
        body();
        handler.leave();
        return false;
    } catch (const ScriptRaise&) {
        handler.unwound();
    } catch (const std::bad_alloc&) {
        noteAllocationFailure();
        handler.unwound();
        setOutOfMemoryException(t);
    }
    return true;
}

// Reports an exception nobody caught: "Uncatched exception %s\n" with the
// slot's text (empty for a non-string), then the stack trace of `frame`.
void reportUncaught(InterpreterThread* t, Frame* frame);

}  // namespace pelk
