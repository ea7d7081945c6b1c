#include "eval/variables.h"

#include <string>

#include "eval/calls.h"
#include "frontend/name_table.h"
#include "modules/module_manager.h"
#include "native/libraries.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

// ---- Scopes -------------------------------------------------------------------

int32_t bindNewName(Scope* scope, NameEntry* name, FunctionDefinition* function) {
    int32_t slot = scope->slotCount++;
    scope->bindings = new Binding{name, scope->bindings, slot, function};
    return slot;
}

void trimBindings(Scope* scope, Binding* mark) {
    while (scope->bindings != mark) {
        Binding* binding = scope->bindings;
        scope->bindings = binding->next;
        delete binding;
    }
}

static Binding* findInScope(const Scope* scope, const NameEntry* name) {
    for (Binding* b = scope->bindings; b != nullptr; b = b->next)
        if (b->name == name) return b;
    return nullptr;
}

Binding* findBinding(Scope* scope, const NameEntry* name, int32_t* depth) {
    int32_t count = 0;
    for (Scope* s = scope; s != nullptr; s = s->parent, count++) {
        if (Binding* b = findInScope(s, name)) {
            *depth = count;
            return b;
        }
    }
    return nullptr;
}

// ---- Resolve -----------------------------------------------------------------------

void VariableReference::resolve(ModuleManager& manager, bool asTarget) {
    resolveBinding(manager, asTarget);
    if (primitive == nullptr) peak = 1;
}

Value VariableReference::value(Frame* frame) const { return *place(frame); }

namespace {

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

void VariableReference::resolveBinding(ModuleManager& manager, bool asTarget) {
    primitive = nullptr;
    function = nullptr;
    int32_t scopesPassed = 0;
    if (Binding* b = findBinding(manager.currentScope, name, &scopesPassed)) {
        where = slotPlace(scopesPassed, b->slot);
        function = b->function;
        if (asTarget && function != nullptr) resolveError(manager, "Function is not l-value", line);
        return;
    }
    for (ImportRecord* import = manager.importedModules; import != nullptr; import = import->next) {
        Module* module = import->module;
        if (module->scope == nullptr) continue;  // still being resolved (circular import)
        if (Binding* b = findInScope(module->scope, name)) {
            where = moduleSlotPlace(module->frame, b->slot);
            function = b->function;
            if (asTarget && function != nullptr)
                resolveError(manager, "Function is not l-value", line);
            return;
        }
    }
    if (asTarget) {
        where = slotPlace(0, bindNewName(manager.currentScope, name, nullptr));
        return;
    }
    primitive = pelkGetPrimitive(name->text);
    if (primitive == nullptr) primitive = findLibraryPrimitive(name->text);
    if (primitive == nullptr) {
        std::string message = formatText("Access to uninitialized variable %s", name->text);
        resolveError(manager, message.c_str(), line);
    }
}

bool VariableReference::leafPlace(LeafPlace* place) const {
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

void VariableReference::fetchForUpdate(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    pushBusy(t, Value{});
    pushBusy(t, Value{});
    evaluate(frame);
}

void VariableReference::storeAfterFetch(Frame* frame, Value v) const {
    store(frame, v);
    pop(frame->thread, 3);
}

}  // namespace pelk
