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
    delete integerCode;
}

namespace {

// A leaf that can take part in an integer program: a variable, or a
// constant that is an integer.
bool integerLeaf(const Expression* e, LeafPlace* place) {
    if (!e->leafPlace(place)) return false;
    return place->kind != LeafPlace::kConstant || place->constant->type == PELK_INTEGER;
}

bool appendStep(IntegerCode* code, LeafArithmetic::Operation operation, const LeafPlace* place) {
    if (code->length == IntegerCode::kMaxSteps) return false;
    IntegerCode::Step& step = code->steps[code->length++];
    step.operation = operation;
    if (place == nullptr) {
        step.source = IntegerCode::kStacked;
        step.opcode = IntegerCode::opcodeOf(operation, step.source);
        return true;
    }
    switch (place->kind) {
    case LeafPlace::kConstant:
        step.source = IntegerCode::kImmediate;
        step.integer = place->constant->payload.integer;
        break;
    case LeafPlace::kLocal:
        step.source = IntegerCode::kLocalSlot;
        step.integer = place->slot;
        break;
    case LeafPlace::kModule:
        // A module's frame stays where it is while its code can run.
        step.source = IntegerCode::kFixed;
        step.address = place->read(nullptr);
        break;
    default:
        step.source = IntegerCode::kOuterSlot;
        step.integer = place->slot;
        step.depth = place->depth;
        break;
    }
    step.opcode = IntegerCode::opcodeOf(operation, step.source);
    return true;
}

// Appends the program of `e`, which runs with `height` entries below it;
// false when e is not a tree of integer operators over leaves or its
// program would not fit.  `levels` bounds the recursion of long chains.
bool appendIntegerCode(const Expression* e, IntegerCode* code, int32_t height, int32_t levels) {
    if (height >= IntegerCode::kMaxHeight || levels > IntegerCode::kMaxSteps) return false;
    LeafPlace place;
    if (integerLeaf(e, &place)) return appendStep(code, LeafArithmetic::kNone, &place);
    LeafArithmetic::Operation operation = e->integerOperation();
    if (operation == LeafArithmetic::kNone || e->peak == kNoDirectValue) return false;
    auto* node = static_cast<const BinaryExpression*>(e);
    if (!appendIntegerCode(node->left, code, height, levels + 1)) return false;
    if (integerLeaf(node->right, &place)) return appendStep(code, operation, &place);
    if (!appendIntegerCode(node->right, code, height + 1, levels + 1)) return false;
    return appendStep(code, operation, nullptr);
}

}  // namespace

void BinaryExpression::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    left->resolve(context, false);
    right->resolve(context, false);
    if (!left->leafPlace(&leftPlace)) left->leafArithmetic(&leftArithmetic);
    if (!right->leafPlace(&rightPlace)) right->leafArithmetic(&rightArithmetic);
    peak = directPeak();
    // A program pays only where an operand is an operator that is not
    // computed in place already (an operator on two leaves is).
    delete integerCode;
    integerCode = nullptr;
    bool leftInPlace =
        leftPlace.kind != LeafPlace::kNotLeaf || leftArithmetic.operation != LeafArithmetic::kNone;
    bool rightInPlace =
        rightPlace.kind != LeafPlace::kNotLeaf || rightArithmetic.operation != LeafArithmetic::kNone;
    if (integerOperation() != LeafArithmetic::kNone && peak != kNoDirectValue &&
        !(leftInPlace && rightInPlace)) {
        auto* code = new IntegerCode;
        if (appendIntegerCode(this, code, 0, 0)) {
            code->finish();
            integerCode = code;
        }
        else
            delete code;
    }
    operandsResolved();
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
