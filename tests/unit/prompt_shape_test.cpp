// When the interactive prompt reads a further line: brackets still open or a
// block comment still open, counted outside strings and comments.
#include <gtest/gtest.h>

#include <string>

#include "modules/prompt.h"

namespace {

struct ShapeCase {
    const char* text;
    int openBrackets;
    bool inBlockComment;
    bool hasTokens;
};

TEST(PromptShapeTest, CountsBracketsOutsideStringsAndComments) {
    const ShapeCase cases[] = {
        {"x = 1;\n", 0, false, true},
        {"function f(n) {\n", 1, false, true},
        {"a = [(1,\n", 2, false, true},
        {"f(1));\n", -1, false, true},
        {"s = \"{(\";\n", 0, false, true},
        // Either quote ends a literal, and \\' does not.
        {"s = \"it's\" + '(';\n", 1, false, true},
        {"s = 'a\\'{';\n", 0, false, true},
        // A literal never goes past its line: the bracket after it counts.
        {"s = \"open\n{\n", 1, false, true},
        {"x = 1; // {\n", 0, false, true},
        {"/* { */ (\n", 1, false, true},
        {"x /* a\nb\n", 0, true, true},
        {"/*/ still a comment */\n", 0, false, false},
        {"/*/ {\n", 0, true, false},
        {"  \t\n// only a comment\n", 0, false, false},
    };
    for (const ShapeCase& c : cases) {
        pelk::InputShape shape = pelk::shapeOf(c.text);
        EXPECT_EQ(shape.openBrackets, c.openBrackets) << c.text;
        EXPECT_EQ(shape.inBlockComment, c.inBlockComment) << c.text;
        EXPECT_EQ(shape.hasTokens, c.hasTokens) << c.text;
    }
}

}  // namespace
