// Process-level services: console, clocks, environment, current directory,
// running programs, process exit, memory barriers and memory blocks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pelk::platform {

// ---- Console -------------------------------------------------------------

// A write to a closed pipe must not end the process on the spot (buffered
// file data would be lost): the signal is ignored, and a failed write to
// standard output ends the process after flushing every stream, by the same
// signal (as a filter ends when its reader goes away).  Called at start-up.
void ignoreBrokenPipeSignal();

// Writes text to standard output (info) or standard error (error), adds a line
// break unless the text ends with one, and flushes.
void showInfo(const char* text, std::size_t length);
void showError(const char* text, std::size_t length);
// Writes text to standard error exactly as given and flushes.
void writeErrorText(const char* text, std::size_t length);
// Formats text straight onto standard error, without a buffer of its own.
void writeErrorFormatted(const char* format, va_list arguments);
// Adds a line break on standard error when the last text written there did
// not end with one (used before exit after an unterminated report).
void terminateErrorLine();

// ---- Clocks --------------------------------------------------------------

std::uint32_t monotonicMillis();
std::int64_t calendarSeconds();
void sleepMillis(std::uint64_t milliseconds);

// ---- Environment and directories ------------------------------------------

// Copies the value of an environment variable into a new[]-allocated text
// (nullptr when unset).  Serialised with setEnvironment.
char* copyEnvironment(const char* name);
void setEnvironment(const char* name, const char* value);
bool changeDirectory(const char* path);
// The current directory in a new[]-allocated text, or nullptr.
char* currentDirectory();

// ---- Programs -------------------------------------------------------------

// Starts the program at path (argument vector: the path alone; the current
// environment) and waits for it to end.  False when it cannot be started.
bool runProgram(const char* path);

// ---- Files ---------------------------------------------------------------

// fopen with close-on-exec; the mode is passed as given.
std::FILE* openStream(const char* path, const char* mode);
// Opens path for reading when it is a regular file (not a directory, a
// device or a pipe); null otherwise or when it cannot be opened.
std::FILE* openRegularFile(const char* path);

// A stream that reads `length` bytes of `text` (which must outlive it).
std::FILE* openTextStream(const char* text, std::size_t length);

// True when path names an existing regular file (symbolic links followed).
bool isRegularFile(const char* path);

// Reads the next piece of a line into buffer: the bytes up to and including
// the line break, at most capacity - 1 of them (a longer line is left for the
// next calls).  NUL bytes count as read but are not stored, since no string
// can hold them.  Returns the number of bytes stored, or -1 when nothing
// could be read (end of input or a read error).  Blocks.
long readLinePiece(std::FILE* stream, char* buffer, std::size_t capacity);

// ---- Process exit -----------------------------------------------------------

// Flushes every stream and ends the process at once, without running static
// destructors (script threads may still be using runtime structures).
[[noreturn]] void exitProcess(int status);

#ifdef PELK_FUZZ
// While an interceptor is set, exitProcess calls it instead of ending the
// process; it must not return (a fuzz target throws from it).
void setExitInterceptor(void (*interceptor)(int status));
// Drops what the console functions would write (the texts are still made).
void setConsoleQuiet(bool quiet);
// Drops the environment variables set since the last call.
void forgetEnvironmentChanges();
// A read-only stream over `length` bytes of `text` (not copied).
std::FILE* openMemoryStream(const char* text, std::size_t length);
#endif

// ---- Memory -----------------------------------------------------------------

// Sets up the process-wide barrier used by the collector; false when the
// system has none (callers then fence on both sides).
bool registerProcessBarrier();

// Makes every allocation of at least `smallest` bytes a mapping of its own:
// its pages are zero when first touched and go back to the system when it is
// freed.
void mapLargeBlocks(std::size_t smallest);
// Asks the system to back the whole 2 MiB spans of a large block with huge
// pages, so that touching it costs one fault per span instead of one per
// page.  Only a hint: without huge pages nothing changes.
void adviseHugePages(void* block, std::size_t bytes);
// A full memory barrier executed on every running thread of the process.
void processWideBarrier();
// Usable size of a block obtained from std::malloc.
std::size_t blockSize(void* block);
// Lets the calling thread's allocator take `bytes` more from the system in
// one step (a block allocated and freed at once), so that the many small
// blocks that follow find the space ready.
void reserveAllocatorSpace(std::size_t bytes);

// ---- Fault injection ------------------------------------------------------
//
// A build with PELK_FAULT_INJECTION counts the runtime's allocations (objects,
// its own ordinary memory and every C++ new) and makes the one numbered
// $PELK_FAIL_ALLOCATION fail, or, with $PELK_FAIL_ALLOCATIONS_FROM, that one
// and every later one.  With $PELK_ALLOCATION_COUNT naming a file, the
// process writes the number of allocations it counted there when it ends.
#ifdef PELK_FAULT_INJECTION
bool allocationFails();
#else
inline bool allocationFails() { return false; }
#endif

}  // namespace pelk::platform
