/*
 * Gives equal texts one shared entry, so that names can be compared by address. A hash picks a
 * bucket, and its chain is searched before a new entry is made. startNameTable must run before
 * nameTable, whose pointer is null until then, and it enters the keywords first so that they keep
 * their own codes.
 */
#include "frontend/name_table.h"

#include <cstring>
#include <new>

#include "frontend/lexer.h"

namespace pelk {

// Names the lexer does not find among the keywords are identifiers.
static_assert(kIdentifierToken == kTokenIdentifier);

namespace {

NameTable* table = nullptr;

// Reads bytes as unsigned, so the result is the same whether char is signed or not; overflow wraps
// modulo 2^32. "if" gives 105 * 31 + 102 = 3357.
uint32_t nameHash(const char* text) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++)
        h = h * 31 + *p;
    return h;
}

}  // namespace

NameEntry* NameTable::intern(const char* text, int32_t tokenCode) {
    uint32_t h = nameHash(text);
    NameEntry** bucket = &buckets_[h % kNameTableBuckets];
    for (NameEntry* entry = *bucket; entry != nullptr; entry = entry->next)
        if (entry->hash == h && std::strcmp(entry->text, text) == 0) return entry;
    std::size_t length = std::strlen(text);
    auto* entry = new NameEntry;
    entry->text = new char[length + 1];
    std::memcpy(entry->text, text, length + 1);
    entry->hash = h;
    entry->serial = ++serialCounter_;
    entry->tokenCode = tokenCode;
    entry->next = *bucket;
    *bucket = entry;
#ifdef PELK_FUZZ
    // A bucket may be recorded twice. Once the list is full the count stays at its limit, which
    // tells forgetAfter that the list may be incomplete.
    if (touchedCount_ < kNameTableBuckets) touched_[touchedCount_++] = h % kNameTableBuckets;
#endif
    return entry;
}

// The entry is linked into no bucket, so interning the same text yields a different one.
NameEntry* NameTable::makeUnlisted(const char* text) {
    std::size_t length = std::strlen(text);
    auto* entry = new NameEntry;
    entry->text = new char[length + 1];
    std::memcpy(entry->text, text, length + 1);
    entry->hash = nameHash(text);
    entry->serial = ++serialCounter_;
    entry->tokenCode = kIdentifierToken;
    entry->next = nullptr;
    return entry;
}

// On a new table the keywords take serials 1 to 20; "null" and "NULL" are separate entries with
// one code.
void NameTable::registerKeywords() {
    static const struct {
        const char* text;
        int32_t code;
    } keywords[] = {
        {"if", kTokenIf},                     {"else", kTokenElse},
        {"for", kTokenFor},                   {"function", kTokenFunction},
        {"do", kTokenDo},                     {"while", kTokenWhile},
        {"try", kTokenTry},                   {"catch", kTokenCatch},
        {"switch", kTokenSwitch},             {"case", kTokenCase},
        {"default", kTokenDefault},           {"continue", kTokenContinue},
        {"break", kTokenBreak},               {"par", kTokenPar},
        {"return", kTokenReturn},             {"throw", kTokenThrow},
        {"import", kTokenImport},             {"synchronized", kTokenSynchronized},
        {"null", kTokenNull},                 {"NULL", kTokenNull},
    };
    for (const auto& keyword : keywords) intern(keyword.text, keyword.code);
}

#ifdef PELK_FUZZ
void NameTable::forgetAfter(int32_t serial) {
    auto forgetIn = [serial](NameEntry*& bucket) {
        // link addresses the pointer that leads to the entry, so removing the head of a chain
        // needs no special case.
        for (NameEntry** link = &bucket; *link != nullptr;) {
            NameEntry* entry = *link;
            if (entry->serial <= serial) {
                link = &entry->next;
                continue;
            }
            *link = entry->next;
            delete[] entry->text;
            delete entry;
        }
    };
    if (touchedCount_ < kNameTableBuckets) {
        for (int32_t i = 0; i < touchedCount_; i++) forgetIn(buckets_[touched_[i]]);
    } else {
        for (NameEntry*& bucket : buckets_) forgetIn(bucket);
    }
    touchedCount_ = 0;
    // Serials are reused: after forgetAfter(20) the next new entry is 21 again.
    serialCounter_ = serial;
}
#endif

NameTable& nameTable() { return *table; }

void startNameTable() {
    table = new NameTable;
    table->registerKeywords();
}

}  // namespace pelk
