/*
 * Evaluates assignments, compound assignments, ++ and --, and the ?: operator on the expression
 * tree. The resolve methods run first and record operand shapes and the stack room needed, which
 * the evaluating methods then read. Assignments and steps work on values directly where shape and
 * room allow, and otherwise go through the value stack. There evaluate leaves one result and
 * evaluateForEffect leaves none. For simple shapes effectExecutor picks a function specialised by
 * operand kind, together with the room it needs.
 */
#include "eval/assignment.h"

#include <cstring>
#include <functional>

#include "collections/array.h"
#include "eval/arithmetic.h"
#include "eval/variables.h"
#include "eval/resolve.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

namespace {


// Common start of resolving = and the compound assignments. Callers read the children's peaks and
// leaf flags only after this returns, because both children are resolved here.
void resolveTarget(ResolveContext& context, BinaryExpression* node) {
    checkResolveDepth(context);
    node->left->resolve(context, true);
    node->right->resolve(context, false);
    if (!node->left->isAssignable())
        resolveError(context, "Left operand should be L-Value", node->left->line);
    // The returned flag is not needed: later code tells a leaf by rightPlace.kind.
    node->right->leafPlace(&node->rightPlace);
}

// Stack during a compound assignment, from the top: the target's current
// value, its two place entries, then the right operand.
inline Value& currentValue(InterpreterThread* t) { return stackTop(t, 0); }
// Index 3 skips the current value at 0 and the place entries at 1 and 2, so it is right only until
// storeAfterFetch or a pop removes those.
inline Value& rightOperand(InterpreterThread* t) { return stackTop(t, 3); }

// Stores a number or string result into the target and leaves it as the
// expression's value in the right operand's entry.
void storeResult(const BinaryExpression* node, Frame* frame, const Value& result) {
    InterpreterThread* t = frame->thread;
    // This takes the current value and the two place entries off the stack, which brings the right
    // operand back to the top for replaceTop to overwrite.
    node->left->storeAfterFetch(frame, result);
    replaceTop(t, 1, result);
}


// Evaluates the right operand, then fetches the target.
void fetchOperands(const BinaryExpression* node, Frame* frame) {
    // A right operand can itself be an assignment, to great depth, so the native stack is checked
    // at each level before going deeper.
    checkNativeStack(frame->thread);
    // The right operand goes first, so the target is read after its side effects, in the same
    // order as in directCompound.
    node->right->evaluate(frame);
    node->left->fetchForUpdate(frame);
}

// ---- Compound rules ---------------------------------------------------------------------
//
// Each compound assignment is one rule: the new value of the target from its
// current value l and the right operand r, or a raise.  For += and -= on an
// array the rule changes that array in place and returns it: the target keeps
// referring to it.

Value combineNumbers(const Value& l, const Value& r, int32_t (*integer)(int32_t, int32_t),
                     double (*real)(double, double), bool* done) {
    *done = true;
    // Two integers stay an integer and wrap: 2147483647 += 1 gives -2147483648.
    if (bothIntegers(l, r)) return makeInteger(integer(l.payload.integer, r.payload.integer));
    // One real is enough to make the result real: 3 += 0.5 gives 3.5.
    if (isNumber(l) && isNumber(r)) return makeReal(real(asDouble(l), asDouble(r)));
    *done = false;
    // With done false the rules ignore this value and go on to their own cases.
    return Value{};
}

// These are plain functions because combineNumbers takes the real operation by address, next to
// the integer one.
double realSum(double a, double b) { return a + b; }
double realDifference(double a, double b) { return a - b; }
double realProduct(double a, double b) { return a * b; }

// Numbers are tried first, then two arrays, then two strings; a mix such as a string and an
// integer raises. Only the array case works in place. A concatenation is allocated as a new
// string, which the caller then has to store into the target.
Value addAssignRule(const Expression* node, Frame* frame, const Value& l, const Value& r) {
    bool done;
    Value number = combineNumbers(l, r, wrapAdd, realSum, &done);
    if (done) return number;
    if (isArray(l) && isArray(r)) {
        pelkAddArray(l.payload.array, r.payload.array);
        return l;
    }
    if (isString(l) && isString(r)) {
        const char* leftText = stringText(l);
        const char* rightText = stringText(r);
        return makeString(allocateConcatenation(leftText, std::strlen(leftText), rightText,
                                                std::strlen(rightText)));
    }
    fail(node, frame, "Bad operands for += operator");
}

// With an array on the left no type of right operand is refused here: an array goes to
// pelkSubArray, anything else to pelkDelArray. Returning l keeps the same reference, which
// evaluateCompound relies on when it skips the store.
Value subAssignRule(const Expression* node, Frame* frame, const Value& l, const Value& r) {
    bool done;
    Value number = combineNumbers(l, r, wrapSub, realDifference, &done);
    if (done) return number;
    if (isArray(l)) {
        if (isArray(r))
            pelkSubArray(l.payload.array, r.payload.array);
        else
            pelkDelArray(l.payload.array, r);
        return l;
    }
    fail(node, frame, "Bad operands for -= operator");
}

// There is no array or string case, so whatever combineNumbers does not handle raises.
Value mulAssignRule(const Expression* node, Frame* frame, const Value& l, const Value& r) {
    bool done;
    Value number = combineNumbers(l, r, wrapMul, realProduct, &done);
    if (done) return number;
    fail(node, frame, "Bad operands for *= operator");
}

// The right operand's type picks the branch, and zero is tested before the left operand's type, so
// a string divided by 0 reports the division and not the operand. Two integers truncate towards
// zero: -7 /= 2 gives -3, while 7.0 /= 2 gives 3.5.
Value divAssignRule(const Expression* node, Frame* frame, const Value& l, const Value& r) {
    if (isInteger(r)) {
        if (r.payload.integer == 0) fail(node, frame, "Divided by zero");
        if (isInteger(l)) return makeInteger(wrapDiv(l.payload.integer, r.payload.integer));
        if (isReal(l)) return makeReal(l.payload.real / r.payload.integer);
    } else if (isReal(r)) {
        // Negative zero compares equal to 0.0, so it raises as well.
        if (r.payload.real == 0.0) fail(node, frame, "Divided by zero");
        if (isNumber(l)) return makeReal(asDouble(l) / r.payload.real);
    }
    fail(node, frame, "Bad operands for /= operator");
}

// Here the types are checked before the zero, so a real with a right operand of 0 reports bad
// operands. The remainder takes the sign of the left operand: -7 %= 3 gives -1.
Value modAssignRule(const Expression* node, Frame* frame, const Value& l, const Value& r) {
    if (!bothIntegers(l, r)) fail(node, frame, "Bad operands for %= operator");
    if (r.payload.integer == 0) fail(node, frame, "Divided by zero");
    return makeInteger(wrapMod(l.payload.integer, r.payload.integer));
}

// Each of these rules only binds an operation and its message for integerOperation. With
// shiftRight, for example, -1 >>= 28 gives 15, because zeros come in at the top.
#define PELK_INTEGER_COMPOUND_RULE(name, operation, message)                           \
    Value name(const Expression* node, Frame* frame, const Value& l, const Value& r) {  \
        return integerOperation(node, frame, l, r, operation, message);                  \
    }
PELK_INTEGER_COMPOUND_RULE(bitOrAssignRule, bitOr, "Bad operands for |= operator")
PELK_INTEGER_COMPOUND_RULE(bitXorAssignRule, bitXor, "Bad operands for ^= operator")
PELK_INTEGER_COMPOUND_RULE(bitAndAssignRule, bitAnd, "Bad operands for &= operator")
PELK_INTEGER_COMPOUND_RULE(shlAssignRule, shiftLeft, "Bad operands for <<= operator")
PELK_INTEGER_COMPOUND_RULE(shrAssignRule, shiftRight, "Bad operands for >>= operator")
#undef PELK_INTEGER_COMPOUND_RULE

using CompoundRule = Value (*)(const Expression* node, Frame* frame, const Value& l,
                               const Value& r);

// A compound assignment to a variable with a direct right operand: its
// value, then the variable's, without the stack (called when the stack has
// room for the protocol's peak).  Storing an array changed in place back
// into the variable changes nothing.
template <CompoundRule rule>
Value directCompound(const CompoundAssignExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    // The right operand must be evaluated before the variable is read, since it may assign to that
    // variable: with v at 1, v += (v = 3) reads v as 3 and gives 6.
    Value r = operandValue(node->right, node->rightPlace, frame);
    Value* place = node->directTarget->place(frame);
    Value result = rule(node, frame, *place, r);
    *place = result;
    // The result is also returned so that evaluate can push it; evaluateForEffect drops it.
    return result;
}

// The stack protocol: the right operand, then the target's place and current
// value above it; the result replaces them all.  An array changed in place is
// not stored again: the target still refers to it.
template <CompoundRule rule>
void evaluateCompound(const CompoundAssignExpression* node, Frame* frame) {
    InterpreterThread* t = frame->thread;
    // The free room depends on the stack depth at this moment, so the way is chosen on each
    // evaluation. The same rule runs on both ways.
    if (node->directTarget != nullptr && fitsDirect(node, t)) [[likely]] {
        push(t, directCompound<rule>(node, frame));
        return;
    }
    fetchOperands(node, frame);
    // Both operands are copied while their entries stay on the stack until the rule has returned.
    // If the rule raises, the code below does not run and nothing is stored into the target.
    Value l = currentValue(t);
    Value r = rightOperand(t);
    Value result = rule(node, frame, l, r);
    if (isArray(l)) {
        // The four entries are the current value, the two place entries and the right operand.
        // Pushing l leaves one entry, just as storeResult does for the other results.
        pop(t, 4);
        push(t, l);
        return;
    }
    storeResult(node, frame, result);
}

// ---- Executors for loop bodies ----------------------------------------------------------
//
// Each does what its node's evaluateForEffect does when the stack has room,
// for one shape and one set of leaf kinds chosen at resolve; where a value
// is not what the executor handles, it calls evaluateForEffect, which starts
// again from the beginning (nothing has been changed yet).

// `a[k] = v` with leaves a, k and v.
template <LeafPlace::Kind arrayKind, LeafPlace::Kind keyKind, LeafPlace::Kind valueKind>
void storeLeafElement(const Expression* node, Frame* frame) {
    // The casts in the executors are unchecked, so a function picked by a node's effectExecutor
    // must be run with that same node.
    auto* assign = static_cast<const AssignExpression*>(node);
    const IndexExpression* target = assign->elementTarget;
    const Value* value = readLeaf<valueKind>(assign->rightPlace, frame);
    const Value* array = readLeaf<arrayKind>(target->arrayPlace, frame);
    const Value* key = readLeaf<keyKind>(target->keyPlace, frame);
    // A non-array raises right here, with the line of the index expression, and does not go
    // through evaluateForEffect.
    if (!isArray(*array)) [[unlikely]]
        raiseAt(frame, &target->line, "Applying index to non-array type");
    PelkArray* indexed = array->payload.array;
    // overwriteDenseInteger tells whether it did the store. When it did not, or when the key is
    // not an integer, pelkPutArray does the work.
    if (isInteger(*key) && overwriteDenseInteger(indexed, key->payload.integer, *value)) [[likely]]
        return;
    Value v = *value;
    pelkPutArray(indexed, *key, v);
}

// `v = a[k]` with leaves a and k, and `v = w` with a leaf w.
template <LeafPlace::Kind targetKind>
void assignElementOfLeaves(const Expression* node, Frame* frame) {
    auto* assign = static_cast<const AssignExpression*>(node);
    // The element is read into v before the target is written, so v = v[0] works although the
    // variable being replaced also holds the array.
    Value v = static_cast<const IndexExpression*>(assign->right)->leafValue(frame);
    *const_cast<Value*>(readLeaf<targetKind>(assign->variableTarget->where, frame)) = v;
}

template <LeafPlace::Kind targetKind, LeafPlace::Kind valueKind>
void assignLeaf(const Expression* node, Frame* frame) {
    auto* assign = static_cast<const AssignExpression*>(node);
    // readLeaf gives a read-only pointer. The target's leaf is a variable, so its const is cast
    // away below to write the new value.
    Value v = *readLeaf<valueKind>(assign->rightPlace, frame);
    *const_cast<Value*>(readLeaf<targetKind>(assign->variableTarget->where, frame)) = v;
}

// `a[k] += d` and `a[k] -= d` with leaves a, k and d, where a holds a dense
// table with an integer at k and d is an integer.
template <bool subtract>
void stepLeafElement(const Expression* node, Frame* frame) {
    auto* compound = static_cast<const CompoundAssignExpression*>(node);
    const IndexExpression* target = compound->elementTarget;
    const Value* r = compound->rightPlace.read(frame);
    const Value* array = target->arrayPlace.read(frame);
    const Value* key = target->keyPlace.read(frame);
    if (isArray(*array) && isInteger(*key) && isInteger(*r)) [[likely]] {
        PelkArray* indexed = array->payload.array;
        if (const ArrayTable* table = denseTableOf(indexed)) [[likely]] {
            // The value found may be no integer, such as a real or a string; then the general path
            // works it out or raises.
            Value current = denseValue(table, key->payload.integer);
            if (isInteger(current)) [[likely]] {
                int32_t x = current.payload.integer, y = r->payload.integer;
                Value updated = makeInteger(subtract ? wrapSub(x, y) : wrapAdd(x, y));
                // With a[2] at 5 and d at 3 this stores 8, or 2 for -=. On false the element still
                // has its old value, so the general path can do the whole step again without
                // counting it twice.
                if (overwriteDenseInteger(indexed, key->payload.integer, updated)) [[likely]]
                    return;
            }
        }
    }
    node->evaluateForEffect(frame);
}

// `v = tree` where the tree has an integer program.
template <LeafPlace::Kind targetKind>
void assignProgram(const Expression* node, Frame* frame) {
    auto* assign = static_cast<const AssignExpression*>(node);
    int32_t integer;
    // integer is read only when run reports success. On false the target has not been written, and
    // evaluateForEffect computes the right side afresh.
    if (assign->rightCode->run(frame, &integer)) [[likely]] {
        *const_cast<Value*>(readLeaf<targetKind>(assign->variableTarget->where, frame)) =
            makeInteger(integer);
        return;
    }
    assign->evaluateForEffect(frame);
}

// `v += d` and `v -= d` with a leaf d.
template <bool subtract, LeafPlace::Kind targetKind, LeafPlace::Kind rightKind>
void stepByLeaf(const Expression* node, Frame* frame) {
    auto* compound = static_cast<const CompoundAssignExpression*>(node);
    const Value* r = readLeaf<rightKind>(compound->rightPlace, frame);
    Value* place = const_cast<Value*>(readLeaf<targetKind>(compound->directTarget->where, frame));
    if (bothIntegers(*place, *r)) [[likely]] {
        // Both numbers are copied before the write because place and r may be the same variable: v
        // += v with v at 5 gives 10.
        int32_t x = place->payload.integer, y = r->payload.integer;
        *place = makeInteger(subtract ? wrapSub(x, y) : wrapAdd(x, y));
        return;
    }
    node->evaluateForEffect(frame);
}

// `v += x * y` and `v -= x * y` with integer operands x and y.
template <bool subtract, IntegerOperand::Shape leftShape, IntegerOperand::Shape rightShape>
void accumulateProduct(const Expression* node, Frame* frame) {
    auto* compound = static_cast<const CompoundAssignExpression*>(node);
    Value* place = compound->directTarget->place(frame);
    int32_t x, y;
    // The tests run from left to right, so a factor is read only if the variable, and any factor
    // before it, proved to be an integer.
    if (place->type == PELK_INTEGER && compound->leftFactor.read<leftShape>(frame, &x) &&
        compound->rightFactor.read<rightShape>(frame, &y)) [[likely]] {
        // Product and sum wrap one after the other, which gives the same 32 bits as wrapping the
        // exact result once. With v at 10, x at 3 and y at 4 the variable becomes 22, or -2 for
        // -=.
        int32_t product = wrapMul(x, y), current = place->payload.integer;
        *place = makeInteger(subtract ? wrapSub(current, product) : wrapAdd(current, product));
        return;
    }
    node->evaluateForEffect(frame);
}

// `v++`, `v--`, `++v`, `--v` for their effect.
template <LeafPlace::Kind kind>
void stepVariable(const Expression* node, Frame* frame) {
    auto* step = static_cast<const StepExpression*>(node);
    Value* place = const_cast<Value*>(readLeaf<kind>(step->variable->where, frame));
    if (place->type == PELK_INTEGER) [[likely]] {
        // The type is already PELK_INTEGER and stays so; only the payload has to be written.
        place->payload.integer = wrapAdd(place->payload.integer, step->increment ? 1 : -1);
        return;
    }
    node->evaluateForEffect(frame);
}

// Turns operand kinds known only at run time into template arguments: each helper calls its lambda
// with a tag whose type carries the kind as value. The stated return type lets all the instances
// share one function pointer type. Testing the left factor alone is enough, because resolve keeps
// both factors or clears both.
template <bool subtract>
EffectExecutor::Run pickCompoundExecutor(const CompoundAssignExpression* node) {
    if (node->leftFactor.shape != IntegerOperand::kNone)
        return withOperandShape(node->leftFactor, [&](auto left) {
            return withOperandShape(node->rightFactor, [&](auto right) -> EffectExecutor::Run {
                return &accumulateProduct<subtract, decltype(left)::value, decltype(right)::value>;
            });
        });
    // Without factors the right operand has to be a leaf and the target a variable; effectExecutor
    // has refused everything else before calling this.
    return withSpecialisedKind(node->directTarget->where, [&](auto target) {
        return withSpecialisedKind(node->rightPlace, [&](auto right) -> EffectExecutor::Run {
            return &stepByLeaf<subtract, decltype(target)::value, decltype(right)::value>;
        });
    });
}

}  // namespace

// ---- = --------------------------------------------------------------------------------

void AssignExpression::resolve(ResolveContext& context, bool) {
    // This has to come first, because the peaks and leavesOnly read below belong to the children
    // it resolves.
    resolveTarget(context, this);
    // The target's place is worked out after the right operand, so its peak is counted one entry
    // higher, with the right value below it.
    assignPeak = combinedPeak(right->peak, peakAbove(1, left->placePeakOf()));
    variableTarget = dynamic_cast<const VariableReference*>(left);
    auto* operation = dynamic_cast<const BinaryExpression*>(right);
    // The program is kept only for a variable target. A non-null rightCode therefore implies a
    // non-null variableTarget, and the code that runs the program dereferences it without a test.
    rightCode = operation != nullptr && variableTarget != nullptr ? operation->integerCode : nullptr;
    elementTarget = dynamic_cast<const IndexExpression*>(left);
    // Clearing the pointer for an index with other parts than leaves lets later code take a
    // non-null elementTarget as proof that array and key can be read in place.
    if (elementTarget != nullptr && !elementTarget->leavesOnly) elementTarget = nullptr;
}

// The cases are tried in order: an integer program, an element of leaves, a leaf value, and last a
// leaf stored into an element. The room may already be written when false comes back, so effect
// has a meaning only after true.
bool AssignExpression::effectExecutor(EffectExecutor* effect) const {
    if (assignPeak == kNoDirectValue) return false;
    effect->room = assignPeak;
    if (rightCode != nullptr) {
        effect->run = withSpecialisedKind(variableTarget->where, [](auto target) -> EffectExecutor::Run {
            return &assignProgram<decltype(target)::value>;
        });
        return true;
    }
    if (variableTarget != nullptr) {
        auto* element = dynamic_cast<const IndexExpression*>(right);
        if (element != nullptr && element->leavesOnly) {
            effect->run = withSpecialisedKind(variableTarget->where, [](auto target) -> EffectExecutor::Run {
                return &assignElementOfLeaves<decltype(target)::value>;
            });
            return true;
        }
        if (rightPlace.kind == LeafPlace::kNotLeaf) return false;
        effect->run = withSpecialisedKind(variableTarget->where, [&](auto target) {
            return withSpecialisedKind(rightPlace, [&](auto value) -> EffectExecutor::Run {
                return &assignLeaf<decltype(target)::value, decltype(value)::value>;
            });
        });
        return true;
    }
    // A target such as a[i] with x + 1 on the right gets no executor, because that right side is
    // not a leaf.
    if (elementTarget == nullptr || rightPlace.kind == LeafPlace::kNotLeaf) return false;
    effect->run = withSpecialisedKind(elementTarget->arrayPlace, [&](auto array) {
        return withSpecialisedKind(elementTarget->keyPlace, [&](auto key) {
            return withSpecialisedKind(rightPlace, [&](auto value) -> EffectExecutor::Run {
                return &storeLeafElement<decltype(array)::value, decltype(key)::value,
                                         decltype(value)::value>;
            });
        });
    });
    return true;
}

void AssignExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    // Compares the recorded peak with the entries free right now: a peak of 3 with 2 entries left
    // takes the stack path below.
    if (assignPeak <= kValueStackCapacity - stackDepth(t)) [[likely]] {
        Value v = operandValue(right, rightPlace, frame);
        // The store comes before the push, so the target's place is worked out without this result
        // on the stack. The same v then serves as the expression's value, which makes a = b = c
        // pass c along.
        left->storeDirect(frame, v);
        push(t, v);
        return;
    }
    right->evaluate(frame);
    // The right value stays on top of the stack after the store and becomes this expression's
    // result; evaluateForEffect has to pop it.
    left->store(frame, stackTop(t));
}

void AssignExpression::evaluateForEffect(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    if (assignPeak <= kValueStackCapacity - stackDepth(t)) [[likely]] {
        int32_t integer;
        // The program may decline by returning false. Nothing has been stored by then, and
        // operandValue evaluates the right side from the start.
        if (rightCode != nullptr && rightCode->run(frame, &integer)) {
            *variableTarget->place(frame) = makeInteger(integer);
            return;
        }
        Value v = operandValue(right, rightPlace, frame);
        left->storeDirect(frame, v);
        return;
    }
    right->evaluate(frame);
    left->store(frame, stackTop(t));
    pop(t);
}

void CompoundAssignExpression::resolve(ResolveContext& context, bool) {
    resolveTarget(context, this);
    // The protocol holds the right operand while the target's place and
    // current value are pushed above it.
    directTarget = dynamic_cast<const VariableReference*>(left);
    // The protocol itself takes four entries: the right operand, two for the place and the current
    // value. The right operand's own evaluation may need more, so the two are combined.
    if (directTarget != nullptr) peak = combinedPeak(right->peak, 4);
    elementTarget = dynamic_cast<const IndexExpression*>(left);
    if (elementTarget != nullptr && !elementTarget->leavesOnly) elementTarget = nullptr;
    leftFactor = IntegerOperand{};
    rightFactor = IntegerOperand{};
    // Looks for the shape v += x * y. If the left factor can be prepared and the right one cannot,
    // the left must be reset too, since pickCompoundExecutor looks at the left shape only.
    auto* product = dynamic_cast<const BinaryExpression*>(right);
    if (directTarget != nullptr && product != nullptr &&
        product->integerOperation() == LeafArithmetic::kMul &&
        !(leftFactor.prepare(product->left) && rightFactor.prepare(product->right))) {
        leftFactor = IntegerOperand{};
        rightFactor = IntegerOperand{};
    }
}

bool CompoundAssignExpression::effectExecutor(EffectExecutor* effect) const {
    // Only += and -= have executors; the other compound assignments report false and are left to
    // evaluateForEffect.
    bool add = dynamic_cast<const AddAssignExpression*>(this) != nullptr;
    if (!add && dynamic_cast<const SubAssignExpression*>(this) == nullptr) return false;
    if (elementTarget != nullptr && rightPlace.kind != LeafPlace::kNotLeaf) {
        // The general path pushes four entries (the right operand, the
        // array, the key and the current value): with room for them it
        // cannot overflow, and the executor does the same without them.
        effect->room = 4;
        effect->run = add ? &stepLeafElement<false> : &stepLeafElement<true>;
        return true;
    }
    if (directTarget == nullptr || peak == kNoDirectValue) return false;
    // A variable target needs either two prepared factors or a leaf on the right: v += x + 1 has
    // neither and gets no executor.
    if (leftFactor.shape == IntegerOperand::kNone && rightPlace.kind == LeafPlace::kNotLeaf)
        return false;
    effect->room = peak;
    // The template argument means subtract, so an addition selects false.
    effect->run = add ? pickCompoundExecutor<false>(this) : pickCompoundExecutor<true>(this);
    return true;
}

// ---- Compound assignments --------------------------------------------------------------

#define PELK_DEFINE_COMPOUND_NODE(Name, rule)                                                 \
    void Name::evaluate(Frame* frame) const { evaluateCompound<rule>(this, frame); }          \
    void Name::evaluateForEffect(Frame* frame) const {                                        \
        InterpreterThread* t = frame->thread;                                                 \
        if (directTarget != nullptr && fitsDirect(this, t)) [[likely]] {                      \
            directCompound<rule>(this, frame);                                                \
            return;                                                                           \
        }                                                                                     \
        evaluateCompound<rule>(this, frame);                                                  \
        pop(t);                                                                               \
    }
// In each of these nodes evaluate leaves the result on the stack. For effect, the direct way never
// pushes it and the protocol's result is popped, so the depth ends where it began.
PELK_DEFINE_COMPOUND_NODE(AddAssignExpression, addAssignRule)
PELK_DEFINE_COMPOUND_NODE(SubAssignExpression, subAssignRule)
PELK_DEFINE_COMPOUND_NODE(MulAssignExpression, mulAssignRule)
PELK_DEFINE_COMPOUND_NODE(DivAssignExpression, divAssignRule)
PELK_DEFINE_COMPOUND_NODE(ModAssignExpression, modAssignRule)
PELK_DEFINE_COMPOUND_NODE(BitOrAssignExpression, bitOrAssignRule)
PELK_DEFINE_COMPOUND_NODE(BitXorAssignExpression, bitXorAssignRule)
PELK_DEFINE_COMPOUND_NODE(BitAndAssignExpression, bitAndAssignRule)
PELK_DEFINE_COMPOUND_NODE(ShlAssignExpression, shlAssignRule)
PELK_DEFINE_COMPOUND_NODE(ShrAssignExpression, shrAssignRule)
#undef PELK_DEFINE_COMPOUND_NODE

// ---- ++ and -- ---------------------------------------------------------------------------

void StepExpression::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    operand->resolve(context, false);
    if (!operand->isAssignable())
        resolveError(context,
                     increment ? "Lvalue expected for ++ operator" : "Lvalue expected for -- operator",
                     operand->line);
    // variable stays set only for a variable that can be read as a leaf; any other operand takes
    // the general path. The place itself is not kept, because the steps go through the variable.
    variable = dynamic_cast<const VariableReference*>(operand);
    LeafPlace ignored;
    if (variable != nullptr && !variable->leafPlace(&ignored)) variable = nullptr;
}

bool StepExpression::effectExecutor(EffectExecutor* effect) const {
    if (variable == nullptr) return false;
    // The room the in-place step checks for (three place entries).
    effect->room = 3;
    effect->run = withSpecialisedKind(variable->where, [](auto kind) -> EffectExecutor::Run {
        return &stepVariable<decltype(kind)::value>;
    });
    return true;
}

void StepExpression::evaluateForEffect(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    // The room test is the same as in evaluate, so lack of stack room shows at the same depth
    // whether or not the result is used.
    if (variable != nullptr && stackDepth(t) + 3 <= kValueStackCapacity) {
        Value* place = variable->place(frame);
        if (place->type == PELK_INTEGER) [[likely]] {
            place->payload.integer = wrapAdd(place->payload.integer, increment ? 1 : -1);
            return;
        }
    }
    // Everything but an integer variable comes here, reals included. The pop removes the value
    // that evaluate leaves behind.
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
        if (isInteger(old)) {
            Value updated = makeInteger(wrapAdd(old.payload.integer, increment ? 1 : -1));
            *place = updated;
            // With x at 5 both forms store 6, but x++ pushes the old 5 and ++x the new 6.
            push(t, prefix ? updated : old);
            return;
        }
    }
    checkNativeStack(t);
    // Leaves the operand's place entries and its current value on the stack, where storeAfterFetch
    // picks them up. The result can be pushed only after that.
    operand->fetchForUpdate(frame);
    Value old = stackTop(t);
    Value updated;
    if (isInteger(old)) {
        updated = makeInteger(wrapAdd(old.payload.integer, increment ? 1 : -1));
    } else if (isReal(old)) {
        updated = makeReal(increment ? old.payload.real + 1.0 : old.payload.real - 1.0);
    } else {
        // This raises before storeAfterFetch, so the operand keeps its value.
        fail(this, frame, increment ? "Bad operand for ++ operator" : "Bad operand for -- operator");
    }
    operand->storeAfterFetch(frame, updated);
    push(t, prefix ? updated : old);
}

// ---- ?: ------------------------------------------------------------------------------------

ConditionalExpression::~ConditionalExpression() {
    // The node owns its three operands, so none of them may be shared with another node or deleted
    // elsewhere.
    delete condition;
    delete ifTrue;
    delete ifFalse;
}

void ConditionalExpression::resolve(ResolveContext& context, bool) {
    // Both branches are resolved, although an evaluation runs only one, because the choice is not
    // known until then.
    checkResolveDepth(context);
    condition->resolve(context, false);
    ifTrue->resolve(context, false);
    ifFalse->resolve(context, false);
}

// Only the chosen branch is evaluated, so side effects of the other one do not happen. What the
// branch leaves on the stack is this expression's result.
void ConditionalExpression::evaluate(Frame* frame) const {
    // a ? b : c ? d : ... nests along its conditions as deep as it is long.
    checkNativeStack(frame->thread);
    (isTrue(condition, frame) ? ifTrue : ifFalse)->evaluate(frame);
}

}  // namespace pelk
