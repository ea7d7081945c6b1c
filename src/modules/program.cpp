#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "collections/array.h"
#include "frontend/name_table.h"
#include "memory/busy.h"
#include "modules/module_manager.h"
#include "modules/program.h"
#include "modules/prompt.h"
#include "modules/startup.h"
#include "platform/line_editor.h"
#include "platform/system.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"
#include "runtime/stack.h"

namespace pelk {

namespace {

constexpr const char* kBanner =
    "Pelk intergreter version 1.21\n"
    "Usage: pelk {options} {module-name}\n"
    "Options:\n"
    "\t-D<var>=<value>\n"
    "\t-p <module-path>{;<module-path>}\n\n";

constexpr const char* kVersionLine = "Pelk intergreter version 1.21\n";

constexpr const char* kUsage =
    "Pelk intergreter version 1.21\n"
    "Usage: pelk {options} {module-name} [script-file {argument}]\n"
    "Options:\n"
    "\t-D<var>=<value>\n"
    "\t-p <module-path>{;<module-path>}\n"
    "\t-i          read statements at a prompt after the last module\n"
    "\t-h, --help  show this text\n"
    "\t--version   show the version line\n"
    "A script file is run when no module of that name is found; the arguments\n"
    "after it are the script's: options() holds them at keys 1, 2, ... and the\n"
    "file's path at key 0.\n"
    "Environment:\n"
    "\tPELK_PATH   module folders, ';'-separated, searched after those of -p\n";

PelkArray* commandLineOptions = nullptr;

int fail(const char* format, const char* argument) {
    std::string message = formatText(format, argument);
    platform::showError(message.data(), message.size());
    return 1;
}

// -D<key>=<value>: both texts become strings of the options array.
bool defineOption(const char* argument) {
    const char* equals = std::strchr(argument + 2, '=');
    if (equals == nullptr) return false;
    InterpreterThread* t = currentThread();
    enterBusy(t);
    Value key = makeString(allocateString(argument + 2, static_cast<std::size_t>(equals - argument - 2)));
    PendingRoot root{&key, 1, nullptr};
    pushPendingRoot(t, &root);
    Value value = makeString(allocateString(equals + 1));
    popPendingRoot(t, &root);
    pelkPutArray(commandLineOptions, key, value);
    leaveBusy(t);
    return true;
}

// options()[key] = text, key an integer: the script path and its arguments.
void putScriptArgument(int32_t key, const char* text) {
    InterpreterThread* t = currentThread();
    enterBusy(t);
    Value value = makeString(allocateString(text));
    pelkPutArray(commandLineOptions, makeInteger(key), value);
    leaveBusy(t);
}

// -p a;b;c: every piece followed by ';' is added even when empty; the last
// piece only when it is not.  Pieces are added in order, so the last is
// searched first.
void addSearchPath(ModuleManager& manager, const char* list) {
    const char* start = list;
    for (const char* p = list;; p++) {
        if (*p != ';' && *p != '\0') continue;
        if (*p == ';' || p != start) {
            auto* directory = new char[static_cast<std::size_t>(p - start) + 1];
            std::memcpy(directory, start, static_cast<std::size_t>(p - start));
            directory[p - start] = '\0';
            addSearchDirectory(manager, directory);
        }
        if (*p == '\0') return;
        start = p + 1;
    }
}

// The folder of a file path ("." for a bare file name) in a text that lives
// as long as the search path.
const char* folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    auto* text = new char[folder.size() + 1];
    std::memcpy(text, folder.c_str(), folder.size() + 1);
    return text;
}

// The module name of a file run by path: its base name without ".pelk".
std::string moduleNameOfFile(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::size_t kExtension = 5;  // ".pelk"
    if (name.size() > kExtension && name.compare(name.size() - kExtension, kExtension, ".pelk") == 0)
        name.resize(name.size() - kExtension);
    return name;
}

// arguments[first] is a script file: it runs as the main module with its own
// folder searched first, and every argument after it is the script's.
Module* runScriptFile(ModuleManager& manager, const std::vector<const char*>& arguments,
                      std::size_t first) {
    for (std::size_t i = first; i < arguments.size(); i++)
        putScriptArgument(static_cast<int32_t>(i - first), arguments[i]);
    const char* path = arguments[first];
    addSearchDirectory(manager, folderOf(path));
    return loadModuleFile(manager, moduleNameOfFile(path).c_str(), path);
}

int interpreterMain(const std::vector<const char*>& arguments) {
    bool prompt = false;
    if (arguments.empty()) {
        platform::showInfo(kBanner, std::strlen(kBanner));
        if (!platform::standardInputIsTerminal()) return 1;
        prompt = true;
    }
    ModuleManager& manager = moduleManager();
    addSearchDirectory(manager, ".");
    // PELK_PATH reads as a -p option given before every argument.
    if (const char* environmentPath = platform::copyEnvironment("PELK_PATH"))
        addSearchPath(manager, environmentPath);
    createCommandLineOptions();

    std::vector<Module*> named;  // what the prompt sees by name
    for (std::size_t i = 0; i < arguments.size(); i++) {
        const char* argument = arguments[i];
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            platform::showInfo(kUsage, std::strlen(kUsage));
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0) {
            platform::showInfo(kVersionLine, std::strlen(kVersionLine));
            return 0;
        }
        if (std::strcmp(argument, "-i") == 0) {
            prompt = true;
            continue;
        }
        if (argument[0] == '-') {
            switch (argument[1]) {
            case 'D':
            case 'd':
                if (!defineOption(argument)) return fail("Invalid option %s", argument);
                break;
            case 'p':
            case 'P':
                if (i + 1 == arguments.size()) return fail("Invalid option %s", argument);
                addSearchPath(manager, arguments[++i]);
                break;
            default:
                return fail("Invalid option %s", argument);
            }
            continue;
        }
        Module* module = loadModuleByName(manager, argument);
        if (module == nullptr && platform::isRegularFile(argument)) {
            module = runScriptFile(manager, arguments, i);
            if (module != nullptr) {
                named.push_back(module);
                break;
            }
        }
        if (module == nullptr) return fail("Failed to locate module \"%s.pelk\"", argument);
        named.push_back(module);
    }
    if (prompt) runPrompt(named);
    return 0;
}

}  // namespace

void createCommandLineOptions() {
    InterpreterThread* t = currentThread();
    enterBusy(t);
    commandLineOptions = pelkCreateArray();
    push(t, makeArray(commandLineOptions));  // a root for the whole run
    leaveBusy(t);
}

void runInterpreter(int argc, char** argv) {
    // The shell has split the command line already; empty arguments are dropped.
    std::vector<const char*> arguments;
    try {
        startRuntime();
        for (int i = 1; i < argc; i++)
            if (argv[i][0] != '\0') arguments.push_back(argv[i]);
    } catch (const std::bad_alloc&) {
        // No handler exists yet.
        pelkTrace("Uncatched exception Not enough memory\n");
        platform::exitProcess(1);
    }
    int status = 1;
    // Last-resort handler: a raise outside every module (say, a lack of memory
    // while the options are read) is reported like an uncaught exception.
    InterpreterThread* t = currentThread();
    if (raisedWithin(t, [&] { status = interpreterMain(arguments); })) {
        reportUncaught(t, nullptr);
        status = 1;
    }
    platform::exitProcess(status);
}

}  // namespace pelk

extern "C" PelkArray* pelkGetCommandLineOptions(void) { return pelk::commandLineOptions; }
