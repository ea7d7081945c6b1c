#include <cstring>
#include <string>
#include <vector>

#include "collections/array.h"
#include "frontend/name_table.h"
#include "memory/busy.h"
#include "modules/module_manager.h"
#include "modules/program.h"
#include "modules/startup.h"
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

int interpreterMain(const std::vector<const char*>& arguments) {
    if (arguments.empty()) {
        platform::showInfo(kBanner, std::strlen(kBanner));
        return 1;
    }
    ModuleManager& manager = moduleManager();
    addSearchDirectory(manager, ".");
    createCommandLineOptions();

    for (std::size_t i = 0; i < arguments.size(); i++) {
        const char* argument = arguments[i];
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
        Module* module;
        {
            platform::LockGuard guard(manager.lock);
            module = findOrLoadModule(manager, nameTable().intern(argument, kIdentifierToken));
        }
        if (module == nullptr) return fail("Failed to locate module \"%s.pelk\"", argument);
    }
    return 0;
}

}  // namespace

void createCommandLineOptions() {
    InterpreterThread* t = currentThread();
    enterBusy(t);
    commandLineOptions = pelkCreateArray();
    pushBusy(t, makeArray(commandLineOptions));  // a root for the whole run
    leaveBusy(t);
}

void runInterpreter(int argc, char** argv) {
    startRuntime();
    // The shell has split the command line already; empty arguments are dropped.
    std::vector<const char*> arguments;
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '\0') arguments.push_back(argv[i]);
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
