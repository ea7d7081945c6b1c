// Constants, array constructors, element access and environment access.
#pragma once

#include "collections/array.h"
#include "eval/node.h"

namespace pelk {

// Integer, real and string constants hold one complete Value; a string
// constant's Value refers to a string-literal block that the node owns.
class ConstantExpression : public Expression {
public:
    ConstantExpression(int32_t line, Value value) : Expression(line), constant(value) { peak = 1; }
    void evaluate(Frame* frame) const override;
    Value value(Frame*) const override { return constant; }
    bool leafPlace(LeafPlace* place) const override {
        place->kind = LeafPlace::kConstant;
        place->constant = &constant;
        return true;
    }

    Value constant;
};

class IntegerConstant final : public ConstantExpression {
public:
    IntegerConstant(int32_t line, int32_t integer) : ConstantExpression(line, makeInteger(integer)) {}
};

class RealConstant final : public ConstantExpression {
public:
    RealConstant(int32_t line, double real) : ConstantExpression(line, makeReal(real)) {}
};

class StringConstant final : public ConstantExpression {
public:
    // `literal` comes from pelkAllocateStringLiteral; the node owns it.
    StringConstant(int32_t line, char* literal) : ConstantExpression(line, makeString(literal)) {}
    ~StringConstant() override;
};

class NullConstant final : public ConstantExpression {
public:
    explicit NullConstant(int32_t line) : ConstantExpression(line, Value{}) {}
};

// One entry of an array constructor; never evaluated on its own.
class ArrayElement final : public Expression {
public:
    ArrayElement(int32_t line, Expression* key, Expression* value)
        : Expression(line), key(key), value(value) {}
    ~ArrayElement() override;
    void resolve(ResolveContext& context, bool asTarget) override;

    Expression* key;             // null until resolve supplies the position
    Expression* value;
};

class ArrayConstructor final : public Expression {
public:
    ArrayConstructor(int32_t line, ArrayElement* elements) : Expression(line), elements(elements) {}
    ~ArrayConstructor() override;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;

    ArrayElement* elements;      // chained through next
    int32_t elementCount = 0;
    // Every element is keyed by its position (set by resolve): the keys are
    // 0 .. elementCount - 1, distinct and free of side effects.
    bool positional = false;
};

class IndexExpression final : public Expression {
public:
    IndexExpression(int32_t line, Expression* array, Expression* key)
        : Expression(line), array(array), key(key) {}
    ~IndexExpression() override;
    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    Value value(Frame* frame) const override;
    void fetchForUpdate(Frame* frame) const override;
    void storeAfterFetch(Frame* frame, Value v) const override;
    void store(Frame* frame, Value v) const override;
    int32_t placePeakOf() const override { return placePeak; }
    void storeDirect(Frame* frame, Value v) const override;
    bool isAssignable() const override { return true; }

    Expression* array;
    Expression* key;
    // The peak of finding the place (the array, then the key above it), or
    // kNoDirectValue when either has no direct value.
    int32_t placePeak = kNoDirectValue;
    // Where a leaf array or key is read in place (set by resolve).
    LeafPlace arrayPlace;
    LeafPlace keyPlace;
    // True when both the array and the key are leaves; then the array
    // expression of an enclosing element read (`b[k]` of `b[k][j]`) is read
    // by it inline, through `innerIndex`.
    bool leavesOnly = false;
    const IndexExpression* innerIndex = nullptr;

    // The direct value of an element read whose array and key are leaves.
    Value leafValue(Frame* frame) const;
};

// An operand that integer kernels read without calls: a leaf, an element
// read of two leaves (`a[k]`) or an element of such an element (`b[k][j]`).
// It gives an integer only when every array on the way holds a dense table
// and the value found is an integer; otherwise it answers false and the
// caller computes the expression as usual (reading changes nothing, so the
// general path finds the same values and raises what it always raised).
struct IntegerOperand {
    enum Shape : int32_t { kNone, kLeaf, kElement, kNestedElement };
    Shape shape = kNone;
    LeafPlace base;      // the leaf, or the outermost array
    LeafPlace innerKey;  // of b[k][j]: k
    LeafPlace key;       // of a[k]: k; of b[k][j]: j

    // Takes e's shape after resolve; false when it has none of the three.
    bool prepare(const Expression* e);

    template <Shape s>
    bool read(const Frame* frame, int32_t* out) const {
        const Value* v;
        Value element;
        if constexpr (s == kLeaf) {
            v = base.read(frame);
        } else {
            const Value* array = base.read(frame);
            Value inner;
            if constexpr (s == kNestedElement) {
                if (!denseElement(*array, *innerKey.read(frame), &inner)) return false;
                array = &inner;
            }
            if (!denseElement(*array, *key.read(frame), &element)) return false;
            v = &element;
        }
        if (v->type != PELK_INTEGER) return false;
        *out = v->payload.integer;
        return true;
    }

private:
    // The element of `array` at an integer key when the array holds a dense
    // table (null for an absent key); false for anything else.
    static bool denseElement(const Value& array, const Value& key, Value* out) {
        if (!isArray(array) || !isInteger(key)) return false;
        const ArrayTable* table = denseTableOf(array.payload.array);
        if (table == nullptr) return false;
        *out = denseValue(table, key.payload.integer);
        return true;
    }
};

// Calls f with the shape of `operand` as a compile-time constant, like
// withSpecialisedKind; the shape is not kNone.
template <typename F>
inline auto withOperandShape(const IntegerOperand& operand, F&& f) {
    switch (operand.shape) {
    case IntegerOperand::kLeaf:
        return f(std::integral_constant<IntegerOperand::Shape, IntegerOperand::kLeaf>{});
    case IntegerOperand::kElement:
        return f(std::integral_constant<IntegerOperand::Shape, IntegerOperand::kElement>{});
    default:
        return f(std::integral_constant<IntegerOperand::Shape, IntegerOperand::kNestedElement>{});
    }
}

class EnvironmentVariable final : public UnaryExpression {
public:
    using UnaryExpression::UnaryExpression;
    void evaluate(Frame* frame) const override;
    void fetchForUpdate(Frame* frame) const override;
    void storeAfterFetch(Frame* frame, Value v) const override;
    void store(Frame* frame, Value v) const override;
    bool isAssignable() const override { return true; }
};

}  // namespace pelk
