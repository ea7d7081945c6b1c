// Names: the resolve-time scope model and references to variables.
//
// There are no declarations.  Resolve binds every name once: to a slot of the
// current function's frame or of an enclosing function's frame (reached by a
// fixed number of static links), to a variable of an imported module, or to a
// primitive.  At run time an access is a walk of `depth` static links and an
// index, never a lookup by name.
#pragma once

#include "eval/node.h"

struct PrimitiveDescriptor;

namespace pelk {

class VariableReference final : public Expression {
public:
    VariableReference(int32_t line, NameEntry* name) : Expression(line), name(name) {}

    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;
    Value value(Frame* frame) const override;
    void fetchForUpdate(Frame* frame) const override;
    void storeAfterFetch(Frame* frame, Value v) const override;
    void store(Frame* frame, Value v) const override;
    bool isAssignable() const override { return true; }
    int32_t placePeakOf() const override { return 0; }
    void storeDirect(Frame* frame, Value v) const override { *place(frame) = v; }
    FunctionDefinition* boundFunction() const override { return function; }
    bool leafPlace(LeafPlace* place) const override;

    // The slot this reference designates in `frame`'s context.
    Value* place(Frame* frame) const { return const_cast<Value*>(where.read(frame)); }

    NameEntry* name;
    LeafPlace where;                       // the slot, unless a primitive is named
    PrimitiveDescriptor* primitive = nullptr;
    FunctionDefinition* function = nullptr;

private:
    void resolveBinding(ResolveContext& context, bool asTarget);
};

}  // namespace pelk
