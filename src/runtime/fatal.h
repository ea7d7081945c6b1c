// Ending the program after a report that leaves nothing to go on with: a
// lexical, syntax or resolve error, or an exception that no handler caught at
// a module's top level.
//
// By default the process ends with status 1.  The interactive prompt
// installs a recovery that abandons the statement it was running and goes
// back to reading input instead; nothing else installs one, so a program run
// from files ends exactly as it always has.
#pragma once

namespace pelk {

// Called after the report, in place of ending the process.  It may leave by
// throwing (on the thread it is responsible for) or return, and then the
// process ends with status 1.
using FatalErrorRecovery = void (*)();

void setFatalErrorRecovery(FatalErrorRecovery recovery);

// Gives the installed recovery its chance, then ends the process with status 1.
[[noreturn]] void endAfterFatalError();

}  // namespace pelk
