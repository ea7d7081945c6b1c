/*
 * Compiled as C99 and as C++ with every warning an error: pelk.h must stand
 * alone, declare each export with the types of the export table, and keep
 * the published layouts.  A prototype that drifts makes one of the typed
 * pointers below fail to initialise.
 */
#include "pelk.h"

/* Pins the public C interface at compile time; no function here runs. Layouts and constants go
   through CHECK, which declares an array type of size 1 when the condition holds and of the
   illegal size -1 when it does not. Functions are pinned by pointers whose types are written out
   in full and initialised with the export's address, so the compiler compares the two signatures.
   A deliberate interface change therefore has to be made here as well. */
#define CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

/* The record is 24 bytes: type at 0, pad at 4, payload from 8 to 15, spare from 16 to the end. The
   offsets are checked one by one because swapping two fields of equal size would leave the total
   unchanged. */
CHECK(valueSize, sizeof(Value) == 24);
CHECK(typeOffset, offsetof(Value, type) == 0);
CHECK(padOffset, offsetof(Value, pad) == 4);
CHECK(payloadOffset, offsetof(Value, payload) == 8);
CHECK(spareOffset, offsetof(Value, spare) == 16);
/* The null pointer is never followed: sizeof only looks at the type of its operand. */
CHECK(payloadSize, sizeof(((Value*)0)->payload) == 8);
CHECK(headerSize, PELK_OBJECT_HEADER_SIZE == 2 * sizeof(void*));
/* Five slots in pointer-sized steps, at 0, 8, 16, 24 and 32 with 8-byte pointers. Extensions fill
   descriptors by position, as the PRIMITIVE macro in testkit.c does, so the order matters as much
   as the offsets. */
CHECK(descriptorName, offsetof(PrimitiveDescriptor, name) == 0);
CHECK(descriptorFunction, offsetof(PrimitiveDescriptor, function) == sizeof(void*));
CHECK(descriptorTrampoline, offsetof(PrimitiveDescriptor, trampoline) == 2 * sizeof(void*));
CHECK(descriptorNext, offsetof(PrimitiveDescriptor, next) == 3 * sizeof(void*));
CHECK(descriptorSealed, offsetof(PrimitiveDescriptor, sealed) == 4 * sizeof(void*));
/* Compiled extensions carry these codes as plain numbers, so renumbering one would make them
   misread values. Adding a new code does not trip this check. */
CHECK(typeCodes, PELK_NULL == 0 && PELK_INTEGER == 1 && PELK_REAL == 2 && PELK_PRIMITIVE == 3 &&
                     PELK_RAW_POINTER == 4 && PELK_STRING == 5 && PELK_ARRAY == 6 &&
                     PELK_FILE == 7 && PELK_MUTEX == 8 && PELK_THREAD == 9 &&
                     PELK_FUNCTION == 10 && PELK_FRAME == 11 && PELK_USER_TYPE == 12);

/* The callback signatures. */
Value* (*primitiveCheck)(Value*, int32_t, Value*) = (PelkPrimitiveFunction)0;
/* Only the type of the cast counts here; the pointer itself is null. A trampoline differs from a
   primitive in also receiving the descriptor, which is how callTagged in testkit.c finds its tag. */
Value* (*trampolineCheck)(Value*, PrimitiveDescriptor*, int32_t, Value*) = (PelkTrampoline)0;
void (*finaliserCheck)(void*) = (PelkFinaliser)0;
void (*traceCheck)(const char*, va_list) = (PelkTraceFunction)0;
void (*entryCheck)(Frame*) = (PelkThreadEntry)0;

/* Values */
const Value* nullCheck = &pelkNull;
/* Taking the address demands a real object, so a macro that expands to a value would not pass. */
const Value* trueCheck = &pelkTrue;
const Value* falseCheck = &pelkFalse;
int32_t (*equalCheck)(Value, Value) = &pelkEqual;
char* (*toStringCheck)(Value, char*) = &pelkToString;
int32_t (*parseArgumentsCheck)(int32_t, Value*, const char*, ...) = &pelkParseArguments;
/* Objects */
void* (*allocateObjectCheck)(uint32_t, PelkFinaliser) = &pelkAllocateObject;
char* (*allocateStringLiteralCheck)(const char*) = &pelkAllocateStringLiteral;
void (*deallocateStringLiteralCheck)(char*) = &pelkDeallocateStringLiteral;
/* The void matters in C99: empty parentheses would leave the parameters unspecified and let some
   changed prototypes through. */
void (*notEnoughMemoryCheck)(void) = &pelkNotEnoughMemory;
/* Arrays */
PelkArray* (*createArrayCheck)(void) = &pelkCreateArray;
/* Key and value have the same type, so this check cannot notice if they trade places. Callers such
   as split pass the key first. */
void (*putArrayCheck)(PelkArray*, Value, Value) = &pelkPutArray;
Value (*getArrayCheck)(PelkArray*, Value) = &pelkGetArray;
int32_t (*delArrayCheck)(PelkArray*, Value) = &pelkDelArray;
void (*clearArrayCheck)(PelkArray*) = &pelkClearArray;
void (*deleteArrayCheck)(PelkArray*) = &pelkDeleteArray;
PelkArray* (*cloneArrayCheck)(PelkArray*) = &pelkCloneArray;
void (*addArrayCheck)(PelkArray*, PelkArray*) = &pelkAddArray;
void (*subArrayCheck)(PelkArray*, PelkArray*) = &pelkSubArray;
/* Mutexes */
PelkMutex* (*createMutexCheck)(void) = &pelkCreateMutex;
void (*lockMutexCheck)(PelkMutex*) = &pelkLockMutex;
void (*unlockMutexCheck)(PelkMutex*) = &pelkUnlockMutex;
void (*deleteMutexCheck)(PelkMutex*) = &pelkDeleteMutex;
/* Threads */
void (*initializeThreadCheck)(InterpreterThread*) = &pelkInitializeThread;
InterpreterThread* (*getCurrentThreadCheck)(void) = &pelkGetCurrentThread;
/* The entry parameter is named through its typedef, whose own signature entryCheck pins above. */
InterpreterThread* (*createThreadCheck)(PelkThreadEntry, Frame*, int32_t) = &pelkCreateThread;
void (*runThreadCheck)(Frame*) = &pelkRunThread;
int32_t (*getThreadQueueLengthCheck)(InterpreterThread*) = &pelkGetThreadQueueLength;
Value (*getMessageCheck)(InterpreterThread*) = &pelkGetMessage;
void (*putMessageCheck)(InterpreterThread*, Value) = &pelkPutMessage;
void (*deleteThreadCheck)(InterpreterThread*) = &pelkDeleteThread;
/* Exceptions */
void (*throwExceptionCheck)(const char*) = &pelkThrowException;
void (*propagateExceptionCheck)(void) = &pelkPropagateException;
void (*printStackTraceCheck)(Frame*) = &pelkPrintStackTrace;
/* This export is variadic, while a trace function receives a va_list; the two types are not
   interchangeable. */
void (*pelkTraceCheck)(const char*, ...) = &pelkTrace;
/* The result is a trace function too; testkit.c uses it to restore the one that was set before. */
PelkTraceFunction (*setTraceFunctionCheck)(PelkTraceFunction) = &pelkSetTraceFunction;
/* Primitives */
void (*addPrimitiveCheck)(PrimitiveDescriptor*) = &pelkAddPrimitive;
PrimitiveDescriptor* (*getPrimitiveCheck)(const char*) = &pelkGetPrimitive;
Value* (*defaultTrampolineCheck)(Value*, PrimitiveDescriptor*, int32_t, Value*) =
    &pelkDefaultPrimitiveTrampolile;
/* Script functions */
void (*addFunctionCheck)(FunctionRecord*) = &pelkAddFunction;
FunctionRecord* (*getFunctionCheck)(const char*) = &pelkGetFunction;
Frame* (*createFrameCheck)(FunctionRecord*) = &pelkCreateFrame;
/* The arguments come as a bare pointer with no count beside it, unlike in the primitive signature. */
Value (*callFunctionCheck)(FunctionRecord*, Value*) = &pelkCallFunction;
/* Files */
PelkFile* (*createFileCheck)(const char*, const char*) = &pelkCreateFile;
void (*deleteFileCheck)(PelkFile*) = &pelkDeleteFile;
void (*printCheck)(Value) = &pelkPrint;
int32_t (*printFileCheck)(PelkFile*, Value) = &pelkPrintFile;
int32_t (*flushFileCheck)(PelkFile*) = &pelkFlushFile;
/* Native libraries */
int32_t (*loadLibraryCheck)(const char*) = &pelkLoadLibrary;
/* The result is an object pointer, so a caller must cast it to a function type before calling. */
void* (*findFunctionCheck)(const char*) = &pelkFindFunction;
/* Environment */
PelkArray* (*getCommandLineOptionsCheck)(void) = &pelkGetCommandLineOptions;
void (*sleepCheck)(int32_t) = &pelkSleep;
uint32_t (*getTimeMillisCheck)(void) = &pelkGetTimeMillis;
const char* (*getModuleNameCheck)(Frame*) = &pelkGetModuleName;
const char* (*getModuleFilePathCheck)(Frame*) = &pelkGetModuleFilePath;
/* Interface version 2 */
CHECK(interfaceVersion, PELK_INTERFACE_VERSION >= 2 && PELK_VERSION_MAJOR >= 1);
int32_t (*toStringBufferCheck)(Value, char*, size_t) = &pelkToStringBuffer;
Value (*makeNullCheck)(void) = &pelkMakeNull;
Value (*makeIntegerCheck)(int32_t) = &pelkMakeInteger;
Value (*makeRealCheck)(double) = &pelkMakeReal;
Value (*makeStringCheck)(const char*) = &pelkMakeString;
/* Both spellings of this name must exist with the same signature: testkit.c still uses the one
   checked earlier. */
Value* (*defaultTrampolineSpelledCheck)(Value*, PrimitiveDescriptor*, int32_t, Value*) =
    &pelkDefaultPrimitiveTrampoline;
/* The first parameter is the finaliser itself, not a type code. */
int32_t (*setUserTypeNameCheck)(PelkFinaliser, const char*) = &pelkSetUserTypeName;
/* The join primitive depends on this call and the next one to walk an array by index. */
int32_t (*hasArrayKeyCheck)(PelkArray*, Value) = &pelkHasArrayKey;
int32_t (*getArrayLengthCheck)(PelkArray*) = &pelkGetArrayLength;
PelkArray* (*getArrayKeysCheck)(PelkArray*) = &pelkGetArrayKeys;
int32_t (*getParameterCountCheck)(FunctionRecord*) = &pelkGetParameterCount;
