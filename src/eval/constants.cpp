#include "eval/constants.h"

#include "collections/array.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace pelk {

// ---- Constants -----------------------------------------------------------------

void ConstantExpression::evaluate(Frame* frame) const { push(frame->thread, constant); }

StringConstant::~StringConstant() { pelkDeallocateStringLiteral(constant.payload.string); }

// ---- Array constructor --------------------------------------------------------------

ArrayElement::~ArrayElement() {
    delete key;
    delete value;
}

void ArrayElement::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    key->resolve(context, false);
    value->resolve(context, false);
}

ArrayConstructor::~ArrayConstructor() { deleteList(elements); }

void ArrayConstructor::resolve(ResolveContext& context, bool) {
    // An element without a key is keyed by its position among all elements.
    int32_t position = 0;
    positional = true;
    for (Expression* e = elements; e != nullptr; e = e->next, position++) {
        auto* element = static_cast<ArrayElement*>(e);
        if (element->key == nullptr)
            element->key = new IntegerConstant(element->line, position);
        else
            positional = false;
        element->resolve(context, false);
    }
    elementCount = position;
}

namespace {

// Whether an element's key and value can be computed without the stack: the
// stack has room for the key's peak and for the value's peak above the
// pushed key, so the pushes they replace could not have overflowed.
bool elementFitsDirect(const ArrayElement* element, const InterpreterThread* t) {
    int32_t room = kValueStackCapacity - t->depth.load(std::memory_order_relaxed);
    int32_t keyPeak = element->key->peak;
    int32_t valuePeak = peakAbove(1, element->value->peak);
    return keyPeak <= room && valuePeak <= room;
}

}  // namespace

void ArrayConstructor::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    checkNativeStack(t);
    // Script code runs busy, so making the array cannot start a collection;
    // the array is a pending root while its elements are evaluated, which
    // may reach safe points.
    Value array = makeArray(createArrayWhileBusy(t, elementCount));
    PendingRoot root{&array, 1, nullptr};
    pushPendingRoot(t, &root);
    const Expression* e = elements;
    if (positional) {
        // The first entries go straight into the object's own slots, in the
        // order a put of each would give them.
        PelkArray* created = array.payload.array;
        for (int32_t index = 0; e != nullptr && static_cast<uint32_t>(index) < created->inlineCapacity;
             e = e->next, index++) {
            auto* element = static_cast<const ArrayElement*>(e);
            if (elementFitsDirect(element, t)) {
                appendInline(created, index, element->value->value(frame));
                continue;
            }
            // The key is pushed as the general protocol pushes it, so that the
            // value's evaluation finds the stack exactly as deep.
            element->key->evaluate(frame);
            element->value->evaluate(frame);
            appendInline(created, index, stackTop(t));
            pop(t, 2);
        }
    }
    for (; e != nullptr; e = e->next) {
        auto* element = static_cast<const ArrayElement*>(e);
        if (elementFitsDirect(element, t)) {
            // Key and value in native variables: nothing between their
            // computation and the put can let a collection run.
            Value key = element->key->value(frame);
            Value value = element->value->value(frame);
            pelkPutArray(array.payload.array, key, value);
            continue;
        }
        element->key->evaluate(frame);
        element->value->evaluate(frame);
        pelkPutArray(array.payload.array, stackTop(t, 1), stackTop(t));
        pop(t, 2);
    }
    popPendingRoot(t, &root);
    push(t, array);
}

// ---- Element access ---------------------------------------------------------------------

IndexExpression::~IndexExpression() {
    delete array;
    delete key;
}

void IndexExpression::resolve(ResolveContext& context, bool) {
    checkResolveDepth(context);
    array->resolve(context, false);
    key->resolve(context, false);
    placePeak = combinedPeak(array->peak, peakAbove(1, key->peak));
    peak = placePeak;
    array->leafPlace(&arrayPlace);
    key->leafPlace(&keyPlace);
    leavesOnly = arrayPlace.kind != LeafPlace::kNotLeaf && keyPlace.kind != LeafPlace::kNotLeaf;
    innerIndex = dynamic_cast<const IndexExpression*>(array);
    if (innerIndex != nullptr && !innerIndex->leavesOnly) innerIndex = nullptr;
}

namespace {

// Evaluates the array and key expressions; the array must be an array.
// a.b.c... and a[i][j]... nest along their arrays as deep as they are long.
PelkArray* evaluatePlace(const IndexExpression* node, Frame* frame) {
    checkNativeStack(frame->thread);
    node->array->evaluate(frame);
    node->key->evaluate(frame);
    const Value& target = stackTop(frame->thread, 1);
    if (!isArray(target))
        raiseAt(frame, &node->line, "Applying index to non-array type");
    return target.payload.array;
}

// The array of a direct place: the array expression's value, which must be
// an array.
PelkArray* directArray(const IndexExpression* node, Frame* frame, const Value& target) {
    if (!isArray(target)) [[unlikely]]
        raiseAt(frame, &node->line, "Applying index to non-array type");
    return target.payload.array;
}

}  // namespace

namespace {

// The element of `indexed` at key k: an integer key of a dense table is read
// inline.
inline Value elementAt(PelkArray* indexed, const Value& k) {
    if (isInteger(k))
        if (const ArrayTable* table = denseTableOf(indexed)) [[likely]]
            return denseValue(table, k.payload.integer);
    return pelkGetArray(indexed, k);
}

}  // namespace

Value IndexExpression::leafValue(Frame* frame) const {
    // Reading leaves changes nothing, so the array's place is read as it is.
    const Value* target = arrayPlace.read(frame);
    const Value* k = keyPlace.read(frame);
    return elementAt(directArray(this, frame, *target), *k);
}

Value IndexExpression::value(Frame* frame) const {
    checkNativeStack(frame->thread);
    if (leavesOnly) return leafValue(frame);
    // The array's value is taken before the key is evaluated, which may
    // assign the variable it came from.
    Value target =
        innerIndex != nullptr ? innerIndex->leafValue(frame) : operandValue(array, arrayPlace, frame);
    Value scratch;
    const Value* k = operandRef(key, keyPlace, frame, &scratch);
    return elementAt(directArray(this, frame, target), *k);
}

void IndexExpression::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (fitsDirect(this, t)) [[likely]] {
        push(t, value(frame));
        return;
    }
    PelkArray* target = evaluatePlace(this, frame);
    Value element = pelkGetArray(target, stackTop(t));
    replaceTop(t, 2, element);
}

void IndexExpression::storeDirect(Frame* frame, Value v) const {
    checkNativeStack(frame->thread);
    Value target = operandValue(array, arrayPlace, frame);
    Value scratch;
    const Value* k = operandRef(key, keyPlace, frame, &scratch);
    PelkArray* indexed = directArray(this, frame, target);
    if (isInteger(*k) && overwriteDenseInteger(indexed, k->payload.integer, v)) [[likely]] return;
    pelkPutArray(indexed, *k, v);
}

void IndexExpression::store(Frame* frame, Value v) const {
    InterpreterThread* t = frame->thread;
    if (placePeak <= kValueStackCapacity - stackDepth(t)) [[likely]] {
        storeDirect(frame, v);
        return;
    }
    PelkArray* target = evaluatePlace(this, frame);
    pelkPutArray(target, stackTop(t), v);
    pop(t, 2);
}

void IndexExpression::fetchForUpdate(Frame* frame) const {
    PelkArray* target = evaluatePlace(this, frame);
    InterpreterThread* t = frame->thread;
    push(t, pelkGetArray(target, stackTop(t)));
}

void IndexExpression::storeAfterFetch(Frame* frame, Value v) const {
    InterpreterThread* t = frame->thread;
    pelkPutArray(stackTop(t, 2).payload.array, stackTop(t, 1), v);
    pop(t, 3);
}

bool IntegerOperand::prepare(const Expression* e) {
    shape = kNone;
    if (e->leafPlace(&base)) {
        shape = kLeaf;
        return true;
    }
    auto* index = dynamic_cast<const IndexExpression*>(e);
    if (index == nullptr || index->keyPlace.kind == LeafPlace::kNotLeaf) return false;
    key = index->keyPlace;
    if (index->leavesOnly) {
        base = index->arrayPlace;
        shape = kElement;
    } else if (index->innerIndex != nullptr) {
        base = index->innerIndex->arrayPlace;
        innerKey = index->innerIndex->keyPlace;
        shape = kNestedElement;
    }
    return shape != kNone;
}

// ---- Environment access --------------------------------------------------------------------
//
// The environment operations report "String value expected" without marking
// their own line: the line reported is the one last recorded in the frame.

namespace {

const char* environmentName(const Value& name) {
    if (!isString(name)) pelkThrowException("String value expected");
    return stringText(name);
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
    if (!isString(v)) pelkThrowException("String value expected");
    platform::setEnvironment(name, stringText(v));
}

}  // namespace

void EnvironmentVariable::evaluate(Frame* frame) const {
    checkNativeStack(frame->thread);
    operand->evaluate(frame);
    InterpreterThread* t = frame->thread;
    const char* name = environmentName(stackTop(t));
    Value current = readEnvironment(name);
    stackTop(t) = current;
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
    push(t, Value{});
    push(t, readEnvironment(name));
}

void EnvironmentVariable::storeAfterFetch(Frame* frame, Value v) const {
    InterpreterThread* t = frame->thread;
    writeEnvironment(environmentName(stackTop(t, 2)), v);
    pop(t, 3);
}

}  // namespace pelk
