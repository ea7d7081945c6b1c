#include "modules/module_manager.h"

#include <cstring>
#include <string>

#include "eval/variables.h"
#include "frontend/name_table.h"
#include "frontend/parser.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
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

// Opens <directory>/<name>.pelk along the search path; the path opened goes
// into *path.
std::FILE* openModuleFile(ModuleManager& m, const NameEntry* name, std::string* path) {
#ifdef PELK_FUZZ
    if (m.fuzzSource != nullptr) {
        *path = name->text;
        *path += ".pelk";
        return m.fuzzSource->open(name->text, m.fuzzSource->context);
    }
#endif
    for (SearchPathEntry* entry = m.searchPath; entry != nullptr; entry = entry->next) {
        *path = entry->directory;
        *path += '/';
        *path += name->text;
        *path += ".pelk";
        if (std::FILE* file = platform::openStream(path->c_str(), "r")) return file;
    }
    return nullptr;
}

char* copyText(const std::string& text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The top level's frame and its "<main>" function record, chained onto the
// current thread behind the frame of the primitive now running (if any).
Frame* makeModuleFrame(Module* module, ModuleBody* body, InterpreterThread* t) {
    enterBusy(t);
    auto* main = static_cast<FunctionRecord*>(pelkAllocateObject(sizeof(FunctionRecord), nullptr));
    *main = FunctionRecord{body->statements, nullptr, nullptr, 0, 0, body->slotCount, "<main>",
                           module};
    Value mainValue = makePointer(PELK_FUNCTION, main);
    PendingRoot root{&mainValue, 1, nullptr};
    pushPendingRoot(t, &root);
    Frame* frame = pelkCreateFrame(main);
    popPendingRoot(t, &root);
    frame->thread = t;
    module->frame = frame;
    if (t->primitiveFrame == nullptr) {
        t->rootFrame = frame;
        t->primitiveFrame = frame;
    } else {
        t->primitiveFrame->link = frame;
    }
    leaveBusy(t);
    return frame;
}

Module* loadModule(ModuleManager& m, NameEntry* name) {
    std::string path;
    std::FILE* file = openModuleFile(m, name, &path);
    if (file == nullptr) return nullptr;
    auto* module = new Module{name, m.loadedModules.load(std::memory_order_relaxed), nullptr,
                              nullptr, nullptr, copyText(path)};
    m.loadedModules.store(module, std::memory_order_release);
    Module* importer = m.currentModule;
    m.currentModule = module;

    {
        // Closed as soon as the text is parsed, also when the parse ends early.
        struct StreamCloser {
            std::FILE* file;
            ~StreamCloser() { std::fclose(file); }
        } closer{file};
#ifdef PELK_FUZZ
        m.parseResult = nullptr;
#endif
        parseModule(m, file, module->path);
    }
    ModuleBody* body = m.parseResult;  // imports parse again while resolving
#ifdef PELK_FUZZ
    module->body = body;  // deleted with the module, even if resolve ends early
#endif
    body->resolve(m);
#ifdef PELK_FUZZ
    if (m.fuzzSource != nullptr && !m.fuzzSource->execute) {
        m.currentModule = importer;
        return module;
    }
#endif

    InterpreterThread* t = currentThread();
    Frame* callerFrame = t->primitiveFrame;
    Frame* frame = makeModuleFrame(module, body, t);
    body->execute(frame);

    m.currentModule = importer;
    enterBusy(t);
    t->primitiveFrame = callerFrame;
    if (callerFrame != nullptr) callerFrame->link = nullptr;
    leaveBusy(t);
    return module;
}

}  // namespace

ModuleManager& moduleManager() { return *manager; }

void startModuleManager() { manager = new ModuleManager; }

void addSearchDirectory(ModuleManager& m, const char* directory) {
    m.searchPath = new SearchPathEntry{m.searchPath, directory};
}

Module* findOrLoadModule(ModuleManager& m, NameEntry* name) {
    platform::LockGuard guard(m.lock);
    if (Module* module = findLoaded(m, name)) return module;
    return loadModule(m, name);
}

Module* loadModuleByName(ModuleManager& m, const char* text) {
    platform::LockGuard guard(m.lock);
    return findOrLoadModule(m, nameTable().intern(text, kIdentifierToken));
}

void resolveError(ModuleManager& m, const char* message, int32_t line) {
    pelkTrace("%s:%d: %s\n", m.currentModule->path, line, message);
    platform::exitProcess(1);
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
    // Scopes of a resolve that ended early: innermost first, up to the
    // module's own (module scopes have no parent).
    while (m.currentScope != nullptr) {
        Scope* parent = m.currentScope->parent;
        deleteScope(m.currentScope);
        m.currentScope = parent;
    }
    while (m.importedModules != nullptr) {
        ImportRecord* next = m.importedModules->next;
        delete m.importedModules;
        m.importedModules = next;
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
    m.functionDepth = 0;
    m.parseResult = nullptr;
    m.currentModule = nullptr;
    m.statementLine = 0;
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
    explicit ImportScope(ModuleManager& m) : manager_(m), outer_(m.importedModules) {
        m.importedModules = nullptr;
    }
    ImportScope(const ImportScope&) = delete;
    ImportScope& operator=(const ImportScope&) = delete;
    ~ImportScope() {
        while (manager_.importedModules != nullptr) {
            ImportRecord* next = manager_.importedModules->next;
            delete manager_.importedModules;
            manager_.importedModules = next;
        }
        manager_.importedModules = outer_;
    }

private:
    ModuleManager& manager_;
    ImportRecord* outer_;
};

}  // namespace

void ModuleBody::resolve(ModuleManager& m) {
    ImportScope importScope(m);
    for (IdentifierList* import = imports; import != nullptr; import = import->next) {
        Module* module = findOrLoadModule(m, import->name);
        if (module == nullptr) {
            std::string message = formatText("Module %s not found", import->name->text);
            resolveError(m, message.c_str(), statements != nullptr ? statements->line : line);
        }
        m.importedModules = new ImportRecord{module, m.importedModules};
    }
    Scope* outerScope = m.currentScope;
    auto* scope = new Scope{nullptr, 0, nullptr};
    m.currentScope = scope;
    for (Statement* s = statements; s != nullptr; s = s->next) resolveStatement(m, s);
    slotCount = scope->slotCount;
    m.currentModule->scope = scope;
    m.currentModule->body = this;
    m.currentScope = outerScope;
}

CompletionCode ModuleBody::execute(Frame* frame) const {
    InterpreterThread* t = frame->thread;
    CompletionCode code = kNormal;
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
        platform::exitProcess(1);
    }
    if (code == kReturn) pop(t);  // a returned value has nowhere to go
    return code;
}

}  // namespace pelk
