// Functions, frames and calls.
//
// A FunctionDefinition, each time it runs, makes a FunctionRecord (the code
// plus the frame it closes over) and stores it in the function's variable.
// A call evaluates its callee and calls what it finds: a script function in a
// new frame, a primitive through its trampoline, or the function a string
// names.  `par` runs the call in a new script thread.
#pragma once

#include <memory>

#include "eval/node.h"

struct PrimitiveDescriptor;

namespace pelk {

class FunctionDefinition final : public Statement {
public:
    FunctionDefinition(int32_t line, NameEntry* name, IdentifierList* parameters, Statement* body)
        : Statement(line), name(name), parameters(parameters), body(body) {}
    ~FunctionDefinition() override;

    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    NameEntry* name;
    IdentifierList* parameters;
    Statement* body;
    int32_t slot = 0;            // the function variable's slot
    int32_t parameterCount = 0;
    int32_t frameSize = 0;
};

class CallExpression : public Expression {
public:
    CallExpression(int32_t line, Expression* callee, Expression* arguments)
        : Expression(line), callee(callee), arguments(arguments) {}
    ~CallExpression() override;

    void resolve(ResolveContext& context, bool asTarget) override;
    void evaluate(Frame* frame) const override;

    Expression* callee;
    Expression* arguments;       // first argument; the others follow through next
    int32_t argumentCount = 0;
    // Where the callee is read in place when it is a leaf (a function's
    // variable, usually); set by resolve.
    LeafPlace calleePlace;
    // For a leaf callee whose arguments all have direct values: the stack
    // room the general protocol would use (the callee's entry, then each
    // argument's peak above it), and the shape of each argument.
    // Such a call, when the stack has that room, pushes nothing: the
    // arguments go straight into the new frame.  kNoDirectValue otherwise.
    int32_t argumentsPeak = kNoDirectValue;
    std::unique_ptr<DirectOperand[]> argumentShapes;
    // The primitive a callee names when resolve found it (`length(a)`); with
    // direct arguments the call collects them without the stack.
    PrimitiveDescriptor* directPrimitive = nullptr;
    // directPrimitive is the built-in `length` with one argument: the count
    // of an array argument is read in place, without calling it.
    bool countsLength = false;

protected:
    // Pushes the callee's value.
    void pushCallee(Frame* frame) const;
    // The script function `target` designates, with as many parameters as
    // there are arguments; raises `notAFunction` or the count message.
    FunctionRecord* calledFunction(Frame* frame, const Value& target,
                                   const char* notAFunction) const;
    // Evaluates the arguments in order into the slots from `slot`; with
    // keepPushed each also stays on the stack (par keeps them until its
    // thread starts).
    void evaluateArguments(Frame* frame, Value* slot, bool keepPushed) const;

private:
    // Sets argumentsPeak and argumentShapes (at resolve).
    void prepareDirectArguments();
    // A call through the value stack: the callee pushed, then each argument
    // evaluated above it.
    void callThroughStack(Frame* frame) const;
    // A call of directPrimitive with direct arguments (argumentsPeak fits).
    void callPrimitiveDirect(Frame* frame) const;
    void directArguments(Frame* frame, Value* slot) const;
    void runCall(Frame* frame, FunctionRecord* function, Frame* calleeFrame,
                 Frame* savedLink) const;
    // A body that ended with break, continue or a thrown exception.
    [[noreturn]] void endAbnormally(Frame* frame, Frame* calleeFrame, CompletionCode code) const;
};

class ParallelCallExpression final : public CallExpression {
public:
    using CallExpression::CallExpression;
    void evaluate(Frame* frame) const override;
};

// Runs a script function's body in `callee` (already holding the arguments)
// on the calling thread and returns the completion code.
CompletionCode runFunctionBody(Frame* callee);

}  // namespace pelk
