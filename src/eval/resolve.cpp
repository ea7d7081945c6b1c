/*
 * Each scope keeps its names as a linked list: binding pushes at the front, and leaving a
 * statement list pops back to a saved mark. Lookup walks one list, then those of the parent
 * scopes. Errors leave through resolveError, which does not return.
 */
#include "eval/resolve.h"

#include "eval/node.h"
#include "runtime/fatal.h"

namespace pelk {

// ---- Scopes -------------------------------------------------------------------

int32_t bindNewName(Scope* scope, NameEntry* name, FunctionDefinition* function) {
    // Trimming never lowers the counter, so no two bindings of a scope share a slot: at slotCount
    // 3 the new name gets slot 3 and the count becomes 4.
    int32_t slot = scope->slotCount++;
    scope->bindings = new Binding{name, scope->bindings, slot, function};
    return slot;
}

// `mark` is a binding still on this list, or null to release them all.
void trimBindings(Scope* scope, Binding* mark) {
    while (scope->bindings != mark) {
        Binding* binding = scope->bindings;
        scope->bindings = binding->next;
        delete binding;
    }
}

Binding* findInScope(const Scope* scope, const NameEntry* name) {
    for (Binding* b = scope->bindings; b != nullptr; b = b->next)
        if (b->name == name) return b;
    return nullptr;
}

// Writes *depth only on success: 0 for `scope` itself, 1 for its parent.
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

// ---- Statement lists and reports ----------------------------------------------

void resolveList(ResolveContext& context, Statement* first) {
    checkResolveDepth(context);
    Scope* scope = context.currentScope;
    Binding* mark = scope->bindings;
    for (Statement* s = first; s != nullptr; s = s->next) resolveStatement(context, s);
    trimBindings(scope, mark);
}

void resolveStatement(ResolveContext& context, Statement* statement) {
    int32_t enclosing = context.statementLine;
    context.statementLine = statement->line;
    statement->resolve(context);
    // A later report from the enclosing statement names its own line again.
    context.statementLine = enclosing;
}

void checkResolveDepth(ResolveContext& context) {
    if (nativeStackExhausted(currentThread())) [[unlikely]]
        resolveError(context, "Stack overflow", context.statementLine);
}

void resolveError(ResolveContext& context, const char* message, int32_t line) {
    pelkTrace("%s:%d: %s\n", context.currentModule->path, line, message);
    endAfterFatalError();
}

}  // namespace pelk
