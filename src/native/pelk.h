/*
 * pelk.h - the extension interface of the Pelk interpreter.
 *
 * This header is the whole surface that native code sees: the layout of a
 * Value, the type codes, the primitive descriptor, the primitive, trampoline,
 * finaliser, trace and thread-entry signatures and every function and
 * constant that the `pelk` executable exports (63 functions, 3 constants:
 * the 52 functions of the first interface and the helpers of interface
 * version 2, see PELK_INTERFACE_VERSION).  It compiles as C99 and as C++.
 *
 * Writing an extension
 * --------------------
 * An extension is a shared library that a script loads with loadDLL("name")
 * (".so" is appended to a name without extension; dlopen's search rules
 * apply, so pass a path to load a library that is not installed).  The
 * library registers its primitives when it is loaded, from a load-time
 * initialiser:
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
 * The initialiser runs inside dlopen, on the script thread that called
 * loadDLL, while the loadDLL primitive runs (so inside its busy section): it
 * may register primitives and allocate, but must not raise, since an
 * exception cannot pass through the loader's frames.
 * Build the library with -fPIC (keeping the compiler's unwind tables) and
 * leave the pelk symbols undefined: they are resolved against the running
 * executable.
 *
 * Names are bound when a module is resolved, before it runs: a module that
 * calls a primitive by its plain name must be resolved after the library was
 * loaded (load it from a module that the caller imports, or from an earlier
 * module).  A string callee, "hello"(), is looked up when the call runs.
 *
 * Rules every primitive lives by
 * ------------------------------
 * - A primitive runs inside a busy section of the calling thread: no
 *   collection can run until it returns (or calls pelkCallFunction or
 *   pelkGetMessage, see there).  It may allocate objects freely; every object
 *   it creates must be reachable (stored in the result, in an array the
 *   script holds, ...) when it returns.
 * - argv stays a collector root for as long as the primitive runs, also
 *   while pelkCallFunction runs script code.  A Value that must survive such
 *   a call and is held nowhere else may be stored into an argv slot the
 *   primitive no longer needs.  Values held only in native variables are not
 *   roots while a collection can run.
 * - Errors are raised with pelkThrowException, which does not return: the
 *   native activations between the raise and the script's handler are
 *   abandoned without running any clean-up of theirs.  The raise is a C++
 *   exception: C code is unwound through with its unwind tables (the
 *   default on x86_64 and aarch64; -fexceptions gives them elsewhere).  C++ code may intercept it with catch (...) to release
 *   its own resources, and must then rethrow it with `throw;`: the handler
 *   that receives it restores the value stack and the busy counter.
 * - A primitive that blocks delays every collection, on every thread.
 *   Extensions cannot leave their busy section; keep native waits short.
 * - Values are plain records copied whole; the objects they designate
 *   belong to the collector and are never freed by native code.
 *
 * Each function below carries the tags of what it may do:
 *   [A] allocate collector objects,   [R] raise a script exception,
 *   [B] block the calling thread,     [C] let a collection run (so native
 *       variables holding the only reference to an object lose it).
 * A function without tags does none of these.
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

/* The interpreter release this header belongs to, and the level of the
 * extension interface: 1 is the first set of 52 functions, 2 adds the
 * helpers marked "(interface 2)" below.  An extension that uses them can
 * guard with #if PELK_INTERFACE_VERSION >= 2; an interpreter without them
 * refuses to load it (the symbols stay unresolved). */
#define PELK_VERSION_MAJOR 1
#define PELK_VERSION_MINOR 21
#define PELK_VERSION_TEXT "1.21"
#define PELK_INTERFACE_VERSION 2

/* ---- Values ---------------------------------------------------------- */

/* Type codes: the `type` field of a Value. */
typedef enum TypeCode {
    PELK_NULL = 0,
    PELK_INTEGER = 1,     /* 32-bit signed, wraps; booleans are 1 and 0 */
    PELK_REAL = 2,        /* IEEE double */
    PELK_PRIMITIVE = 3,   /* a PrimitiveDescriptor, never collected */
    PELK_RAW_POINTER = 4, /* a machine word nothing follows (library call results) */
    PELK_STRING = 5,      /* NUL-terminated bytes */
    PELK_ARRAY = 6,       /* associative table keyed by any Value */
    PELK_FILE = 7,
    PELK_MUTEX = 8,
    PELK_THREAD = 9,
    PELK_FUNCTION = 10,   /* a script function */
    PELK_FRAME = 11,
    PELK_USER_TYPE = 12   /* an object made by an extension with pelkAllocateObject */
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
 * A Value is 24 bytes, always copied whole; all-zero bytes is null.
 * `pad` and `spare` carry no meaning: fill them with zero when building a
 * Value and never read them to decide anything.  An integer uses only the
 * first 4 bytes of the payload.  Codes from PELK_STRING up designate
 * collector objects (or null); string payloads may also be string-literal
 * blocks (pelkAllocateStringLiteral).  Strings are shared, never copied on
 * assignment: do not write into a string you did not just allocate.
 */
typedef struct Value {
    int32_t type;
    uint32_t pad;
    union {
        /* First, and as wide as the union: zero-initialising a Value (Value{}
         * in C++, {0} in C) zeroes only the first member of the union, and
         * a null's whole payload must be zero. */
        intptr_t word;
        int32_t integer;
        double real;
        void* pointer;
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
 * string-literal block): two pointer-sized words.  The collector writes its
 * mark there, which is why every reference payload must come from
 * pelkAllocateObject or pelkAllocateStringLiteral. */
#define PELK_OBJECT_HEADER_SIZE (2 * sizeof(void*))

/* The constants null, 1 and 0 (booleans are integers).  Read-only. */
PELK_EXTERN_C __attribute__((visibility("default"))) const Value pelkNull;
PELK_EXTERN_C __attribute__((visibility("default"))) const Value pelkTrue;
PELK_EXTERN_C __attribute__((visibility("default"))) const Value pelkFalse;

/* 1 when a and b are equal, else 0: strings by content, integers and reals
 * by numeric value (3 equals 3.0), everything else by type and identity. */
PELK_API int32_t pelkEqual(Value a, Value b);

/* Writes the display text of a value into `buffer` and returns it: numbers
 * as numbers, null as NULL, references as "<address:KIND ...>".  A string
 * shows at most 64 of its characters, but names and paths are written whole
 * and a real may need 342 bytes: size the buffer for the longest name or
 * path you may meet plus 342 bytes.  To get the characters of a string, read
 * its payload instead. */
PELK_API char* pelkToString(Value value, char* buffer);
/* (interface 2) The display text of pelkToString written into a buffer of
 * `size` bytes: at most size - 1 characters and the NUL (nothing when size
 * is 0).  Returns the length of the whole text, as snprintf does, so a
 * result >= size means it was cut and tells the size needed. */
PELK_API int32_t pelkToStringBuffer(Value value, char* buffer, size_t size);

/* (interface 2) Value constructors.  Every byte without meaning is zero. */
PELK_API Value pelkMakeNull(void);
PELK_API Value pelkMakeInteger(int32_t integer);
PELK_API Value pelkMakeReal(double real);
/* Copies text (a null text gives the empty string) into a new string
 * object: call it inside a busy section, as every primitive runs, and make
 * the value reachable before the primitive returns.  [A R] */
PELK_API Value pelkMakeString(const char* text);

/* ---- Primitives ------------------------------------------------------ */

/* A primitive: writes its result (pelkNull when it has none) into *result
 * and returns result.  argv holds the argc evaluated arguments in order; the
 * primitive checks their count and types itself (pelkParseArguments). */
typedef Value* (*PelkPrimitiveFunction)(Value* result, int32_t argc, Value* argv);

/* How the evaluator calls a descriptor's function: trampoline(result,
 * descriptor, argc, argv), returning result. */
typedef Value* (*PelkTrampoline)(Value* result, PrimitiveDescriptor* descriptor,
                                 int32_t argc, Value* argv);

/* Owned by whoever registers it; must stay valid for the rest of the
 * process (static storage is the usual choice), and is never unregistered. */
struct PrimitiveDescriptor {
    const char* name;               /* the name scripts call, compared byte for byte */
    PelkPrimitiveFunction function; /* the primitive (or a library export) */
    PelkTrampoline trampoline;      /* pelkDefaultPrimitiveTrampolile for primitives */
    PrimitiveDescriptor* next;      /* registry chain; set by pelkAddPrimitive */
    int32_t sealed;                 /* non-zero: later registrations of the name are ignored */
};

/* Registers a descriptor under its name; it shadows an earlier one of the
 * same name.  When the earlier one is sealed, the call does nothing; when
 * neither is sealed, "Redefinition of primitive %s\n" is reported through
 * the trace channel.  Takes the registry lock; may be called from any
 * thread, also from a load-time initialiser. */
PELK_API void pelkAddPrimitive(PrimitiveDescriptor* descriptor);
/* The descriptor scripts would call under that name, or null. */
PELK_API PrimitiveDescriptor* pelkGetPrimitive(const char* name);
/* Calls descriptor->function(temporary, argc, argv), copies the Value it
 * returns a reference to into *result and returns result.  Does what the
 * primitive does. */
PELK_API Value* pelkDefaultPrimitiveTrampolile(Value* result, PrimitiveDescriptor* descriptor,
                                               int32_t argc, Value* argv);
/* (interface 2) The same function under its correctly spelled name: either
 * may go into a descriptor. */
PELK_API Value* pelkDefaultPrimitiveTrampoline(Value* result, PrimitiveDescriptor* descriptor,
                                               int32_t argc, Value* argv);

/*
 * Checks and unpacks a primitive's arguments by a format of one character
 * per argument, in order, with one destination pointer per letter after the
 * format.  [R]
 *
 *   letter  accepts       destination            letter  accepts        destination
 *   A       array         Value*                 a       array or null  PelkArray**
 *   F       file          Value*                 f       file or null   PelkFile**
 *   I       integer       Value*                 i       integer        int32_t*
 *   L       function      Value*                 l       function/null  FunctionRecord**
 *   M       mutex         Value*                 m       mutex or null  PelkMutex**
 *   P       raw_pointer   Value*                 p       raw ptr/null   void**
 *   R       real          Value*                 r       real           double*
 *   S       string        Value*                 s       string/null    const char**
 *   T       thread        Value*                 t       thread/null    InterpreterThread**
 *   U       user_type     Value*                 u       user_type/null void**
 *   o       any Value     Value*                 ,       (no argument, no destination)
 *
 * Lower-case letters store the payload and turn a null argument into a null
 * pointer (except i and r, which refuse null).  There are no conversions: an
 * integer never satisfies r.  A comma starts the optional part: arguments
 * for the letters after it may be missing, and their destinations are then
 * left untouched, so set defaults first.
 *
 * Returns the format character where parsing stopped: 0 when every letter
 * received an argument, ',' when the arguments ended just before the
 * optional part, or the first optional letter without an argument.  Raises
 * "Too many arguments for function", "Too few arguments for function",
 * "Invalid format" (any other character where an argument is to be taken;
 * also a second comma) or the letter's type message: "Array expected",
 * "File expected", "Integer value expected", "Function expected", "Mutex
 * expected", "Raw pointer expected", "Real value expected", "String
 * expected", "Thread expected", "Value of user defined type expected".
 * Destinations filled before the failing argument keep what they received.
 */
PELK_API int32_t pelkParseArguments(int32_t argc, Value* argv, const char* format, ...);

/* ---- Objects --------------------------------------------------------- */

/* Runs just before the collector frees an object, with the payload address,
 * on the collecting thread while the collector holds its locks and every
 * other script thread is stopped.  It may release native resources and
 * update counters; it must not allocate, raise, block or call any function
 * of this header. */
typedef void (*PelkFinaliser)(void* payload);

/* A new collector object of `size` bytes (uninitialised) whose finaliser
 * (or null) runs just before it is freed.  Call it inside a busy section -
 * every primitive runs in one - and make the object reachable before the
 * primitive returns.  The collector never looks inside a payload: a
 * user_type object that holds Values does not keep their objects alive.
 * Objects still alive at exit are not finalised.  [A R] */
PELK_API void* pelkAllocateObject(uint32_t size, PelkFinaliser finaliser);
/* A copy of text, with the header a string payload needs, that the collector
 * never frees: for strings that live as long as the extension.  [R] */
PELK_API char* pelkAllocateStringLiteral(const char* text);
/* Frees a block from pelkAllocateStringLiteral; no Value may refer to it. */
PELK_API void pelkDeallocateStringLiteral(char* literal);
/* Releases the out-of-memory reserve (once) and raises "Not enough memory".
 * For native code that fails to get memory of its own.  [R] */
PELK_API void pelkNotEnoughMemory(void) __attribute__((noreturn));
/* (interface 2) Names the user type of every object allocated with this
 * finaliser: getTypeName gives the name instead of "user_type" and printing
 * shows "<address:UDT name>".  The name is copied; naming a finaliser again
 * replaces its name.  A type that needs no clean-up names a finaliser that
 * does nothing.  Returns 1, or 0 (nothing named) when either argument is
 * null or there is no memory for the copy.  Takes a lock; may be called from
 * a load-time initialiser. */
PELK_API int32_t pelkSetUserTypeName(PelkFinaliser finaliser, const char* name);

/* ---- Arrays: associative tables keyed by any Value -------------------- */
/* Keys match by pelkEqual.  A deleted array (pelkDeleteArray) raises "Array
 * was deleted" on every use except clear and delete, which do nothing.
 * Arrays have no lock: do not change one that another thread uses. */

PELK_API PelkArray* pelkCreateArray(void);                            /* [A R] */
/* Stores a copy of both Values, replacing the value of an equal key. [R] */
PELK_API void pelkPutArray(PelkArray* array, Value key, Value value);
/* The value stored under key, or null when there is none.  [R] */
PELK_API Value pelkGetArray(PelkArray* array, Value key);
/* Removes key; 1 when it was there, 0 when not.  [R] */
PELK_API int32_t pelkDelArray(PelkArray* array, Value key);
/* Removes every entry. */
PELK_API void pelkClearArray(PelkArray* array);
/* Empties the array for good: later use raises "Array was deleted".  This
 * is also the finaliser of every array. */
PELK_API void pelkDeleteArray(PelkArray* array);
/* A new array with the same entries.  [A R] */
PELK_API PelkArray* pelkCloneArray(PelkArray* array);
/* Puts every entry of source into destination.  [R] */
PELK_API void pelkAddArray(PelkArray* destination, PelkArray* source);
/* Removes from destination every key that source has.  [R] */
PELK_API void pelkSubArray(PelkArray* destination, PelkArray* source);
/* (interface 2) 1 when the array has an entry for key (whatever its value,
 * null included), else 0.  [R] */
PELK_API int32_t pelkHasArrayKey(PelkArray* array, Value key);
/* (interface 2) The number of entries (0 for a deleted array). */
PELK_API int32_t pelkGetArrayLength(PelkArray* array);
/* (interface 2) A new array mapping 0, 1, ... length - 1 to the keys of
 * array, in the order the getKeys primitive gives.  Raises "Array was
 * deleted".  [A R] */
PELK_API PelkArray* pelkGetArrayKeys(PelkArray* array);

/* ---- Mutexes: re-entrant locks ---------------------------------------- */

PELK_API PelkMutex* pelkCreateMutex(void); /* [A R] */
/* Waits for the mutex without leaving the busy section, so a collection
 * that another thread needs waits too: lock only mutexes that their owners
 * release without allocating, or leave locking to scripts (synchronized).
 * Raises "Mutex was deleted".  [R B] */
PELK_API void pelkLockMutex(PelkMutex* mutex);
/* Raises "Mutex is not locked by this thread" or "Mutex was deleted". [R] */
PELK_API void pelkUnlockMutex(PelkMutex* mutex);
/* Marks the mutex deleted; later locks raise "Mutex was deleted". */
PELK_API void pelkDeleteMutex(PelkMutex* mutex);

/* ---- Threads and message queues --------------------------------------- */

/* What a started thread runs, with the frame given to pelkCreateThread. */
typedef void (*PelkThreadEntry)(Frame* frame);

/* For the runtime's own use: initialises and registers a thread record in
 * memory the runtime allocated.  The record's size and layout are private,
 * so extensions cannot provide one; a native thread the runtime did not
 * start has no record and must not call into the runtime.  [R] */
PELK_API void pelkInitializeThread(InterpreterThread* thread);
/* The calling thread's record; null on a thread the runtime did not start. */
PELK_API InterpreterThread* pelkGetCurrentThread(void);
/* Starts a script thread that runs entry(frame) and returns its record.
 * With entry pelkRunThread and a frame from pelkCreateFrame this is what a
 * script's `par` call does (extensions can only start functions without
 * parameters: the frame's slots are not accessible).  The stack size is a
 * minimum; every script thread gets at least 8 MiB.  [A R] */
PELK_API InterpreterThread* pelkCreateThread(PelkThreadEntry entry, Frame* frame,
                                             int32_t stackSize);
/* The runner of par calls: runs frame's function under a handler of its own
 * and reports what escapes as an uncaught exception.  [A B C] */
PELK_API void pelkRunThread(Frame* frame);
/* Number of messages waiting in thread's queue. */
PELK_API int32_t pelkGetThreadQueueLength(InterpreterThread* thread);
/* Takes the oldest message of thread's queue, waiting for one outside the
 * busy section.  Raises "Thread was deleted".  [R B C] */
PELK_API Value pelkGetMessage(InterpreterThread* thread);
/* Appends a message to thread's queue and wakes one waiting reader.
 * Raises "Thread was deleted" or "Not enough memory".  [R] */
PELK_API void pelkPutMessage(InterpreterThread* thread, Value message);
/* Empties the queue and marks the thread deleted; its readers raise. */
PELK_API void pelkDeleteThread(InterpreterThread* thread);

/* ---- Exceptions and reports ------------------------------------------- */

/* Raises a string exception with a copy of message (a temporary buffer is
 * fine).  Does not return; see "Rules" above.  [A R] */
PELK_API void pelkThrowException(const char* message) __attribute__((noreturn));
/* Raises again whatever the thread's exception slot holds.  [R] */
PELK_API void pelkPropagateException(void) __attribute__((noreturn));
/* Prints, through the trace channel, the chain of calls from frame down to
 * the innermost one, innermost first: for each frame "%s from module %s"
 * (function, module) then " line %d\n" (or "\n" without a position). */
PELK_API void pelkPrintStackTrace(Frame* frame);

/* Receives every report of the runtime, one piece per call: errors, stack
 * traces, uncaught exceptions, redefinition warnings.  The default writes
 * each piece to standard error.  It may run on any script thread. */
typedef void (*PelkTraceFunction)(const char* format, va_list arguments);
/* Passes the format and its arguments to the current trace function. */
PELK_API void pelkTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Installs a trace function and returns the one it replaced; installing
 * the returned one restores the previous behaviour.  No locking. */
PELK_API PelkTraceFunction pelkSetTraceFunction(PelkTraceFunction function);

/* ---- Script functions --------------------------------------------------- */

/* Registers a function record by its name (the evaluator does this for
 * every top-level function definition as it runs). */
PELK_API void pelkAddFunction(FunctionRecord* function);
/* The latest top-level function of that name in any loaded module, or null. */
PELK_API FunctionRecord* pelkGetFunction(const char* name);
/* A new frame for function with every slot null.  [A R] */
PELK_API Frame* pelkCreateFrame(FunctionRecord* function);
/* Calls a script function on the current thread and returns its result
 * (null when it ends without return).  `arguments` must hold exactly the
 * function's parameter count of Values; the count is not checked.  What
 * the function throws propagates to the script's handler through the
 * caller ("Invalid use of BREAK statement" and "... CONTINUE ..." for a
 * stray break or continue).  Collections may run while the function runs
 * (script code lets them run at its loops and calls): see "Rules" above.
 * [A R B C] */
PELK_API Value pelkCallFunction(FunctionRecord* function, Value* arguments);
/* (interface 2) The number of parameters of a script function: how many
 * Values pelkCallFunction reads from `arguments`. */
PELK_API int32_t pelkGetParameterCount(FunctionRecord* function);

/* ---- Files and console -------------------------------------------------- */

/* Opens path with an fopen mode; null when it cannot be opened.  [A R] */
PELK_API PelkFile* pelkCreateFile(const char* path, const char* mode);
/* Closes the file; later writes raise "File was deleted". */
PELK_API void pelkDeleteFile(PelkFile* file);
/* Writes the value's text (a string's characters) to standard output,
 * followed by a line break unless it ends with one. */
PELK_API void pelkPrint(Value value);
/* Writes the value's text to the file; the stream's status.  Raises "File
 * was not open" (null file) or "File was deleted".  [R] */
PELK_API int32_t pelkPrintFile(PelkFile* file, Value value);
/* Flushes the file; the stream's status.  Raises "File was deleted".  [R] */
PELK_API int32_t pelkFlushFile(PelkFile* file);

/* ---- Native libraries ---------------------------------------------------- */

/* Loads a shared library (".so" is appended to a name without extension)
 * and adds it to the libraries whose exports scripts may call directly.
 * 1 when loaded, 0 when not.  Runs the library's initialisers. */
PELK_API int32_t pelkLoadLibrary(const char* name);
/* The address of the first export of that name among the loaded libraries,
 * most recently loaded first, or null. */
PELK_API void* pelkFindFunction(const char* name);

/* ---- Environment --------------------------------------------------------- */

/* The array of the -D<var>=<value> options: string keys, string values. */
PELK_API PelkArray* pelkGetCommandLineOptions(void);
/* Sleeps without leaving the busy section (delays every collection). [B] */
PELK_API void pelkSleep(int32_t seconds);
/* A monotonic millisecond count that wraps at 2^32. */
PELK_API uint32_t pelkGetTimeMillis(void);
/* Name and file path of the module of frame's function. */
PELK_API const char* pelkGetModuleName(Frame* frame);
PELK_API const char* pelkGetModuleFilePath(Frame* frame);

#endif /* PELK_H */
