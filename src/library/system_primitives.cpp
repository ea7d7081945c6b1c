// Files, console and system primitives, and the environment exports of the
// extension interface that they share (clocks, sleeping, module names).
//
// Primitives that wait for something outside the interpreter (a program, a
// module load that may wait for another thread's load) leave every busy
// section of the calling thread first, so that collections on other threads
// are not held up; their arguments stay reachable meanwhile because the call
// keeps the argument array as a pending root.
#include <cstdint>
#include <string>

#include "collections/file.h"
#include "eval/node.h"
#include "library/primitive_support.h"
#include "memory/busy.h"
#include "modules/module_manager.h"
#include "platform/system.h"
#include "runtime/format.h"
#include "runtime/thread.h"

// ---- Environment exports --------------------------------------------------------

extern "C" uint32_t pelkGetTimeMillis(void) { return pelk::platform::monotonicMillis(); }

// Negative counts do not sleep; the milliseconds are computed in 64 bits, so
// every positive count sleeps its full length.
extern "C" void pelkSleep(int32_t seconds) {
    if (seconds <= 0) return;
    pelk::platform::sleepMillis(static_cast<std::uint64_t>(seconds) * 1000u);
}

namespace {
const Module* moduleOfFrame(const Frame* frame) {
    if (frame == nullptr || frame->function == nullptr) return nullptr;
    return frame->function->module;
}
}  // namespace

extern "C" const char* pelkGetModuleName(Frame* frame) {
    return pelk::moduleNameOf(moduleOfFrame(frame));
}

extern "C" const char* pelkGetModuleFilePath(Frame* frame) {
    return pelk::modulePathOf(moduleOfFrame(frame));
}

namespace pelk {

namespace {

// ---- Files ----------------------------------------------------------------------

Value* createFile(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 2);
    requireType(argv[0], PELK_STRING);
    requireType(argv[1], PELK_STRING);
    PelkFile* file = pelkCreateFile(stringText(argv[0]), stringText(argv[1]));
    if (file == nullptr) return returnNull(result);
    return returnValue(result, makePointer(PELK_FILE, file));
}

Value* deleteFile(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_FILE);
    if (argv[0].payload.file != nullptr) pelkDeleteFile(argv[0].payload.file);
    return returnNull(result);
}

Value* flushFile(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_FILE);
    // Only an extension can make a file Value without an object; treat it as
    // the printing primitives do.
    if (argv[0].payload.file == nullptr) pelkThrowException("File was not open");
    pelkFlushFile(argv[0].payload.file);
    return returnNull(result);
}

// The file every printFile/printlnFile call starts with; there is no separate
// count check, a missing file is reported as such.
PelkFile* targetFile(int32_t argc, const Value* argv) {
    if (argc < 1 || argv[0].type != PELK_FILE) pelkThrowException("No file specified");
    return argv[0].payload.file;
}

// Writes the texts of argv[1..argc) to the file, nothing between them.
void writeValues(PelkFile* file, int32_t argc, const Value* argv) {
    for (int32_t i = 1; i < argc; i++) pelkPrintFile(file, argv[i]);
}

Value* printFile(Value* result, int32_t argc, Value* argv) {
    writeValues(targetFile(argc, argv), argc, argv);
    return returnValue(result, argv[0]);
}

Value* printlnFile(Value* result, int32_t argc, Value* argv) {
    PelkFile* file = targetFile(argc, argv);
    writeValues(file, argc, argv);
    // A permanent literal: nothing is allocated per call.
    static char* const lineBreak = pelkAllocateStringLiteral("\n");
    pelkPrintFile(file, makeString(lineBreak));
    return returnValue(result, argv[0]);
}

// ---- Console --------------------------------------------------------------------

// print and println alike: the texts of all arguments joined with nothing
// between them, shown as one text (the console adds the line break).
Value* print(Value* result, int32_t argc, Value* argv) {
    std::string text;
    for (int32_t i = 0; i < argc; i++) appendPrintText(text, argv[i]);
    pelkPrint(makeString(text.data()));
    return returnNull(result);
}

// ---- Programs and clocks ----------------------------------------------------------

// Integer results of execute: the program was started and has ended, or it
// could not be started.
constexpr int32_t kProgramRan = 32;
constexpr int32_t kProgramNotStarted = 0;

Value* execute(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_STRING);
    const char* path = stringText(argv[0]);  // argv stays a root meanwhile
    bool ran = whileBlocked(currentThread(), [&] { return platform::runProgram(path); });
    return returnValue(result, makeInteger(ran ? kProgramRan : kProgramNotStarted));
}

// The calendar time in seconds, kept to its low 32 bits (it wraps in 2038).
Value* timeSeconds(Value* result, int32_t argc, Value*) {
    requireCount(argc, 0);
    return returnValue(result, makeInteger(static_cast<int32_t>(platform::calendarSeconds())));
}

// The 32-bit millisecond count seen as a signed integer: it turns negative
// after 2^31 ms and wraps at 2^32.
Value* timeMillis(Value* result, int32_t argc, Value*) {
    requireCount(argc, 0);
    return returnValue(result, makeInteger(static_cast<int32_t>(pelkGetTimeMillis())));
}

Value* assertTrue(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    if (!truthOf(argv[0])) pelkThrowException("Assertion failed");
    return returnNull(result);
}

// ---- Libraries, traces and modules -------------------------------------------------

Value* loadDLL(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_STRING);
    return returnValue(result, pelkLoadLibrary(stringText(argv[0])) ? pelkTrue : pelkFalse);
}

// Prints the trace of the exception being handled; outside a catch part there
// is none and nothing is printed.
Value* printExceptionStackTrace(Value* result, int32_t argc, Value*) {
    requireCount(argc, 0);
    if (Frame* trace = currentThread()->caughtTrace) pelkPrintStackTrace(trace);
    return returnNull(result);
}

Value* loadModule(Value* result, int32_t argc, Value* argv) {
    requireCount(argc, 1);
    requireType(argv[0], PELK_STRING);
    // The load may wait for another thread's load to finish, and runs the
    // module's top level like any other top level: outside busy sections.
    const char* name = stringText(argv[0]);  // argv stays a root meanwhile
    Module* module =
        whileBlocked(currentThread(), [&] { return loadModuleByName(moduleManager(), name); });
    return returnValue(result, module != nullptr ? pelkTrue : pelkFalse);
}

}  // namespace

void registerSystemPrimitives() {
    static const PrimitiveEntry entries[] = {
        {"createFile", outsideProcess(createFile)},
        {"deleteFile", deleteFile},
        {"flushFile", flushFile},
        {"printFile", printFile},
        {"printlnFile", printlnFile},
        {"print", print},
        {"println", print},
        {"execute", outsideProcess(execute)},
        {"time", timeSeconds},
        {"timeMillis", timeMillis},
        {"assert", assertTrue},
        {"loadDLL", outsideProcess(loadDLL)},
        {"printExceptionStackTrace", printExceptionStackTrace},
        {"loadModule", loadModule},
    };
    registerPrimitives(entries);
}

}  // namespace pelk
