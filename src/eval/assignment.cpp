#include "eval/assignment.h"

#include <cstring>
#include <functional>

#include "eval/arithmetic.h"
#include "eval/variables.h"
#include "modules/module_manager.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

namespace {


void resolveTarget(ModuleManager& manager, BinaryExpression* node) {
    checkResolveDepth(manager);
    node->left->resolve(manager, true);
    node->right->resolve(manager, false);
    if (!node->left->isAssignable())
        resolveError(manager, "Left operand should be L-Value", node->left->line);
    node->right->leafPlace(&node->rightPlace);
}

// Stack during a compound assignment, from the top: the target's current
// value, its two place entries, then the right operand.
inline Value& currentValue(InterpreterThread* t) { return stackTop(t, 0); }
inline Value& rightOperand(InterpreterThread* t) { return stackTop(t, 3); }

// Stores a number or string result into the target and leaves it as the
// expression's value in the right operand's entry.
void storeResult(const BinaryExpression* node, Frame* frame, const Value& result) {
    InterpreterThread* t = frame->thread;
    node->left->storeAfterFetch(frame, result);
    replaceTop(t, 1, result);
}

// For += and -= on arrays: the target keeps referring to its (changed) array,
// which becomes the expression's value.  Called inside a busy section.
void finishArrayUpdate(InterpreterThread* t, const Value& array) {
    pop(t, 4);
    pushBusy(t, array);
}

[[noreturn]] void fail(const Expression* node, Frame* frame, const char* message) {
    raiseAt(frame, &node->line, message);
}

// Stores the integer or real result of combining two numbers; false when
// they are not both numbers.
template <typename IntegerOperation, typename RealOperation>
bool storeArithmetic(const BinaryExpression* node, Frame* frame, const Value& l, const Value& r,
                     IntegerOperation integerOperation, RealOperation realOperation) {
    if (bothIntegers(l, r))
        storeResult(node, frame, makeInteger(integerOperation(l.payload.integer, r.payload.integer)));
    else if (isNumber(l) && isNumber(r))
        storeResult(node, frame, makeReal(realOperation(asDouble(l), asDouble(r))));
    else
        return false;
    return true;
}

// Evaluates the right operand, then fetches the target.
void fetchOperands(const BinaryExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    node->right->evaluate(frame);
    node->left->fetchForUpdate(frame);
}

}  // namespace

// ---- = --------------------------------------------------------------------------------

void AssignExpression::resolve(ModuleManager& manager, bool) {
    resolveTarget(manager, this);
    assignPeak = combinedPeak(right->peak, peakAbove(1, left->placePeakOf()));
}

void AssignExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    if (assignPeak <= kValueStackCapacity - stackDepth(t)) [[likely]] {
        Value v = operandValue(right, rightPlace, frame);
        left->storeDirect(frame, v);
        push(t, v);
        return;
    }
    right->evaluate(frame);
    left->store(frame, stackTop(t));
}

void AssignExpression::evaluateForEffect(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    if (assignPeak <= kValueStackCapacity - stackDepth(t)) [[likely]] {
        Value v = operandValue(right, rightPlace, frame);
        left->storeDirect(frame, v);
        return;
    }
    right->evaluate(frame);
    left->store(frame, stackTop(t));
    pop(t);
}

void CompoundAssignExpression::resolve(ModuleManager& manager, bool) {
    resolveTarget(manager, this);
}

// ---- += and -= -------------------------------------------------------------------------

void AddAssignExpression::evaluate(Frame* frame) const {
    fetchOperands(this, frame);
    InterpreterThread* t = frame->thread;
    Value l = currentValue(t);
    Value r = rightOperand(t);
    if (storeArithmetic(this, frame, l, r, wrapAdd, std::plus<double>())) return;
    if (l.type == PELK_ARRAY && r.type == PELK_ARRAY) {
        pelkAddArray(l.payload.array, r.payload.array);
        finishArrayUpdate(t, l);
        return;
    }
    if (l.type == PELK_STRING && r.type == PELK_STRING) {
        const char* leftText = stringText(l);
        const char* rightText = stringText(r);
        std::size_t leftLength = std::strlen(leftText);
        std::size_t rightLength = std::strlen(rightText);
        if (leftLength + rightLength >= UINT32_MAX - 32) pelkNotEnoughMemory();
        auto* text = static_cast<char*>(
            pelkAllocateObject(static_cast<uint32_t>(leftLength + rightLength + 1), nullptr));
        std::memcpy(text, leftText, leftLength);
        std::memcpy(text + leftLength, rightText, rightLength + 1);
        storeResult(this, frame, makeString(text));
        return;
    }
    fail(this, frame, "Bad operands for += operator");
}

void SubAssignExpression::evaluate(Frame* frame) const {
    fetchOperands(this, frame);
    InterpreterThread* t = frame->thread;
    Value l = currentValue(t);
    Value r = rightOperand(t);
    if (storeArithmetic(this, frame, l, r, wrapSub, std::minus<double>())) return;
    if (l.type == PELK_ARRAY) {
        if (r.type == PELK_ARRAY)
            pelkSubArray(l.payload.array, r.payload.array);
        else
            pelkDelArray(l.payload.array, r);
        finishArrayUpdate(t, l);
        return;
    }
    fail(this, frame, "Bad operands for -= operator");
}

// ---- The other compound assignments ----------------------------------------------------

void MulAssignExpression::evaluate(Frame* frame) const {
    fetchOperands(this, frame);
    InterpreterThread* t = frame->thread;
    if (storeArithmetic(this, frame, currentValue(t), rightOperand(t), wrapMul,
                        std::multiplies<double>()))
        return;
    fail(this, frame, "Bad operands for *= operator");
}

void DivAssignExpression::evaluate(Frame* frame) const {
    fetchOperands(this, frame);
    InterpreterThread* t = frame->thread;
    Value l = currentValue(t);
    Value r = rightOperand(t);
    if (r.type == PELK_INTEGER) {
        if (r.payload.integer == 0) fail(this, frame, "Divided by zero");
        if (l.type == PELK_INTEGER) {
            return storeResult(this, frame,
                               makeInteger(wrapDiv(l.payload.integer, r.payload.integer)));
        }
        if (l.type == PELK_REAL)
            return storeResult(this, frame, makeReal(l.payload.real / r.payload.integer));
    } else if (r.type == PELK_REAL) {
        if (r.payload.real == 0.0) fail(this, frame, "Divided by zero");
        if (isNumber(l)) return storeResult(this, frame, makeReal(asDouble(l) / r.payload.real));
    }
    fail(this, frame, "Bad operands for /= operator");
}

void ModAssignExpression::evaluate(Frame* frame) const {
    fetchOperands(this, frame);
    InterpreterThread* t = frame->thread;
    Value l = currentValue(t);
    Value r = rightOperand(t);
    if (!bothIntegers(l, r)) fail(this, frame, "Bad operands for %= operator");
    if (r.payload.integer == 0) fail(this, frame, "Divided by zero");
    storeResult(this, frame, makeInteger(wrapMod(l.payload.integer, r.payload.integer)));
}

#define PELK_INTEGER_COMPOUND(Name, expression, message)                     \
    void Name::evaluate(Frame* frame) const {                                \
        fetchOperands(this, frame);                                          \
        InterpreterThread* t = frame->thread;                                \
        Value l = currentValue(t);                                           \
        Value r = rightOperand(t);                                           \
        if (!bothIntegers(l, r)) fail(this, frame, message);                 \
        int32_t x = l.payload.integer, y = r.payload.integer;                \
        storeResult(this, frame, makeInteger(expression));                   \
    }
PELK_INTEGER_COMPOUND(BitOrAssignExpression, x | y, "Bad operands for |= operator")
PELK_INTEGER_COMPOUND(BitXorAssignExpression, x ^ y, "Bad operands for ^= operator")
PELK_INTEGER_COMPOUND(BitAndAssignExpression, x & y, "Bad operands for &= operator")
PELK_INTEGER_COMPOUND(ShlAssignExpression, shiftLeft(x, y), "Bad operands for <<= operator")
PELK_INTEGER_COMPOUND(ShrAssignExpression, shiftRight(x, y), "Bad operands for >>= operator")
#undef PELK_INTEGER_COMPOUND

// ---- ++ and -- ---------------------------------------------------------------------------

void StepExpression::resolve(ModuleManager& manager, bool) {
    checkResolveDepth(manager);
    operand->resolve(manager, false);
    if (!operand->isAssignable())
        resolveError(manager,
                     increment ? "Lvalue expected for ++ operator" : "Lvalue expected for -- operator",
                     operand->line);
    variable = dynamic_cast<const VariableReference*>(operand);
    LeafPlace ignored;
    if (variable != nullptr && !variable->leafPlace(&ignored)) variable = nullptr;
}

void StepExpression::evaluateForEffect(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (variable != nullptr && stackDepth(t) + 3 <= kValueStackCapacity) {
        Value* place = variable->place(frame);
        if (place->type == PELK_INTEGER) [[likely]] {
            place->payload.integer = wrapAdd(place->payload.integer, increment ? 1 : -1);
            return;
        }
    }
    evaluate(frame);
    pop(t);
}

void StepExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    // An integer variable is stepped in place, when the stack has the room the
    // general protocol would use (three place entries).
    if (variable != nullptr && stackDepth(t) + 3 <= kValueStackCapacity) {
        Value* place = variable->place(frame);
        Value old = *place;
        if (old.type == PELK_INTEGER) {
            Value updated = makeInteger(wrapAdd(old.payload.integer, increment ? 1 : -1));
            *place = updated;
            pushBusy(t, prefix ? updated : old);
            return;
        }
    }
    checkNativeStack(t);
    operand->fetchForUpdate(frame);
    Value old = stackTop(t);
    Value updated;
    if (old.type == PELK_INTEGER) {
        updated = makeInteger(wrapAdd(old.payload.integer, increment ? 1 : -1));
    } else if (old.type == PELK_REAL) {
        updated = makeReal(increment ? old.payload.real + 1.0 : old.payload.real - 1.0);
    } else {
        fail(this, frame, increment ? "Bad operand for ++ operator" : "Bad operand for -- operator");
    }
    operand->storeAfterFetch(frame, updated);
    push(t, prefix ? updated : old);
}

// ---- ?: ------------------------------------------------------------------------------------

ConditionalExpression::~ConditionalExpression() {
    delete condition;
    delete ifTrue;
    delete ifFalse;
}

void ConditionalExpression::resolve(ModuleManager& manager, bool) {
    checkResolveDepth(manager);
    condition->resolve(manager, false);
    ifTrue->resolve(manager, false);
    ifFalse->resolve(manager, false);
}

void ConditionalExpression::evaluate(Frame* frame) const {
    // a ? b : c ? d : ... nests along its conditions as deep as it is long.
    checkNativeStack(frame->thread);
    (isTrue(condition, frame) ? ifTrue : ifFalse)->evaluate(frame);
}

}  // namespace pelk
