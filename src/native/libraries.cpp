#include "native/libraries.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "modules/module_manager.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "runtime/format.h"
#include "runtime/value.h"

namespace pelk {

namespace {

struct LoadedLibrary {
    LoadedLibrary* next;
    void* handle;
};

// Most recently loaded first; nodes are linked complete and never removed.
std::atomic<LoadedLibrary*> loadedLibraries{nullptr};

// Serialises the first lookups of export names: two threads calling the same
// new name at once must make one descriptor, not two (the second would be
// reported as a redefinition).
platform::RecursiveLock& exportLookupLock() {
    static auto* lock = new platform::RecursiveLock;  // never destroyed: threads outlive exit
    return *lock;
}

// A name has an extension when its last dot is followed by something other
// than another dot or a path separator.
bool hasExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return false;
    char after = dot[1];
    return after != '.' && after != '/' && after != '\\';
}

// ---- Call adapters ------------------------------------------------------------
//
// One adapter per argument count; integers and addresses travel alike in
// integer registers here, so the integer mask does not change the adapter.

using Word = std::intptr_t;
using Adapter = Word (*)(void* function, const Word* words);

Word call0(void* f, const Word*) { return reinterpret_cast<Word (*)()>(f)(); }
Word call1(void* f, const Word* w) { return reinterpret_cast<Word (*)(Word)>(f)(w[0]); }
Word call2(void* f, const Word* w) { return reinterpret_cast<Word (*)(Word, Word)>(f)(w[0], w[1]); }
Word call3(void* f, const Word* w) {
    return reinterpret_cast<Word (*)(Word, Word, Word)>(f)(w[0], w[1], w[2]);
}
Word call4(void* f, const Word* w) {
    return reinterpret_cast<Word (*)(Word, Word, Word, Word)>(f)(w[0], w[1], w[2], w[3]);
}
Word call5(void* f, const Word* w) {
    return reinterpret_cast<Word (*)(Word, Word, Word, Word, Word)>(f)(w[0], w[1], w[2], w[3],
                                                                      w[4]);
}

constexpr int kAdapterCount = 1 << (kLibraryCallArgumentLimit + 1);

struct AdapterTable {
    Adapter entries[kAdapterCount - 1];
    constexpr AdapterTable() : entries() {
        constexpr Adapter byCount[] = {call0, call1, call2, call3, call4, call5};
        for (int index = 1; index < kAdapterCount; index++) {
            int count = 0;
            while ((2 << count) <= index) count++;  // index = (1 << count) | mask
            entries[index - 1] = byCount[count];
        }
    }
};
constexpr AdapterTable callAdapters;

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// The word an argument contributes: an integer its value (sign-extended),
// null 0, a string the address of a temporary copy, anything else its payload.
Word argumentWord(const Value& v) {
    if (isInteger(v)) return static_cast<Word>(v.payload.integer);
    if (isNull(v)) return 0;
    return v.payload.word;
}

}  // namespace

Value* libraryCallTrampoline(Value* result, PrimitiveDescriptor* descriptor, int32_t argc,
                             Value* argv) {
    if (argc > kLibraryCallArgumentLimit) {
        std::string message = formatText(
            "Attempt to pass %d arguments to DLL function %s (limit for maximal number of "
            "arguments is %d)",
            argc, descriptor->name, kLibraryCallArgumentLimit);
        pelkThrowException(message.c_str());
    }
    int index = 1 << argc;
    for (int32_t i = 0; i < argc; i++) {
        if (isInteger(argv[i])) index |= 1 << i;
        if (isReal(argv[i]))
            pelkThrowException(
                "Real type of parameter is not supported for transparent DLL invocations");
    }
    Word words[kLibraryCallArgumentLimit] = {};
    // The temporary copies of string arguments; released also when the
    // called function raises (a raise unwinds this frame).
    std::unique_ptr<char, FreeText> copies[kLibraryCallArgumentLimit];
    for (int32_t i = 0; i < argc; i++) {
        if (isString(argv[i])) {
            copies[i].reset(strdup(stringText(argv[i])));
            if (copies[i] == nullptr) pelkNotEnoughMemory();
            words[i] = reinterpret_cast<Word>(copies[i].get());
        } else {
            words[i] = argumentWord(argv[i]);
        }
    }
    void* function = reinterpret_cast<void*>(descriptor->function);
    Word returned = callAdapters.entries[index - 1](function, words);
    *result = Value{};
    result->type = PELK_RAW_POINTER;
    result->payload.word = returned;
    return result;
}

PrimitiveDescriptor* findLibraryPrimitive(const char* name) {
    platform::LockGuard guard(exportLookupLock());
    // Another thread may have registered the name since the caller looked.
    if (PrimitiveDescriptor* known = pelkGetPrimitive(name)) return known;
    void* address = pelkFindFunction(name);
    if (address == nullptr) return nullptr;
    // Made once and registered: later lookups find it as a primitive.
    std::size_t length = std::strlen(name);
    auto* nameCopy = new char[length + 1];
    std::memcpy(nameCopy, name, length + 1);
    auto* descriptor = new PrimitiveDescriptor{};
    descriptor->name = nameCopy;
    descriptor->function = reinterpret_cast<PelkPrimitiveFunction>(address);
    descriptor->trampoline = libraryCallTrampoline;
    descriptor->sealed = 0;
    pelkAddPrimitive(descriptor);
    return descriptor;
}

}  // namespace pelk

using namespace pelk;

extern "C" int32_t pelkLoadLibrary(const char* name) {
    std::string fileName = name;
    if (!hasExtension(name)) fileName += ".so";
    void* handle = platform::openLibrary(fileName.c_str());
    // A bare name the loader cannot find may be a library shipped beside the
    // interpreter's own modules.
    if (handle == nullptr && fileName.find('/') == std::string::npos) {
        for (const std::string& folder : installedModuleFolders()) {
            handle = platform::openLibrary((folder + '/' + fileName).c_str());
            if (handle != nullptr) break;
        }
    }
    if (handle == nullptr) return 0;
    // Without a node the library stays loaded but is not searched.
    auto* node = new (std::nothrow) LoadedLibrary{nullptr, handle};
    if (node == nullptr) return 1;
    node->next = loadedLibraries.load(std::memory_order_relaxed);
    while (!loadedLibraries.compare_exchange_weak(node->next, node, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
    }
    return 1;
}

extern "C" void* pelkFindFunction(const char* name) {
    for (LoadedLibrary* library = loadedLibraries.load(std::memory_order_acquire);
         library != nullptr; library = library->next)
        if (void* address = platform::findExport(library->handle, name)) return address;
    return nullptr;
}
