/*
 * pelk.h - the extension interface of the Pelk interpreter.
 *
 * This header is the whole surface that native code sees: the layout of a
 * Value, the type codes, the primitive descriptor, the primitive and
 * trampoline signatures and every function and constant that the `pelk`
 * executable exports.  It compiles as C99 and as C++.
 *
 * Writing an extension
 * --------------------
 * An extension is a shared library that a script loads with loadDLL("name").
 * The library registers its primitives when it is loaded, typically from a
 * load-time initialiser:
 *
 *     static Value* hello(Value* result, int32_t argc, Value* argv) {
 *         const char* who = "world";
 *         pelkParseArguments(argc, argv, ",s", &who);
 *         ...
 *         *result = pelkNull;
 *         return result;
 *     }
 *     static PrimitiveDescriptor helloDescriptor = {
 *         "hello", hello, pelkDefaultPrimitiveTrampolile, 0, 0 };
 *     __attribute__((constructor)) static void registerAll(void) {
 *         pelkAddPrimitive(&helloDescriptor);
 *     }
 *
 * The initialiser runs inside dlopen, on the thread that called loadDLL; it
 * may call any function of this header that the calling context allows.
 * Build the library with -fPIC and leave the pelk symbols undefined: they
 * are resolved against the running executable.
 *
 * Rules every primitive lives by
 * ------------------------------
 * - A primitive runs inside a busy section of the calling thread: it may
 *   allocate objects freely, and no collection can run on its behalf until
 *   it returns.  Every object it creates must be reachable (stored in the
 *   result, an array, or a value the script holds) before it returns.
 * - Errors are raised with pelkThrowException, which does not return: the
 *   native activations between the raise and the script's handler are
 *   abandoned without running any clean-up of theirs.  C code compiled with
 *   unwind tables (the default on x86_64 and aarch64) is unwound safely.
 * - A primitive that blocks for a long time delays every collection; the
 *   blocking primitives of the interpreter leave their busy sections first.
 *
 * Each function below says whether it may allocate (A), raise (R), block (B)
 * or run a collection (C).
 */
#ifndef PELK_H
#define PELK_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PELK_EXTERN_C extern "C"
#else
#define PELK_EXTERN_C extern
#endif

/* Every export carries this macro: default visibility, C linkage. */
#define PELK_API PELK_EXTERN_C __attribute__((visibility("default")))

/* ---- Values ---------------------------------------------------------- */

/* Type codes: the `type` field of a Value. */
typedef enum TypeCode {
    PELK_NULL = 0,
    PELK_INTEGER = 1,
    PELK_REAL = 2,
    PELK_PRIMITIVE = 3,
    PELK_RAW_POINTER = 4,
    PELK_STRING = 5,
    PELK_ARRAY = 6,
    PELK_FILE = 7,
    PELK_MUTEX = 8,
    PELK_THREAD = 9,
    PELK_FUNCTION = 10,
    PELK_FRAME = 11,
    PELK_USER_TYPE = 12
} TypeCode;

/* The record kinds a Value may designate.  They are opaque to extensions. */
typedef struct PelkArray PelkArray;
typedef struct PelkFile PelkFile;
typedef struct PelkMutex PelkMutex;
typedef struct InterpreterThread InterpreterThread;
typedef struct FunctionRecord FunctionRecord;
typedef struct Frame Frame;
typedef struct PrimitiveDescriptor PrimitiveDescriptor;

/*
 * A Value is 24 bytes, always copied whole.  All-zero bytes is null.
 * `pad` and `spare` carry no meaning: never read them to decide anything.
 * An integer uses only the first 4 bytes of the payload.
 */
typedef struct Value {
    int32_t type;
    uint32_t pad;
    union {
        int32_t integer;
        double real;
        void* pointer;
        intptr_t word;
        char* string;
        PelkArray* array;
        PelkFile* file;
        PelkMutex* mutex;
        InterpreterThread* thread;
        FunctionRecord* function;
        Frame* frame;
        PrimitiveDescriptor* primitive;
    } payload;
    uint64_t spare;
} Value;

/* Size of the header in front of every collector object (and of every
 * string-literal block): two pointer-sized words. */
#define PELK_OBJECT_HEADER_SIZE (2 * sizeof(void*))

/* The constants null, 1 and 0 (booleans are integers). */
PELK_EXTERN_C __attribute__((visibility("default"))) const Value pelkNull;
PELK_EXTERN_C __attribute__((visibility("default"))) const Value pelkTrue;
PELK_EXTERN_C __attribute__((visibility("default"))) const Value pelkFalse;

/* 1 when a and b are equal: strings by content, integers and reals by
 * numeric value, everything else by identity. */
PELK_API int32_t pelkEqual(Value a, Value b);

/* Writes the display text of a value into `buffer` and returns it.  Strings
 * show at most 64 characters; names and paths are written whole, so size
 * the buffer for the longest of those plus 342 bytes.  Never allocates,
 * never raises. */
PELK_API char* pelkToString(Value value, char* buffer);

/* ---- Primitives ------------------------------------------------------ */

/* A primitive: writes its result (pelkNull when it has none) into *result
 * and returns result. argv holds the argc evaluated arguments in order. */
typedef Value* (*PelkPrimitiveFunction)(Value* result, int32_t argc, Value* argv);

/* How the evaluator calls a descriptor's function. */
typedef Value* (*PelkTrampoline)(Value* result, PrimitiveDescriptor* descriptor,
                                 int32_t argc, Value* argv);

/* Owned by whoever registers it; must stay valid for the rest of the
 * process (static storage is the usual choice). */
struct PrimitiveDescriptor {
    const char* name;               /* the name scripts call */
    PelkPrimitiveFunction function; /* the primitive (or a library export) */
    PelkTrampoline trampoline;      /* pelkDefaultPrimitiveTrampolile for primitives */
    PrimitiveDescriptor* next;      /* registry chain; set by pelkAddPrimitive */
    int32_t sealed;                 /* non-zero: later registrations of the name are ignored */
};

/* Registers a descriptor; a later one of the same name shadows the earlier
 * one (with the warning "Redefinition of primitive %s\n" unless either is
 * sealed). */
PELK_API void pelkAddPrimitive(PrimitiveDescriptor* descriptor);
PELK_API PrimitiveDescriptor* pelkGetPrimitive(const char* name);
/* Calls descriptor->function(temp, argc, argv) and copies its result. */
PELK_API Value* pelkDefaultPrimitiveTrampolile(Value* result, PrimitiveDescriptor* descriptor,
                                               int32_t argc, Value* argv);

/* Checks and unpacks arguments by a format of one letter per argument
 * (A F I L M P R S T U o: whole Value; a f i l m p r s t u: payload; a comma
 * starts the optional part).  Returns the format character where parsing
 * stopped (0 when the format was used up).  R. */
PELK_API int32_t pelkParseArguments(int32_t argc, Value* argv, const char* format, ...);

/* ---- Objects --------------------------------------------------------- */

typedef void (*PelkFinaliser)(void* payload);

/* A new collector object of `size` bytes (uninitialised) whose finaliser
 * runs just before it is freed.  Call it inside a busy section (every
 * primitive runs in one) and make the object reachable before returning.
 * A R C (only when called outside a busy section). */
PELK_API void* pelkAllocateObject(uint32_t size, PelkFinaliser finaliser);
/* A permanent copy of text that the collector never frees: usable as the
 * payload of a string Value.  A R. */
PELK_API char* pelkAllocateStringLiteral(const char* text);
PELK_API void pelkDeallocateStringLiteral(char* literal);
/* Raises "Not enough memory" (after releasing the reserve once).  R. */
PELK_API void pelkNotEnoughMemory(void) __attribute__((noreturn));

/* ---- Arrays: associative tables keyed by any Value -------------------- */

PELK_API PelkArray* pelkCreateArray(void);                          /* A R */
PELK_API void pelkPutArray(PelkArray* array, Value key, Value value); /* A R */
PELK_API Value pelkGetArray(PelkArray* array, Value key);             /* R */
PELK_API int32_t pelkDelArray(PelkArray* array, Value key);           /* R */
PELK_API void pelkClearArray(PelkArray* array);
PELK_API void pelkDeleteArray(PelkArray* array);
PELK_API PelkArray* pelkCloneArray(PelkArray* array);                 /* A R */
PELK_API void pelkAddArray(PelkArray* destination, PelkArray* source); /* A R */
PELK_API void pelkSubArray(PelkArray* destination, PelkArray* source); /* R */

/* ---- Mutexes: re-entrant locks ---------------------------------------- */

PELK_API PelkMutex* pelkCreateMutex(void);       /* A R */
PELK_API void pelkLockMutex(PelkMutex* mutex);   /* R B: leave busy sections first */
PELK_API void pelkUnlockMutex(PelkMutex* mutex); /* R */
PELK_API void pelkDeleteMutex(PelkMutex* mutex);

/* ---- Threads and message queues --------------------------------------- */

typedef void (*PelkThreadEntry)(Frame* frame);

/* Initialises and registers a thread record in caller-provided memory of
 * pelkThreadRecordSize bytes (the runtime uses it for its own records).  A R. */
PELK_API void pelkInitializeThread(InterpreterThread* thread);
/* The calling thread's record; null on a thread the runtime did not start. */
PELK_API InterpreterThread* pelkGetCurrentThread(void);
/* Starts a script thread running entry(frame).  A R. */
PELK_API InterpreterThread* pelkCreateThread(PelkThreadEntry entry, Frame* frame,
                                             int32_t stackSize);
/* The runner of par calls: runs frame's function and reports what escapes. */
PELK_API void pelkRunThread(Frame* frame);
PELK_API int32_t pelkGetThreadQueueLength(InterpreterThread* thread);
/* Waits for the oldest message of thread's queue.  R B C. */
PELK_API Value pelkGetMessage(InterpreterThread* thread);
PELK_API void pelkPutMessage(InterpreterThread* thread, Value message); /* R */
PELK_API void pelkDeleteThread(InterpreterThread* thread);

/* ---- Exceptions and reports ------------------------------------------- */

/* Raises a string exception with a copy of message.  Does not return.  A R. */
PELK_API void pelkThrowException(const char* message) __attribute__((noreturn));
/* Raises again whatever the thread's exception slot holds.  R. */
PELK_API void pelkPropagateException(void) __attribute__((noreturn));
/* Prints the chain of calls from frame down to the innermost one. */
PELK_API void pelkPrintStackTrace(Frame* frame);

/* Receives every report of the runtime: errors, stack traces, warnings. */
typedef void (*PelkTraceFunction)(const char* format, va_list arguments);
PELK_API void pelkTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Installs a trace function and returns the one it replaced. */
PELK_API PelkTraceFunction pelkSetTraceFunction(PelkTraceFunction function);

/* ---- Script functions --------------------------------------------------- */

PELK_API void pelkAddFunction(FunctionRecord* function);
/* The latest top-level function of that name in any loaded module, or null. */
PELK_API FunctionRecord* pelkGetFunction(const char* name);
PELK_API Frame* pelkCreateFrame(FunctionRecord* function); /* A R */
/* Calls a script function with exactly its parameter count of arguments and
 * returns its result.  Collections may run while it runs: values held only
 * in native variables are not protected then.  A R C. */
PELK_API Value pelkCallFunction(FunctionRecord* function, Value* arguments);

/* ---- Files and console -------------------------------------------------- */

/* Opens path with an fopen mode; null when it cannot be opened.  A R. */
PELK_API PelkFile* pelkCreateFile(const char* path, const char* mode);
PELK_API void pelkDeleteFile(PelkFile* file);
/* Writes the value's text to standard output with a line break. */
PELK_API void pelkPrint(Value value);
PELK_API int32_t pelkPrintFile(PelkFile* file, Value value); /* R */
PELK_API int32_t pelkFlushFile(PelkFile* file);              /* R */

/* ---- Native libraries ---------------------------------------------------- */

/* Loads a shared library (".so" is appended to a name without extension).
 * 1 when loaded, 0 when not. */
PELK_API int32_t pelkLoadLibrary(const char* name);
PELK_API void* pelkFindFunction(const char* name);

/* ---- Environment --------------------------------------------------------- */

/* The array of the -D<var>=<value> options. */
PELK_API PelkArray* pelkGetCommandLineOptions(void);
/* Sleeps without leaving the busy section.  B. */
PELK_API void pelkSleep(int32_t seconds);
PELK_API uint32_t pelkGetTimeMillis(void);
PELK_API const char* pelkGetModuleName(Frame* frame);
PELK_API const char* pelkGetModuleFilePath(Frame* frame);

#endif /* PELK_H */
