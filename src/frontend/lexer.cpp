#include "frontend/lexer.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "frontend/name_table.h"
#include "native/pelk.h"
#include "platform/system.h"
#include "runtime/fatal.h"

namespace pelk {

namespace {

// ---- State ----------------------------------------------------------------

struct SourceStream {
    std::FILE* file = nullptr;
    const char* path = "";
    char lineBuffer[kLineCapacity + 1] = {};
    char* cursor = lineBuffer;  // first character not yet consumed
    int32_t lineNumber = 0;     // number of the line in lineBuffer
    bool ended = false;         // the end of the input has been returned
};

SourceStream source;
TokenValue value;

// ---- Character classes ------------------------------------------------------

enum CharacterClass : uint8_t {
    kIdentifierStart = 1 << 0,
    kIdentifierPart = 1 << 1,
    kNumericPart = 1 << 2,  // a numeric run: digits, a-f, x, signs and points
    kOctalDigit = 1 << 3,
    kBlank = 1 << 4,
    kInvalid = 1 << 5,
};

constexpr std::array<uint8_t, 256> makeClassTable() {
    std::array<uint8_t, 256> table{};
    for (int c = 'A'; c <= 'Z'; c++) table[c] |= kIdentifierStart | kIdentifierPart;
    for (int c = 'a'; c <= 'z'; c++) table[c] |= kIdentifierStart | kIdentifierPart;
    table['_'] |= kIdentifierStart | kIdentifierPart;
    for (int c = '0'; c <= '9'; c++) table[c] |= kIdentifierPart | kNumericPart;
    for (int c = '0'; c <= '7'; c++) table[c] |= kOctalDigit;
    for (int c = 'A'; c <= 'F'; c++) table[c] |= kNumericPart;
    for (int c = 'a'; c <= 'f'; c++) table[c] |= kNumericPart;
    for (char c : {'X', 'x', '+', '-', '.'}) table[static_cast<unsigned char>(c)] |= kNumericPart;
    for (char c : {' ', '\t', '\f'}) table[static_cast<unsigned char>(c)] |= kBlank;
    // Control characters other than tab, line feed and form feed, the four
    // printable characters the language has no use for, DEL and every byte
    // above ASCII.
    for (int c = 1; c <= 31; c++)
        if (c != '\t' && c != '\n' && c != '\f') table[c] |= kInvalid;
    for (char c : {'#', '@', '\\', '`'}) table[static_cast<unsigned char>(c)] |= kInvalid;
    for (int c = 127; c <= 255; c++) table[c] |= kInvalid;
    return table;
}

constexpr std::array<uint8_t, 256> kClassTable = makeClassTable();

bool hasClass(char c, uint8_t characterClass) {
    return (kClassTable[static_cast<unsigned char>(c)] & characterClass) != 0;
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, or -1.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Lines ----------------------------------------------------------------

// The next byte of the file; EOF only at its end: a failing read is reported
// (it must not pass for the end of the source).
int readByte(std::FILE* file) {
    int c = std::getc(file);
    if (c == EOF && std::ferror(file)) [[unlikely]] lexError("Read error");
    return c;
}

// One character of the file as a text-mode read sees it: a carriage return
// directly before a line feed is dropped, so CRLF files read like LF files.
int readTextCharacter(std::FILE* file) {
    int c = readByte(file);
    if (c != '\r') return c;
    int following = readByte(file);
    if (following == '\n') return '\n';
    if (following != EOF) std::ungetc(following, file);
    return c;
}

// Reads the next line into the buffer: up to and including its newline, but
// never more than kLineCapacity characters (the rest of a longer line comes
// back as the next line).  At the end of the file the buffer and the cursor
// are left as they were, so that reports made there point into the last line.
bool readLine() {
    int c = readTextCharacter(source.file);
    if (c == EOF) return false;
    int length = 0;
    for (;;) {
        source.lineBuffer[length++] = static_cast<char>(c);
        if (c == '\n' || length == kLineCapacity) break;
        c = readTextCharacter(source.file);
        if (c == EOF) break;
    }
    source.lineBuffer[length] = '\0';
    source.cursor = source.lineBuffer;
    return true;
}

bool advanceLine() {
    if (!readLine()) return false;
    source.lineNumber++;
    return true;
}

// The cursor is on the '/' of "/*".  The search for the closing pair starts
// after the '*', so "/*/" does not close itself.  False when the input ends
// inside the comment, which silently ends the token stream.
bool skipBlockComment() {
    char* p = source.cursor + 2;
    for (;;) {
        if (*p == '\0') {
            source.lineNumber++;
            source.cursor = p;  // where the token stream ends if no line follows
            if (!readLine()) return false;
            p = source.lineBuffer;
        } else if (p[0] == '*' && p[1] == '/') {
            source.cursor = p + 2;
            return true;
        } else {
            p++;
        }
    }
}

// ---- Operators, names and numbers ------------------------------------------

struct CompoundOperator {
    char text[4];
    int32_t code;
};

// The three-character operators come first so that the longest match wins.
constexpr CompoundOperator kCompoundOperators[] = {
    {"<<=", kTokenShlAssign},   {">>=", kTokenShrAssign},   {"+=", kTokenAddAssign},
    {"-=", kTokenSubAssign},    {"/=", kTokenDivAssign},    {"%=", kTokenModAssign},
    {"*=", kTokenMulAssign},    {"&=", kTokenBitAndAssign}, {"|=", kTokenBitOrAssign},
    {"^=", kTokenBitXorAssign}, {"||", kTokenLogicalOr},    {"&&", kTokenLogicalAnd},
    {"==", kTokenEq},           {"!=", kTokenNe},           {"<=", kTokenLe},
    {">=", kTokenGe},           {"<<", kTokenShl},          {">>", kTokenShr},
    {"++", kTokenIncrement},    {"--", kTokenDecrement},
};

int32_t scanOperator() {
    for (const CompoundOperator& op : kCompoundOperators) {
        std::size_t length = std::strlen(op.text);
        if (op.text[0] == source.cursor[0] && std::strncmp(source.cursor, op.text, length) == 0) {
            source.cursor += length;
            return op.code;
        }
    }
    return static_cast<unsigned char>(*source.cursor++);
}

// Identifiers are interned with the identifier code; a keyword's entry
// already exists and brings its own code.
int32_t scanIdentifier() {
    char* end = source.cursor;
    while (hasClass(*end, kIdentifierPart)) end++;
    char saved = *end;
    *end = '\0';
    value.name = nameTable().intern(source.cursor, kIdentifierToken);
    *end = saved;
    source.cursor = end;
    return value.name->tokenCode;
}

// The whole run [begin, end) as an integer read the way "%li" reads one: a
// leading 0x or 0X is hexadecimal, another leading 0 octal, else decimal.
// Digits beyond 32 bits wrap, so the low 32 bits of the value are kept.
bool convertInteger(const char* begin, const char* end, int32_t* result) {
    uint32_t base = 10;
    const char* p = begin;
    if (p[0] == '0') {
        base = 8;
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;
        }
    }
    if (p == end) return false;  // "0x" without digits
    uint32_t number = 0;
    for (; p < end; p++) {
        int digit = hexDigitValue(*p);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) return false;
        number = number * base + static_cast<uint32_t>(digit);
    }
    *result = static_cast<int32_t>(number);
    return true;
}

// The whole run as a real read the way "%lf" reads one.  The run is cut off
// by a temporary zero byte so the conversion cannot look past it.
bool convertReal(char* begin, char* end, double* result) {
    char saved = *end;
    *end = '\0';
    char* stop = nullptr;
    double number = std::strtod(begin, &stop);
    *end = saved;
    if (stop != end) return false;
    *result = number;
    return true;
}

// A run starts at a digit and takes signs, points and hex letters along, so
// "1+2" is one (invalid) run while "n-1" is n, '-', 1.
int32_t scanNumber() {
    char* end = source.cursor;
    while (hasClass(*end, kNumericPart)) end++;
    if (convertInteger(source.cursor, end, &value.integer)) {
        source.cursor = end;
        return kTokenInteger;
    }
    if (convertReal(source.cursor, end, &value.real)) {
        source.cursor = end;
        return kTokenReal;
    }
    lexError("Invalid numeric constant");
}

// ---- Strings ----------------------------------------------------------------

// Decodes the escape whose character (after the backslash) is at `in` and
// moves `in` past it.  Errors leave the cursor on the opening quote.
char decodeEscape(char*& in) {
    char c = *in;
    switch (c) {
    case '\0':
        lexError("Unterminated character constant");
    case 'n': in++; return '\n';
    case 'r': in++; return '\r';
    case 't': in++; return '\t';
    case 'f': in++; return '\f';
    case 'x':
    case 'X': {
        int high = hexDigitValue(in[1]);
        int low = high < 0 ? -1 : hexDigitValue(in[2]);
        if (low < 0) lexError("Invalid hexademical constant in string");
        in += 3;
        return static_cast<char>(high * 16 + low);
    }
    default:
        break;
    }
    if (!hasClass(c, kOctalDigit)) {
        in++;
        return c;  // any other escaped character stands for itself
    }
    // Every octal digit that follows belongs to the escape; the value is
    // taken modulo 256 (the unsigned wrap keeps the low bits exact).
    uint32_t number = 0;
    while (hasClass(*in, kOctalDigit)) number = number * 8 + static_cast<uint32_t>(*in++ - '0');
    return static_cast<char>(number & 0xFF);
}

// Either quote closes a literal opened by either quote.  The decoded text is
// written over the line buffer from the opening quote on (it is never longer
// than the source text) and copied into a string-literal block.
int32_t scanString() {
    char* out = source.cursor;
    char* in = source.cursor + 1;
    while (*in != '"' && *in != '\'') {
        char c = *in++;
        if (c == '\0') lexError("Unterminated character constant");
        *out++ = c == '\\' ? decodeEscape(in) : c;
    }
    *out = '\0';
    value.string = pelkAllocateStringLiteral(source.cursor);
    source.cursor = in + 1;
    return kTokenString;
}

int32_t endOfInput() {
    source.ended = true;
    return kEndOfInput;
}

}  // namespace

// ---- Interface --------------------------------------------------------------

void openSource(std::FILE* file, const char* path) {
    source.file = file;
    source.path = path;
    source.lineNumber = 1;
    source.ended = false;
    source.lineBuffer[0] = '\0';
    source.cursor = source.lineBuffer;
    readLine();
    // "#!" on the first line makes the file runnable as a command; the line
    // is skipped like a comment and the lines after it keep their numbers.
    if (source.lineBuffer[0] == '#' && source.lineBuffer[1] == '!')
        source.cursor = source.lineBuffer + std::strlen(source.lineBuffer);
}

int32_t nextToken() {
    for (;;) {
        char c = *source.cursor;
        if (c == '\0' || c == '\n') {
            if (!advanceLine()) return endOfInput();
        } else if (hasClass(c, kBlank)) {
            source.cursor++;
        } else if (hasClass(c, kInvalid)) {
            lexError("Invalid character");
        } else if (c == '/' && source.cursor[1] == '/') {
            if (!advanceLine()) return endOfInput();  // a line comment drops the rest of the line
        } else if (c == '/' && source.cursor[1] == '*') {
            if (!skipBlockComment()) return endOfInput();
        } else if (hasClass(c, kIdentifierStart)) {
            return scanIdentifier();
        } else if (isDecimalDigit(c)) {
            return scanNumber();
        } else if (c == '"' || c == '\'') {
            return scanString();
        } else {
            return scanOperator();
        }
    }
}

const TokenValue& tokenValue() { return value; }

int32_t currentLine() { return source.lineNumber; }

bool atEndOfInput() { return source.ended; }

int32_t currentColumn() { return static_cast<int32_t>(source.cursor - source.lineBuffer); }

void lexError(const char* message) {
    pelkTrace("%s:%d:%d: %s", source.path, source.lineNumber, currentColumn(), message);
    endAfterFatalError();
}

}  // namespace pelk
