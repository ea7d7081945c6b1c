#include "eval/operators.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "collections/array.h"
#include "eval/arithmetic.h"
#include "memory/heap.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

namespace {

inline bool isZero(const Value& v) {
    return (isInteger(v) && v.payload.integer == 0) ||
           (isReal(v) && v.payload.real == 0.0);
}


// ---- Operand evaluation -----------------------------------------------------------
//
// Every binary operator is one rule that combines two operand Values.  The
// operands come either straight from their direct values (when the node has
// one and the stack has room for its peak) or through the stack, where they
// stay rooted while the rule runs.  A chain such as a + b + c + ... nests
// along its left operands as deep as it is long (the parser does not limit
// it), so both ways check the native stack before they recurse.

using Rule = Value (*)(const Expression* node, Frame* frame, const Value& a, const Value& b);

template <Rule rule>
Value directBinary(const BinaryExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    if (const IntegerCode* code = node->integerCode) {
        int32_t result;
        if (code->run(frame, &result)) [[likely]] return makeInteger(result);
    }
    Value leftScratch, rightScratch;
    const Value* a =
        operandRef(node->left, node->leftPlace, node->leftArithmetic, frame, &leftScratch);
    const Value* b =
        operandRef(node->right, node->rightPlace, node->rightArithmetic, frame, &rightScratch);
    return rule(node, frame, *a, *b);
}

template <Rule rule>
void evaluateBinary(const BinaryExpression* node, Frame* frame) {
    InterpreterThread* t = frame->thread;
    if (fitsDirect(node, t)) [[likely]] {
        push(t, directBinary<rule>(node, frame));
        return;
    }
    checkNativeStack(t);
    node->left->evaluate(frame);
    node->right->evaluate(frame);
    Value result = rule(node, frame, stackTop(t, 1), stackTop(t, 0));
    replaceTop(t, 2, result);
}

// ---- + ----------------------------------------------------------------------------------

// The length of a string's text: strings carry none, their text is measured.
std::size_t textLength(const char* text) { return std::strlen(text); }

// The texts of a chain of `+` while it is joined: the pieces the operands
// contribute, copied into one new string at the end.  Used only for direct
// values, whose evaluation cannot collect, so a piece may point into a
// string that no root holds.
class JoinedText {
public:
    // Adds the text v contributes to a concatenation: its characters, or
    // its number's display text.  False for any other type.  Raises "Not
    // enough memory" when the text so far would no longer fit a string.
    bool add(InterpreterThread* t, const Value& v) {
        switch (v.type) {
        case PELK_STRING: {
            const char* text = stringText(v);
            append(t, Piece{text, textLength(text), 0});
            return true;
        }
        case PELK_INTEGER:
            append(t, Piece{nullptr, integerTextLength(v.payload.integer), v.payload.integer});
            return true;
        case PELK_REAL:
            addReal(t, v.payload.real);
            return true;
        default:
            return false;
        }
    }

    // The same for an operand whose length is known: -1 when it is not.
    bool add(InterpreterThread* t, const Value& v, int64_t knownLength) {
        if (knownLength < 0) return add(t, v);
        append(t, Piece{stringText(v), static_cast<std::size_t>(knownLength), 0});
        return true;
    }

    // A new string holding the pieces in order.
    char* join(InterpreterThread* t) {
        char* text = allocateStringBuffer(t, length_);
        char* out = text;
        for (const Piece* piece = pieces_; piece != pieces_ + count_; piece++) {
            if (piece->text != nullptr)
                std::memcpy(out, piece->text, piece->length);
            else
                writeIntegerText(piece->integer, piece->length, out);
            out += piece->length;
        }
        count_ = 0;
        return text;
    }

private:
    struct Piece {
        const char* text;  // null for an integer, whose digits the join writes
        std::size_t length;
        int32_t integer;
    };
    // A longer chain has its pieces so far joined into one first.
    static constexpr int kPieceCount = 16;

    void append(InterpreterThread* t, const Piece& piece) {
        // Concatenation raises when the result with its NUL would pass the
        // largest object, as allocating it would.
        if (piece.length >= kLargestPayload - length_) pelkNotEnoughMemory();
        if (count_ == kPieceCount) [[unlikely]] {
            std::size_t length = length_;
            pieces_[0] = Piece{join(t), length, 0};
            count_ = 1;
        }
        pieces_[count_++] = piece;
        length_ += piece.length;
    }

    // A real's text is up to kRealTextSize bytes: rather than room for it in
    // every chain, it gets a string of its own, as a `+` made before.
    [[gnu::noinline]] void addReal(InterpreterThread* t, double real) {
        char buffer[kRealTextSize];
        formatReal(real, buffer);
        std::size_t length = textLength(buffer);
        char* text = allocateStringBuffer(t, length);
        std::memcpy(text, buffer, length);
        append(t, Piece{text, length, 0});
    }

    Piece pieces_[kPieceCount];
    int count_ = 0;
    std::size_t length_ = 0;
};

Value concatenate(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    JoinedText text;
    InterpreterThread* t = frame->thread;
    if (!text.add(t, a)) fail(node, frame, "Invalid left operand for + operator");
    if (!text.add(t, b)) fail(node, frame, "Invalid right operand for + operator");
    return makeString(text.join(t));
}

Value addRule(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    if (bothIntegers(a, b)) [[likely]]
        return makeInteger(wrapAdd(a.payload.integer, b.payload.integer));
    if (isArray(a) && isArray(b)) {
        PelkArray* result = pelkCloneArray(a.payload.array);
        pelkAddArray(result, b.payload.array);
        return makeArray(result);
    }
    if (isString(a) || isString(b)) return concatenate(node, frame, a, b);
    if (isNumber(a) && isNumber(b)) return makeReal(asDouble(a) + asDouble(b));
    fail(node, frame, "Bad operands for + operator");
}

// The direct value of a chain of `+` from the node chain[level] up to
// chain[0], once the value so far (a) or chain[level]'s right operand (b)
// is a string: every later `+` joins too, so the texts are gathered and
// one string is made.  Each operand is evaluated, and each text it cannot
// give raised, at the same point as `+` by `+`.
[[gnu::noinline]] Value joinChain(const AddExpression* const* chain, int level, Frame* frame,
                                  const Value& a, const Value& b) {
    InterpreterThread* t = frame->thread;
    JoinedText text;
    const AddExpression* node = chain[level];
    // a is the value so far; it is the node's own left operand only for the
    // innermost node.
    int64_t leftLength = node->leftAdd == nullptr ? node->leftConstantLength : -1;
    if (!text.add(t, a, leftLength)) fail(node, frame, "Invalid left operand for + operator");
    if (!text.add(t, b, node->rightConstantLength))
        fail(node, frame, "Invalid right operand for + operator");
    while (--level >= 0) {
        node = chain[level];
        Value scratch;
        const Value* v =
            operandRef(node->right, node->rightPlace, node->rightArithmetic, frame, &scratch);
        if (!text.add(t, *v, node->rightConstantLength))
            fail(node, frame, "Invalid right operand for + operator");
    }
    return makeString(text.join(t));
}

// The length of a string constant's text; -1 for any other operand.
int64_t constantTextLength(const LeafPlace& place) {
    if (place.kind != LeafPlace::kConstant || !isString(*place.constant)) return -1;
    return static_cast<int64_t>(textLength(stringText(*place.constant)));
}

// Chains longer than this are taken in steps: the rest is the value of the
// last node's left operand, a chain of its own.
constexpr int kChainStep = 32;

// ---- - * / % ------------------------------------------------------------------------------

Value subRule(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    if (bothIntegers(a, b)) [[likely]]
        return makeInteger(wrapSub(a.payload.integer, b.payload.integer));
    if (isArray(a)) {
        PelkArray* result = pelkCloneArray(a.payload.array);
        if (isArray(b))
            pelkSubArray(result, b.payload.array);
        else
            pelkDelArray(result, b);
        return makeArray(result);
    }
    if (isNumber(a) && isNumber(b)) return makeReal(asDouble(a) - asDouble(b));
    fail(node, frame, "Bad operands for - operator");
}

Value mulRule(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    if (bothIntegers(a, b)) [[likely]]
        return makeInteger(wrapMul(a.payload.integer, b.payload.integer));
    if (isNumber(a) && isNumber(b)) return makeReal(asDouble(a) * asDouble(b));
    fail(node, frame, "Bad operands for * operator");
}

Value divRule(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    if (isZero(b)) fail(node, frame, "Divided by zero");
    if (bothIntegers(a, b)) return makeInteger(wrapDiv(a.payload.integer, b.payload.integer));
    if (isNumber(a) && isNumber(b)) return makeReal(asDouble(a) / asDouble(b));
    fail(node, frame, "Bad operands for / operator");
}

Value modRule(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    if (isZero(b)) fail(node, frame, "Divided by zero");
    if (bothIntegers(a, b)) return makeInteger(wrapMod(a.payload.integer, b.payload.integer));
    fail(node, frame, "Bad operands for % operator");
}

#define PELK_INTEGER_RULE(name, operation, message)                                    \
    Value name(const Expression* node, Frame* frame, const Value& a, const Value& b) {  \
        return integerOperation(node, frame, a, b, operation, message);                  \
    }
PELK_INTEGER_RULE(bitOrRule, bitOr, "Bad operands for | operator")
PELK_INTEGER_RULE(bitAndRule, bitAnd, "Bad operands for & operator")
PELK_INTEGER_RULE(bitXorRule, bitXor, "Bad operands for ^ operator")
PELK_INTEGER_RULE(shlRule, shiftLeft, "Bad operands for << operator")
PELK_INTEGER_RULE(shrRule, shiftRight, "Bad operands for >> operator")
#undef PELK_INTEGER_RULE

// ---- Comparison -----------------------------------------------------------------------
//
// Each comparison computes a truth; as a condition it is returned, as a value
// it is the integer 1 or 0.

// Orders two operands: -1, 0 or 1 into *order, or false when they cannot be
// ordered.  A comparison with NaN is unordered (*order = 2): every relation
// is false then.
bool compareOperands(const Value& a, const Value& b, int* order) {
    if (bothIntegers(a, b)) {
        *order = (a.payload.integer > b.payload.integer) - (a.payload.integer < b.payload.integer);
        return true;
    }
    if (isNumber(a) && isNumber(b)) {
        double x = asDouble(a), y = asDouble(b);
        *order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
        return true;
    }
    if (isString(a) && isString(b)) {
        int difference = std::strcmp(stringText(a), stringText(b));
        *order = (difference > 0) - (difference < 0);
        return true;
    }
    return false;
}

using Test = bool (*)(const Expression* node, Frame* frame, const Value& a, const Value& b);

template <Test test>
bool testOperands(const BinaryExpression* node, Frame* frame) {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    if (fitsDirect(node, t)) [[likely]] {
        Value leftScratch, rightScratch;
        const Value* a =
            operandRef(node->left, node->leftPlace, node->leftArithmetic, frame, &leftScratch);
        const Value* b =
            operandRef(node->right, node->rightPlace, node->rightArithmetic, frame, &rightScratch);
        return test(node, frame, *a, *b);
    }
    node->left->evaluate(frame);
    // A leaf right operand (`length(a) == 0`) is read in place where its push
    // would fit; where it would not, its evaluation raises "Stack overflow".
    if (node->rightPlace.kind != LeafPlace::kNotLeaf && stackDepth(t) < kValueStackCapacity) {
        bool truth = test(node, frame, stackTop(t), *node->rightPlace.read(frame));
        pop(t);
        return truth;
    }
    node->right->evaluate(frame);
    bool truth = test(node, frame, stackTop(t, 1), stackTop(t, 0));
    pop(t, 2);
    return truth;
}

bool equalTest(const Expression*, Frame*, const Value& a, const Value& b) {
    if (bothIntegers(a, b)) return a.payload.integer == b.payload.integer;
    return pelkEqual(a, b) != 0;
}
bool unequalTest(const Expression* node, Frame* frame, const Value& a, const Value& b) {
    return !equalTest(node, frame, a, b);
}

#define PELK_ORDERING_TEST(name, holds, message)                                          \
    bool name(const Expression* node, Frame* frame, const Value& a, const Value& b) {    \
        if (bothIntegers(a, b)) [[likely]] {                                              \
            int32_t x = a.payload.integer, y = b.payload.integer;                         \
            int order = (x > y) - (x < y);                                                \
            return holds;                                                                 \
        }                                                                                 \
        int order;                                                                        \
        if (!compareOperands(a, b, &order)) fail(node, frame, message);                   \
        return order != 2 && (holds);                                                     \
    }
PELK_ORDERING_TEST(greaterTest, order > 0, "Bad operands for > operator")
PELK_ORDERING_TEST(greaterOrEqualTest, order >= 0, "Bad operands for >= operator")
PELK_ORDERING_TEST(lessTest, order < 0, "Bad operands for < operator")
PELK_ORDERING_TEST(lessOrEqualTest, order <= 0, "Bad operands for <= operator")
#undef PELK_ORDERING_TEST

}  // namespace

// ---- Node operations --------------------------------------------------------------------

void AddExpression::operandsResolved() {
    leftAdd = dynamic_cast<const AddExpression*>(left);
    leftConstantLength = constantTextLength(leftPlace);
    rightConstantLength = constantTextLength(rightPlace);
}

// Along the chain from the innermost `+` outwards, each right operand is
// evaluated and added to the value so far, as nested `+` nodes would do,
// without the native recursion.
Value AddExpression::value(Frame* frame) const {
    checkNativeStack(frame->thread);
    if (const IntegerCode* code = integerCode) {
        int32_t result;
        if (code->run(frame, &result)) [[likely]] return makeInteger(result);
    }
    const AddExpression* chain[kChainStep];
    int count = 0;
    for (const AddExpression* node = this; node != nullptr && count < kChainStep;
         node = node->leftAdd)
        chain[count++] = node;
    const AddExpression* innermost = chain[count - 1];
    Value sum;
    const Value* a = operandRef(innermost->left, innermost->leftPlace, innermost->leftArithmetic,
                                frame, &sum);
    for (int level = count - 1; level >= 0; level--) {
        const AddExpression* node = chain[level];
        Value scratch;
        const Value* b =
            operandRef(node->right, node->rightPlace, node->rightArithmetic, frame, &scratch);
        if (isString(*a) || isString(*b)) return joinChain(chain, level, frame, *a, *b);
        sum = addRule(node, frame, *a, *b);
        a = &sum;
    }
    return *a;
}

void AddExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (fitsDirect(this, t)) [[likely]] {
        push(t, AddExpression::value(frame));
        return;
    }
    checkNativeStack(t);
    left->evaluate(frame);
    right->evaluate(frame);
    Value result = addRule(this, frame, stackTop(t, 1), stackTop(t, 0));
    replaceTop(t, 2, result);
}

#define PELK_DEFINE_ARITHMETIC_NODE(Name, rule)                                              \
    void Name::evaluate(Frame* frame) const { evaluateBinary<rule>(this, frame); }          \
    Value Name::value(Frame* frame) const { return directBinary<rule>(this, frame); }
PELK_DEFINE_ARITHMETIC_NODE(SubExpression, subRule)
PELK_DEFINE_ARITHMETIC_NODE(MulExpression, mulRule)
PELK_DEFINE_ARITHMETIC_NODE(DivExpression, divRule)
PELK_DEFINE_ARITHMETIC_NODE(ModExpression, modRule)
PELK_DEFINE_ARITHMETIC_NODE(BitOrExpression, bitOrRule)
PELK_DEFINE_ARITHMETIC_NODE(BitAndExpression, bitAndRule)
PELK_DEFINE_ARITHMETIC_NODE(BitXorExpression, bitXorRule)
PELK_DEFINE_ARITHMETIC_NODE(ShlExpression, shlRule)
PELK_DEFINE_ARITHMETIC_NODE(ShrExpression, shrRule)
#undef PELK_DEFINE_ARITHMETIC_NODE

#define PELK_DEFINE_COMPARISON_NODE(Name, test)                                               \
    bool Name::evaluateCondition(Frame* frame) const { return testOperands<test>(this, frame); } \
    void Name::evaluate(Frame* frame) const {                                                 \
        bool truth = testOperands<test>(this, frame);                                         \
        push(frame->thread, makeBoolean(truth));                                              \
    }                                                                                         \
    Value Name::value(Frame* frame) const { return makeBoolean(testOperands<test>(this, frame)); }
PELK_DEFINE_COMPARISON_NODE(EqExpression, equalTest)
PELK_DEFINE_COMPARISON_NODE(NeExpression, unequalTest)
PELK_DEFINE_COMPARISON_NODE(GtExpression, greaterTest)
PELK_DEFINE_COMPARISON_NODE(GeExpression, greaterOrEqualTest)
PELK_DEFINE_COMPARISON_NODE(LtExpression, lessTest)
PELK_DEFINE_COMPARISON_NODE(LeExpression, lessOrEqualTest)
#undef PELK_DEFINE_COMPARISON_NODE

// ---- Logic ---------------------------------------------------------------------------------

bool LogicalAndExpression::evaluateCondition(Frame* frame) const {
    checkNativeStack(frame->thread);
    return isTrue(left, frame) && isTrue(right, frame);
}
void LogicalAndExpression::evaluate(Frame* frame) const {
    bool truth = evaluateCondition(frame);
    push(frame->thread, makeBoolean(truth));
}
Value LogicalAndExpression::value(Frame* frame) const {
    return makeBoolean(evaluateCondition(frame));
}

bool LogicalOrExpression::evaluateCondition(Frame* frame) const {
    checkNativeStack(frame->thread);
    return isTrue(left, frame) || isTrue(right, frame);
}
void LogicalOrExpression::evaluate(Frame* frame) const {
    bool truth = evaluateCondition(frame);
    push(frame->thread, makeBoolean(truth));
}
Value LogicalOrExpression::value(Frame* frame) const {
    return makeBoolean(evaluateCondition(frame));
}

// ---- Unary -------------------------------------------------------------------------------------

namespace {

Value negateRule(const Expression* node, Frame* frame, const Value& v) {
    if (isInteger(v)) return makeInteger(wrapSub(0, v.payload.integer));
    if (isReal(v)) return makeReal(-v.payload.real);
    fail(node, frame, "Bad operand for unary minus operator");
}

Value notRule(const Expression* node, Frame* frame, const Value& v) {
    switch (v.type) {
    case PELK_INTEGER:
        return makeBoolean(v.payload.integer == 0);
    case PELK_REAL:
        return makeBoolean(v.payload.real == 0.0);
    case PELK_STRING:
    case PELK_RAW_POINTER:
        return makeBoolean(v.payload.pointer == nullptr);
    case PELK_FUNCTION:
        fail(node, frame, "Operand for ! operator can not be Function");
    default:
        fail(node, frame, "Bad operand for ! operator");
    }
}

Value bitNotRule(const Expression* node, Frame* frame, const Value& v) {
    if (!isInteger(v)) fail(node, frame, "Bad operand for ~ operator");
    return makeInteger(~v.payload.integer);
}

using UnaryRule = Value (*)(const Expression* node, Frame* frame, const Value& v);

template <UnaryRule rule>
Value directUnary(const UnaryExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    return rule(node, frame, node->operand->value(frame));
}

template <UnaryRule rule>
void evaluateUnary(const UnaryExpression* node, Frame* frame) {
    InterpreterThread* t = frame->thread;
    if (fitsDirect(node, t)) [[likely]] {
        push(t, directUnary<rule>(node, frame));
        return;
    }
    checkNativeStack(t);
    node->operand->evaluate(frame);
    Value result = rule(node, frame, stackTop(t));
    replaceTop(t, 1, result);
}

}  // namespace

#define PELK_DEFINE_UNARY_NODE(Name, rule)                                                     \
    void Name::evaluate(Frame* frame) const { evaluateUnary<rule>(this, frame); }             \
    Value Name::value(Frame* frame) const { return directUnary<rule>(this, frame); }          \
    void Name::resolve(ResolveContext& context, bool asTarget) {                               \
        UnaryExpression::resolve(context, asTarget);                                          \
        peak = operand->peak;                                                                 \
    }
PELK_DEFINE_UNARY_NODE(NegateExpression, negateRule)
PELK_DEFINE_UNARY_NODE(NotExpression, notRule)
PELK_DEFINE_UNARY_NODE(BitNotExpression, bitNotRule)
#undef PELK_DEFINE_UNARY_NODE

}  // namespace pelk
