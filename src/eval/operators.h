// Arithmetic, bitwise, comparison and logical operators.
//
// Each binary node evaluates its left operand, then its right operand, and
// decides on the pair of type codes; integers wrap at 32 bits, an integer
// meeting a real becomes a real, and `+` concatenates when either side is a
// string and unites arrays.  Truth values are the integers 1 and 0.
#pragma once

#include "eval/node.h"

namespace pelk {

#define PELK_ARITHMETIC_NODES(X)                                                          \
    X(SubExpression, kSub) X(MulExpression, kMul)                                         \
    X(DivExpression, kDiv) X(ModExpression, kMod) X(BitOrExpression, kBitOr)              \
    X(BitAndExpression, kBitAnd) X(BitXorExpression, kBitXor) X(ShlExpression, kShl)      \
    X(ShrExpression, kShr)

// Fills a when both operands of `node` are leaves.
inline bool arithmeticOfLeaves(const BinaryExpression* node, LeafArithmetic::Operation operation,
                               LeafArithmetic* a) {
    if (node->leftPlace.kind == LeafPlace::kNotLeaf || node->rightPlace.kind == LeafPlace::kNotLeaf)
        return false;
    a->operation = operation;
    a->left = node->leftPlace;
    a->right = node->rightPlace;
    return true;
}

// Operators whose value is a truth value also answer as conditions without
// pushing anything.

#define PELK_DECLARE_ARITHMETIC_NODE(Name, operation)                        \
    class Name final : public BinaryExpression {                             \
    public:                                                                  \
        using BinaryExpression::BinaryExpression;                            \
        void evaluate(Frame* frame) const override;                          \
        Value value(Frame* frame) const override;                            \
        int32_t directPeak() const override {                                \
            return combinedPeak(left->peak, peakAbove(1, right->peak));      \
        }                                                                    \
        bool leafArithmetic(LeafArithmetic* a) const override {              \
            return arithmeticOfLeaves(this, LeafArithmetic::operation, a);   \
        }                                                                    \
        LeafArithmetic::Operation integerOperation() const override {        \
            return LeafArithmetic::operation;                                \
        }                                                                    \
    };
PELK_ARITHMETIC_NODES(PELK_DECLARE_ARITHMETIC_NODE)
#undef PELK_DECLARE_ARITHMETIC_NODE

// `+`, which also joins strings.  A chain a + b + c + ... nests along its
// left operands; its direct value is computed along the chain in one loop,
// and once the value so far is a string, the texts of the remaining
// operands are gathered and joined into one new string at the end instead
// of a new string at every `+`.
class AddExpression final : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    void operandsResolved() override;
    void evaluate(Frame* frame) const override;
    Value value(Frame* frame) const override;
    int32_t directPeak() const override {
        return combinedPeak(left->peak, peakAbove(1, right->peak));
    }
    bool leafArithmetic(LeafArithmetic* a) const override {
        return arithmeticOfLeaves(this, LeafArithmetic::kAdd, a);
    }
    LeafArithmetic::Operation integerOperation() const override { return LeafArithmetic::kAdd; }

    // The left operand when it is a `+` too, and the length of each operand
    // that is a string constant, or -1 (set by resolve).
    const AddExpression* leftAdd = nullptr;
    int64_t leftConstantLength = -1;
    int64_t rightConstantLength = -1;
};

#define PELK_DECLARE_TRUTH_NODE(Name, peakRule, extra)                   \
    class Name final : public BinaryExpression {                         \
    public:                                                              \
        using BinaryExpression::BinaryExpression;                        \
        void evaluate(Frame* frame) const override;                      \
        bool evaluateCondition(Frame* frame) const override;             \
        Value value(Frame* frame) const override;                        \
        int32_t directPeak() const override { return peakRule; }         \
        extra                                                            \
    };
// A comparison holds its left operand on the stack while the right one is
// evaluated; the logical operators pop each operand before the next.
#define PELK_DECLARE_COMPARISON_NODE(Name, relation)                                 \
    PELK_DECLARE_TRUTH_NODE(Name, combinedPeak(left->peak, peakAbove(1, right->peak)), \
        bool leafComparison(LeafComparison* c) const override {                      \
            return compareLeaves(this, LeafComparison::relation, c);                 \
        })

// Fills c when both operands of `node` are leaves.
inline bool compareLeaves(const BinaryExpression* node, LeafComparison::Relation relation,
                          LeafComparison* c) {
    if (node->leftPlace.kind == LeafPlace::kNotLeaf || node->rightPlace.kind == LeafPlace::kNotLeaf)
        return false;
    c->left = node->leftPlace;
    c->right = node->rightPlace;
    c->relation = relation;
    return true;
}

PELK_DECLARE_COMPARISON_NODE(EqExpression, kEqual)
PELK_DECLARE_COMPARISON_NODE(NeExpression, kUnequal)
PELK_DECLARE_COMPARISON_NODE(GtExpression, kGreater)
PELK_DECLARE_COMPARISON_NODE(GeExpression, kGreaterOrEqual)
PELK_DECLARE_COMPARISON_NODE(LtExpression, kLess)
PELK_DECLARE_COMPARISON_NODE(LeExpression, kLessOrEqual)
PELK_DECLARE_TRUTH_NODE(LogicalAndExpression, combinedPeak(left->peak, right->peak), )
PELK_DECLARE_TRUTH_NODE(LogicalOrExpression, combinedPeak(left->peak, right->peak), )
#undef PELK_DECLARE_COMPARISON_NODE
#undef PELK_DECLARE_TRUTH_NODE

class NegateExpression final : public UnaryExpression {
public:
    using UnaryExpression::UnaryExpression;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    Value value(Frame* frame) const override;
};

class NotExpression final : public UnaryExpression {
public:
    using UnaryExpression::UnaryExpression;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    Value value(Frame* frame) const override;
};

class BitNotExpression final : public UnaryExpression {
public:
    using UnaryExpression::UnaryExpression;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    Value value(Frame* frame) const override;
};

}  // namespace pelk
