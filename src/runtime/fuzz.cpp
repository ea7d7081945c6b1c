#include "runtime/fuzz.h"

#ifdef PELK_FUZZ

#include "memory/busy.h"
#include "runtime/exceptions.h"

namespace pelk {

FuzzBudget gFuzzBudget;

void fuzzBudgetExhausted() {
    // Outside the collected heap and made once: raising it allocates nothing.
    static char* const message = pelkAllocateStringLiteral("Execution budget exhausted");
    InterpreterThread* t = currentThread();
    enterBusy(t);
    t->exception = makeString(message);
    leaveBusy(t);
    raise(t);
}

}  // namespace pelk

#endif
