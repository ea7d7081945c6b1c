// The module manager: finds, parses, resolves and runs modules, once each.
//
// One process-wide ModuleManager owns the loaded modules, the search path
// and the resolve context that every node's resolve receives.  Its re-entrant
// lock serialises loading, lexing, parsing and resolving, and is held for the
// whole of a load, including the execution of the module's top level; the
// name table and the lexer rely on it.  The collector reads the module list
// without the lock (the list head is atomic, a module's frame is written
// inside a busy section).
#pragma once

#include <atomic>
#include <cstdio>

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
#ifdef PELK_FUZZ
    const struct FuzzModuleSource* fuzzSource = nullptr;
#endif
};

ModuleManager& moduleManager();
void startModuleManager();

// Puts a directory in front of the search path (the text is not copied).
void addSearchDirectory(ModuleManager& manager, const char* directory);

// The loaded module of that name, or the module loaded now (parsed, resolved
// and its top level run); null when no file was found.
Module* findOrLoadModule(ModuleManager& manager, NameEntry* name);
Module* loadModuleByName(ModuleManager& manager, const char* text);

#ifdef PELK_FUZZ
// Where the fuzzing build finds modules: open() returns a stream over the
// module's text, or null when there is none; the search path is not used.
// With `execute` false a module is parsed and resolved but its top level
// does not run.
struct FuzzModuleSource {
    std::FILE* (*open)(const char* name, void* context);
    void* context;
    bool execute;
};
void setFuzzModuleSource(ModuleManager& manager, const FuzzModuleSource* source);

// Forgets every loaded module (their trees, scopes and records) and whatever
// a load that ended early left behind.  Nothing may refer to the modules.
void forgetModules(ModuleManager& manager);
#endif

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
