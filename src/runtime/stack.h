// The value stack: every expression leaves its result here.
//
// Pushes and every write to a stack entry happen inside a busy section of the
// owning thread; popping only lowers the depth.
#pragma once

#include <cstring>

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

// ---- Frame cache -------------------------------------------------------------
//
// A call takes its frame from t's cache of free frames of the same slot count
// and gives it back at return; only a miss or a full cache reaches malloc and
// free (out of line).

// A new frame of `slotCount` slots for t, in no allocation list.
Frame* newCallFrame(InterpreterThread* t, int32_t slotCount);
// Frees a frame newCallFrame made.
void freeCallFrame(Frame* frame);

// The frame of a script call on t, outside every allocation list, with
// `thread` set and every slot from `firstNull` on null.  The caller fills the
// slots below `firstNull` (the arguments) before anything can let a
// collection run.  releaseCallFrame gives it back when the call returns,
// unless it was listed meanwhile.
inline Frame* acquireCallFrame(InterpreterThread* t, FunctionRecord* function,
                               int32_t firstNull = 0) {
    int32_t slots = function->frameSize;
    Frame* frame;
    if (slots < kFrameCacheSlots && t->frameCache[slots] != nullptr) [[likely]] {
        frame = t->frameCache[slots];
        t->frameCache[slots] = frame->link;
        t->frameCacheCounts[slots]--;
    } else {
        frame = newCallFrame(t, slots);
    }
    frame->link = nullptr;
    frame->position = nullptr;
    frame->function = function;
    frame->thread = t;
    frame->flags = 0;
    Value* slot = frame->slots();
    int32_t nulls = slots - firstNull;
    if (nulls > 4) [[unlikely]] {
        std::memset(static_cast<void*>(slot + firstNull), 0,
                    static_cast<std::size_t>(nulls) * sizeof(Value));
        return frame;
    }
    for (int32_t i = firstNull; i < slots; i++) slot[i] = Value{};
    return frame;
}

inline void releaseCallFrame(InterpreterThread* t, Frame* frame) {
    if (frame->flags & kFrameListed) return;  // the collector owns it now
    int32_t slots = frame->slotCount;
    if (slots < kFrameCacheSlots && t->frameCacheCounts[slots] < kFrameCacheDepth) [[likely]] {
        frame->link = t->frameCache[slots];
        t->frameCache[slots] = frame;
        t->frameCacheCounts[slots]++;
        return;
    }
    freeCallFrame(frame);
}

}  // namespace pelk
