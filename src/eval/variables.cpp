/*
 * Binds a name to its storage once, at resolve time, and then reads and writes that storage at run
 * time without looking the name up again. Resolving leaves either a slot place or a primitive
 * descriptor, and the run-time methods depend on that result, so resolve must come first. Reads
 * push onto the thread's value stack; stores write straight into the slot.
 */
#include "eval/variables.h"

#include <string>

#include "eval/calls.h"
#include "frontend/name_table.h"
#include "eval/resolve.h"
#include "native/libraries.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

// ---- Resolve -----------------------------------------------------------------------

void VariableReference::resolve(ResolveContext& context, bool asTarget) {
    resolveBinding(context, asTarget);
    if (primitive == nullptr) peak = 1;
}

Value VariableReference::value(Frame* frame) const { return *place(frame); }

namespace {

// Depth 0 gives a local place; a name found two scopes out gives an outer place with depth 2.
LeafPlace slotPlace(int32_t depth, int32_t slot) {
    LeafPlace place;
    place.kind = depth == 0 ? LeafPlace::kLocal : LeafPlace::kOuter;
    place.depth = depth;
    place.slot = slot;
    return place;
}

LeafPlace moduleSlotPlace(Frame* moduleFrame, int32_t slot) {
    LeafPlace place;
    place.kind = LeafPlace::kModule;
    place.moduleFrame = moduleFrame;
    place.slot = slot;
    return place;
}

}  // namespace

void VariableReference::resolveBinding(ResolveContext& context, bool asTarget) {
    primitive = nullptr;
    function = nullptr;
    int32_t scopesPassed = 0;
    if (Binding* b = findBinding(context.currentScope, name, &scopesPassed)) {
        where = slotPlace(scopesPassed, b->slot);
        function = b->function;
        if (asTarget && function != nullptr) resolveError(context, "Function is not l-value", line);
        return;
    }
    // Enclosing scopes were searched first, so they hide imports; among imports the first in list
    // order that has the name wins.
    for (ImportRecord* import = context.importedModules; import != nullptr; import = import->next) {
        Module* module = import->module;
        if (module->scope == nullptr) continue;  // still being resolved (circular import)
        if (Binding* b = findInScope(module->scope, name)) {
            where = moduleSlotPlace(module->frame, b->slot);
            function = b->function;
            if (asTarget && function != nullptr)
                resolveError(context, "Function is not l-value", line);
            return;
        }
    }
    // Only a name found nowhere above becomes a new local, so assigning to an imported variable
    // writes the module's own slot.
    if (asTarget) {
        where = slotPlace(0, bindNewName(context.currentScope, name, nullptr));
        return;
    }
    // Primitives come last, so a variable of the same name hides one.
    primitive = pelkGetPrimitive(name->text);
    if (primitive == nullptr) primitive = findLibraryPrimitive(name->text);
    if (primitive == nullptr) {
        std::string message = formatText("Access to uninitialized variable %s", name->text);
        resolveError(context, message.c_str(), line);
    }
}

bool VariableReference::leafPlace(LeafPlace* place) const {
    // A primitive has no slot, so callers must evaluate it instead.
    if (primitive != nullptr) return false;
    *place = where;
    return true;
}

// ---- Run time --------------------------------------------------------------------------


void VariableReference::evaluate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    if (primitive != nullptr) [[unlikely]] {
        push(t, makePointer(PELK_PRIMITIVE, primitive));
        return;
    }
    push(t, *place(frame));
}

void VariableReference::store(Frame* frame, Value v) const {
    checkBusy(frame->thread);
    *place(frame) = v;
}

// Pushes two empty entries and the current value, the three entries that storeAfterFetch pops; the
// two counts must change together.
void VariableReference::fetchForUpdate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    push(t, Value{});
    push(t, Value{});
    evaluate(frame);
}

void VariableReference::storeAfterFetch(Frame* frame, Value v) const {
    store(frame, v);
    pop(frame->thread, 3);
}

}  // namespace pelk
