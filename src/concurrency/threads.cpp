// Script threads and their message queues.
//
// A script thread is a detached OS thread with its own InterpreterThread: it
// runs one function call under its own handler and ends with it.  Every
// thread owns a queue that any thread may put Values into; a reader blocks
// (outside its busy sections) until a message is there.
//
// Queue invariants, all under queueLock: queueHead is the oldest message and
// queueTail the newest; queueLength counts them; waitingReaders counts
// readers that registered as waiting and have not been signalled; the
// semaphore holds one signal per reader released.  A message taken by a
// reader moves to `delivered` until the reader is busy again, so a collection
// in between (the reader is not busy then) still sees it, however many
// readers share the queue.
#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/calls.h"
#include "memory/busy.h"
#include "platform/sync.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

namespace {

// The native stack of every script thread; a script's smaller request is a
// figure from a 32-bit target.
constexpr std::size_t kScriptThreadStack = 8u << 20;

void threadStart(void* argument) {
    auto* t = static_cast<InterpreterThread*>(argument);
    tCurrentThread = t;
    setNativeStackLimit(t);
    t->entry(t->rootFrame);
    // From here on the record may be collected at any time: touch nothing.
    unregisterThread(t);
}

[[noreturn]] void threadWasDeleted() { pelkThrowException("Thread was deleted"); }

void unlinkFrom(MessageNode** list, MessageNode* node) {
    while (*list != node) list = &(*list)->next;
    *list = node->next;
}

}  // namespace

}  // namespace pelk

using namespace pelk;

extern "C" InterpreterThread* pelkCreateThread(PelkThreadEntry entry, Frame* frame,
                                               int32_t stackSize) {
#ifdef PELK_FUZZ
    // Fuzzed programs stay on the main thread: threads would outlive the
    // input, and their timing would make runs irreproducible.
    (void)entry, (void)frame, (void)stackSize;
    pelkThrowException("Not available in the fuzzing build");
#endif
    auto* t = static_cast<InterpreterThread*>(
        pelkAllocateObject(sizeof(InterpreterThread), finaliseThreadRecord));
    std::memset(static_cast<void*>(t), 0, sizeof(InterpreterThread));
    pelkInitializeThread(t);
    t->entry = entry;
    t->rootFrame = frame;
    frame->thread = t;
    std::size_t stack = stackSize > 0 ? static_cast<std::size_t>(stackSize) : 0;
    if (stack < kScriptThreadStack) stack = kScriptThreadStack;
    std::uint64_t id = 0;
    if (!platform::startThread(threadStart, t, stack, &id)) {
        t->rootFrame = nullptr;
        unregisterThread(t);
        pelkNotEnoughMemory();
    }
    return t;
}

extern "C" void pelkRunThread(Frame* frame) {
    InterpreterThread* t = frame->thread;
    CompletionCode code = kNormal;
    enterBusy(t);  // script code runs busy, yielding at safe points
    bool raised = raisedWithin(t, [&] { code = runFunctionBody(frame); });
    if (raised || code == kException) {
        reportUncaught(t, frame);
    } else if (code == kBreak || code == kContinue) {
        pelkTrace("Unexpected BREAK or CONTINUE statement at line\n");
        pelkPrintStackTrace(frame);
    }
    // Only now: the frame must stay reachable while the report reads it.
    t->rootFrame = nullptr;
    // A thread that ran out of memory leaves its garbage to the others.
    if (isOutOfMemory(t->exception)) requestCollection();
    leaveBusy(t);
}

extern "C" void pelkPutMessage(InterpreterThread* t, Value message) {
    auto* node = new (std::nothrow) MessageNode{nullptr, message};
    if (node == nullptr) pelkNotEnoughMemory();
    t->queueLock.lock();
    if (t->alive == 0) {
        t->queueLock.unlock();
        delete node;
        threadWasDeleted();
    }
    if (t->queueTail != nullptr)
        t->queueTail->next = node;
    else
        t->queueHead = node;
    t->queueTail = node;
    if (t->waitingReaders > 0) {
        t->waitingReaders--;
        t->queueEvent.signal();
    }
    t->queueLength++;
    t->queueLock.unlock();
}

extern "C" Value pelkGetMessage(InterpreterThread* t) {
    InterpreterThread* reader = requireCurrentThread("pelkGetMessage");
#ifdef PELK_FUZZ
    {
        // With the main thread alone, an empty queue stays empty: fail, not wait.
        platform::LockGuard guard(t->queueLock);
        if (t->queueLength == 0 && t->alive != 0)
            pelkThrowException("Not available in the fuzzing build");
    }
#endif
    // Takes the oldest node into `delivered`, where the collector still sees
    // its message until the reader is busy again; null when t was deleted.
    MessageNode* node = whileBlocked(reader, [t]() -> MessageNode* {
        platform::LockGuard guard(t->queueLock);
        while (t->queueLength == 0 && t->alive != 0) {
            t->waitingReaders++;
            t->queueLock.unlock();
            t->queueEvent.wait();
            t->queueLock.lock();
        }
        if (t->alive == 0) return nullptr;
        MessageNode* taken = t->queueHead;
        t->queueHead = taken->next;
        if (t->queueHead == nullptr) t->queueTail = nullptr;
        t->queueLength--;
        taken->next = t->delivered;
        t->delivered = taken;
        t->lastMessage = taken->message;
        return taken;
    });
    if (node == nullptr) threadWasDeleted();
    Value message = node->message;
    t->queueLock.lock();
    unlinkFrom(&t->delivered, node);
    t->queueLock.unlock();
    delete node;
    return message;
}

extern "C" int32_t pelkGetThreadQueueLength(InterpreterThread* t) {
    platform::LockGuard guard(t->queueLock);
    return t->queueLength;
}

extern "C" void pelkDeleteThread(InterpreterThread* t) {
    // The lock and semaphore stay until the record is freed: other threads may
    // be inside put or get right now, and they report the deletion.
    platform::LockGuard guard(t->queueLock);
    if (t->alive == 0) return;
    t->alive = 0;
    while (t->queueHead != nullptr) {
        MessageNode* next = t->queueHead->next;
        delete t->queueHead;
        t->queueHead = next;
    }
    t->queueTail = nullptr;
    t->queueLength = 0;
    for (; t->waitingReaders > 0; t->waitingReaders--) t->queueEvent.signal();
}
