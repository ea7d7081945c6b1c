// The interactive prompt: statements read from standard input and run, one
// complete statement at a time, in one module that lasts for the session.
#pragma once

#include <string>
#include <vector>

struct Module;

namespace pelk {

// Reads and runs statements until the end of standard input, with line
// editing on a terminal.  The modules in `imports` (those named on the
// command line) are visible by name, as if imported.  Errors are reported
// and the prompt goes on.
void runPrompt(const std::vector<Module*>& imports);

// How far a text of input lines is from a complete statement: brackets
// still open and whether a block comment is still open, outside strings and
// comments.  The prompt reads further lines while either holds.
struct InputShape {
    int openBrackets = 0;
    bool inBlockComment = false;
    bool hasTokens = false;  // anything but blanks and comments
};
InputShape shapeOf(const std::string& text);

}  // namespace pelk
