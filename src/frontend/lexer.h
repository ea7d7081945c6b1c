// The lexer: turns the text of one module file into tokens for the parser.
//
// A hand-written scanner over a line buffer: the file is read one line at a
// time (at most kLineCapacity characters, the newline kept), and every token
// is recognised from its first character and at most two after it.  There is
// one lexer state for the whole process, set up afresh for each module by
// openSource; the module manager's lock guarantees that only one module is
// read at a time.  Every lexical error is reported as "path:line:column:
// message" and ends the process (see runtime/fatal.h for the one exception);
// the parser reports its errors the same way.  A first line that starts with
// "#!" is skipped.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pelk {

struct NameEntry;

// Token codes.  A single-character token is its own character code.
enum TokenCode : int32_t {
    kEndOfInput = -1,
    kTokenBreak = 258,
    kTokenCase = 259,
    kTokenCatch = 260,
    kTokenContinue = 261,
    kTokenDefault = 262,
    kTokenDo = 263,
    kTokenElse = 264,
    kTokenFor = 265,
    kTokenFunction = 266,
    kTokenIdentifier = 267,
    kTokenIf = 268,
    kTokenImport = 269,
    kTokenNull = 270,
    kTokenPar = 271,
    kTokenReturn = 272,
    kTokenThrow = 273,
    kTokenTry = 274,
    kTokenSynchronized = 275,
    kTokenSwitch = 276,
    kTokenWhile = 277,
    kTokenInteger = 278,
    kTokenReal = 279,
    kTokenString = 280,
    kTokenAddAssign = 281,     // +=
    kTokenSubAssign = 282,     // -=
    kTokenDivAssign = 283,     // /=
    kTokenModAssign = 284,     // %=
    kTokenMulAssign = 285,     // *=
    kTokenBitAndAssign = 286,  // &=
    kTokenBitOrAssign = 287,   // |=
    kTokenBitXorAssign = 288,  // ^=
    kTokenShlAssign = 289,     // <<=
    kTokenShrAssign = 290,     // >>=
    kTokenLogicalOr = 291,     // ||
    kTokenLogicalAnd = 292,    // &&
    kTokenEq = 293,            // ==
    kTokenNe = 294,            // !=
    kTokenLe = 295,            // <=
    kTokenGe = 296,            // >=
    kTokenShl = 297,           // <<
    kTokenShr = 298,           // >>
    // 299 and 300 are declared by the grammar and never produced here.
    kTokenIncrement = 301,     // ++
    kTokenDecrement = 302,     // --
};

// The value of the last name or literal token.  Operators and punctuation
// leave it as it was; the parser copies it when it shifts a token.
union TokenValue {
    NameEntry* name;   // identifiers and keywords
    int32_t integer;
    double real;
    char* string;      // from pelkAllocateStringLiteral
};

// Characters of one line-read, without the terminating zero.
inline constexpr int kLineCapacity = 1024;

// Points the lexer at `file` (read from its start) and reads its first line.
// `path` is what error reports name; the text is not copied.
void openSource(std::FILE* file, const char* path);

// The code of the next token; -1 at the end of the input.
int32_t nextToken();
const TokenValue& tokenValue();

// The number of the line in the buffer (1 for the first) and the cursor's
// offset from the start of the buffer (0 for the first character).
int32_t currentLine();
int32_t currentColumn();

// True once nextToken has returned the end of the input of this source.
bool atEndOfInput();

// Reports "path:line:column: message" at the cursor and ends the process
// with status 1 (endAfterFatalError).
[[noreturn]] void lexError(const char* message);

}  // namespace pelk
