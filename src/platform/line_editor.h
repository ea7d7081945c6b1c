// Reading the interactive prompt's input: with line editing and history on a
// terminal (when the interpreter was built with libedit), plain lines
// otherwise.
#pragma once

#include <string>

namespace pelk::platform {

bool standardInputIsTerminal();

// Shows `prompt` on standard output and reads one line of standard input into
// *line, without its line break.  False at the end of the input.
bool readInputLine(const char* prompt, std::string* line);

// Offers the line to the history that line editing recalls (ignored when
// there is no line editing).
void rememberInputLine(const std::string& line);

}  // namespace pelk::platform
