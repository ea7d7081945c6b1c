#include "eval/statements.h"

#include "eval/variables.h"
#include "modules/module_manager.h"
#include "runtime/exceptions.h"
#include "runtime/fuzz.h"
#include "runtime/stack.h"

namespace pelk {

// ---- if ------------------------------------------------------------------------

IfStatement::~IfStatement() {
    delete condition;
    deleteList(thenList);
    deleteList(elseList);
}

void IfStatement::resolve(ModuleManager& manager) {
    condition->resolve(manager, false);
    resolveList(manager, thenList);
    if (elseList != nullptr) resolveList(manager, elseList);
}

CompletionCode IfStatement::execute(Frame* frame) const {
    if (isTrue(condition, frame)) return executeList(thenList, frame);
    if (elseList != nullptr) return executeList(elseList, frame);
    return kNormal;
}

// ---- Loops ------------------------------------------------------------------------

WhileStatement::~WhileStatement() {
    delete condition;
    deleteList(body);
}

void WhileStatement::resolve(ModuleManager& manager) {
    condition->resolve(manager, false);
    resolveList(manager, body);
}

CompletionCode WhileStatement::execute(Frame* frame) const {
    while (isTrue(condition, frame)) {
        CompletionCode code = executeList(body, frame);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        fuzzBudgetTick();
    }
    return kNormal;
}

DoStatement::~DoStatement() {
    delete condition;
    deleteList(body);
}

void DoStatement::resolve(ModuleManager& manager) {
    resolveList(manager, body);
    condition->resolve(manager, false);
}

CompletionCode DoStatement::execute(Frame* frame) const {
    do {
        CompletionCode code = executeList(body, frame);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        fuzzBudgetTick();
    } while (isTrue(condition, frame));
    return kNormal;
}

ForStatement::~ForStatement() {
    delete initialiser;
    delete condition;
    delete step;
    deleteList(body);
}

void ForStatement::resolve(ModuleManager& manager) {
    if (initialiser != nullptr) initialiser->resolve(manager, false);
    if (condition != nullptr) condition->resolve(manager, false);
    if (step != nullptr) step->resolve(manager, false);
    resolveList(manager, body);
}

CompletionCode ForStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (initialiser != nullptr) {
        initialiser->evaluate(frame);
        pop(t);
    }
    while (condition == nullptr || isTrue(condition, frame)) {
        CompletionCode code = executeList(body, frame);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        if (step != nullptr) {
            step->evaluate(frame);
            pop(t);
        }
        fuzzBudgetTick();
    }
    return kNormal;
}

// ---- switch ------------------------------------------------------------------------

CaseClause::~CaseClause() {
    delete value;
    deleteList(statements);
}

SwitchStatement::~SwitchStatement() {
    delete selector;
    while (firstClause != nullptr) {
        CaseClause* next = firstClause->nextClause;
        delete firstClause;
        firstClause = next;
    }
}

void SwitchStatement::resolve(ModuleManager& manager) {
    selector->resolve(manager, false);
    for (CaseClause* clause = firstClause; clause != nullptr; clause = clause->nextClause) {
        if (clause->value != nullptr) clause->value->resolve(manager, false);
        resolveList(manager, clause->statements);
    }
}

CompletionCode SwitchStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    selector->evaluate(frame);
    const CaseClause* selected = nullptr;
    const CaseClause* fallback = nullptr;
    for (const CaseClause* clause = firstClause; clause != nullptr; clause = clause->nextClause) {
        if (clause->value == nullptr) {
            fallback = clause;  // the last default passed counts
            continue;
        }
        clause->value->evaluate(frame);
        bool equal = pelkEqual(stackTop(t), stackTop(t, 1)) != 0;
        pop(t);
        if (equal) {
            selected = clause;
            break;
        }
    }
    if (selected == nullptr) selected = fallback;
    pop(t);  // the selector
    for (const CaseClause* clause = selected; clause != nullptr; clause = clause->nextClause) {
        CompletionCode code = executeList(clause->statements, frame);
        if (code == kBreak) return kNormal;
        if (code != kNormal) return code;
    }
    return kNormal;
}

// ---- return, throw, expression statement ------------------------------------------

ReturnStatement::~ReturnStatement() { delete value; }

void ReturnStatement::resolve(ModuleManager& manager) {
    if (value != nullptr) value->resolve(manager, false);
}

CompletionCode ReturnStatement::execute(Frame* frame) const {
    if (value != nullptr)
        value->evaluate(frame);
    else
        push(frame->thread, Value{});
    return kReturn;
}

ThrowStatement::~ThrowStatement() { delete value; }

void ThrowStatement::resolve(ModuleManager& manager) { value->resolve(manager, false); }

CompletionCode ThrowStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    frame->position = &line;
    value->evaluate(frame);
    enterBusy(t);
    t->exception = stackTop(t);
    pop(t);
    leaveBusy(t);
    return kException;
}

ExpressionStatement::~ExpressionStatement() { delete expression; }

void ExpressionStatement::resolve(ModuleManager& manager) { expression->resolve(manager, false); }

CompletionCode ExpressionStatement::execute(Frame* frame) const {
    expression->evaluate(frame);
    pop(frame->thread);
    return kNormal;
}

// ---- try ---------------------------------------------------------------------------------

TryStatement::~TryStatement() {
    deleteList(tryList);
    deleteList(catchList);
}

void TryStatement::resolve(ModuleManager& manager) {
    resolveList(manager, tryList);
    // The catch variable is a new slot, visible only inside the catch list.
    Scope* scope = manager.currentScope;
    Binding* mark = scope->bindings;
    catchSlot = bindNewName(scope, catchName, nullptr);
    resolveList(manager, catchList);
    trimBindings(scope, mark);
}

CompletionCode TryStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    int32_t depth = stackDepth(t);
    Frame* savedTrace = t->caughtTrace;
    CompletionCode code = kException;
    if (raisedWithin(t, [&] { code = executeList(tryList, frame); }))
        setStackDepth(t, depth);
    else if (code != kException)
        return code;

    // Catch: the frames the exception left behind become the caught trace.
    enterBusy(t);
    frame->slots()[catchSlot] = t->exception;
    t->caughtTrace = frame->link;
    frame->link = nullptr;
    leaveBusy(t);
    code = executeList(catchList, frame);
    enterBusy(t);
    t->caughtTrace = savedTrace;
    leaveBusy(t);
    return code;
}

// ---- synchronized ----------------------------------------------------------------------

SynchronizedStatement::~SynchronizedStatement() {
    delete mutex;
    deleteList(body);
}

void SynchronizedStatement::resolve(ModuleManager& manager) {
    mutex->resolve(manager, false);
    resolveList(manager, body);
}

CompletionCode SynchronizedStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    mutex->evaluate(frame);  // stays on the stack while the body runs
    Value m = stackTop(t);
    if (m.type != PELK_MUTEX) raiseAt(frame, &line, "synchronized parameter should be mutex");
    int32_t busy = leaveAllBusy(t);  // waiting for the mutex must not hold off collections
    pelkLockMutex(m.payload.mutex);
    reenterBusy(t, busy);

    CompletionCode code = kNormal;
    if (raisedWithin(t, [&] { code = executeList(body, frame); })) {
        pelkUnlockMutex(m.payload.mutex);
        raise(t);
    }
    pelkUnlockMutex(m.payload.mutex);
    if (code == kReturn)
        replaceTop(t, 2, stackTop(t));  // the returned Value takes the mutex's place
    else
        pop(t);
    return code;
}

}  // namespace pelk
