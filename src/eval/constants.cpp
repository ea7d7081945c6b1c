#include "eval/constants.h"

#include "collections/array.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

// ---- Constants -----------------------------------------------------------------

void ConstantExpression::evaluate(Frame* frame) const { push(frame->thread, value); }

StringConstant::~StringConstant() { pelkDeallocateStringLiteral(value.payload.string); }

// ---- Array constructor --------------------------------------------------------------

ArrayElement::~ArrayElement() {
    delete key;
    delete value;
}

void ArrayElement::resolve(ModuleManager& manager, bool) {
    checkResolveDepth(manager);
    key->resolve(manager, false);
    value->resolve(manager, false);
}

ArrayConstructor::~ArrayConstructor() { deleteList(elements); }

void ArrayConstructor::resolve(ModuleManager& manager, bool) {
    // An element without a key is keyed by its position among all elements.
    int32_t position = 0;
    for (Expression* e = elements; e != nullptr; e = e->next, position++) {
        auto* element = static_cast<ArrayElement*>(e);
        if (element->key == nullptr) element->key = new IntegerConstant(element->line, position);
        element->resolve(manager, false);
    }
}

void ArrayConstructor::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    // The new array is a pending root while its elements are evaluated
    // outside any busy section.
    int32_t count = 0;
    for (const Expression* e = elements; e != nullptr; e = e->next) count++;
    enterBusy(t);
    Value array = makeArray(createArray(count));
    PendingRoot root{&array, 1, nullptr};
    pushPendingRoot(t, &root);
    leaveBusy(t);
    for (const Expression* e = elements; e != nullptr; e = e->next) {
        auto* element = static_cast<const ArrayElement*>(e);
        element->key->evaluate(frame);
        element->value->evaluate(frame);
        enterBusy(t);
        pelkPutArray(array.payload.array, stackTop(t, 1), stackTop(t));
        pop(t, 2);
        leaveBusy(t);
    }
    enterBusy(t);
    popPendingRoot(t, &root);
    pushBusy(t, array);
    leaveBusy(t);
}

// ---- Element access ---------------------------------------------------------------------

IndexExpression::~IndexExpression() {
    delete array;
    delete key;
}

void IndexExpression::resolve(ModuleManager& manager, bool) {
    checkResolveDepth(manager);
    array->resolve(manager, false);
    key->resolve(manager, false);
}

namespace {

// Evaluates the array and key expressions; the array must be an array.
// a.b.c... and a[i][j]... nest along their arrays as deep as they are long.
PelkArray* evaluatePlace(const IndexExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    node->array->evaluate(frame);
    node->key->evaluate(frame);
    const Value& target = stackTop(frame->thread, 1);
    if (target.type != PELK_ARRAY)
        raiseAt(frame, &node->line, "Applying index to non-array type");
    return target.payload.array;
}

}  // namespace

void IndexExpression::evaluate(Frame* frame) const {
    PelkArray* target = evaluatePlace(this, frame);
    InterpreterThread* t = frame->thread;
    enterBusy(t);
    Value element = pelkGetArray(target, stackTop(t));
    pop(t, 2);
    pushBusy(t, element);
    leaveBusy(t);
}

void IndexExpression::store(Frame* frame, Value v) const {
    PelkArray* target = evaluatePlace(this, frame);
    InterpreterThread* t = frame->thread;
    enterBusy(t);
    pelkPutArray(target, stackTop(t), v);
    pop(t, 2);
    leaveBusy(t);
}

void IndexExpression::fetchForUpdate(Frame* frame) const {
    PelkArray* target = evaluatePlace(this, frame);
    InterpreterThread* t = frame->thread;
    enterBusy(t);
    pushBusy(t, pelkGetArray(target, stackTop(t)));
    leaveBusy(t);
}

void IndexExpression::storeAfterFetch(Frame* frame, Value v) const {
    InterpreterThread* t = frame->thread;
    enterBusy(t);
    pelkPutArray(stackTop(t, 2).payload.array, stackTop(t, 1), v);
    pop(t, 3);
    leaveBusy(t);
}

// ---- Environment access --------------------------------------------------------------------
//
// The environment operations report "String value expected" without marking
// their own line: the line reported is the one last recorded in the frame.

namespace {

const char* environmentName(const Value& name) {
    if (name.type != PELK_STRING) pelkThrowException("String value expected");
    return name.payload.string;
}

// The variable's value as a new string, or null when it is not set.  Called
// inside a busy section.
Value readEnvironment(const char* name) {
    char* text = platform::copyEnvironment(name);
    if (text == nullptr) return Value{};
    Value result;
    try {
        result = makeString(allocateString(text));
    } catch (...) {
        delete[] text;
        throw;
    }
    delete[] text;
    return result;
}

void writeEnvironment(const char* name, const Value& v) {
    if (v.type != PELK_STRING) pelkThrowException("String value expected");
    platform::setEnvironment(name, v.payload.string);
}

}  // namespace

void EnvironmentVariable::evaluate(Frame* frame) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    const char* name = environmentName(stackTop(t));
    enterBusy(t);
    Value current = readEnvironment(name);
    stackTop(t) = current;
    leaveBusy(t);
}

void EnvironmentVariable::store(Frame* frame, Value v) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    writeEnvironment(environmentName(stackTop(t)), v);
    pop(t);
}

void EnvironmentVariable::fetchForUpdate(Frame* frame) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    const char* name = environmentName(stackTop(t));
    enterBusy(t);
    pushBusy(t, Value{});
    pushBusy(t, readEnvironment(name));
    leaveBusy(t);
}

void EnvironmentVariable::storeAfterFetch(Frame* frame, Value v) const {
    InterpreterThread* t = frame->thread;
    writeEnvironment(environmentName(stackTop(t, 2)), v);
    pop(t, 3);
}

}  // namespace pelk
