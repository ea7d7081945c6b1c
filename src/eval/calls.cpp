#include "eval/calls.h"

#include <memory>
#include <string>

#include "collections/array.h"
#include "eval/variables.h"
#include "frontend/name_table.h"
#include "memory/busy.h"
#include "eval/resolve.h"
#include "native/libraries.h"
#include "native/registry.h"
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

void FunctionDefinition::resolve(ResolveContext& context) {
    int32_t ignored;
    if (findBinding(context.currentScope, name, &ignored) != nullptr)
        resolveError(context, "Symbol is already defined", line);
    slot = bindNewName(context.currentScope, name, this);

    auto* scope = new Scope{context.currentScope, 0, nullptr};
    parameterCount = 0;
    for (IdentifierList* p = parameters; p != nullptr; p = p->next)
        bindNewName(scope, p->name, nullptr), parameterCount++;
    Scope* outer = context.currentScope;
    context.currentScope = scope;
    context.functionDepth++;
    resolveList(context, body);
    context.functionDepth--;
    context.currentScope = outer;
    frameSize = scope->slotCount;
    trimBindings(scope, nullptr);
    delete scope;
}

CompletionCode FunctionDefinition::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;  // busy: script code runs in a busy section
    captureFrame(t, frame);  // the new closure keeps it alive
    auto* record = static_cast<FunctionRecord*>(
        allocateWhileBusy(t, sizeof(FunctionRecord), functionFinaliser));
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
    return kNormal;
}

// ---- Calls ------------------------------------------------------------------------

CallExpression::~CallExpression() {
    delete callee;
    deleteList(arguments);
}

void CallExpression::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    callee->resolve(context, false);
    argumentCount = 0;
    for (Expression* a = arguments; a != nullptr; a = a->next) {
        a->resolve(context, false);
        argumentCount++;
    }
    callee->leafPlace(&calleePlace);
    prepareDirectArguments();
    if (FunctionDefinition* definition = callee->boundFunction()) {
        if (definition->parameterCount != argumentCount) {
            std::string message =
                formatText("Too %s parameters for function %s",
                           argumentCount > definition->parameterCount ? "many" : "few",
                           definition->name->text);
            resolveError(context, message.c_str(), callee->line);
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
    int32_t base = stackDepth(t) - argumentCount;
    for (int32_t i = 0; i < argumentCount; i++) argv[i] = t->items[base + i];
    pop(t, argumentCount + 1);
    pushPendingRoot(t, &root);
    t->primitiveFrame = frame;
    Value result{};
    primitive->trampoline(&result, primitive, argumentCount, argv);
    popPendingRoot(t, &root);
    push(t, result);
}

}  // namespace

// ---- Shared set-up of calls and par ---------------------------------------------------

void CallExpression::pushCallee(Frame* frame) const {
    if (calleePlace.kind != LeafPlace::kNotLeaf)
        push(frame->thread, *calleePlace.read(frame));
    else
        callee->evaluate(frame);
}

FunctionRecord* CallExpression::calledFunction(Frame* frame, const Value& target,
                                               const char* notAFunction) const {
    if (!isFunction(target)) raiseAt(frame, &line, notAFunction);
    FunctionRecord* function = target.payload.function;
    if (argumentCount != function->parameterCount)
        raiseAt(frame, &line, "Number of actual and formal parameters doesn't match");
    return function;
}

void CallExpression::evaluateArguments(Frame* frame, Value* slot, bool keepPushed) const {
    InterpreterThread* t = frame->thread;
    for (const Expression* a = arguments; a != nullptr; a = a->next, slot++) {
        if (!keepPushed && fitsDirect(a, t)) {
            *slot = a->value(frame);
            continue;
        }
        a->evaluate(frame);
        *slot = stackTop(t);
        if (!keepPushed) pop(t);
    }
}

void CallExpression::prepareDirectArguments() {
    argumentsPeak = kNoDirectValue;
    argumentShapes.reset();
    directPrimitive = nullptr;
    countsLength = false;
    auto* variable = dynamic_cast<const VariableReference*>(callee);
    bool primitive = variable != nullptr && variable->primitive != nullptr;
    if (calleePlace.kind == LeafPlace::kNotLeaf && !primitive) return;
    if (primitive && argumentCount > kInlineArguments) return;
    // The general protocol pushes the callee, then evaluates each argument
    // above it; a primitive's arguments stay pushed until the last is done.
    int32_t peakOfAll = 1;
    int32_t below = 1;
    for (const Expression* a = arguments; a != nullptr; a = a->next) {
        peakOfAll = combinedPeak(peakOfAll, peakAbove(below, a->peak));
        if (primitive) below++;
    }
    if (peakOfAll == kNoDirectValue) return;
    argumentsPeak = peakOfAll;
    if (primitive) directPrimitive = variable->primitive;
    countsLength = directPrimitive != nullptr && directPrimitive == builtinLengthPrimitive() && argumentCount == 1;
    argumentShapes = std::make_unique<DirectOperand[]>(static_cast<std::size_t>(argumentCount));
    DirectOperand* shape = argumentShapes.get();
    for (const Expression* a = arguments; a != nullptr; a = a->next) (shape++)->prepare(a);
}

// Writes the direct values of the arguments to `slot` onwards.
[[gnu::always_inline]] inline void CallExpression::directArguments(Frame* frame,
                                                                  Value* slot) const {
    const DirectOperand* shape = argumentShapes.get();
    for (const Expression* a = arguments; a != nullptr; a = a->next, shape++, slot++)
        storeOperand(a, *shape, frame, slot);
}

// Runs the body of `function` in calleeFrame, linked behind frame, and
// leaves the result on the stack.
[[gnu::always_inline]] inline void CallExpression::runCall(Frame* frame, FunctionRecord* function,
                                                          Frame* calleeFrame,
                                                          Frame* savedLink) const {
    InterpreterThread* t = frame->thread;
    CompletionCode code;
    try {
        safepoint(t);
        // The call has checked the native stack already.
        code = kNormal;
        for (auto* s = static_cast<const Statement*>(function->body); s != nullptr; s = s->next) {
            code = s->execute(calleeFrame);
            if (code != kNormal) break;
        }
    } catch (...) {
        // The frame stays in the chain the raise leaves for its stack trace.
        captureFrame(t, calleeFrame);
        throw;
    }
    if (code == kReturn || code == kNormal) [[likely]] {
        frame->link = savedLink;
        releaseCallFrame(t, calleeFrame);
        if (code == kNormal) push(t, Value{});
        return;
    }
    endAbnormally(frame, calleeFrame, code);
}

void CallExpression::endAbnormally(Frame* frame, Frame* calleeFrame, CompletionCode code) const {
    captureFrame(frame->thread, calleeFrame);
    if (code == kBreak) raiseAt(frame, &line, "Invalid use of BREAK statement");
    if (code == kContinue) raiseAt(frame, &line, "Invalid use of CONTINUE statement");
    raise(frame->thread);
}

void CallExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    fuzzBudgetTick();
    if (argumentsPeak > kValueStackCapacity - stackDepth(t)) [[unlikely]] {
        callThroughStack(frame);
        return;
    }
    if (directPrimitive != nullptr) {
        callPrimitiveDirect(frame);
        return;
    }
    Value target = *calleePlace.read(frame);
    if (!isFunction(target)) [[unlikely]] {
        callThroughStack(frame);  // a primitive or a name; reads the callee again
        return;
    }
    FunctionRecord* function = target.payload.function;
    frame->position = &callee->line;
    if (argumentCount != function->parameterCount) [[unlikely]]
        raiseAt(frame, &line, "Number of actual and formal parameters doesn't match");

    // Nothing here can let a collection run before the body's safe point, so
    // the argument slots need no clearing: each is written before it can be
    // read.  The frame is linked first, as in the general protocol, so that
    // a raise in an argument leaves it in the trace.
    Frame* calleeFrame = acquireCallFrame(t, function, argumentCount);
    Frame* savedLink = frame->link;
    frame->link = calleeFrame;
    try {
        directArguments(frame, calleeFrame->slots());
    } catch (...) {
        // The frame outlives the call in the trace: every slot must hold a Value.
        for (int32_t i = 0; i < argumentCount; i++) calleeFrame->slots()[i] = Value{};
        captureFrame(t, calleeFrame);
        throw;
    }
    runCall(frame, function, calleeFrame, savedLink);
}

void CallExpression::callPrimitiveDirect(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    frame->position = &callee->line;
    Value argv[kInlineArguments];
    directArguments(frame, argv);
    if (countsLength && isArray(argv[0])) {
        // What `length` returns for an array (0 once it is deleted).
        push(t, makeInteger(__atomic_load_n(&argv[0].payload.array->count, __ATOMIC_RELAXED)));
        return;
    }
    // While the primitive runs its arguments are a pending root, as in
    // callPrimitive.
    PendingRoot root{argv, argumentCount, nullptr};
    pushPendingRoot(t, &root);
    t->primitiveFrame = frame;
    Value result{};
    if (directPrimitive->trampoline == pelkDefaultPrimitiveTrampolile) {
        // What the default trampoline does, without the call through it.
        const Value* returned = directPrimitive->function(&result, argumentCount, argv);
        if (returned != &result) result = *returned;
    } else {
        directPrimitive->trampoline(&result, directPrimitive, argumentCount, argv);
    }
    popPendingRoot(t, &root);
    push(t, result);
}

void CallExpression::callThroughStack(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    pushCallee(frame);
    Value target = stackTop(t);
    if (isString(target)) {
        target = namedCallee(frame, &line, stringText(target));
        replaceTop(t, 1, target);
    }
    frame->position = &callee->line;
    if (target.type == PELK_PRIMITIVE) {
        callPrimitive(frame, target.payload.primitive, arguments, argumentCount);
        return;
    }
    FunctionRecord* function = calledFunction(frame, target, "Attempt to call non-function object");

    // The new frame takes the callee's stack entry: it is reachable from there
    // (and through the caller's link) while the arguments are evaluated.
    Frame* calleeFrame = acquireCallFrame(t, function);
    Frame* savedLink = frame->link;
    frame->link = calleeFrame;
    stackTop(t) = makePointer(PELK_FRAME, calleeFrame);
    try {
        evaluateArguments(frame, calleeFrame->slots(), false);
    } catch (...) {
        captureFrame(t, calleeFrame);
        throw;
    }
    pop(t);  // the callee entry
    runCall(frame, function, calleeFrame, savedLink);
}

// ---- par ------------------------------------------------------------------------------

void ParallelCallExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);  // the callee and the arguments recurse like a call's
    pushCallee(frame);
    FunctionRecord* function = calledFunction(frame, stackTop(t), "Attemp to call non-function object");

    // The new thread's root frame takes the callee's stack entry while the
    // arguments are evaluated; the arguments themselves stay pushed until the
    // thread starts.
    Frame* root = pelkCreateFrame(function);
    stackTop(t) = makePointer(PELK_FRAME, root);
    frame->position = &callee->line;
    evaluateArguments(frame, root->slots(), true);
    InterpreterThread* thread = pelkCreateThread(pelkRunThread, root, kScriptThreadStackRequest);
    pop(t, argumentCount + 1);
    push(t, makePointer(PELK_THREAD, thread));
}

CompletionCode runFunctionBody(Frame* callee) {
    safepoint(callee->thread);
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
    // The calling frame's link may hold the frame of a script call whose
    // arguments are being evaluated (the primitive is one of them): that call
    // links and unlinks through it, so it is put back afterwards.
    Frame* previousLink = previous != nullptr ? previous->link : nullptr;
    if (previous != nullptr)
        previous->link = frame;
    else
        pushPendingRoot(t, &root);
    t->primitiveFrame = frame;
    for (int32_t i = 0; i < function->parameterCount; i++) frame->slots()[i] = arguments[i];
    int32_t depth = stackDepth(t);

    // Every way out puts back the primitive frame, the stack depth and the
    // pending root.  A raise leaves the caller's link at the callback's frame,
    // as a raise out of a script call does, so that the trace shows where it
    // came from; the handler that catches it detaches the chain.
    auto restore = [&] {
        if (previous == nullptr) popPendingRoot(t, &root);
        t->primitiveFrame = previous;
        setStackDepth(t, depth);
    };
    // Script code runs busy; a caller outside every busy section (native code
    // that is not a primitive) gets one for the duration of the call.
    bool idle = t->busy.load(std::memory_order_relaxed) == 0;
    if (idle) enterBusy(t);
    CompletionCode code = kNormal;
    try {
        code = runFunctionBody(frame);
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
    } catch (...) {
        restore();
        throw;
    }
    Value result = code == kReturn ? stackTop(t) : Value{};
    restore();
    if (previous != nullptr) previous->link = previousLink;
    if (idle) leaveBusy(t);
    return result;
}
