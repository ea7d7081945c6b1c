#include "eval/node.h"

#include "eval/variables.h"
#include "eval/resolve.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

// ---- Defaults ----------------------------------------------------------------

void Expression::resolve(ResolveContext&, bool) {}

void Expression::evaluate(Frame* frame) const { push(frame->thread, Value{}); }

void Expression::fetchForUpdate(Frame* frame) const { raiseAt(frame, &line, "Lvalue expected"); }

void Expression::storeAfterFetch(Frame* frame, Value) const {
    raiseAt(frame, &line, "Lvalue expected");
}

void Expression::store(Frame* frame, Value) const { raiseAt(frame, &line, "Lvalue expected"); }

CompletionCode Statement::execute(Frame*) const { return kNormal; }

void Statement::resolve(ResolveContext&) {}

UnaryExpression::~UnaryExpression() { delete operand; }

void UnaryExpression::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    operand->resolve(context, false);
}

BinaryExpression::~BinaryExpression() {
    delete left;
    delete right;
}

void BinaryExpression::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    left->resolve(context, false);
    right->resolve(context, false);
    if (!left->leafPlace(&leftPlace)) left->leafArithmetic(&leftArithmetic);
    if (!right->leafPlace(&rightPlace)) right->leafArithmetic(&rightArithmetic);
    peak = directPeak();
}

void Expression::evaluateForEffect(Frame* frame) const {
    evaluate(frame);
    pop(frame->thread);
}

Value Expression::value(Frame* frame) const {
    // Only reached for expressions that set a peak but compute their value
    // through the stack.
    evaluate(frame);
    InterpreterThread* t = frame->thread;
    Value v = stackTop(t);
    pop(t);
    return v;
}

bool Expression::evaluateCondition(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (fitsDirect(this, t)) return truthOf(value(frame));
    evaluate(frame);
    bool truth = truthOf(stackTop(t));
    pop(t);
    return truth;
}

// ---- Lists -----------------------------------------------------------------------

CompletionCode executeList(const Statement* first, Frame* frame) {
    checkNativeStack(frame->thread);  // nested statements recurse through here
    for (const Statement* s = first; s != nullptr; s = s->next) {
        CompletionCode code = s->execute(frame);
        if (code != kNormal) return code;
    }
    return kNormal;
}

void fail(const Expression* node, Frame* frame, const char* message) {
    raiseAt(frame, &node->line, message);
}

bool isTrue(const Expression* condition, Frame* frame) {
    return condition->evaluateCondition(frame);
}

void deleteList(Expression* first) {
    while (first != nullptr) {
        Expression* next = first->next;
        delete first;
        first = next;
    }
}

void deleteList(Statement* first) {
    while (first != nullptr) {
        Statement* next = first->next;
        delete first;
        first = next;
    }
}

void deleteList(IdentifierList* first) {
    while (first != nullptr) {
        IdentifierList* next = first->next;
        delete first;
        first = next;
    }
}

}  // namespace pelk
