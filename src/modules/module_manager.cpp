#include "modules/module_manager.h"

#include <cstring>
#include <memory>
#include <string>

#include "eval/variables.h"
#include "frontend/name_table.h"
#include "frontend/parser.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/fatal.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

namespace {

ModuleManager* manager = nullptr;

Module* findLoaded(ModuleManager& m, const NameEntry* name) {
    for (Module* module = m.loadedModules.load(std::memory_order_acquire); module != nullptr;
         module = module->next)
        if (module->name->serial == name->serial) return module;
    return nullptr;
}

// Opens <directory>/<name>.pelk when it is a regular file (a folder of that
// name is skipped); the path tried goes into *path.
std::FILE* openInDirectory(const char* directory, const NameEntry* name, std::string* path) {
    *path = directory;
    *path += '/';
    *path += name->text;
    *path += ".pelk";
    return platform::openRegularFile(path->c_str());
}

// Opens <directory>/<name>.pelk along the search path, then in the
// interpreter's own module folders; the path opened goes into *path.
std::FILE* openModuleFile(ModuleManager& m, const NameEntry* name, std::string* path) {
#ifdef PELK_FUZZ
    if (m.fuzzSource != nullptr) {
        *path = name->text;
        *path += ".pelk";
        return m.fuzzSource->open(name->text, m.fuzzSource->context);
    }
#endif
    for (SearchPathEntry* entry = m.searchPath; entry != nullptr; entry = entry->next)
        if (std::FILE* file = openInDirectory(entry->directory, name, path)) return file;
    for (const std::string& folder : installedModuleFolders())
        if (std::FILE* file = openInDirectory(folder.c_str(), name, path)) return file;
    return nullptr;
}

// The folder part of a path ("" when it has none).
std::string parentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash);
}

// <prefix>/lib/pelk for an executable <prefix>/bin/pelk, and <dir>/lib/pelk
// for one built as <dir>/pelk, when they exist.
std::vector<std::string> findModuleFolders() {
    std::vector<std::string> folders;
    std::string executable = platform::executablePath();
    if (executable.empty()) return folders;
    std::string directory = parentOf(executable);
    for (std::string candidate : {parentOf(directory) + "/lib/pelk", directory + "/lib/pelk"})
        if (platform::isDirectory(candidate.c_str())) folders.push_back(candidate);
    return folders;
}

char* copyText(const std::string& text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The top level's frame and its "<main>" function record.  The frame is made
// as soon as the module is resolved, since importers bind to it.
void makeModuleFrame(Module* module, ModuleBody* body, InterpreterThread* t) {
    enterBusy(t);
    module->frame = makeTopLevelFrame(module, body->statements, body->slotCount, nullptr, t);
    leaveBusy(t);
}

// Runs a module's top level, its frame chained onto the current thread
// behind the frame of the primitive now running (if any).
void executeModule(Module* module) {
    InterpreterThread* t = currentThread();
    Frame* callerFrame = t->primitiveFrame;
    Frame* frame = module->frame;
    enterBusy(t);
    frame->thread = t;
    if (callerFrame == nullptr) {
        t->rootFrame = frame;
        t->primitiveFrame = frame;
    } else {
        callerFrame->link = frame;
    }
    leaveBusy(t);
    module->body->execute(frame);
    enterBusy(t);
    t->primitiveFrame = callerFrame;
    if (callerFrame != nullptr) callerFrame->link = nullptr;
    leaveBusy(t);
}

void closeFile(std::FILE* file) { std::fclose(file); }

// Parses and resolves an open module file as the module `name` and makes its
// frame.  The module goes into *entered as soon as it is in the list; the
// file is closed on every way out (the interactive prompt abandons a
// statement by a raise).  Called with the lock held.
Module* prepareModule(ModuleManager& m, NameEntry* name, std::FILE* opened, const std::string& path,
                      Module** entered) {
    std::unique_ptr<std::FILE, decltype(&closeFile)> file(opened, closeFile);
    Module* module = enterModule(m, name, copyText(path));
    *entered = module;
    Module* importer = m.resolve.currentModule;
    m.resolve.currentModule = module;
#ifdef PELK_FUZZ
    m.parseResult = nullptr;
#endif
    parseModule(m, file.get(), module->path);
    file.reset();
    ModuleBody* body = m.parseResult;  // imports parse again while resolving
#ifdef PELK_FUZZ
    module->body = body;  // deleted with the module, even if resolve ends early
#endif
    body->resolve(m.resolve);
    makeModuleFrame(module, body, currentThread());
    m.resolve.currentModule = importer;
    return module;
}

// Takes a module whose load failed out of the list, so that a later load
// tries it again.  The record stays allocated (the collector may be walking
// the list); the change is made inside a busy section, when no marking runs.
void forgetModule(ModuleManager& m, Module* module) {
    InterpreterThread* t = currentThread();
    enterBusy(t);
    Module* head = m.loadedModules.load(std::memory_order_relaxed);
    if (head == module) {
        m.loadedModules.store(module->next, std::memory_order_release);
    } else {
        for (Module* previous = head; previous != nullptr; previous = previous->next)
            if (previous->next == module) {
                previous->next = module->next;
                break;
            }
    }
    leaveBusy(t);
}

// Runs a module's top level with the lock let go completely (the thread may
// hold it several times over, once per import being resolved), then takes it
// back and reinstalls this thread's resolve state.
void executeUnlocked(ModuleManager& m, Module* module) {
    // What this load in progress needs back afterwards.
    ResolveContext context = m.resolve;
    int32_t depth = m.lockDepth;
    for (int32_t i = 0; i < depth; i++) unlockManager(m);
    auto retake = [&] {
        for (int32_t i = 0; i < depth; i++) lockManager(m);
        m.resolve = context;
    };
    try {
        executeModule(module);
    } catch (...) {  // the interactive prompt abandoning a statement
        retake();
        throw;
    }
    retake();
}

// Loads the module `name` from an open file (or gives null when `file` is
// null) and runs its top level without the lock.  Called with the lock
// taken once by the caller, who releases it afterwards.
Module* loadLocked(ModuleManager& m, NameEntry* name, std::FILE* file, const std::string& path) {
    if (file == nullptr) return nullptr;
    if (m.lockDepth == 1) {
        // Another thread may have let the lock go in the middle of its
        // resolve: start from a clean state.
        m.resolve.currentScope = nullptr;
        m.resolve.functionDepth = 0;
        m.resolve.importedModules = nullptr;
    }
    [[maybe_unused]] ResolveContext before = m.resolve;
    Module* entered = nullptr;
    Module* module;
    try {
        module = prepareModule(m, name, file, path, &entered);
    } catch (...) {
        // A C++ allocation failure in the parser or in resolve, or the
        // interactive prompt abandoning a statement.  (The fuzzing build
        // leaves the state of the failed load for forgetModules, which frees
        // its scopes and its module after the input.)
#ifndef PELK_FUZZ
        m.resolve = before;
        if (entered != nullptr) forgetModule(m, entered);
#endif
        throw;
    }
#ifdef PELK_FUZZ
    if (m.fuzzSource != nullptr && !m.fuzzSource->execute) return module;
#endif
    executeUnlocked(m, module);
    return module;
}

}  // namespace

ModuleManager& moduleManager() { return *manager; }

Frame* makeTopLevelFrame(Module* module, const Statement* statements, int32_t slotCount,
                         Frame* definingFrame, InterpreterThread* t) {
    auto* main = static_cast<FunctionRecord*>(pelkAllocateObject(sizeof(FunctionRecord), functionFinaliser));
    *main = FunctionRecord{statements, definingFrame, nullptr, 0, 0, slotCount, "<main>", module};
    Value mainValue = makePointer(PELK_FUNCTION, main);
    PendingRoot root{&mainValue, 1, nullptr};
    pushPendingRoot(t, &root);
    Frame* frame = pelkCreateFrame(main);
    popPendingRoot(t, &root);
    frame->thread = t;
    return frame;
}

const std::vector<std::string>& installedModuleFolders() {
    static const std::vector<std::string>* folders =
        new std::vector<std::string>(findModuleFolders());  // never destroyed: used until exit
    return *folders;
}

void startModuleManager() { manager = new ModuleManager; }

void addSearchDirectory(ModuleManager& m, const char* directory) {
    m.searchPath = new SearchPathEntry{m.searchPath, directory};
}

void lockManager(ModuleManager& m) {
    m.lock.lock();
    m.lockDepth++;
}

void unlockManager(ModuleManager& m) {
    m.lockDepth--;
    m.lock.unlock();
}

Module* findOrLoadModule(ModuleManager& m, NameEntry* name) {
    // The lock covers finding, parsing and resolving (the name table, the
    // lexer and the resolve state are shared), not the execution of a top
    // level: a load never waits for another thread's script code.  A module
    // found here may still be running its top level on another thread; it
    // is returned as it stands, as a circular import is.
    ManagerLock hold(m);
    if (Module* found = findLoaded(m, name)) return found;
    std::string path;
    std::FILE* file = openModuleFile(m, name, &path);
    return loadLocked(m, name, file, path);
}

Module* enterModule(ModuleManager& m, NameEntry* name, char* path) {
    auto* module = new Module{name, m.loadedModules.load(std::memory_order_relaxed), nullptr,
                              nullptr, nullptr, path};
    m.loadedModules.store(module, std::memory_order_release);
    return module;
}

Module* loadModuleFile(ModuleManager& m, const char* name, const char* path) {
    ManagerLock hold(m);
    std::FILE* file = platform::openRegularFile(path);
    if (file == nullptr) return nullptr;
    NameEntry* entry = nameTable().intern(name, kIdentifierToken);
    if (findLoaded(m, entry) != nullptr) entry = nameTable().makeUnlisted(name);
    return loadLocked(m, entry, file, path);
}

void forgetAbandonedModules(ModuleManager& m) {
    ManagerLock hold(m);
    // Records are never freed, so a collector walking the list meanwhile
    // still finds valid next pointers in the records taken out.
    Module* head = m.loadedModules.load(std::memory_order_relaxed);
    while (head != nullptr && head->body == nullptr) head = head->next;
    m.loadedModules.store(head, std::memory_order_release);
    for (Module* module = head; module != nullptr; module = module->next)
        while (module->next != nullptr && module->next->body == nullptr)
            module->next = module->next->next;
}

Module* loadModuleByName(ModuleManager& m, const char* text) {
    NameEntry* name;
    {
        platform::LockGuard guard(m.lock);
        name = nameTable().intern(text, kIdentifierToken);
    }
    return findOrLoadModule(m, name);
}

#ifdef PELK_FUZZ
void setFuzzModuleSource(ModuleManager& m, const FuzzModuleSource* source) { m.fuzzSource = source; }

namespace {
void deleteScope(Scope* scope) {
    trimBindings(scope, nullptr);
    delete scope;
}
}  // namespace

void forgetModules(ModuleManager& m) {
    ResolveContext& context = m.resolve;
    // Scopes of a resolve that ended early: innermost first, up to the
    // module's own (module scopes have no parent).
    while (context.currentScope != nullptr) {
        Scope* parent = context.currentScope->parent;
        deleteScope(context.currentScope);
        context.currentScope = parent;
    }
    while (context.importedModules != nullptr) {
        ImportRecord* next = context.importedModules->next;
        delete context.importedModules;
        context.importedModules = next;
    }
    Module* module = m.loadedModules.exchange(nullptr, std::memory_order_acq_rel);
    while (module != nullptr) {
        Module* next = module->next;
        if (module->scope != nullptr) deleteScope(module->scope);
        delete module->body;
        delete[] module->path;
        delete module;
        module = next;
    }
    context = ResolveContext{};
    m.parseResult = nullptr;
    m.lockDepth = 0;
}
#endif

const char* moduleNameOf(const Module* module) { return module != nullptr ? module->name->text : ""; }
const char* modulePathOf(const Module* module) { return module != nullptr ? module->path : ""; }

void forEachModuleFrame(void (*visit)(Frame*, void*), void* context) {
    if (manager == nullptr) return;
    for (Module* module = manager->loadedModules.load(std::memory_order_acquire);
         module != nullptr; module = module->next)
        if (module->frame != nullptr) visit(module->frame, context);
}

// ---- ModuleBody -------------------------------------------------------------------

ModuleBody::~ModuleBody() {
    deleteList(imports);
    deleteList(statements);
}

namespace {

// The import records of the module being resolved, released and replaced by
// the importer's when its resolve ends, also when it ends early.
class ImportScope {
public:
    explicit ImportScope(ResolveContext& context)
        : context_(context), outer_(context.importedModules) {
        context.importedModules = nullptr;
    }
    ImportScope(const ImportScope&) = delete;
    ImportScope& operator=(const ImportScope&) = delete;
    ~ImportScope() {
        while (context_.importedModules != nullptr) {
            ImportRecord* next = context_.importedModules->next;
            delete context_.importedModules;
            context_.importedModules = next;
        }
        context_.importedModules = outer_;
    }

private:
    ResolveContext& context_;
    ImportRecord* outer_;
};

}  // namespace

void ModuleBody::resolve(ResolveContext& context) {
    ImportScope importScope(context);
    for (IdentifierList* import = imports; import != nullptr; import = import->next) {
        Module* module = findOrLoadModule(moduleManager(), import->name);
        if (module == nullptr) {
            std::string message = formatText("Module %s not found", import->name->text);
            resolveError(context, message.c_str(), statements != nullptr ? statements->line : line);
        }
        context.importedModules = new ImportRecord{module, context.importedModules};
    }
    Scope* outerScope = context.currentScope;
    auto* scope = new Scope{nullptr, 0, nullptr};
    context.currentScope = scope;
    for (Statement* s = statements; s != nullptr; s = s->next) resolveStatement(context, s);
    slotCount = scope->slotCount;
    context.currentModule->scope = scope;
    context.currentModule->body = this;
    context.currentScope = outerScope;
}

CompletionCode ModuleBody::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    CompletionCode code = kNormal;
    enterBusy(t);  // script code runs busy, yielding at safe points
    bool raised = raisedWithin(t, [&] {
        for (const Statement* s = statements; s != nullptr; s = s->next) {
            code = s->execute(frame);
            if (code == kReturn || code == kException) return;
            // break and continue outside any loop are skipped
        }
        code = kNormal;
    });
    if (raised || code == kException) {
        reportUncaught(t, frame);
        endAfterFatalError();
    }
    if (code == kReturn) pop(t);  // a returned value has nowhere to go
    leaveBusy(t);
    return code;
}

}  // namespace pelk
