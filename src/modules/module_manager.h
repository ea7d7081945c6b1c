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
#include <string>
#include <vector>
#include <cstdio>

#include "eval/node.h"
#include "eval/resolve.h"
#include "platform/sync.h"

namespace pelk {

class ModuleBody;

struct SearchPathEntry {
    SearchPathEntry* next;
    const char* directory;
};

struct ModuleManager {
    platform::RecursiveLock lock;
    ModuleBody* parseResult = nullptr;
    std::atomic<Module*> loadedModules{nullptr};
    SearchPathEntry* searchPath = nullptr;
    // The state of the resolve in progress, under the lock.
    ResolveContext resolve;
    // How many times the holder has taken the lock (written by the holder).
    int32_t lockDepth = 0;
#ifdef PELK_FUZZ
    const struct FuzzModuleSource* fuzzSource = nullptr;
#endif
};

ModuleManager& moduleManager();

// A top level's frame and its "<main>" function record (closing over
// definingFrame, null for a module), run by t.  The caller is busy.
Frame* makeTopLevelFrame(Module* module, const Statement* statements, int32_t slotCount,
                         Frame* definingFrame, InterpreterThread* t);
void startModuleManager();

// Puts a directory in front of the search path (the text is not copied).
void addSearchDirectory(ModuleManager& manager, const char* directory);

// The interpreter's own module folders, searched after the search path for
// modules and by loadDLL for a bare library name that the loader cannot
// find: <prefix>/lib/pelk for an executable installed as <prefix>/bin/pelk,
// and <dir>/lib/pelk for one built as <dir>/pelk (the build tree).  Only the
// folders that exist are listed.
const std::vector<std::string>& installedModuleFolders();

// The loaded module of that name (maybe still running its top level on
// another thread), or the module loaded now (parsed, resolved and its top
// level run); null when no file was found.  Takes the lock itself.
Module* findOrLoadModule(ModuleManager& manager, NameEntry* name);

// Takes and releases the manager's lock, counted in lockDepth: a load lets
// go of every level it holds while a top level runs.  Code that parses or
// resolves outside a load takes the lock this way.
void lockManager(ModuleManager& manager);
void unlockManager(ModuleManager& manager);

// Holds the manager's lock, counted, for a scope (released also by a raise).
class ManagerLock {
public:
    explicit ManagerLock(ModuleManager& manager) : manager_(manager) { lockManager(manager); }
    ~ManagerLock() { unlockManager(manager_); }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;

private:
    ModuleManager& manager_;
};
Module* loadModuleByName(ModuleManager& manager, const char* text);

// Loads the file at `path` (opened as given, not searched for) as the module
// `name`; null when it cannot be opened.  Used for a program named by its
// file rather than by its module name.  When a module of that name is loaded
// already, the file still runs, under a name of its own that shows the same
// text but that imports never find, so the loaded module is not replaced.
Module* loadModuleFile(ModuleManager& manager, const char* name, const char* path);

// Puts a new record for `name` at the head of the loaded modules; its frame,
// scope and body are null.  `path` becomes the record's.
Module* enterModule(ModuleManager& manager, NameEntry* name, char* path);

// Drops from the loaded modules every record whose parse or resolve never
// finished (body still null): after the interactive prompt has abandoned a
// statement whose imports failed, so that naming them again retries.
void forgetAbandonedModules(ModuleManager& manager);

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

// The root of every module tree.
class ModuleBody final : public Statement {
public:
    ModuleBody(int32_t line, IdentifierList* imports, Statement* statements)
        : Statement(line), imports(imports), statements(statements) {}
    ~ModuleBody() override;

    void resolve(ResolveContext& context) override;
    CompletionCode execute(Frame* frame) const override;

    IdentifierList* imports;
    Statement* statements;
    int32_t slotCount = 0;
};

}  // namespace pelk
