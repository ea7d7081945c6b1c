// The value stack: every expression leaves its result here.
//
// Pushes and every write to a stack entry happen inside a busy section of the
// owning thread; popping only lowers the depth (an atomic store, because the
// collector may read the depth of a thread that is outside its busy sections).
#pragma once

#include "memory/busy.h"
#include "runtime/thread.h"

namespace pelk {

// ---- Value stack -----------------------------------------------------------
//
// Pushes and every write to a stack entry happen inside a busy section;
// popping only lowers the depth.

inline int32_t stackDepth(const InterpreterThread* t) {
    return t->depth.load(std::memory_order_relaxed);
}

inline Value& stackTop(InterpreterThread* t, int32_t fromTop = 0) {
    return t->items[stackDepth(t) - 1 - fromTop];
}

// Pushes v; the caller is inside a busy section.
inline void pushBusy(InterpreterThread* t, const Value& v) {
    int32_t depth = stackDepth(t);
    if (depth == kValueStackCapacity) [[unlikely]] raiseStackOverflow(t);
    t->items[depth] = v;
    t->depth.store(depth + 1, std::memory_order_relaxed);
}

inline void push(InterpreterThread* t, const Value& v) {
    enterBusy(t);
    pushBusy(t, v);
    leaveBusy(t);
}

inline void pop(InterpreterThread* t, int32_t count = 1) {
    t->depth.store(stackDepth(t) - count, std::memory_order_relaxed);
}

inline void setStackDepth(InterpreterThread* t, int32_t depth) {
    t->depth.store(depth, std::memory_order_relaxed);
}

// Replaces the top `count` entries by v (count >= 1).
inline void replaceTop(InterpreterThread* t, int32_t count, const Value& v) {
    enterBusy(t);
    int32_t depth = stackDepth(t) - count;
    t->items[depth] = v;
    t->depth.store(depth + 1, std::memory_order_relaxed);
    leaveBusy(t);
}

}  // namespace pelk
