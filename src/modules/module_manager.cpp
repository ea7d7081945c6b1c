#include "modules/module_manager.h"

#include <cstring>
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

std::FILE* openInDirectory(const char* directory, const NameEntry* name, std::string* path) {
    *path = directory;
    *path += '/';
    *path += name->text;
    *path += ".pelk";
    return platform::openStream(path->c_str(), "r");
}

// Opens <directory>/<name>.pelk along the search path, then in the
// interpreter's own module folders; the path opened goes into *path.
std::FILE* openModuleFile(ModuleManager& m, const NameEntry* name, std::string* path) {
    for (SearchPathEntry* entry = m.searchPath; entry != nullptr; entry = entry->next)
        if (std::FILE* file = openInDirectory(entry->directory, name, path)) return file;
    for (const std::string& folder : installedModuleFolders())
        if (std::FILE* file = openInDirectory(folder.c_str(), name, path)) return file;
    return nullptr;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash);
}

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

// Parses, resolves and runs an open module file as the module `name`.
Module* loadFromFile(ModuleManager& m, NameEntry* name, std::FILE* file, const std::string& path) {
    Module* module = enterModule(m, name, copyText(path));
    Module* importer = m.currentModule;
    m.currentModule = module;

    try {
        parseModule(m, file, module->path);
    } catch (...) {  // the interactive prompt abandoning a statement
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    ModuleBody* body = m.parseResult;  // imports parse again while resolving
    body->resolve(m);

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

Module* loadModule(ModuleManager& m, NameEntry* name) {
    std::string path;
    std::FILE* file = openModuleFile(m, name, &path);
    if (file == nullptr) return nullptr;
    return loadFromFile(m, name, file, path);
}

}  // namespace

ModuleManager& moduleManager() { return *manager; }

const std::vector<std::string>& installedModuleFolders() {
    static const std::vector<std::string>* folders =
        new std::vector<std::string>(findModuleFolders());  // never destroyed: used until exit
    return *folders;
}

void startModuleManager() { manager = new ModuleManager; }

void addSearchDirectory(ModuleManager& m, const char* directory) {
    m.searchPath = new SearchPathEntry{m.searchPath, directory};
}

Module* findOrLoadModule(ModuleManager& m, NameEntry* name) {
    platform::LockGuard guard(m.lock);
    if (Module* module = findLoaded(m, name)) return module;
    return loadModule(m, name);
}

Module* enterModule(ModuleManager& m, NameEntry* name, char* path) {
    auto* module = new Module{name, m.loadedModules.load(std::memory_order_relaxed), nullptr,
                              nullptr, nullptr, path};
    m.loadedModules.store(module, std::memory_order_release);
    return module;
}

Module* loadModuleFile(ModuleManager& m, const char* name, const char* path) {
    platform::LockGuard guard(m.lock);
    std::FILE* file = platform::openStream(path, "r");
    if (file == nullptr) return nullptr;
    NameEntry* entry = nameTable().intern(name, kIdentifierToken);
    if (findLoaded(m, entry) != nullptr) entry = nameTable().makeUnlisted(name);
    return loadFromFile(m, entry, file, path);
}

void forgetAbandonedModules(ModuleManager& m) {
    platform::LockGuard guard(m.lock);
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
    platform::LockGuard guard(m.lock);
    return findOrLoadModule(m, nameTable().intern(text, kIdentifierToken));
}

void resolveError(ModuleManager& m, const char* message, int32_t line) {
    pelkTrace("%s:%d: %s\n", m.currentModule->path, line, message);
    endAfterFatalError();
}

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

void ModuleBody::resolve(ModuleManager& m) {
    ImportRecord* outerImports = m.importedModules;
    m.importedModules = nullptr;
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
    while (m.importedModules != nullptr) {
        ImportRecord* following = m.importedModules->next;
        delete m.importedModules;
        m.importedModules = following;
    }
    m.importedModules = outerImports;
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
