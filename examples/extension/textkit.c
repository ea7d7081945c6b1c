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
 * symbols left undefined (they are found in the running interpreter); see
 * examples/extension/CMakeLists.txt.  Load it with loadDLL(path).
 */
#include <stdlib.h>
#include <string.h>

#include "pelk.h"

/* ---- Values ------------------------------------------------------------ */

/* A new string Value holding `length` bytes of `text`.  Objects belong to
 * the collector; this primitive runs in a busy section, so the string stays
 * until it is returned. */
static Value newText(const char* text, size_t length) {
    if (length >= UINT32_MAX) pelkThrowException("Text too long");
    char* chars = (char*)pelkAllocateObject((uint32_t)length + 1, NULL);
    memcpy(chars, text, length);
    chars[length] = '\0';
    Value v = pelkNull;
    v.type = PELK_STRING;
    v.payload.string = chars;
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

/* A growing native buffer for building texts; freed before any raise. */
typedef struct Buffer {
    char* chars;
    size_t length;
    size_t capacity;
} Buffer;

static void bufferAppend(Buffer* b, const char* text, size_t length) {
    if (b->length + length + 1 > b->capacity) {
        size_t capacity = b->capacity * 2 + length + 16;
        char* chars = (char*)realloc(b->chars, capacity);
        if (chars == NULL) {
            free(b->chars);
            pelkNotEnoughMemory();
        }
        b->chars = chars;
        b->capacity = capacity;
    }
    memcpy(b->chars + b->length, text, length);
    b->length += length;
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
    Buffer b = {NULL, 0, 0};
    for (int32_t i = 0; i < count; i++) bufferAppend(&b, text, length);
    Value v = newText(b.chars != NULL ? b.chars : "", b.length);
    free(b.chars);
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
        pelkPutArray(list, integerValue(n), newText(start, length));
        if (end == NULL) break;
        start = end + separatorLength;
    }
    return returnValue(result, arrayValue(list));
}

static Value* join(Value* result, int32_t argc, Value* argv) {
    PelkArray* list;
    const char* separator = "";
    pelkParseArguments(argc, argv, "a,s", &list, &separator);
    if (list == NULL) pelkThrowException("Array expected");
    if (separator == NULL) separator = "";
    int32_t count = entryCount(list);
    size_t separatorLength = strlen(separator);
    Buffer b = {NULL, 0, 0};
    /* Room for the display text of any value: a path and a real at most. */
    char display[4096 + 342];
    for (int32_t i = 0; i < count; i++) {
        Value element = pelkGetArray(list, integerValue(i));
        const char* text = element.type == PELK_STRING && element.payload.string != NULL
                               ? element.payload.string
                               : pelkToString(element, display);
        if (i > 0) bufferAppend(&b, separator, separatorLength);
        bufferAppend(&b, text, strlen(text));
    }
    Value v = newText(b.chars != NULL ? b.chars : "", b.length);
    free(b.chars);
    return returnValue(result, v);
}

static Value* map(Value* result, int32_t argc, Value* argv) {
    PelkArray* list;
    FunctionRecord* f;
    pelkParseArguments(argc, argv, "aL", &list, NULL);
    pelkParseArguments(argc, argv, "al", &list, &f);
    if (list == NULL) pelkThrowException("Array expected");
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
    Buffer b = {NULL, 0, 0};
    char digits[16];
    size_t n = 0;
    unsigned count = t->count < 0 ? 0u - (unsigned)t->count : (unsigned)t->count;
    do digits[n++] = (char)('0' + count % 10); while ((count /= 10) != 0);
    if (t->count < 0) digits[n++] = '-';
    bufferAppend(&b, t->label, strlen(t->label));
    bufferAppend(&b, ": ", 2);
    while (n > 0) bufferAppend(&b, &digits[--n], 1);
    Value v = newText(b.chars, b.length);
    free(b.chars);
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
