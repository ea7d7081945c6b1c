// The lexer: token codes and values, line numbering, and the four lexical
// errors with their exact reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/name_table.h"
#include "native/pelk.h"
#include "test_support.h"

namespace {

using pelk::nextToken;
using pelk::tokenValue;

// A module file holding `text`, read from its start.
std::FILE* sourceFile(const std::string& text) {
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    return file;
}

std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; *p != 0; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// One token as a short text: "id x", "int 8", "real 8", "str text", the
// character of a single-character token, else the code.
std::string describe(int32_t code) {
    char text[64];
    switch (code) {
    case pelk::kTokenIdentifier:
        return std::string("id ") + tokenValue().name->text;
    case pelk::kTokenInteger:
        return "int " + std::to_string(tokenValue().integer);
    case pelk::kTokenReal:
        std::snprintf(text, sizeof text, "real %g", tokenValue().real);
        return text;
    case pelk::kTokenString: {
        std::string s = "str " + printable(tokenValue().string);
        pelkDeallocateStringLiteral(tokenValue().string);
        return s;
    }
    default:
        if (code > 0 && code < 256) return std::string(1, static_cast<char>(code));
        return std::to_string(code);
    }
}

struct Token {
    std::string text;
    int32_t line;
};

class LexerTest : public testing::Test {
protected:
    void TearDown() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    void open(const std::string& text) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = sourceFile(text);
        pelk::openSource(file_, "test.pelk");
    }

    std::vector<Token> scan(const std::string& text) {
        open(text);
        std::vector<Token> tokens;
        for (int32_t code = nextToken(); code != pelk::kEndOfInput; code = nextToken())
            tokens.push_back({describe(code), pelk::currentLine()});
        return tokens;
    }

    std::vector<std::string> texts(const std::string& text) {
        std::vector<std::string> result;
        for (const Token& token : scan(text)) result.push_back(token.text);
        return result;
    }

    std::vector<int32_t> lines(const std::string& text) {
        std::vector<int32_t> result;
        for (const Token& token : scan(text)) result.push_back(token.line);
        return result;
    }

    std::FILE* file_ = nullptr;
};

struct TokenCase {
    const char* source;
    std::vector<std::string> tokens;
};

TEST_F(LexerTest, RecognisesTokens) {
    const TokenCase cases[] = {
        // Compound operators, longest match first.
        {"<<= >>= += -= /= %= *= &= |= ^=",
         {"289", "290", "281", "282", "283", "284", "285", "286", "287", "288"}},
        {"|| && == != <= >= << >> ++ --",
         {"291", "292", "293", "294", "295", "296", "297", "298", "301", "302"}},
        {"<<<", {"297", "<"}},
        {"=>", {"=", ">"}},
        {">>>=", {"298", "296"}},
        {"a+++b", {"id a", "301", "+", "id b"}},
        {"!!=", {"!", "294"}},
        {"()[]{},;:?.$~!%&*+-/<=>^|",
         // clang-format off
         {"(", ")", "[", "]", "{", "}", ",", ";", ":", "?", ".", "$",
          "~", "!", "%", "&", "*", "+", "-", "/", "295", ">", "^", "|"}},
        // clang-format on
        // Keywords come back with their own codes; other spellings are names.
        {"if else while for function do try catch switch case default",
         {"268", "264", "277", "265", "266", "263", "274", "260", "276", "259", "262"}},
        {"continue break par return throw import synchronized null NULL",
         {"261", "258", "271", "272", "273", "269", "275", "270", "270"}},
        {"Null While _x1 x_y", {"id Null", "id While", "id _x1", "id x_y"}},
        // Numeric runs: integers by the %li rules, else reals, the whole run.
        {"010 0x1F 0X1f 0 2147483647", {"int 8", "int 31", "int 31", "int 0", "int 2147483647"}},
        {"08 09 1e3 1.5e-2 1. 2.5E+1",
         {"real 8", "real 9", "real 1000", "real 0.015", "real 1", "real 25"}},
        {".5", {".", "int 5"}},
        {"n-1 n - 1", {"id n", "-", "int 1", "id n", "-", "int 1"}},
        {"1 +2", {"int 1", "+", "int 2"}},
        // Integers wider than 32 bits keep their low 32 bits.
        {"4294967295 0xFFFFFFFF 0x100000005 4294967296", {"int -1", "int -1", "int 5", "int 0"}},
        // Blanks and comments.
        {"a\tb\fc", {"id a", "id b", "id c"}},
        {"a // # @ ` \\ \x01 \xff\nb", {"id a", "id b"}},
        {"a/**/b /* # */ c", {"id a", "id b", "id c"}},
        {"a /*/ b */ c", {"id a", "id c"}},
        {"a /***/ b", {"id a", "id b"}},
        {"a /* never closed\n b", {"id a"}},
        {"x = 1; // trailing", {"id x", "=", "int 1", ";"}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(texts(c.source), c.tokens) << "source: " << c.source;
}

TEST_F(LexerTest, DecodesStrings) {
    const TokenCase cases[] = {
        {R"("abc" 'abc' "")", {"str abc", "str abc", "str "}},
        // Either quote closes a literal opened by either quote.
        {R"("a'b"c')", {"str a", "id b", "str c"}},
        {R"("\n\r\t\f")", {"str \\x0a\\x0d\\x09\\x0c"}},
        {R"("\x41\X4a\x414")", {"str AJA4"}},
        // Octal escapes take every octal digit that follows, modulo 256.
        {R"("\101\0101\7778\1")", {"str AA\\xff8\\x01"}},
        // Any other escaped character is itself.
        {R"("\q\\\"\'\a")", {"str q\\\"'a"}},
        // A zero byte ends the text.
        {R"("ab\0cd" "\x00z")", {"str ab", "str "}},
        {"\"caf\xc3\xa9\"", {"str caf\\xc3\\xa9"}},
        {"'# @ `'", {"str # @ `"}},
        // The decoded text overwrites the line buffer; what follows is intact.
        {R"("\x41\x42" + b)", {"str AB", "+", "id b"}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(texts(c.source), c.tokens) << "source: " << c.source;
}

TEST_F(LexerTest, SetsTokenValuesForNamesAndLiterals) {
    open("while 7 x");
    ASSERT_EQ(nextToken(), pelk::kTokenWhile);
    EXPECT_EQ(tokenValue().name, pelk::nameTable().intern("while"));
    ASSERT_EQ(nextToken(), pelk::kTokenInteger);
    EXPECT_EQ(tokenValue().integer, 7);
    ASSERT_EQ(nextToken(), pelk::kTokenIdentifier);
    EXPECT_EQ(tokenValue().name, pelk::nameTable().intern("x"));
}

TEST_F(LexerTest, CountsLines) {
    EXPECT_EQ(lines("a\nb\n\n\nc"), (std::vector<int32_t>{1, 2, 5}));
    EXPECT_EQ(lines("a /* one\ntwo\n */ b\nc"), (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(lines("a // x\nb"), (std::vector<int32_t>{1, 2}));
}

TEST_F(LexerTest, SkipsAnInterpreterLineFirstOnly) {
    EXPECT_EQ(lines("#!/usr/bin/env pelk\na\nb"), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(texts("#!pelk x = 1;"), (std::vector<std::string>{}));
}

TEST_F(LexerTest, ReadsCrLfLikeLf) {
    EXPECT_EQ(lines("a\r\nb\r\n\r\nc"), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(texts("s = 'x'\r\n"), (std::vector<std::string>{"id s", "=", "str x"}));
}

TEST_F(LexerTest, SplitsLongLinesIntoPiecesOf1024) {
    // 1030 letters: the first piece ends the token, the rest is a new line.
    std::vector<Token> tokens = scan(std::string(1030, 'x') + "\ny");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, "id " + std::string(1024, 'x'));
    EXPECT_EQ(tokens[0].line, 1);
    EXPECT_EQ(tokens[1].text, "id xxxxxx");
    EXPECT_EQ(tokens[1].line, 2);
    EXPECT_EQ(tokens[2].line, 3);

    // Exactly 1024 characters: the newline comes back as a line of its own.
    EXPECT_EQ(lines(std::string(1023, ' ') + "a\nb"), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(lines(std::string(1022, ' ') + "a\nb"), (std::vector<int32_t>{1, 2}));
}

TEST_F(LexerTest, EndOfInputRepeats) {
    open("");
    EXPECT_EQ(nextToken(), pelk::kEndOfInput);
    EXPECT_EQ(nextToken(), pelk::kEndOfInput);

    // The text of an unterminated comment is not scanned again.
    open("a /* open\n b c");
    EXPECT_EQ(nextToken(), pelk::kTokenIdentifier);
    EXPECT_EQ(nextToken(), pelk::kEndOfInput);
    EXPECT_EQ(nextToken(), pelk::kEndOfInput);
}

// ---- Errors -------------------------------------------------------------------

using pelk::testing_support::exactly;

// Scans the whole input in a child process.
void scanToEnd(const std::string& text) {
    std::FILE* file = sourceFile(text);
    pelk::openSource(file, "dir/m.pelk");
    while (nextToken() != pelk::kEndOfInput) {
    }
    std::exit(0);
}

struct ErrorCase {
    std::string source;
    std::string report;  // what standard error shows
};

void expectReports(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases)
        EXPECT_EXIT(scanToEnd(c.source), testing::ExitedWithCode(1), exactly(c.report))
            << "source: " << c.source;
}

TEST(LexerDeathTest, ReportsInvalidCharacters) {
    expectReports({
        {"x = a # b;", "dir/m.pelk:1:6: Invalid character\n"},
        {"a\n  @", "dir/m.pelk:2:2: Invalid character\n"},
        {"`", "dir/m.pelk:1:0: Invalid character\n"},
        {"a \\ b", "dir/m.pelk:1:2: Invalid character\n"},
        {"a\x01", "dir/m.pelk:1:1: Invalid character\n"},
        {"\x7f", "dir/m.pelk:1:0: Invalid character\n"},
        {"ab \xc3\xa9", "dir/m.pelk:1:3: Invalid character\n"},
        {"a\vb", "dir/m.pelk:1:1: Invalid character\n"},
        // A carriage return that does not end a line stays in the text.
        {"a\rb\r\n", "dir/m.pelk:1:1: Invalid character\n"},
        // "#!" is skipped only as the first two characters of the file.
        {"a\n#!x", "dir/m.pelk:2:0: Invalid character\n"},
        {" #!x", "dir/m.pelk:1:1: Invalid character\n"},
    });
}

TEST(LexerDeathTest, ReportsInvalidNumericConstants) {
    expectReports({
        {"x = 1+2;", "dir/m.pelk:1:4: Invalid numeric constant\n"},
        {"\n  y = 0x;", "dir/m.pelk:2:6: Invalid numeric constant\n"},
        {"1e", "dir/m.pelk:1:0: Invalid numeric constant\n"},
        {"a 12abc", "dir/m.pelk:1:2: Invalid numeric constant\n"},
        {"1.2.3", "dir/m.pelk:1:0: Invalid numeric constant\n"},
        {"077x", "dir/m.pelk:1:0: Invalid numeric constant\n"},
    });
}

TEST(LexerDeathTest, ReportsUnterminatedStrings) {
    expectReports({
        {"x = \"abc", "dir/m.pelk:1:4: Unterminated character constant\n"},
        {"x = 'abc\ny'", "dir/m.pelk:1:4: Unterminated character constant\n"},
        {"a\n 'ends in a backslash\\", "dir/m.pelk:2:1: Unterminated character constant\n"},
        {"'escaped newline\\\n'", "dir/m.pelk:1:0: Unterminated character constant\n"},
        // A literal cannot continue across a 1024-character piece.
        {std::string(1000, ' ') + "'" + std::string(100, 'z') + "'",
         "dir/m.pelk:1:1000: Unterminated character constant\n"},
    });
}

TEST(LexerDeathTest, ReportsInvalidHexadecimalEscapes) {
    expectReports({
        {"s = \"\\x4g\"", "dir/m.pelk:1:4: Invalid hexademical constant in string\n"},
        {"s = '\\X'", "dir/m.pelk:1:4: Invalid hexademical constant in string\n"},
        {"  'ok' '\\x4", "dir/m.pelk:1:7: Invalid hexademical constant in string\n"},
    });
}

}  // namespace
