// Assignment, compound assignment, increment and decrement, and the
// conditional operator.
//
// The assignment nodes never look at what kind of place their target is:
// they drive it through the l-value operations (store, fetchForUpdate,
// storeAfterFetch) that variables, elements and environment variables
// implement.
#pragma once

#include "eval/constants.h"

namespace pelk {

class AssignExpression final : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    void evaluateForEffect(Frame* frame) const override;
    bool effectExecutor(EffectExecutor* effect) const override;

    // The peak of the whole assignment when the value and the place are
    // both found without the stack (the value stays on the stack below the
    // place while the place is found); kNoDirectValue otherwise.
    int32_t assignPeak = kNoDirectValue;
    // The target when it is a variable, and then the right operand's
    // integer program if it has one (set by resolve): `v = (v * 31 + i) % m`
    // stores the program's result without a virtual call on either side.
    const class VariableReference* variableTarget = nullptr;
    const IntegerCode* rightCode = nullptr;
    // The target when it is an element read of two leaves (`a[k]`; set by
    // resolve).
    const class IndexExpression* elementTarget = nullptr;
};

// Base of the ten compound assignments: resolves like `=` and combines the
// target's current value with the right operand by `combine`.
class CompoundAssignExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    void resolve(ResolveContext& context, bool asTarget) override;
    bool effectExecutor(EffectExecutor* effect) const override;

    // The target when it is a variable and the right operand has a direct
    // value (set by resolve): updated without the stack.
    const class VariableReference* directTarget = nullptr;
    // The target when it is an element read of two leaves (`a[k]`; set by
    // resolve).
    const class IndexExpression* elementTarget = nullptr;
    // For `v += x * y` and `v -= x * y` whose factors are integer operands
    // (leaves, `a[k]`, `a[k][j]`): the factors (set by resolve).
    IntegerOperand leftFactor;
    IntegerOperand rightFactor;
};

#define PELK_COMPOUND_ASSIGN_NODES(X)                                                   \
    X(AddAssignExpression) X(SubAssignExpression) X(MulAssignExpression)                \
    X(DivAssignExpression) X(ModAssignExpression) X(BitOrAssignExpression)              \
    X(BitXorAssignExpression) X(BitAndAssignExpression) X(ShlAssignExpression)          \
    X(ShrAssignExpression)

#define PELK_DECLARE_COMPOUND_NODE(Name)                          \
    class Name final : public CompoundAssignExpression {          \
    public:                                                       \
        using CompoundAssignExpression::CompoundAssignExpression; \
        void evaluate(Frame* frame) const override;               \
        void evaluateForEffect(Frame* frame) const override;      \
    };
PELK_COMPOUND_ASSIGN_NODES(PELK_DECLARE_COMPOUND_NODE)
#undef PELK_DECLARE_COMPOUND_NODE

// Base of ++ and --, prefix and postfix.
class StepExpression : public UnaryExpression {
public:
    StepExpression(int32_t line, Expression* operand, bool increment, bool prefix)
        : UnaryExpression(line, operand), increment(increment), prefix(prefix) {}
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    void evaluateForEffect(Frame* frame) const override;
    bool effectExecutor(EffectExecutor* effect) const override;

    bool increment;
    bool prefix;
    // The operand when it is a variable (set by resolve): stepped in place.
    const class VariableReference* variable = nullptr;
};

class PreIncrementExpression final : public StepExpression {
public:
    PreIncrementExpression(int32_t line, Expression* operand)
        : StepExpression(line, operand, true, true) {}
};
class PreDecrementExpression final : public StepExpression {
public:
    PreDecrementExpression(int32_t line, Expression* operand)
        : StepExpression(line, operand, false, true) {}
};
class PostIncrementExpression final : public StepExpression {
public:
    PostIncrementExpression(int32_t line, Expression* operand)
        : StepExpression(line, operand, true, false) {}
};
class PostDecrementExpression final : public StepExpression {
public:
    PostDecrementExpression(int32_t line, Expression* operand)
        : StepExpression(line, operand, false, false) {}
};

class ConditionalExpression final : public Expression {
public:
    ConditionalExpression(int32_t line, Expression* condition, Expression* ifTrue,
                          Expression* ifFalse)
        : Expression(line), condition(condition), ifTrue(ifTrue), ifFalse(ifFalse) {}
    ~ConditionalExpression() override;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;

    Expression* condition;
    Expression* ifTrue;
    Expression* ifFalse;
};

}  // namespace pelk
