/*
 * testkit - the extension the native script tests load.
 *
 * Each primitive drives one part of the extension interface from a script
 * and reports what happened in a form the expected output can pin down:
 *
 *   parseWith(format, args...)   pelkParseArguments with the script's format;
 *                                returns "<stop>|<destinations>"
 *   fail(message)                pelkThrowException(message)
 *   callBack(f, args...)         pelkCallFunction(f, args)
 *   newCounter(start), bump(c)   a user_type object with a finaliser
 *   finalised()                  how many counters the collector finalised
 *   registerPrimitive(name, tag, sealed)
 *                                registers a primitive that returns tag
 *   captureTrace(f)              runs f() with a capturing trace function and
 *                                returns what the runtime reported
 *   stackTraceOf(name)           captured pelkPrintStackTrace of a new frame
 *                                of the top-level function `name`
 *   moduleOf(name)               module name and file path of that function
 *   ownPid()                     the process id, as an integer
 *   nullString()                 a string Value whose payload is null
 *
 * The testkit* functions at the end are plain C exports that scripts call
 * directly as library functions.
 */
#define _POSIX_C_SOURCE 200809L /* strdup, getpid */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pelk.h"

#define EXPORT __attribute__((visibility("default")))

/* ---- Helpers ----------------------------------------------------------- */

static Value textValue(const char* text) {
    size_t length = strlen(text);
    char* copy = (char*)pelkAllocateObject((uint32_t)(length + 1), NULL);
    Value v = pelkNull;
    memcpy(copy, text, length + 1);
    v.type = PELK_STRING;
    v.payload.string = copy;
    return v;
}

static Value integerValue(int32_t n) {
    Value v = pelkNull;
    v.type = PELK_INTEGER;
    v.payload.integer = n;
    return v;
}

static Value* returnValue(Value* result, Value v) {
    *result = v;
    return result;
}

/* Appends formatted text to a fixed buffer, cutting what does not fit. */
typedef struct Text {
    char chars[4096];
    size_t length;
} Text;

static void appendArguments(Text* text, const char* format, va_list arguments) {
    size_t room = sizeof text->chars - text->length;
    int written = vsnprintf(text->chars + text->length, room, format, arguments);
    if (written < 0) return;
    text->length += (size_t)written < room ? (size_t)written : room - 1;
}

static void append(Text* text, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    appendArguments(text, format, arguments);
    va_end(arguments);
}

/* ---- parseWith -------------------------------------------------------- */

/* One destination of any letter, pre-filled with a sentinel byte so that a
 * destination the parser did not write reads as untouched. */
enum { kMaxLetters = 8, kSentinel = 0x5a };
typedef union Destination {
    Value value;
    int32_t integer;
    double real;
    const char* text;
    void* pointer;
    unsigned char bytes[sizeof(Value)];
} Destination;

static int untouched(const Destination* d, size_t size) {
    for (size_t i = 0; i < size; i++)
        if (d->bytes[i] != kSentinel) return 0;
    return 1;
}

static void describe(Text* out, char letter, const Destination* d, const Value* argument) {
    if (letter >= 'A' && letter <= 'Z') letter = 'O';  /* every whole-Value letter */
    if (letter == 'o') letter = 'O';
    size_t size = letter == 'O' ? sizeof(Value)
                  : letter == 'i' ? sizeof(int32_t)
                  : letter == 'r' ? sizeof(double)
                                  : sizeof(void*);
    if (untouched(d, size)) {
        append(out, " untouched");
        return;
    }
    switch (letter) {
    case 'O':
        /* The whole record, pad and spare included, must be the argument. */
        append(out, memcmp(&d->value, argument, sizeof(Value)) == 0 ? " value" : " other-value");
        return;
    case 'i':
        append(out, " %d", (int)d->integer);
        return;
    case 'r':
        append(out, " %g", d->real);
        return;
    default:
        if (d->pointer == NULL)
            append(out, " null");
        else if (d->pointer == argument->payload.pointer)
            append(out, letter == 's' ? " \"%s\"" : " payload", d->text);
        else
            append(out, " other-pointer");
        return;
    }
}

static Value* parseWith(Value* result, int32_t argc, Value* argv) {
    if (argc < 1 || argv[0].type != PELK_STRING) pelkThrowException("parseWith: format expected");
    const char* format = argv[0].payload.string;
    size_t letters = 0;
    for (const char* c = format; *c != '\0'; c++)
        if (*c != ',') letters++;
    if (letters > kMaxLetters) pelkThrowException("parseWith: too many letters");

    Destination d[kMaxLetters];
    memset(d, kSentinel, sizeof d);
    int32_t stopped = pelkParseArguments(argc - 1, argv + 1, format, (void*)&d[0], (void*)&d[1],
                                         (void*)&d[2], (void*)&d[3], (void*)&d[4], (void*)&d[5],
                                         (void*)&d[6], (void*)&d[7]);
    Text out = {{0}, 0};
    if (stopped == 0)
        append(&out, "0|");
    else
        append(&out, "'%c'|", (char)stopped);
    size_t letter = 0;
    for (const char* c = format; *c != '\0'; c++) {
        if (*c == ',') continue;
        /* Letter k takes argument k, when there is one. */
        Value argument = (int32_t)letter < argc - 1 ? argv[1 + letter] : pelkNull;
        describe(&out, *c, &d[letter], &argument);
        letter++;
    }
    return returnValue(result, textValue(out.chars));
}

/* ---- Raising and calling back ---------------------------------------- */

static Value* fail(Value* result, int32_t argc, Value* argv) {
    const char* message = "failed";
    pelkParseArguments(argc, argv, ",s", &message);
    pelkThrowException(message != NULL ? message : "failed");
}

static Value* callBack(Value* result, int32_t argc, Value* argv) {
    FunctionRecord* function = NULL;
    if (argc < 1) pelkThrowException("callBack: function expected");
    pelkParseArguments(1, argv, "l", &function);
    if (function == NULL) pelkThrowException("callBack: function expected");
    return returnValue(result, pelkCallFunction(function, argv + 1));
}

/* ---- A user_type with a finaliser --------------------------------------- */

enum { kCounterAlive = 0x600d, kCounterFinalised = 0xdead };
typedef struct Counter {
    int32_t value;
    int32_t state;
} Counter;

/* Written by finalisers, which run on the collecting thread under the
 * collector's lock while every other script thread is stopped. */
static int32_t finalisedCounters;

static void finaliseCounter(void* payload) {
    Counter* counter = (Counter*)payload;
    if (counter->state != kCounterAlive) abort();  /* finalised twice */
    counter->state = kCounterFinalised;
    finalisedCounters++;
}

static Value* newCounter(Value* result, int32_t argc, Value* argv) {
    int32_t start = 0;
    pelkParseArguments(argc, argv, ",i", &start);
    Counter* counter = (Counter*)pelkAllocateObject(sizeof(Counter), finaliseCounter);
    counter->value = start;
    counter->state = kCounterAlive;
    Value v = pelkNull;
    v.type = PELK_USER_TYPE;
    v.payload.pointer = counter;
    return returnValue(result, v);
}

static Value* bump(Value* result, int32_t argc, Value* argv) {
    Counter* counter;
    pelkParseArguments(argc, argv, "u", &counter);
    if (counter == NULL) pelkThrowException("bump: counter expected");
    if (counter->state != kCounterAlive) pelkThrowException("bump: counter was finalised");
    return returnValue(result, integerValue(++counter->value));
}

static Value* finalised(Value* result, int32_t argc, Value* argv) {
    pelkParseArguments(argc, argv, "");
    return returnValue(result, integerValue(finalisedCounters));
}

/* ---- Registering primitives at run time --------------------------------- */

/* A descriptor that carries the value its primitive returns; its trampoline
 * finds the tag through the descriptor it is called with. */
typedef struct TaggedPrimitive {
    PrimitiveDescriptor descriptor;
    int32_t tag;
} TaggedPrimitive;

static Value* callTagged(Value* result, PrimitiveDescriptor* descriptor, int32_t argc,
                         Value* argv) {
    return returnValue(result, integerValue(((TaggedPrimitive*)descriptor)->tag));
}

static Value* registerPrimitive(Value* result, int32_t argc, Value* argv) {
    const char* name;
    int32_t tag;
    int32_t sealed;
    pelkParseArguments(argc, argv, "sii", &name, &tag, &sealed);
    if (name == NULL) pelkThrowException("registerPrimitive: name expected");
    /* Descriptors live for the rest of the process: never freed. */
    TaggedPrimitive* p = (TaggedPrimitive*)calloc(1, sizeof *p);
    char* nameCopy = strdup(name);
    if (p == NULL || nameCopy == NULL) pelkNotEnoughMemory();
    p->descriptor.name = nameCopy;
    p->descriptor.trampoline = callTagged;
    p->descriptor.sealed = sealed;
    p->tag = tag;
    pelkAddPrimitive(&p->descriptor);
    return returnValue(result, pelkNull);
}

/* ---- Capturing the trace channel ------------------------------------------ */

static Text captured;

static void captureTraceText(const char* format, va_list arguments) {
    appendArguments(&captured, format, arguments);
}

/* Starts capturing; returns the trace function to restore. */
static PelkTraceFunction startCapture(void) {
    captured.length = 0;
    captured.chars[0] = '\0';
    return pelkSetTraceFunction(captureTraceText);
}

/* Restores `previous` and returns the captured text. */
static Value endCapture(PelkTraceFunction previous) {
    if (pelkSetTraceFunction(previous) != captureTraceText)
        pelkThrowException("the trace function was replaced behind our back");
    return textValue(captured.chars);
}

static Value* captureTrace(Value* result, int32_t argc, Value* argv) {
    FunctionRecord* function;
    pelkParseArguments(argc, argv, "l", &function);
    if (function == NULL) pelkThrowException("captureTrace: function expected");
    PelkTraceFunction previous = startCapture();
    pelkCallFunction(function, NULL);  /* f must not raise: nothing would restore the trace */
    return returnValue(result, endCapture(previous));
}

static FunctionRecord* namedFunction(int32_t argc, Value* argv) {
    const char* name;
    pelkParseArguments(argc, argv, "s", &name);
    FunctionRecord* function = name != NULL ? pelkGetFunction(name) : NULL;
    if (function == NULL) pelkThrowException("no such top-level function");
    return function;
}

static Value* stackTraceOf(Value* result, int32_t argc, Value* argv) {
    Frame* frame = pelkCreateFrame(namedFunction(argc, argv));
    PelkTraceFunction previous = startCapture();
    pelkPrintStackTrace(frame);
    return returnValue(result, endCapture(previous));
}

static Value* moduleOf(Value* result, int32_t argc, Value* argv) {
    Frame* frame = pelkCreateFrame(namedFunction(argc, argv));
    Text out = {{0}, 0};
    append(&out, "%s %s", pelkGetModuleName(frame), pelkGetModuleFilePath(frame));
    return returnValue(result, textValue(out.chars));
}

static Value* ownPid(Value* result, int32_t argc, Value* argv) {
    pelkParseArguments(argc, argv, "");
    return returnValue(result, integerValue((int32_t)getpid()));
}

static Value* nullString(Value* result, int32_t argc, Value* argv) {
    Value v = pelkNull;
    pelkParseArguments(argc, argv, "");
    v.type = PELK_STRING;
    return returnValue(result, v);
}

/* ---- Registration ------------------------------------------------------------ */

#define PRIMITIVE(name) {#name, name, pelkDefaultPrimitiveTrampolile, NULL, 0}
static PrimitiveDescriptor primitives[] = {
    PRIMITIVE(parseWith),    PRIMITIVE(fail),         PRIMITIVE(callBack),
    PRIMITIVE(newCounter),   PRIMITIVE(bump),         PRIMITIVE(finalised),
    PRIMITIVE(registerPrimitive), PRIMITIVE(captureTrace), PRIMITIVE(stackTraceOf),
    PRIMITIVE(moduleOf),     PRIMITIVE(ownPid),       PRIMITIVE(nullString),
};

__attribute__((constructor)) static void registerTestkit(void) {
    for (size_t i = 0; i < sizeof primitives / sizeof primitives[0]; i++)
        pelkAddPrimitive(&primitives[i]);
}

/* ---- Plain exports for direct library calls ---------------------------------- */

static long sumCalls;

/* Weighs each argument by its position, so that order and count both show. */
EXPORT long testkitWeightedSum(long a, long b, long c, long d, long e) {
    sumCalls++;
    return a + 2 * b + 3 * c + 4 * d + 5 * e;
}

/* How often testkitWeightedSum ran. */
EXPORT long testkitSumCalls(void) { return sumCalls; }

EXPORT long testkitEcho(long word) { return word; }

/* Overwrites the text it is given and returns its length: the script's own
 * string must not change. */
EXPORT long testkitScribble(char* text) {
    size_t length = strlen(text);
    memset(text, '#', length);
    return (long)length;
}

/* 1 when text is the NUL-terminated copy of "hello". */
EXPORT long testkitIsHello(const char* text) { return text != NULL && strcmp(text, "hello") == 0; }

/* 1 when the word arrived negative: integers are sign-extended. */
EXPORT long testkitIsNegative(long word) { return word < 0; }

/* Raises from inside a direct library call. */
EXPORT long testkitRaise(const char* message) { pelkThrowException(message); }
