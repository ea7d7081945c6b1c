// Resolve: the state that binds names while a module's tree is resolved.
//
// Resolve walks a tree once, before it runs, and binds every name to a frame
// slot of the current function or an enclosing one, to a variable of an
// imported module, or to a primitive; it counts arguments and checks arity
// and assignability.  Its state is one ResolveContext, owned by the module
// manager (which drives resolve and serialises it with its lock) and handed
// to every node's resolve.  Names are bound in source order, so a name is
// visible only after the statement that first assigns or defines it.
#pragma once

#include <cstdint>

#include "runtime/thread.h"

namespace pelk {

struct NameEntry;
class FunctionDefinition;
class ModuleBody;
struct Scope;

}  // namespace pelk

// A loaded module: its tree, its top-level scope (for importers) and frame.
struct Module {
    pelk::NameEntry* name;
    Module* next;
    Frame* frame;                // null until resolved
    pelk::Scope* scope;          // the top-level scope, kept for importers
    pelk::ModuleBody* body;
    char* path;                  // as opened: directory, separator, name, ".pelk"
};

namespace pelk {

// A name visible in a scope, newest first.
struct Binding {
    NameEntry* name;
    Binding* next;
    int32_t slot;
    FunctionDefinition* function;  // set when the name is a function definition's
};

// The frame layout of one function (or module top level) being resolved.
struct Scope {
    Scope* parent;
    int32_t slotCount;
    Binding* bindings;
};

// Binds `name` to a new slot of the scope and returns the slot.
int32_t bindNewName(Scope* scope, NameEntry* name, FunctionDefinition* function);
// Releases the bindings added to scope since `mark` and restores the list.
void trimBindings(Scope* scope, Binding* mark);
// The binding of `name` in scope or its parents, counting the scopes passed.
Binding* findBinding(Scope* scope, const NameEntry* name, int32_t* depth);
// The binding of `name` in this scope alone.
Binding* findInScope(const Scope* scope, const NameEntry* name);

// One module named by the import declaration of the module being resolved.
struct ImportRecord {
    Module* module;
    ImportRecord* next;
};

struct ResolveContext {
    Scope* currentScope = nullptr;
    int32_t functionDepth = 0;
    ImportRecord* importedModules = nullptr;
    Module* currentModule = nullptr;
    // Line of the innermost statement being resolved: where a tree nested too
    // deep for the native stack is reported (checkResolveDepth).
    int32_t statementLine = 0;
};

// Reports "%s:%d: %s\n" with the current module's path and ends the process
// (or, at the interactive prompt, abandons the statement).
[[noreturn]] void resolveError(ResolveContext& context, const char* message, int32_t line);

class Statement;

// Resolves a nested statement list: names first bound inside it are visible
// only there (their slots stay reserved).
void resolveList(ResolveContext& context, Statement* first);

// Resolves one statement of a list, recording its line as the place of a
// report from checkResolveDepth.
void resolveStatement(ResolveContext& context, Statement* statement);

// Resolve recurses along the tree, and a tree nests as deep as an expression
// is long (a + b + c + ... along its left operands; the parser limits only
// right-nested forms).  Called at every recursive resolve: when the native
// stack is nearly used up, the statement being resolved is reported with the
// resolve error "Stack overflow".
void checkResolveDepth(ResolveContext& context);

}  // namespace pelk
