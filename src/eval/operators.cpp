#include "eval/operators.h"

#include <cstdio>
#include <cstring>

#include "collections/array.h"
#include "eval/arithmetic.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

inline bool isZero(const Value& v) {
    return (v.type == PELK_INTEGER && v.payload.integer == 0) ||
           (v.type == PELK_REAL && v.payload.real == 0.0);
}

// Evaluates both operands of `node`; afterwards they are the top two entries.
// A chain such as a + b + c + ... nests along its left operands as deep as it
// is long (the parser does not limit it), so every operator checks the native
// stack before it recurses.
inline void evaluateOperands(const BinaryExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    node->left->evaluate(frame);
    node->right->evaluate(frame);
}

// Two leaf operands are read in place instead of being pushed, when the stack
// has room for them (so that "Stack overflow" comes at the same depth).
inline bool readInPlace(const BinaryExpression* node, InterpreterThread* t) {
    return node->leafOperands && stackDepth(t) + 2 <= kValueStackCapacity;
}

inline void pushPair(InterpreterThread* t, const Value& a, const Value& b) {
    pushBusy(t, a);
    pushBusy(t, b);
}

// Evaluates both operands.  When both are integers, returns true with their
// values in *x and *y and nothing left on the stack; otherwise the operands
// are the top two entries.
inline bool integerOperands(const BinaryExpression* node, Frame* frame, int32_t* x, int32_t* y) {
    InterpreterThread* t = frame->thread;
    if (readInPlace(node, t)) {
        const Value* a = node->leftPlace.read(frame);
        const Value* b = node->rightPlace.read(frame);
        if (a->type == PELK_INTEGER && b->type == PELK_INTEGER) {
            *x = a->payload.integer;
            *y = b->payload.integer;
            return true;
        }
        pushPair(t, *a, *b);
        return false;
    }
    evaluateOperands(node, frame);
    const Value& a = stackTop(t, 1);
    const Value& b = stackTop(t, 0);
    if (a.type != PELK_INTEGER || b.type != PELK_INTEGER) return false;
    *x = a.payload.integer;
    *y = b.payload.integer;
    pop(t, 2);
    return true;
}

inline void pushInteger(Frame* frame, int32_t value) { push(frame->thread, makeInteger(value)); }

[[noreturn]] inline void fail(const Expression* node, Frame* frame, const char* message) {
    raiseAt(frame, &node->line, message);
}

// ---- + ----------------------------------------------------------------------------------

namespace {

// The text an operand contributes to a concatenation: its characters, or the
// formatted number in `buffer`.  False for any other type.
bool concatenationText(const Value& v, char* buffer, const char** text, std::size_t* length) {
    switch (v.type) {
    case PELK_STRING:
        *text = stringText(v);
        break;
    case PELK_INTEGER:
        std::snprintf(buffer, kRealTextSize, "%d", v.payload.integer);
        *text = buffer;
        break;
    case PELK_REAL:
        formatReal(v.payload.real, buffer);
        *text = buffer;
        break;
    default:
        return false;
    }
    *length = std::strlen(*text);
    return true;
}

void concatenate(const Expression* node, Frame* frame) {
    InterpreterThread* t = frame->thread;
    const Value& a = stackTop(t, 1);
    const Value& b = stackTop(t, 0);
    char leftBuffer[kRealTextSize];
    char rightBuffer[kRealTextSize];
    const char* leftText;
    const char* rightText;
    std::size_t leftLength, rightLength;
    if (!concatenationText(a, leftBuffer, &leftText, &leftLength))
        fail(node, frame, "Invalid left operand for + operator");
    if (!concatenationText(b, rightBuffer, &rightText, &rightLength))
        fail(node, frame, "Invalid right operand for + operator");
    std::size_t length = leftLength + rightLength;
    if (length >= UINT32_MAX - 32) pelkNotEnoughMemory();
    auto* result = static_cast<char*>(pelkAllocateObject(static_cast<uint32_t>(length + 1), nullptr));
    std::memcpy(result, leftText, leftLength);
    std::memcpy(result + leftLength, rightText, rightLength);
    result[length] = '\0';
    pop(t, 2);
    pushBusy(t, makeString(result));
}

void uniteArrays(Frame* frame) {
    InterpreterThread* t = frame->thread;
    PelkArray* result = pelkCloneArray(stackTop(t, 1).payload.array);
    pelkAddArray(result, stackTop(t).payload.array);
    pop(t, 2);
    pushBusy(t, makeArray(result));
}

void subtractFromArray(Frame* frame) {
    InterpreterThread* t = frame->thread;
    PelkArray* result = pelkCloneArray(stackTop(t, 1).payload.array);
    const Value& removed = stackTop(t);
    if (removed.type == PELK_ARRAY)
        pelkSubArray(result, removed.payload.array);
    else
        pelkDelArray(result, removed);
    pop(t, 2);
    pushBusy(t, makeArray(result));
}

}  // namespace

void AddExpression::evaluate(Frame* frame) const {
    int32_t x, y;
    if (integerOperands(this, frame, &x, &y)) [[likely]]
        return pushInteger(frame, wrapAdd(x, y));
    InterpreterThread* t = frame->thread;
    const Value& a = stackTop(t, 1);
    const Value& b = stackTop(t, 0);
    if (a.type == PELK_ARRAY && b.type == PELK_ARRAY) return uniteArrays(frame);
    if (a.type == PELK_STRING || b.type == PELK_STRING) return concatenate(this, frame);
    if (isNumber(a) && isNumber(b)) {
        replaceTop(t, 2, makeReal(asDouble(a) + asDouble(b)));
        return;
    }
    fail(this, frame, "Bad operands for + operator");
}

void SubExpression::evaluate(Frame* frame) const {
    int32_t x, y;
    if (integerOperands(this, frame, &x, &y)) [[likely]]
        return pushInteger(frame, wrapSub(x, y));
    InterpreterThread* t = frame->thread;
    const Value& a = stackTop(t, 1);
    const Value& b = stackTop(t, 0);
    if (a.type == PELK_ARRAY) return subtractFromArray(frame);
    if (isNumber(a) && isNumber(b)) {
        replaceTop(t, 2, makeReal(asDouble(a) - asDouble(b)));
        return;
    }
    fail(this, frame, "Bad operands for - operator");
}

void MulExpression::evaluate(Frame* frame) const {
    int32_t x, y;
    if (integerOperands(this, frame, &x, &y)) return pushInteger(frame, wrapMul(x, y));
    InterpreterThread* t = frame->thread;
    const Value& a = stackTop(t, 1);
    const Value& b = stackTop(t, 0);
    if (isNumber(a) && isNumber(b)) {
        replaceTop(t, 2, makeReal(asDouble(a) * asDouble(b)));
        return;
    }
    fail(this, frame, "Bad operands for * operator");
}

void DivExpression::evaluate(Frame* frame) const {
    int32_t x, y;
    if (integerOperands(this, frame, &x, &y)) {
        if (y == 0) fail(this, frame, "Divided by zero");
        return pushInteger(frame, wrapDiv(x, y));
    }
    InterpreterThread* t = frame->thread;
    const Value& a = stackTop(t, 1);
    const Value& b = stackTop(t, 0);
    if (isZero(b)) fail(this, frame, "Divided by zero");
    if (isNumber(a) && isNumber(b)) {
        replaceTop(t, 2, makeReal(asDouble(a) / asDouble(b)));
        return;
    }
    fail(this, frame, "Bad operands for / operator");
}

void ModExpression::evaluate(Frame* frame) const {
    int32_t x, y;
    if (integerOperands(this, frame, &x, &y)) {
        if (y == 0) fail(this, frame, "Divided by zero");
        return pushInteger(frame, wrapMod(x, y));
    }
    InterpreterThread* t = frame->thread;
    if (isZero(stackTop(t, 0))) fail(this, frame, "Divided by zero");
    fail(this, frame, "Bad operands for % operator");
}

// The five integer-only operators share one shape.
#define PELK_INTEGER_OPERATOR(Name, expression, message)                         \
    void Name::evaluate(Frame* frame) const {                                    \
        int32_t x, y;                                                            \
        if (!integerOperands(this, frame, &x, &y)) fail(this, frame, message);   \
        pushInteger(frame, expression);                                          \
    }
PELK_INTEGER_OPERATOR(BitOrExpression, x | y, "Bad operands for | operator")
PELK_INTEGER_OPERATOR(BitAndExpression, x & y, "Bad operands for & operator")
PELK_INTEGER_OPERATOR(BitXorExpression, x ^ y, "Bad operands for ^ operator")
PELK_INTEGER_OPERATOR(ShlExpression, shiftLeft(x, y), "Bad operands for << operator")
PELK_INTEGER_OPERATOR(ShrExpression, shiftRight(x, y), "Bad operands for >> operator")
#undef PELK_INTEGER_OPERATOR

// ---- Comparison and logic ------------------------------------------------------
//
// Each of these computes a truth; as a condition it is returned, as a value
// it is pushed as the integer 1 or 0.

namespace {

// The equality of the two operands; nothing is left on the stack.
bool operandsEqual(const BinaryExpression* node, Frame* frame) {
    InterpreterThread* t = frame->thread;
    if (readInPlace(node, t))
        return pelkEqual(*node->leftPlace.read(frame), *node->rightPlace.read(frame));
    evaluateOperands(node, frame);
    bool equal = pelkEqual(stackTop(t, 1), stackTop(t, 0)) != 0;
    pop(t, 2);
    return equal;
}

// Orders two operands: -1, 0 or 1 into *order, or false when they cannot be
// ordered.  A comparison with NaN is unordered (*order = 2): every relation
// is false then.
bool compareOperands(const Value& a, const Value& b, int* order) {
    if (a.type == PELK_INTEGER && b.type == PELK_INTEGER) {
        *order = (a.payload.integer > b.payload.integer) - (a.payload.integer < b.payload.integer);
        return true;
    }
    if (isNumber(a) && isNumber(b)) {
        double x = asDouble(a), y = asDouble(b);
        *order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
        return true;
    }
    if (a.type == PELK_STRING && b.type == PELK_STRING) {
        int difference = std::strcmp(stringText(a), stringText(b));
        *order = (difference > 0) - (difference < 0);
        return true;
    }
    return false;
}

// The order of the two operands (see compareOperands); nothing is left on
// the stack.  Operands that cannot be ordered raise `message`.
int operandOrder(const BinaryExpression* node, Frame* frame, const char* message) {
    int32_t x, y;
    if (integerOperands(node, frame, &x, &y)) return (x > y) - (x < y);
    InterpreterThread* t = frame->thread;
    int order;
    if (!compareOperands(stackTop(t, 1), stackTop(t, 0), &order)) fail(node, frame, message);
    pop(t, 2);
    return order;
}

inline void pushTruth(Frame* frame, bool truth) { push(frame->thread, makeBoolean(truth)); }

}  // namespace

bool EqExpression::evaluateCondition(Frame* frame) const { return operandsEqual(this, frame); }
void EqExpression::evaluate(Frame* frame) const { pushTruth(frame, operandsEqual(this, frame)); }
bool NeExpression::evaluateCondition(Frame* frame) const { return !operandsEqual(this, frame); }
void NeExpression::evaluate(Frame* frame) const { pushTruth(frame, !operandsEqual(this, frame)); }

#define PELK_ORDERING_OPERATOR(Name, holds, message)                        \
    bool Name::evaluateCondition(Frame* frame) const {                      \
        int order = operandOrder(this, frame, message);                     \
        return order != 2 && (holds);                                       \
    }                                                                       \
    void Name::evaluate(Frame* frame) const { pushTruth(frame, evaluateCondition(frame)); }
PELK_ORDERING_OPERATOR(GtExpression, order > 0, "Bad operands for > operator")
PELK_ORDERING_OPERATOR(GeExpression, order >= 0, "Bad operands for >= operator")
PELK_ORDERING_OPERATOR(LtExpression, order < 0, "Bad operands for < operator")
PELK_ORDERING_OPERATOR(LeExpression, order <= 0, "Bad operands for <= operator")
#undef PELK_ORDERING_OPERATOR

bool LogicalAndExpression::evaluateCondition(Frame* frame) const {
    checkNativeStack(frame->thread);
    return isTrue(left, frame) && isTrue(right, frame);
}
void LogicalAndExpression::evaluate(Frame* frame) const {
    pushTruth(frame, evaluateCondition(frame));
}
bool LogicalOrExpression::evaluateCondition(Frame* frame) const {
    checkNativeStack(frame->thread);
    return isTrue(left, frame) || isTrue(right, frame);
}
void LogicalOrExpression::evaluate(Frame* frame) const {
    pushTruth(frame, evaluateCondition(frame));
}

// ---- Unary -------------------------------------------------------------------------------------

void NegateExpression::evaluate(Frame* frame) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    const Value& v = stackTop(t);
    if (v.type == PELK_INTEGER)
        replaceTop(t, 1, makeInteger(wrapSub(0, v.payload.integer)));
    else if (v.type == PELK_REAL)
        replaceTop(t, 1, makeReal(-v.payload.real));
    else
        fail(this, frame, "Bad operand for unary minus operator");
}

void NotExpression::evaluate(Frame* frame) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    const Value& v = stackTop(t);
    bool result;
    switch (v.type) {
    case PELK_INTEGER:
        result = v.payload.integer == 0;
        break;
    case PELK_REAL:
        result = v.payload.real == 0.0;
        break;
    case PELK_STRING:
    case PELK_RAW_POINTER:
        result = v.payload.pointer == nullptr;
        break;
    case PELK_FUNCTION:
        fail(this, frame, "Operand for ! operator can not be Function");
    default:
        fail(this, frame, "Bad operand for ! operator");
    }
    replaceTop(t, 1, makeBoolean(result));
}

void BitNotExpression::evaluate(Frame* frame) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    const Value& v = stackTop(t);
    if (v.type != PELK_INTEGER) fail(this, frame, "Bad operand for ~ operator");
    replaceTop(t, 1, makeInteger(~v.payload.integer));
}

}  // namespace pelk
