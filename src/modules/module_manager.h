// The module manager: finds, parses, resolves and runs modules, once each.
//
// One process-wide ModuleManager owns the loaded modules, the search path
// and the resolve context that every node's resolve receives.  Its re-entrant
// lock serialises finding, lexing, parsing and resolving (the name table and
// the lexer rely on it), but is released before any top level runs, so that
// a load never waits for another thread's script code.  An import runs in
// the middle of its importer's resolve: the importer's resolve state is kept
// aside while the lock is let go, and put back when it is taken again.
// The collector reads the module list without the lock (the list head is
// atomic, a module's frame is written inside a busy section).
#pragma once

#include <atomic>

#include "eval/node.h"
#include "platform/sync.h"

namespace pelk {
struct Scope;
class ModuleBody;
}  // namespace pelk

struct Module {
    pelk::NameEntry* name;
    Module* next;
    Frame* frame;                // null until resolved
    pelk::Scope* scope;          // the top-level scope, kept for importers
    pelk::ModuleBody* body;
    char* path;                  // as opened: directory, separator, name, ".pelk"
};

namespace pelk {

struct SearchPathEntry {
    SearchPathEntry* next;
    const char* directory;
};

struct ImportRecord {
    Module* module;
    ImportRecord* next;
};

struct ModuleManager {
    platform::RecursiveLock lock;
    Scope* currentScope = nullptr;
    int32_t functionDepth = 0;
    ModuleBody* parseResult = nullptr;
    ImportRecord* importedModules = nullptr;
    std::atomic<Module*> loadedModules{nullptr};
    SearchPathEntry* searchPath = nullptr;
    Module* currentModule = nullptr;
    // Line of the innermost statement being resolved: where a tree nested too
    // deep for the native stack is reported (checkResolveDepth).
    int32_t statementLine = 0;
    // How many times the holder has taken the lock (written by the holder).
    int32_t lockDepth = 0;
};

ModuleManager& moduleManager();
void startModuleManager();

// Puts a directory in front of the search path (the text is not copied).
void addSearchDirectory(ModuleManager& manager, const char* directory);

// The loaded module of that name (maybe still running its top level on
// another thread), or the module loaded now (parsed, resolved and its top
// level run); null when no file was found.  Takes the lock itself.
Module* findOrLoadModule(ModuleManager& manager, NameEntry* name);
Module* loadModuleByName(ModuleManager& manager, const char* text);

// Reports "%s:%d: %s\n" with the current module's path and ends the process.
[[noreturn]] void resolveError(ModuleManager& manager, const char* message, int32_t line);

// The root of every module tree.
class ModuleBody final : public Statement {
public:
    ModuleBody(int32_t line, IdentifierList* imports, Statement* statements)
        : Statement(line), imports(imports), statements(statements) {}
    ~ModuleBody() override;

    void resolve(ModuleManager& manager) override;
    CompletionCode execute(Frame* frame) const override;

    IdentifierList* imports;
    Statement* statements;
    int32_t slotCount = 0;
};

}  // namespace pelk
