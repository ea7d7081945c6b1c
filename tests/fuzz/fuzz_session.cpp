#include "fuzz_session.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/name_table.h"
#include "frontend/parser.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "memory/heap.h"
#include "modules/module_manager.h"
#include "modules/program.h"
#include "modules/startup.h"
#include "native/registry.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/fuzz.h"
#include "runtime/stack.h"

namespace pelk::fuzz {

namespace {

// Enough for the seed scripts to get a good way; small enough that an input
// takes milliseconds.
constexpr std::int64_t kStepBudget = 4000;
constexpr std::int64_t kByteBudget = 4 << 20;
// Start-up and the clean-up between inputs are not bounded.
constexpr FuzzBudget kUnbounded{};

struct ModuleText {
    std::string name;
    const char* text;
    std::size_t length;
};

struct Session {
    int32_t baselineSerial = 0;  // names made at start-up
    int32_t baselineDepth = 0;   // the main thread's stack: the options array
    std::vector<ModuleText> modules;
    FuzzModuleSource source{};
};

Session* session = nullptr;

[[noreturn]] void throwExit(int status) { throw FuzzExit{status}; }

std::FILE* openModule(const char* name, void* context) {
    for (const ModuleText& module : static_cast<Session*>(context)->modules)
        if (module.name == name) return platform::openMemoryStream(module.text, module.length);
    return nullptr;
}

void splitModules(const char* text, std::size_t size, std::vector<ModuleText>* modules) {
    modules->clear();
    std::size_t i = 0;
    if (size == 0 || text[0] != '#') modules->push_back(ModuleText{"main", text, 0});
    std::size_t start = 0;
    for (;; i++) {
        bool header = i < size && text[i] == '#' && (i == 0 || text[i - 1] == '\n');
        if (i < size && !header) continue;
        if (!modules->empty()) {
            modules->back().text = text + start;
            modules->back().length = i - start;
        }
        if (i == size) return;
        std::size_t end = i + 1;
        while (end < size && text[end] != '\n') end++;
        modules->push_back(ModuleText{std::string(text + i + 1, end - i - 1), nullptr, 0});
        if (end == size) {
            modules->back().text = text + size;
            return;
        }
        i = end;
        start = end + 1;
    }
}

// Brings the main thread back to its state between inputs: an exit taken
// from deep inside a run unwinds past the handlers that would restore it.
void resetMainThread(InterpreterThread* t) {
    enterBusy(t);
    t->innermostHandler = nullptr;
    t->pendingRoots = nullptr;
    setStackDepth(t, session->baselineDepth);
    t->rootFrame = nullptr;
    t->primitiveFrame = nullptr;
    t->caughtTrace = nullptr;
    t->exception = Value{};
    t->lastMessage = Value{};
    while (MessageNode* node = t->queueHead) {
        t->queueHead = node->next;
        delete node;
    }
    t->queueTail = nullptr;
    t->queueLength = 0;
    // Scripts may store into the options array, the one root that stays.
    pelkClearArray(pelkGetCommandLineOptions());
    restoreBusy(t, 0);
}

void parseOnly(const char* text, std::size_t size) {
    ModuleManager& manager = moduleManager();
    std::FILE* stream = platform::openMemoryStream(text, size);
    if (stream == nullptr) return;
    manager.parseResult = nullptr;
    try {
        parseModule(manager, stream, "main.pelk");
    } catch (const FuzzExit&) {
    }
    std::fclose(stream);
    delete manager.parseResult;
    manager.parseResult = nullptr;
}

void loadMain(bool execute) {
    const char* mainName = session->modules.front().name.c_str();
    session->source = FuzzModuleSource{openModule, session, execute};
    ModuleManager& manager = moduleManager();
    setFuzzModuleSource(manager, &session->source);
    InterpreterThread* t = currentThread();
    try {
        // As at program entry: a raise outside every module is reported.
        if (raisedWithin(t, [&] { findOrLoadModule(manager, nameTable().intern(mainName)); }))
            reportUncaught(t, nullptr);
    } catch (const FuzzExit&) {
    }
    setFuzzModuleSource(manager, nullptr);
}

}  // namespace

void startSession() {
    if (session != nullptr) return;
    gFuzzBudget = kUnbounded;
    startRuntime();
    createCommandLineOptions();
    session = new Session;
    session->baselineSerial = nameTable().serialCounter();
    session->baselineDepth = stackDepth(currentThread());
    platform::setConsoleQuiet(std::getenv("PELK_FUZZ_VERBOSE") == nullptr);
}

void runInput(const std::uint8_t* data, std::size_t size, Stage stage) {
    startSession();
    const char* text = reinterpret_cast<const char*>(data);
    gFuzzBudget = FuzzBudget{kStepBudget, kByteBudget};
    platform::setExitInterceptor(throwExit);
    if (stage == Stage::kParse) {
        parseOnly(text, size);
    } else {
        splitModules(text, size, &session->modules);
        loadMain(stage == Stage::kRun);
    }
    platform::setExitInterceptor(nullptr);
    gFuzzBudget = kUnbounded;

    resetMainThread(currentThread());
    forgetRegisteredFunctions();
    forgetModules(moduleManager());
    nameTable().forgetAfter(session->baselineSerial);
    platform::forgetEnvironmentChanges();
    // The input's garbage goes now, cached blocks included: an input that
    // frees what it allocated spares libFuzzer a leak scan of the heap.
    collect();
    releaseFreeBlocks(currentThread());
}

}  // namespace pelk::fuzz
