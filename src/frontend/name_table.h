// The name table: every identifier, keyword and module name is interned once
// and compared by identity afterwards.
//
// Keywords are entered at start-up with their token codes, so the lexer learns
// whether a word is a keyword by interning it.  The table has no lock of its
// own: interning happens under the module manager's lock.
#pragma once

#include <cstdint>

namespace pelk {

struct NameEntry {
    int32_t serial;     // creation number: 1 for the first entry
    uint32_t hash;
    int32_t tokenCode;  // the keyword's code, or kIdentifierToken
    char* text;
    NameEntry* next;    // bucket chain
};

inline constexpr int32_t kIdentifierToken = 267;
inline constexpr int32_t kNameTableBuckets = 13135;

class NameTable {
public:
    NameTable() = default;
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // The entry whose text equals `text`, created with `tokenCode` when new;
    // an existing entry keeps the code it was created with.
    NameEntry* intern(const char* text, int32_t tokenCode = kIdentifierToken);
    // A new entry with its own serial that no lookup finds: a name that
    // shows the text but can never equal an interned one.
    NameEntry* makeUnlisted(const char* text);
    void registerKeywords();
    int32_t serialCounter() const { return serialCounter_; }
#ifdef PELK_FUZZ
    // Deletes every entry made after the one numbered `serial`; nothing may
    // refer to them any more.
    void forgetAfter(int32_t serial);
#endif

private:
    NameEntry* buckets_[kNameTableBuckets] = {};
    int32_t serialCounter_ = 0;
#ifdef PELK_FUZZ
    // Buckets that gained an entry since the last forgetAfter.
    uint32_t touched_[kNameTableBuckets] = {};
    int32_t touchedCount_ = 0;
#endif
};

NameTable& nameTable();
void startNameTable();

}  // namespace pelk
