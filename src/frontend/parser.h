// The parser: turns one module file into its syntax tree.
#pragma once

#include <cstdio>

namespace pelk {

struct ModuleManager;

// Parses `file` (already open, read from its start) and leaves the tree in
// manager.parseResult.  The first lexical or syntax error is reported as
// "path:line:column: message" through the trace channel and ends the process
// with status 1.  Called with the manager's lock held.
void parseModule(ModuleManager& manager, std::FILE* file, const char* path);

// When set, a syntax error found at the end of the input (the input stopped
// before the construct did) calls the handler before anything is reported.
// It may leave by throwing: the interactive prompt then reads a further line
// and parses again.  When it returns, the error is reported as usual.
using IncompleteInputHandler = void (*)();
void setIncompleteInputHandler(IncompleteInputHandler handler);

}  // namespace pelk
