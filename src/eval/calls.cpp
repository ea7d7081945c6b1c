#include "eval/calls.h"

#include <memory>
#include <string>

#include "eval/variables.h"
#include "frontend/name_table.h"
#include "modules/module_manager.h"
#include "native/libraries.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"
#include "runtime/fuzz.h"
#include "runtime/stack.h"

namespace pelk {

// Native stack a script thread asks for; the small figure a script passes to
// `par` is raised to this so that deep recursion reaches "Stack overflow"
// rather than the end of the stack.
inline constexpr int32_t kScriptThreadStackRequest = 16384;

// ---- Function definitions -------------------------------------------------------

FunctionDefinition::~FunctionDefinition() {
    deleteList(parameters);
    deleteList(body);
}

void FunctionDefinition::resolve(ModuleManager& manager) {
    int32_t ignored;
    if (findBinding(manager.currentScope, name, &ignored) != nullptr)
        resolveError(manager, "Symbol is already defined", line);
    slot = bindNewName(manager.currentScope, name, this);

    auto* scope = new Scope{manager.currentScope, 0, nullptr};
    parameterCount = 0;
    for (IdentifierList* p = parameters; p != nullptr; p = p->next)
        bindNewName(scope, p->name, nullptr), parameterCount++;
    Scope* outer = manager.currentScope;
    manager.currentScope = scope;
    manager.functionDepth++;
    resolveList(manager, body);
    manager.functionDepth--;
    manager.currentScope = outer;
    frameSize = scope->slotCount;
    trimBindings(scope, nullptr);
    delete scope;
}

CompletionCode FunctionDefinition::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    enterBusy(t);
    auto* record =
        static_cast<FunctionRecord*>(pelkAllocateObject(sizeof(FunctionRecord), nullptr));
    record->body = body;
    record->definingFrame = frame;
    record->registryNext = nullptr;
    record->level = frame->function->level + 1;
    record->parameterCount = parameterCount;
    record->frameSize = frameSize;
    record->name = name->text;
    record->module = frame->function->module;
    if (record->level == 1) pelkAddFunction(record);
    frame->slots()[slot] = makePointer(PELK_FUNCTION, record);
    leaveBusy(t);
    return kNormal;
}

// ---- Calls ------------------------------------------------------------------------

CallExpression::~CallExpression() {
    delete callee;
    deleteList(arguments);
}

void CallExpression::resolve(ModuleManager& manager, bool) {
    checkResolveDepth(manager);
    callee->resolve(manager, false);
    argumentCount = 0;
    for (Expression* a = arguments; a != nullptr; a = a->next) {
        a->resolve(manager, false);
        argumentCount++;
    }
    if (FunctionDefinition* definition = callee->boundFunction()) {
        if (definition->parameterCount != argumentCount) {
            std::string message =
                formatText("Too %s parameters for function %s",
                           argumentCount > definition->parameterCount ? "many" : "few",
                           definition->name->text);
            resolveError(manager, message.c_str(), callee->line);
        }
    }
}

namespace {

// What a string callee names at the moment of the call: a primitive, a
// top-level script function, or an export of a loaded library.
Value namedCallee(Frame* frame, const int32_t* line, const char* name) {
    if (PrimitiveDescriptor* primitive = pelkGetPrimitive(name))
        return makePointer(PELK_PRIMITIVE, primitive);
    if (FunctionRecord* function = pelkGetFunction(name)) return makePointer(PELK_FUNCTION, function);
    if (PrimitiveDescriptor* export_ = findLibraryPrimitive(name))
        return makePointer(PELK_PRIMITIVE, export_);
    std::string message = formatText("Function %s not found", name);
    raiseAt(frame, line, message.c_str());
}

constexpr int32_t kInlineArguments = 8;

// Calls a primitive with the arguments evaluated onto the stack above its
// callee entry; the result replaces them all.
void callPrimitive(Frame* frame, PrimitiveDescriptor* primitive, const Expression* arguments,
                   int32_t argumentCount) {
    InterpreterThread* t = frame->thread;
    for (const Expression* a = arguments; a != nullptr; a = a->next) a->evaluate(frame);

    Value inlineArguments[kInlineArguments];
    std::unique_ptr<Value[]> heapArguments;
    Value* argv = inlineArguments;
    if (argumentCount > kInlineArguments) {
        heapArguments.reset(new Value[static_cast<std::size_t>(argumentCount)]);
        argv = heapArguments.get();
    }
    // The arguments leave the stack; while the primitive runs they stay
    // reachable as a pending root, even if it leaves its busy section.
    PendingRoot root{argv, argumentCount, nullptr};
    enterBusy(t);
    int32_t base = stackDepth(t) - argumentCount;
    for (int32_t i = 0; i < argumentCount; i++) argv[i] = t->items[base + i];
    pop(t, argumentCount + 1);
    pushPendingRoot(t, &root);
    t->primitiveFrame = frame;
    Value result{};
    primitive->trampoline(&result, primitive, argumentCount, argv);
    popPendingRoot(t, &root);
    pushBusy(t, result);
    leaveBusy(t);
}

}  // namespace

void CallExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    fuzzBudgetTick();
    callee->evaluate(frame);
    Value target = stackTop(t);
    if (target.type == PELK_STRING) {
        target = namedCallee(frame, &line, target.payload.string);
        replaceTop(t, 1, target);
    }
    frame->position = &callee->line;
    if (target.type == PELK_PRIMITIVE) {
        callPrimitive(frame, target.payload.primitive, arguments, argumentCount);
        return;
    }
    if (target.type != PELK_FUNCTION) raiseAt(frame, &line, "Attempt to call non-function object");
    FunctionRecord* function = target.payload.function;
    if (argumentCount != function->parameterCount)
        raiseAt(frame, &line, "Number of actual and formal parameters doesn't match");

    // The new frame takes the callee's stack entry: it is reachable from there
    // (and through the caller's link) while the arguments are evaluated
    // outside any busy section.
    enterBusy(t);
    Frame* callee = createFrame(t, function);
    callee->thread = t;
    Frame* savedLink = frame->link;
    frame->link = callee;
    stackTop(t) = makePointer(PELK_FRAME, callee);
    leaveBusy(t);
    Value* slot = callee->slots();
    for (const Expression* a = arguments; a != nullptr; a = a->next, slot++) {
        a->evaluate(frame);
        enterBusy(t);
        *slot = stackTop(t);
        pop(t);
        leaveBusy(t);
    }
    pop(t);  // the callee entry

    CompletionCode code = executeList(static_cast<const Statement*>(function->body), callee);
    switch (code) {
    case kReturn:
        enterBusy(t);
        frame->link = savedLink;
        leaveBusy(t);
        return;
    case kNormal:
        enterBusy(t);
        frame->link = savedLink;
        pushBusy(t, Value{});
        leaveBusy(t);
        return;
    case kBreak:
        raiseAt(frame, &line, "Invalid use of BREAK statement");
    case kContinue:
        raiseAt(frame, &line, "Invalid use of CONTINUE statement");
    case kException:
        raise(t);
    }
}

// ---- par ------------------------------------------------------------------------------

void ParallelCallExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    callee->evaluate(frame);
    Value target = stackTop(t);
    if (target.type != PELK_FUNCTION) raiseAt(frame, &line, "Attemp to call non-function object");
    FunctionRecord* function = target.payload.function;
    if (argumentCount != function->parameterCount)
        raiseAt(frame, &line, "Number of actual and formal parameters doesn't match");

    // The new thread's root frame takes the callee's stack entry while the
    // arguments are evaluated; the arguments themselves stay pushed until the
    // thread starts.
    enterBusy(t);
    Frame* root = pelkCreateFrame(function);
    stackTop(t) = makePointer(PELK_FRAME, root);
    leaveBusy(t);
    frame->position = &callee->line;
    Value* slot = root->slots();
    for (const Expression* a = arguments; a != nullptr; a = a->next, slot++) {
        a->evaluate(frame);
        enterBusy(t);
        *slot = stackTop(t);
        leaveBusy(t);
    }
    enterBusy(t);
    InterpreterThread* thread = pelkCreateThread(pelkRunThread, root, kScriptThreadStackRequest);
    pop(t, argumentCount + 1);
    pushBusy(t, makePointer(PELK_THREAD, thread));
    leaveBusy(t);
}

CompletionCode runFunctionBody(Frame* callee) {
    return executeList(static_cast<const Statement*>(callee->function->body), callee);
}

}  // namespace pelk

using namespace pelk;

extern "C" Value pelkCallFunction(FunctionRecord* function, Value* arguments) {
    InterpreterThread* t = requireCurrentThread("pelkCallFunction");
    checkNativeStack(t);
    fuzzBudgetTick();
    Frame* frame = pelkCreateFrame(function);
    frame->thread = t;
    Frame* previous = t->primitiveFrame;
    // A frame not linked behind a calling frame is kept alive as a pending root.
    Value frameValue = makePointer(PELK_FRAME, frame);
    PendingRoot root{&frameValue, 1, nullptr};
    if (previous != nullptr)
        previous->link = frame;
    else
        pushPendingRoot(t, &root);
    t->primitiveFrame = frame;
    for (int32_t i = 0; i < function->parameterCount; i++) frame->slots()[i] = arguments[i];
    int32_t depth = stackDepth(t);

    int32_t busy = leaveAllBusy(t);
    CompletionCode code = runFunctionBody(frame);
    reenterBusy(t, busy);

    switch (code) {
    case kBreak:
        pelkThrowException("Invalid use of BREAK statement");
    case kContinue:
        pelkThrowException("Invalid use of CONTINUE statement");
    case kException:
        pelkPropagateException();
    case kNormal:
    case kReturn:
        break;
    }
    Value result = code == kReturn ? stackTop(t) : Value{};
    if (previous == nullptr) popPendingRoot(t, &root);
    t->primitiveFrame = previous;
    setStackDepth(t, depth);
    if (previous != nullptr) previous->link = nullptr;
    return result;
}
