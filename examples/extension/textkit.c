/*
 * textkit - a small Pelk extension: text and list helpers, and a tally object.
 *
 *   repeat(text, count)    text repeated count times
 *   split(text, separator) the list of the pieces between separators
 *   join(list, separator)  the elements of a list joined into one text
 *   map(list, f)           the list of f(element) for every element
 *   tally(label)           a new tally: a counter with a label
 *   tallyAdd(tally {, n})  adds n (default 1) and returns the new count
 *   tallyText(tally)       "label: count"
 *   liveTallies()          how many tallies the collector has not freed yet
 *
 * A list is an array whose keys are 0, 1, ... n-1, as scripts build them
 * with [a, b, c] or list[n++] = x.  Elements of join that are not strings
 * are joined as their display text.
 *
 * Build: a shared library with pelk.h on the include path and the pelk
 * symbols left undefined (they are found in the running interpreter), with
 * the CMakeLists.txt beside this file or, against an installed Pelk, with
 *
 *     cc $(pkg-config --cflags --libs pelk) -shared -o libtextkit.so textkit.c
 *
 * Load it with loadDLL(path).
 */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelk.h"

/* ---- Values ------------------------------------------------------------ */

/* A new string Value of `length` bytes (plus the NUL, already written) whose
 * characters the caller fills in through *chars.  Strings are collector
 * objects; a primitive runs in a busy section, so the string stays until the
 * primitive returns it.  Texts are built directly in their string, so a raise
 * never leaves native memory behind. */
static Value newString(size_t length, char** chars) {
    if (length >= UINT32_MAX) pelkThrowException("Text too long");
    *chars = (char*)pelkAllocateObject((uint32_t)length + 1, NULL);
    (*chars)[length] = '\0';
    Value v = pelkNull;
    v.type = PELK_STRING;
    v.payload.string = *chars;
    return v;
}

static Value integerValue(int32_t n) {
    Value v = pelkNull;
    v.type = PELK_INTEGER;
    v.payload.integer = n;
    return v;
}

static Value arrayValue(PelkArray* array) {
    Value v = pelkNull;
    v.type = PELK_ARRAY;
    v.payload.array = array;
    return v;
}

static Value* returnValue(Value* result, Value v) {
    *result = v;
    return result;
}

/* The number of entries of an array, from the interpreter's own `length`
 * primitive: the interface has no call for it, but every primitive can be
 * called through its descriptor. */
static int32_t entryCount(PelkArray* array) {
    PrimitiveDescriptor* length = pelkGetPrimitive("length");
    if (length == NULL) pelkThrowException("textkit: no length primitive");
    Value argument = arrayValue(array);
    Value count;
    length->trampoline(&count, length, 1, &argument);
    return count.payload.integer;
}

/* ---- Text and lists ------------------------------------------------------- */

static Value* repeat(Value* result, int32_t argc, Value* argv) {
    const char* text;
    int32_t count;
    pelkParseArguments(argc, argv, "si", &text, &count);
    if (text == NULL) text = "";
    if (count < 0) pelkThrowException("Negative repeat count");
    size_t length = strlen(text);
    if (length != 0 && (size_t)count > (UINT32_MAX - 1) / length)
        pelkThrowException("Text too long");
    char* chars;
    Value v = newString(length * (size_t)count, &chars);
    for (int32_t i = 0; i < count; i++) memcpy(chars + (size_t)i * length, text, length);
    return returnValue(result, v);
}

static Value* split(Value* result, int32_t argc, Value* argv) {
    const char* text;
    const char* separator;
    pelkParseArguments(argc, argv, "ss", &text, &separator);
    if (text == NULL) text = "";
    if (separator == NULL || *separator == '\0') pelkThrowException("Empty separator");
    size_t separatorLength = strlen(separator);
    PelkArray* list = pelkCreateArray();
    int32_t n = 0;
    for (const char* start = text;; n++) {
        const char* end = strstr(start, separator);
        size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
        char* chars;
        Value piece = newString(length, &chars);
        memcpy(chars, start, length);
        pelkPutArray(list, integerValue(n), piece);
        if (end == NULL) break;
        start = end + separatorLength;
    }
    return returnValue(result, arrayValue(list));
}

/* The text join uses for a list element: a string's characters, or the
 * display text of any other value, written into `display`. */
static const char* elementText(PelkArray* list, int32_t i, char* display) {
    Value element = pelkGetArray(list, integerValue(i));
    if (element.type == PELK_STRING && element.payload.string != NULL)
        return element.payload.string;
    return pelkToString(element, display);
}

static Value* join(Value* result, int32_t argc, Value* argv) {
    PelkArray* list;
    const char* separator = "";
    pelkParseArguments(argc, argv, "a,s", &list, &separator);
    if (list == NULL) pelkThrowException("Array expected");
    if (separator == NULL) separator = "";
    int32_t count = entryCount(list);
    size_t separatorLength = strlen(separator);
    /* Room for the display text of any value: a path and a real at most. */
    char display[4096 + 342];
    size_t length = 0;
    for (int32_t i = 0; i < count; i++)
        length += (i > 0 ? separatorLength : 0) + strlen(elementText(list, i, display));
    char* chars;
    Value v = newString(length, &chars);
    for (int32_t i = 0; i < count; i++) {
        if (i > 0) chars = (char*)memcpy(chars, separator, separatorLength) + separatorLength;
        const char* text = elementText(list, i, display);
        size_t n = strlen(text);
        chars = (char*)memcpy(chars, text, n) + n;
    }
    return returnValue(result, v);
}

static Value* map(Value* result, int32_t argc, Value* argv) {
    PelkArray* list;
    FunctionRecord* f;
    pelkParseArguments(argc, argv, "al", &list, &f);
    if (list == NULL) pelkThrowException("Array expected");
    if (f == NULL) pelkThrowException("Function expected");
    int32_t count = entryCount(list);
    PelkArray* mapped = pelkCreateArray();
    /* While f runs the collector may run, and `mapped` is referenced only
     * from here.  argv stays a root as long as this primitive runs, so the
     * new list takes the place of the function argument; the function itself
     * stays alive through the frame of each call. */
    argv[1] = arrayValue(mapped);
    for (int32_t i = 0; i < count; i++) {
        Value element = pelkGetArray(list, integerValue(i));
        Value v = pelkCallFunction(f, &element); /* what f throws passes through */
        pelkPutArray(mapped, integerValue(i), v);
    }
    return returnValue(result, argv[1]);
}

/* ---- Tallies: a user_type with a finaliser ------------------------------------ */

/* The object is a collector object; its label is native memory that only the
 * finaliser releases. */
typedef struct Tally {
    char* label;
    int32_t count;
} Tally;

/* Changed by primitives and by finalisers; finalisers run while the collector
 * has stopped every script thread. */
static int32_t liveCount;

static void finaliseTally(void* payload) {
    Tally* tally = (Tally*)payload;
    free(tally->label);
    tally->label = NULL;
    liveCount--;
}

static Tally* tallyArgument(int32_t argc, Value* argv, const char* format, int32_t* n) {
    void* object;
    pelkParseArguments(argc, argv, format, &object, n);
    if (object == NULL) pelkThrowException("Value of user defined type expected");
    return (Tally*)object;
}

static Value* tally(Value* result, int32_t argc, Value* argv) {
    const char* label;
    pelkParseArguments(argc, argv, "s", &label);
    char* copy = strdup(label != NULL ? label : "");
    if (copy == NULL) pelkNotEnoughMemory();
    Tally* t = (Tally*)pelkAllocateObject(sizeof(Tally), finaliseTally);
    t->label = copy;
    t->count = 0;
    liveCount++;
    Value v = pelkNull;
    v.type = PELK_USER_TYPE;
    v.payload.pointer = t;
    return returnValue(result, v);
}

static Value* tallyAdd(Value* result, int32_t argc, Value* argv) {
    int32_t n = 1;
    Tally* t = tallyArgument(argc, argv, "u,i", &n);
    t->count += n;
    return returnValue(result, integerValue(t->count));
}

static Value* tallyText(Value* result, int32_t argc, Value* argv) {
    Tally* t = tallyArgument(argc, argv, "u", NULL);
    int length = snprintf(NULL, 0, "%s: %d", t->label, (int)t->count);
    if (length < 0) pelkThrowException("Text too long");
    char* chars;
    Value v = newString((size_t)length, &chars);
    snprintf(chars, (size_t)length + 1, "%s: %d", t->label, (int)t->count);
    return returnValue(result, v);
}

static Value* liveTallies(Value* result, int32_t argc, Value* argv) {
    pelkParseArguments(argc, argv, "");
    return returnValue(result, integerValue(liveCount));
}

/* ---- Registration -------------------------------------------------------------- */

#define PRIMITIVE(name) {#name, name, pelkDefaultPrimitiveTrampolile, NULL, 0}
static PrimitiveDescriptor primitives[] = {
    PRIMITIVE(repeat), PRIMITIVE(split),    PRIMITIVE(join),      PRIMITIVE(map),
    PRIMITIVE(tally),  PRIMITIVE(tallyAdd), PRIMITIVE(tallyText), PRIMITIVE(liveTallies),
};

/* Runs inside dlopen, on the thread that called loadDLL. */
__attribute__((constructor)) static void registerTextkit(void) {
    for (size_t i = 0; i < sizeof primitives / sizeof primitives[0]; i++)
        pelkAddPrimitive(&primitives[i]);
}
