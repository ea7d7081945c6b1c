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

}  // namespace pelk
