// The value stack: every expression leaves its result here.
//
// Pushes and every write to a stack entry happen inside a busy section of the
// owning thread; popping only lowers the depth.
#pragma once

#include "memory/busy.h"
#include "runtime/thread.h"

namespace pelk {

// ---- Value stack -----------------------------------------------------------
//
// Script code runs inside its thread's busy section and lets collections run
// only at safe points (see safepoint in memory/busy.h), so the collector
// never reads a stack while its thread writes it: a push is a plain store.

inline int32_t stackDepth(const InterpreterThread* t) {
    return t->depth.load(std::memory_order_relaxed);
}

inline Value& stackTop(InterpreterThread* t, int32_t fromTop = 0) {
    return t->items[stackDepth(t) - 1 - fromTop];
}

inline void push(InterpreterThread* t, const Value& v) {
    checkBusy(t);
    int32_t depth = stackDepth(t);
    if (depth == kValueStackCapacity) [[unlikely]] raiseStackOverflow(t);
    t->items[depth] = v;
    t->depth.store(depth + 1, std::memory_order_relaxed);
}

inline void pop(InterpreterThread* t, int32_t count = 1) {
    t->depth.store(stackDepth(t) - count, std::memory_order_relaxed);
}

inline void setStackDepth(InterpreterThread* t, int32_t depth) {
    t->depth.store(depth, std::memory_order_relaxed);
}

// Replaces the top `count` entries by v (count >= 1).
inline void replaceTop(InterpreterThread* t, int32_t count, const Value& v) {
    checkBusy(t);
    int32_t depth = stackDepth(t) - count;
    t->items[depth] = v;
    t->depth.store(depth + 1, std::memory_order_relaxed);
}

}  // namespace pelk
