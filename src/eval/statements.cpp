#include "eval/statements.h"

#include "eval/variables.h"
#include "memory/busy.h"
#include "eval/resolve.h"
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

namespace {

const ReturnStatement* loneReturn(const Statement* list) {
    if (list == nullptr || list->next != nullptr) return nullptr;
    return dynamic_cast<const ReturnStatement*>(list);
}

}  // namespace

void IfStatement::resolve(ResolveContext& context) {
    condition->resolve(context, false);
    test.prepare(condition);
    resolveList(context, thenList);
    if (elseList != nullptr) resolveList(context, elseList);
    thenReturn = loneReturn(thenList);
    elseReturn = loneReturn(elseList);
}

CompletionCode IfStatement::execute(Frame* frame) const {
    if (test.holds(condition, frame)) {
        if (thenReturn != nullptr) return thenReturn->returnValue(frame);
        return executeList(thenList, frame);
    }
    if (elseReturn != nullptr) return elseReturn->returnValue(frame);
    if (elseList != nullptr) return executeList(elseList, frame);
    return kNormal;
}

// ---- Loops ------------------------------------------------------------------------

void LoopBody::prepare(const Statement* body) {
    first = body;
    expression = nullptr;
    if (body != nullptr && body->next == nullptr)
        if (auto* statement = dynamic_cast<const ExpressionStatement*>(body))
            expression = statement->expression;
}

WhileStatement::~WhileStatement() {
    delete condition;
    deleteList(body);
}

void WhileStatement::resolve(ResolveContext& context) {
    condition->resolve(context, false);
    test.prepare(condition);
    resolveList(context, body);
    loopBody.prepare(body);
}

CompletionCode WhileStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (!test.holds(condition, frame)) return kNormal;
    checkNativeStack(t);
    do {
        CompletionCode code = loopBody.run(frame);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        safepoint(t);
        fuzzBudgetTick();
    } while (test.holds(condition, frame));
    return kNormal;
}

DoStatement::~DoStatement() {
    delete condition;
    deleteList(body);
}

void DoStatement::resolve(ResolveContext& context) {
    resolveList(context, body);
    condition->resolve(context, false);
    test.prepare(condition);
    loopBody.prepare(body);
}

CompletionCode DoStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    do {
        CompletionCode code = loopBody.run(frame);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        safepoint(t);
        fuzzBudgetTick();
    } while (test.holds(condition, frame));
    return kNormal;
}

ForStatement::~ForStatement() {
    delete initialiser;
    delete condition;
    delete step;
    deleteList(body);
}

void ForStatement::resolve(ResolveContext& context) {
    if (initialiser != nullptr) initialiser->resolve(context, false);
    if (condition != nullptr) condition->resolve(context, false);
    if (step != nullptr) step->resolve(context, false);
    resolveList(context, body);
    test.prepare(condition);
    loopBody.prepare(body);
}

CompletionCode ForStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (initialiser != nullptr) initialiser->evaluateForEffect(frame);
    if (condition != nullptr && !test.holds(condition, frame)) return kNormal;
    checkNativeStack(t);
    do {
        CompletionCode code = loopBody.run(frame);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        if (step != nullptr) step->evaluateForEffect(frame);
        safepoint(t);
        fuzzBudgetTick();
    } while (condition == nullptr || test.holds(condition, frame));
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
        CaseClause* following = firstClause->nextClause;
        delete firstClause;
        firstClause = following;
    }
}

void SwitchStatement::resolve(ResolveContext& context) {
    selector->resolve(context, false);
    for (CaseClause* clause = firstClause; clause != nullptr; clause = clause->nextClause) {
        if (clause->value != nullptr) clause->value->resolve(context, false);
        resolveList(context, clause->statements);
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

void ReturnStatement::resolve(ResolveContext& context) {
    if (value != nullptr) {
        value->resolve(context, false);
        value->leafPlace(&valuePlace);
    }
}

CompletionCode ReturnStatement::execute(Frame* frame) const { return returnValue(frame); }

ThrowStatement::~ThrowStatement() { delete value; }

void ThrowStatement::resolve(ResolveContext& context) { value->resolve(context, false); }

CompletionCode ThrowStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    frame->position = &line;
    value->evaluate(frame);
    t->exception = stackTop(t);
    pop(t);
    return kException;
}

ExpressionStatement::~ExpressionStatement() { delete expression; }

void ExpressionStatement::resolve(ResolveContext& context) { expression->resolve(context, false); }

CompletionCode ExpressionStatement::execute(Frame* frame) const {
    expression->evaluateForEffect(frame);
    return kNormal;
}

// ---- try ---------------------------------------------------------------------------------

TryStatement::~TryStatement() {
    deleteList(tryList);
    deleteList(catchList);
}

void TryStatement::resolve(ResolveContext& context) {
    resolveList(context, tryList);
    // The catch variable is a new slot, visible only inside the catch list.
    Scope* scope = context.currentScope;
    Binding* mark = scope->bindings;
    catchSlot = bindNewName(scope, catchName, nullptr);
    resolveList(context, catchList);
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
    bool outOfMemory = isOutOfMemory(t->exception);
    // The trace of an enclosing catch part, which this one replaces for a
    // while, stays reachable as a pending root (a raise out of the catch part
    // drops the root with the handlers it passes).
    frame->slots()[catchSlot] = t->exception;
    t->caughtTrace = frame->link;
    frame->link = nullptr;
    PendingRoot outerTrace{nullptr, 0, nullptr, savedTrace};
    pushPendingRoot(t, &outerTrace);
    code = executeList(catchList, frame);
    popPendingRoot(t, &outerTrace);
    t->caughtTrace = savedTrace;
    // What the failed allocation's statements left behind is garbage now:
    // collect it before the program goes on (the end of a statement is a
    // safe point: everything still needed is rooted).
    if (outOfMemory) {
        requestCollection();
        safepoint(t);
    }
    return code;
}

// ---- synchronized ----------------------------------------------------------------------

SynchronizedStatement::~SynchronizedStatement() {
    delete mutex;
    deleteList(body);
}

void SynchronizedStatement::resolve(ResolveContext& context) {
    mutex->resolve(context, false);
    resolveList(context, body);
}

CompletionCode SynchronizedStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    mutex->evaluate(frame);  // stays on the stack while the body runs
    Value m = stackTop(t);
    if (m.type != PELK_MUTEX) raiseAt(frame, &line, "synchronized parameter should be mutex");
    whileBlocked(t, [&] { pelkLockMutex(m.payload.mutex); });

    CompletionCode code = kNormal;
    bool raised;
    try {
        raised = raisedWithin(t, [&] { code = executeList(body, frame); });
    } catch (...) {  // the interactive prompt abandoning its statement
        pelkUnlockMutex(m.payload.mutex);
        throw;
    }
    if (raised) {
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
