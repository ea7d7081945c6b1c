/*
 * Runs control-flow statements over the value stack, each in two phases: resolve binds names and
 * records shortcuts for common shapes, and execute uses those shortcuts or falls back to
 * executeList. Execution reports how it ended through a CompletionCode, which loops and switch
 * partly absorb and the other statements pass outward. Exceptions travel in two ways, as the code
 * kException or as a raise that unwinds native calls, so try and synchronized handle both. A
 * statement that completes with kReturn leaves its value on top of the stack, and so temporaries
 * beneath it have to be removed.
 */
#include "eval/statements.h"

#include "eval/assignment.h"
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

// Gives null for an empty list and for one of two or more statements, so a non-null result means
// the return is the whole branch.
const ReturnStatement* loneReturn(const Statement* list) {
    if (list == nullptr || list->next != nullptr) return nullptr;
    return dynamic_cast<const ReturnStatement*>(list);
}

}  // namespace

void IfStatement::resolve(ResolveContext& context) {
    condition->resolve(context, false);
    // Prepared only once the condition is resolved, when its names have their slots.
    test.prepare(condition);
    // Each branch is a list of its own, so a name first bound in one is unknown in the other,
    // while names bound by the condition stay visible in both and after the statement.
    resolveList(context, thenList);
    if (elseList != nullptr) resolveList(context, elseList);
    thenReturn = loneReturn(thenList);
    elseReturn = loneReturn(elseList);
    thenBody.prepare(thenList);
}

// A lone expression statement runs without executeList's native stack check:
// the expression checks where it recurses, and an executor does not recurse.
CompletionCode IfStatement::execute(Frame* frame) const {
    if (test.holds(condition, frame)) {
        if (thenReturn != nullptr) return thenReturn->returnValue(frame);
        if (thenBody.expression != nullptr) return thenBody.run(frame, thenBody.direct(frame->thread));
        return executeList(thenList, frame);
    }
    if (elseReturn != nullptr) return elseReturn->returnValue(frame);
    if (elseList != nullptr) return executeList(elseList, frame);
    return kNormal;
}

// ---- Loops ------------------------------------------------------------------------

void StatementBody::prepare(const Statement* body) {
    // Every field is reset first, so a body that is empty, longer than one statement or not an
    // expression leaves `expression` null and the effect blank.
    first = body;
    expression = nullptr;
    effect = EffectExecutor{};
    if (body != nullptr && body->next == nullptr)
        if (auto* statement = dynamic_cast<const ExpressionStatement*>(body)) {
            expression = statement->expression;
            expression->effectExecutor(&effect);
        }
}

WhileStatement::~WhileStatement() {
    delete condition;
    deleteList(body);
}

void WhileStatement::resolve(ResolveContext& context) {
    condition->resolve(context, false);
    test.prepare(condition);
    // The condition is resolved before this list, so it cannot refer to a name that the body binds
    // first.
    resolveList(context, body);
    loopBody.prepare(body);
}

CompletionCode WhileStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    // The first test comes before the stack check and the body's preparation, so a loop that makes
    // no pass skips both.
    if (!test.holds(condition, frame)) return kNormal;
    checkNativeStack(t);
    // Decided once and reused for every pass.
    bool direct = loopBody.direct(t);
    do {
        CompletionCode code = loopBody.run(frame, direct);
        if (code == kBreak) return kNormal;
        // A code other than these three only ends the pass, and the loop goes on to its next test.
        if (code == kReturn || code == kException) return code;
        // Between passes the loop holds no temporaries of its own on the value stack, and a body
        // that never reaches a safe point itself still meets one here.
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
    // The body comes first in source order, but resolveList drops its names on the way out, so the
    // condition cannot see a name first bound inside the body.
    resolveList(context, body);
    condition->resolve(context, false);
    test.prepare(condition);
    loopBody.prepare(body);
}

CompletionCode DoStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    bool direct = loopBody.direct(t);
    do {
        CompletionCode code = loopBody.run(frame, direct);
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
    // Resolved ahead of the body although it runs after it, so names first bound in the body are
    // unknown here. Names bound by the initialiser are not trimmed and outlive the loop.
    if (step != nullptr) step->resolve(context, false);
    resolveList(context, body);
    test.prepare(condition);
    loopBody.prepare(body);
    // Has to follow test.prepare, since it reads test.inPlace and test.comparison.
    prepareCountedLoop();
}

// Recognises loops whose test compares two leaves and whose step changes the left one by a leaf
// amount. For `i < n` with `i++` it records variable i, bound n, delta 1 and subtract false; with
// `i -= 2` the delta is 2 and subtract is true. Any other shape returns early with `active` false,
// and execute then uses the general loop.
void ForStatement::prepareCountedLoop() {
    counted = CountedLoop{};
    if (!test.inPlace || step == nullptr) return;
    const LeafComparison& comparison = test.comparison;
    LeafPlace stepped;
    if (auto* s = dynamic_cast<const StepExpression*>(step)) {
        if (s->variable == nullptr) return;
        s->variable->leafPlace(&stepped);
        counted.delta.kind = LeafPlace::kConstant;
        // Giving ++ and -- a constant delta of one lets runCounted treat them like += and -=.
        counted.delta.constant = &one;
        counted.subtract = !s->increment;
    } else if (auto* c = dynamic_cast<const CompoundAssignExpression*>(step)) {
        bool add = dynamic_cast<const AddAssignExpression*>(step) != nullptr;
        if (!add && dynamic_cast<const SubAssignExpression*>(step) == nullptr) return;
        // Both the target and the amount must be readable in place, because runCounted takes their
        // addresses instead of evaluating them.
        if (c->directTarget == nullptr || c->rightPlace.kind == LeafPlace::kNotLeaf) return;
        c->directTarget->leafPlace(&stepped);
        counted.delta = c->rightPlace;
        counted.subtract = !add;
    } else {
        return;
    }
    // The stepped variable must be the left operand: `n > i` with `i++` is not counted. A constant
    // on the left is refused because the loop writes through that place.
    if (comparison.left.kind == LeafPlace::kConstant || !samePlace(stepped, comparison.left))
        return;
    counted.active = true;
    counted.relation = comparison.relation;
    counted.variable = comparison.left;
    counted.bound = comparison.right;
}

namespace {

// The relation is a template argument, so it is chosen once on entry and not again at every pass.
template <LeafComparison::Relation relation>
inline bool compareIntegers(int32_t x, int32_t y) {
    if constexpr (relation == LeafComparison::kLess) return x < y;
    else if constexpr (relation == LeafComparison::kLessOrEqual) return x <= y;
    else if constexpr (relation == LeafComparison::kGreater) return x > y;
    else if constexpr (relation == LeafComparison::kGreaterOrEqual) return x >= y;
    else if constexpr (relation == LeafComparison::kEqual) return x == y;
    else return x != y;
}

// The room the general step and test of a counted loop check for: a
// compound assignment's protocol holds four entries.
constexpr int32_t kCountedLoopRoom = 4;

}  // namespace

// The first test has passed and the native stack is checked.  Slots stay
// where they are while the loop runs (frames never move), so their addresses
// are taken once; their values are read again at every iteration, since the
// body or another thread may have written them.
template <LeafComparison::Relation relation>
CompletionCode ForStatement::runCounted(Frame* frame, bool direct) const {
    InterpreterThread* t = frame->thread;
    // The place is read as const but written by the step; prepareCountedLoop has ruled out a
    // constant here.
    Value* variable = const_cast<Value*>(counted.variable.read(frame));
    const Value* bound = counted.bound.read(frame);
    const Value* delta = counted.delta.read(frame);
    for (;;) {
        CompletionCode code = loopBody.run(frame, direct);
        if (code == kBreak) return kNormal;
        if (code == kReturn || code == kException) return code;
        // Types are checked at every pass because the body may have stored a real or a string.
        // Integers wrap: 2147483647 plus 1 gives -2147483648, so `i <= 2147483647` with `i++` does
        // not end by its test.
        if (variable->type == PELK_INTEGER && delta->type == PELK_INTEGER) [[likely]] {
            int32_t x = variable->payload.integer, d = delta->payload.integer;
            *variable = makeInteger(counted.subtract ? wrapSub(x, d) : wrapAdd(x, d));
        } else {
            // Mixed or non-integer operands take the full step, with its conversions and errors.
            step->evaluateForEffect(frame);
        }
        safepoint(t);
        fuzzBudgetTick();
        // Read after the step and the safe point, so the test sees the current values. A pair that
        // is not two integers goes through the full condition.
        if (variable->type == PELK_INTEGER && bound->type == PELK_INTEGER) [[likely]] {
            if (!compareIntegers<relation>(variable->payload.integer, bound->payload.integer))
                return kNormal;
        } else if (!test.holds(condition, frame)) {
            return kNormal;
        }
    }
}

CompletionCode ForStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (initialiser != nullptr) initialiser->evaluateForEffect(frame);
    // This first test also serves the counted loop, which starts with the body.
    if (condition != nullptr && !test.holds(condition, frame)) return kNormal;
    checkNativeStack(t);
    bool direct = loopBody.direct(t);
    // A depth of exactly kValueStackCapacity - 4 still qualifies; one entry more and the general
    // loop below does the same work.
    if (counted.active && stackDepth(t) + kCountedLoopRoom <= kValueStackCapacity) [[likely]] {
        switch (counted.relation) {
        case LeafComparison::kLess: return runCounted<LeafComparison::kLess>(frame, direct);
        case LeafComparison::kLessOrEqual:
            return runCounted<LeafComparison::kLessOrEqual>(frame, direct);
        case LeafComparison::kGreater: return runCounted<LeafComparison::kGreater>(frame, direct);
        case LeafComparison::kGreaterOrEqual:
            return runCounted<LeafComparison::kGreaterOrEqual>(frame, direct);
        case LeafComparison::kEqual: return runCounted<LeafComparison::kEqual>(frame, direct);
        default: return runCounted<LeafComparison::kUnequal>(frame, direct);
        }
    }
    // With no condition, only break, return or an exception ends the loop.
    do {
        CompletionCode code = loopBody.run(frame, direct);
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
        // Every clause has its own list, so a name first bound in one clause is unknown in the
        // next, even when execution falls through into it.
        resolveList(context, clause->statements);
    }
}

CompletionCode SwitchStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    // The selector stays on the stack during the search. Each case value is pushed above it,
    // compared and popped: for selector 2 and `case 1` the stack holds 2, 1, then 2 again.
    selector->evaluate(frame);
    const CaseClause* selected = nullptr;
    const CaseClause* fallback = nullptr;
    for (const CaseClause* clause = firstClause; clause != nullptr; clause = clause->nextClause) {
        // A default does not end the search, so cases written after it are still tried first. Case
        // values are evaluated in order, and those after the first match are not evaluated at all.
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
    // Popped before any clause runs, so a value returned from a clause does not end up above the
    // selector.
    pop(t);  // the selector
    // Execution falls through from the chosen clause into those after it until a break or another
    // code ends it. This holds for a default too: one in the middle continues into the cases that
    // follow. Without a match or a default, nothing runs.
    for (const CaseClause* clause = selected; clause != nullptr; clause = clause->nextClause) {
        CompletionCode code = executeList(clause->statements, frame);
        if (code == kBreak) return kNormal;
        // Codes other than break concern an enclosing statement and are handed on.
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
    // Set before the value is evaluated. The frame keeps a pointer to this node's line, not a copy
    // of it.
    frame->position = &line;
    value->evaluate(frame);
    // Stored in the thread before the stack entry goes, so one of the two holds the value at all
    // times.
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
    // The new slot lets the catch variable hide an outer variable of the same name without
    // overwriting it.
    catchSlot = bindNewName(scope, catchName, nullptr);
    resolveList(context, catchList);
    trimBindings(scope, mark);
}

CompletionCode TryStatement::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    // A raise can leave half-evaluated operands behind: if the try began at depth 5 and the raise
    // came at depth 8, three entries have to be dropped. A list that ends with the code kException
    // needs no such reset.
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
    // The chain moves from the frame to the thread, and the link is cleared so that the frame no
    // longer holds it.
    t->caughtTrace = frame->link;
    frame->link = nullptr;
    PendingRoot outerTrace{nullptr, 0, nullptr, savedTrace};
    pushPendingRoot(t, &outerTrace);
    // This list's code becomes the result of the whole statement, so a throw inside it goes to an
    // enclosing try and is not caught here again.
    code = executeList(catchList, frame);
    popPendingRoot(t, &outerTrace);
    t->caughtTrace = savedTrace;
    // What the failed allocation's statements left behind is garbage now:
    // collect it before the program goes on (the end of a statement is a
    // safe point: everything still needed is rooted).
    if (outOfMemory) {
        // The out-of-memory test was made before the catch list ran, because a throw there can
        // replace t->exception.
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
    // The stack entry also keeps the mutex reachable until the unlock.
    mutex->evaluate(frame);  // stays on the stack while the body runs
    Value m = stackTop(t);
    // Checked before locking, since the payload is read as a mutex only when the type says so; at
    // this point there is nothing to unlock.
    if (m.type != PELK_MUTEX) raiseAt(frame, &line, "synchronized parameter should be mutex");
    whileBlocked(t, [&] { pelkLockMutex(m.payload.mutex); });

    CompletionCode code = kNormal;
    bool raised;
    try {
        // A raise is stopped here so that the mutex can be released. Each way out of the body,
        // whether a code, a raise or a C++ exception, passes exactly one unlock.
        raised = raisedWithin(t, [&] { code = executeList(body, frame); });
    } catch (...) {  // the interactive prompt abandoning its statement
        pelkUnlockMutex(m.payload.mutex);
        throw;
    }
    if (raised) {
        // Unlocking comes first because raise does not come back. The mutex's stack entry is left
        // for the catching try, which resets the depth.
        pelkUnlockMutex(m.payload.mutex);
        raise(t);
    }
    pelkUnlockMutex(m.payload.mutex);
    // On a return the stack holds the mutex with the value above it, and the two entries become
    // the value alone. With any other code only the mutex is there, and it is popped.
    if (code == kReturn)
        replaceTop(t, 2, stackTop(t));  // the returned Value takes the mutex's place
    else
        pop(t);
    return code;
}

}  // namespace pelk
