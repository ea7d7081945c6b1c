// pelkParseArguments: checks and unpacks a primitive's arguments by a format
// of one letter per argument.
//
// An upper-case letter (and `o`) copies the whole Value into a Value
// destination; a lower-case letter copies the payload into a destination of
// the payload's own type, and all of them except `i` and `r` accept null in
// place of an object (the destination then receives a null reference).  A
// comma starts the optional part of the format.  Every mismatch raises; the
// destinations filled before it keep what they received.
#include <cstdarg>

#include "native/pelk.h"

namespace {

// What one format letter accepts.
struct Letter {
    char letter;
    int32_t type;         // the one type code accepted (besides null, see below)
    bool wholeValue;      // Value destination; otherwise the payload's own type
    bool acceptsNull;     // a null argument is stored as a null reference
    const char* mismatch; // the message raised for any other type
};

constexpr Letter kLetters[] = {
    {'A', PELK_ARRAY, true, false, "Array expected"},
    {'F', PELK_FILE, true, false, "File expected"},
    {'I', PELK_INTEGER, true, false, "Integer value expected"},
    {'L', PELK_FUNCTION, true, false, "Function expected"},
    {'M', PELK_MUTEX, true, false, "Mutex expected"},
    {'P', PELK_RAW_POINTER, true, false, "Raw pointer expected"},
    {'R', PELK_REAL, true, false, "Real value expected"},
    {'S', PELK_STRING, true, false, "String expected"},
    {'T', PELK_THREAD, true, false, "Thread expected"},
    {'U', PELK_USER_TYPE, true, false, "Value of user defined type expected"},
    {'a', PELK_ARRAY, false, true, "Array expected"},
    {'f', PELK_FILE, false, true, "File expected"},
    {'i', PELK_INTEGER, false, false, "Integer value expected"},
    {'l', PELK_FUNCTION, false, true, "Function expected"},
    {'m', PELK_MUTEX, false, true, "Mutex expected"},
    {'p', PELK_RAW_POINTER, false, true, "Raw pointer expected"},
    {'r', PELK_REAL, false, false, "Real value expected"},
    {'s', PELK_STRING, false, true, "String expected"},
    {'t', PELK_THREAD, false, true, "Thread expected"},
    {'u', PELK_USER_TYPE, false, true, "Value of user defined type expected"},
};

const Letter* findLetter(char c) {
    for (const Letter& l : kLetters)
        if (l.letter == c) return &l;
    return nullptr;
}

// Stores argument v, already checked against `letter`, into the next
// destination of `destinations`.
void store(const Letter& letter, const Value& v, va_list& destinations) {
    if (letter.wholeValue) {
        *va_arg(destinations, Value*) = v;
        return;
    }
    bool null = v.type == PELK_NULL;
    switch (letter.letter) {
    case 'i':
        *va_arg(destinations, int32_t*) = v.payload.integer;
        return;
    case 'r':
        *va_arg(destinations, double*) = v.payload.real;
        return;
    case 's':
        *va_arg(destinations, const char**) = null ? nullptr : v.payload.string;
        return;
    default:  // every other payload is one reference or machine word
        *va_arg(destinations, void**) = null ? nullptr : v.payload.pointer;
        return;
    }
}

// The parse itself.  Returns the message to raise, or null when the
// arguments fit; `stopped` receives the format character where parsing
// stopped.
const char* parse(int32_t argc, const Value* argv, const char* format, va_list& destinations,
                  char* stopped) {
    bool optional = false;
    for (int32_t i = 0; i < argc; i++) {
        char c = *format++;
        if (c == ',') {
            optional = true;
            c = *format++;  // the same argument takes the next character
        }
        if (c == '\0') return "Too many arguments for function";
        if (c == 'o') {
            *va_arg(destinations, Value*) = argv[i];
            continue;
        }
        const Letter* letter = findLetter(c);
        if (letter == nullptr) return "Invalid format";
        bool accepted = argv[i].type == letter->type ||
                        (letter->acceptsNull && argv[i].type == PELK_NULL);
        if (!accepted) return letter->mismatch;
        store(*letter, argv[i], destinations);
    }
    char next = *format;
    if (next != '\0' && next != ',' && !optional) return "Too few arguments for function";
    *stopped = next;
    return nullptr;
}

}  // namespace

extern "C" int32_t pelkParseArguments(int32_t argc, Value* argv, const char* format, ...) {
    va_list destinations;
    va_start(destinations, format);
    char stopped = '\0';
    const char* failure = parse(argc, argv, format, destinations, &stopped);
    // The argument list is closed before a raise leaves this activation.
    va_end(destinations);
    if (failure != nullptr) pelkThrowException(failure);
    return static_cast<unsigned char>(stopped);
}
