// One fuzz input as one fresh run of the interpreter inside a long-lived
// process: the runtime is started once; every input is parsed, resolved or
// run under a budget, and everything it left (modules, names, the main
// thread's state, environment changes, garbage) is dropped afterwards, so
// that inputs do not see each other and nothing accumulates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelk::fuzz {

enum class Stage {
    kParse,    // lexer and parser on the bytes as they are
    kResolve,  // load and resolve the modules of the input, run nothing
    kRun,      // load the modules and run the main one
};

// Starts the runtime on the first call.
void startSession();

// Runs one input.  For kResolve and kRun the bytes are split into modules:
// a line "#name" starts the module "name" (a '#' never appears in valid
// source), and text before the first such line is the module "main".  The
// first module is the one loaded.
void runInput(const std::uint8_t* data, std::size_t size, Stage stage);

}  // namespace pelk::fuzz
