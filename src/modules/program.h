// Program entry: the command line, the banner, the options and the modules
// named on it, each loaded and run to completion in turn.
#pragma once

namespace pelk {

// Starts the runtime, processes the arguments after the program name and
// ends the process with the exit status (0 when every module ran to its end).
[[noreturn]] void runInterpreter(int argc, char** argv);

// Makes the empty array of -D options, kept on the main thread's value stack
// (its root for the whole run).  Call once, on the main thread.
void createCommandLineOptions();

}  // namespace pelk
