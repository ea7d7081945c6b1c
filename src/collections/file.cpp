/*
 * Backs script files with stdio streams and builds the permanent blocks for string literals.
 * pelkCreateFile puts an open stream and its own copy of the path into a collector object;
 * pelkDeleteFile gives both back, whether called directly or through the finaliser. The print
 * functions format the whole value into a string before any output starts.
 */
#include "collections/file.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "memory/heap.h"
#include "platform/system.h"
#include "runtime/format.h"

using namespace pelk;

extern "C" char* pelkAllocateStringLiteral(const char* text) {
    std::size_t length = std::strlen(text);
    auto* header = static_cast<ObjectHeader*>(allocateMemory(sizeof(ObjectHeader) + length + 1));
    if (header == nullptr) pelkNotEnoughMemory();
    header->nextObject = 0;
    header->finaliser = nullptr;
    char* literal = static_cast<char*>(payloadOf(header));
    // One byte more than the length copies the terminator too: "abc" takes four payload bytes
    // behind the header.
    std::memcpy(literal, text, length + 1);
    return literal;
}

extern "C" void pelkDeallocateStringLiteral(char* literal) {
    if (literal != nullptr) std::free(headerOf(literal));
}

namespace {
void finaliseFile(void* payload) { pelkDeleteFile(static_cast<PelkFile*>(payload)); }
}  // namespace

extern "C" PelkFile* pelkCreateFile(const char* path, const char* mode) {
    std::FILE* stream = platform::openStream(path, mode);
    if (stream == nullptr) return nullptr;
    std::size_t length = std::strlen(path);
    char* pathCopy = static_cast<char*>(allocateMemory(length + 1));
    if (pathCopy == nullptr) {
        std::fclose(stream);
        pelkNotEnoughMemory();
    }
    std::memcpy(pathCopy, path, length + 1);
    PelkFile* file;
    // Until the object exists, no finaliser can release the stream and the path copy, so both are
    // released here before the exception travels on.
    try {
        file = static_cast<PelkFile*>(pelkAllocateObject(sizeof(PelkFile), finaliseFile));
    } catch (...) {
        std::fclose(stream);
        std::free(pathCopy);
        throw;
    }
    file->path = pathCopy;
    file->stream = stream;
    return file;
}

extern "C" void pelkDeleteFile(PelkFile* file) {
    // A null stream marks a closed file, so the finaliser's call after an explicit delete does
    // nothing.
    if (file->stream == nullptr) return;
    std::fclose(file->stream);
    std::free(file->path);
    file->stream = nullptr;
    file->path = nullptr;
}

extern "C" void pelkPrint(Value value) {
    std::string text;
    appendPrintText(text, value);
    platform::showInfo(text.data(), text.size());
}

extern "C" int32_t pelkPrintFile(PelkFile* file, Value value) {
    if (file == nullptr) pelkThrowException("File was not open");
    if (file->stream == nullptr) pelkThrowException("File was deleted");
    std::string text;
    appendPrintText(text, value);
    return std::fputs(text.c_str(), file->stream);
}

extern "C" int32_t pelkFlushFile(PelkFile* file) {
    if (file->stream == nullptr) pelkThrowException("File was deleted");
    return std::fflush(file->stream);
}
