// Mutex, array, thread and message primitives.
#include "collections/array.h"
#include "library/primitive_support.h"
#include "memory/busy.h"
#include "runtime/thread.h"

namespace pelk {

namespace {

// Checks the count, then the type of the first argument.
void requireOne(int32_t argc, const Value* argv, int32_t type) {
    // The count has to be checked first: with no arguments there is no argv[0] to read.
    requireCount(argc, 1);
    requireType(argv[0], type);
}

Value* lockMutex(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_MUTEX);
    // Waiting for the mutex must not hold off collections on other threads.
    PelkMutex* mutex = argv[0].payload.mutex;
    // whileBlocked drops this thread's busy counter to 0 for the wait and restores it after, for
    // example 2, 0, 2. Taking the sections up again may itself wait for a running collection, so
    // the thread can already hold the mutex while it waits there.
    whileBlocked(currentThread(), [&] { pelkLockMutex(mutex); });
    return returnNull(result);
}

Value* unlockMutex(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_MUTEX);
    pelkUnlockMutex(argv[0].payload.mutex);
    return returnNull(result);
}

Value* createMutex(Value* result, int32_t argc, Value*) {
    requireCount(argc, 0);
    // The PELK_MUTEX tag is what requireOne tests when lockMutex, unlockMutex or deleteMutex gets
    // this Value.
    return returnValue(result, makePointer(PELK_MUTEX, pelkCreateMutex()));
}

Value* deleteMutex(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_MUTEX);
    pelkDeleteMutex(argv[0].payload.mutex);
    return returnNull(result);
}

Value* deleteArray(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_ARRAY);
    pelkDeleteArray(argv[0].payload.array);
    return returnNull(result);
}

Value* clearArray(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_ARRAY);
    pelkClearArray(argv[0].payload.array);
    return returnNull(result);
}

Value* cloneArray(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_ARRAY);
    return returnValue(result, makeArray(pelkCloneArray(argv[0].payload.array)));
}

// getKeys(a): an array mapping 0, 1, 2, ... to the keys of a in a's own order.
Value* getKeys(Value* result, int32_t argc, Value* argv) {
    // Only a lower bound: getKeys(a, b) passes and b is ignored.
    if (argc < 1) wrongArgumentCount();
    requireType(argv[0], PELK_ARRAY);
    PelkArray* source = argv[0].payload.array;
    if (arrayIsDeleted(source)) pelkThrowException("Array was deleted");
    // No root reaches keys until it is returned; the busy section a primitive runs in keeps a
    // collection from freeing it while it fills.
    PelkArray* keys = pelkCreateArray();
    int32_t position = 0;
    forEachEntry(source, [&](const Value& key, const Value&) {
        // Keys "x" and "y" give 0 -> "x" and 1 -> "y"; an empty source leaves keys empty.
        pelkPutArray(keys, makeInteger(position++), key);
    });
    return returnValue(result, makeArray(keys));
}

Value* getMessage(Value* result, int32_t argc, Value* argv) {
    requireOne(argc, argv, PELK_THREAD);
    return returnValue(result, pelkGetMessage(argv[0].payload.thread));
}

Value* putMessage(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 2);
    requireType(argv[0], PELK_THREAD);
    pelkPutMessage(argv[0].payload.thread, argv[1]);
    // Returning the thread instead of null lets calls nest: putMessage(putMessage(t, 1), 2) puts
    // 1, then 2.
    return returnValue(result, argv[0]);
}

Value* currentThreadValue(Value* result, int32_t argc, Value*) {
    requireCount(argc, 0);
    // Tagged PELK_THREAD, so a script can hand the result to getMessage or putMessage.
    return returnValue(result, makePointer(PELK_THREAD, currentThread()));
}

}  // namespace

void registerSynchronisationPrimitives() {
    // Script names stand on the left. currentThread maps to currentThreadValue because the
    // runtime's own currentThread() already has that name in C++.
    static const PrimitiveEntry entries[] = {
        {"lockMutex", lockMutex},       {"unlockMutex", unlockMutex},
        {"createMutex", createMutex},   {"deleteMutex", deleteMutex},
        {"deleteArray", deleteArray},   {"clearArray", clearArray},
        {"cloneArray", cloneArray},     {"getKeys", getKeys},
        {"getMessage", getMessage},     {"putMessage", putMessage},
        {"currentThread", currentThreadValue},
    };
    registerPrimitives(entries);
}

}  // namespace pelk
