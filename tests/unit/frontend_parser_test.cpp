// The parser and its tree-building actions: tree shapes, precedence, list
// order, the lines nodes record, and the syntax errors with their reports.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "eval/assignment.h"
#include "eval/calls.h"
#include "eval/constants.h"
#include "eval/operators.h"
#include "eval/statements.h"
#include "eval/variables.h"
#include "frontend/name_table.h"
#include "frontend/parser.h"
#include "modules/module_manager.h"
#include "test_support.h"

namespace {

using namespace pelk;

// Puts the source text into an unnamed temporary file and rewinds it, so that the parser reads
// from the first byte. The caller owns the stream; the file disappears once it is closed.
std::FILE* sourceFile(const std::string& text) {
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    return file;
}

// The class of a node without namespace and "Expression"/"Statement"
// suffix: "Add", "PostIncrement", "If".
template <class Node>
std::string kindOf(const Node* node) {
    // typeid on the dereferenced pointer gives the dynamic class, so a node reached through a base
    // pointer still reports its own kind.
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, which is why the deleter is std::free and not
    // delete.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(*node).name(), nullptr, nullptr, &status), &std::free);
    std::string kind = name.get();
    // For a name without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole name
    // stays.
    kind = kind.substr(kind.rfind(':') + 1);
    // The order of the suffixes matters: "ExpressionStatement" does not end in "Expression", then
    // loses "Statement" and comes out as "Expression". The size check keeps a class named just
    // like a suffix from becoming an empty string.
    for (const char* suffix : {"Expression", "Statement"})
        if (kind.size() > std::string(suffix).size() && kind.ends_with(suffix))
            kind.resize(kind.size() - std::string(suffix).size());
    return kind;
}

// Declared ahead because showList calls it before its definition, while that definition calls
// showList for arguments and elements.
std::string show(const Expression* e);

// A constant's Value: null, the number (a real always with a point or an
// exponent), or the string in quotes.
std::string show(const Value& value) {
    char text[32];
    switch (value.type) {
    case PELK_NULL:
        return "null";
    case PELK_INTEGER:
        return std::to_string(value.payload.integer);
    case PELK_REAL:
        // %g keeps six significant digits and drops a trailing ".0", so a real 8.0 prints as "8".
        // The check below puts the ".0" back, which keeps it distinct from the integer 8; a text
        // like "1e+300" already shows that it is real.
        std::snprintf(text, sizeof text, "%g", value.payload.real);
        return std::string(text).find_first_of(".e") == std::string::npos ? text + std::string(".0")
                                                                          : text;
    case PELK_STRING:
        return '"' + std::string(value.payload.string) + '"';
    default:
        // A type not handled above still yields a text, so a wrong constant shows up as a readable
        // mismatch in the comparison.
        return "?type " + std::to_string(value.type);
    }
}

// Follows the next links and joins the items with ", ". A null list gives an empty string, which
// is how "Call(f; )" and "Array()" arise.
std::string showList(const Expression* first) {
    std::string text;
    for (const Expression* e = first; e != nullptr; e = e->next)
        text += (text.empty() ? "" : ", ") + show(e);
    return text;
}

// An expression tree as text: names as themselves, strings quoted, other
// nodes as Kind(children).
std::string show(const Expression* e) {
    // A missing child is shown as "-" instead of being followed, so an incomplete tree can still
    // be printed.
    if (e == nullptr) return "-";
    if (auto* v = dynamic_cast<const VariableReference*>(e)) return v->name->text;
    if (auto* constant = dynamic_cast<const ConstantExpression*>(e)) return show(constant->constant);
    // The operator's name comes from the node's class, so one branch serves arithmetic,
    // comparison, logical and assignment nodes alike.
    if (auto* b = dynamic_cast<const BinaryExpression*>(e))
        return kindOf(e) + "(" + show(b->left) + ", " + show(b->right) + ")";
    if (auto* u = dynamic_cast<const UnaryExpression*>(e))
        return kindOf(e) + "(" + show(u->operand) + ")";
    if (auto* c = dynamic_cast<const ConditionalExpression*>(e))
        return "Conditional(" + show(c->condition) + ", " + show(c->ifTrue) + ", " +
               show(c->ifFalse) + ")";
    // kindOf tells ParallelCall from Call here. The semicolon separates the callee from the
    // arguments, so the callee cannot be mistaken for the first argument.
    if (auto* c = dynamic_cast<const CallExpression*>(e))
        return kindOf(e) + "(" + show(c->callee) + "; " + showList(c->arguments) + ")";
    if (auto* i = dynamic_cast<const IndexExpression*>(e))
        return "Index(" + show(i->array) + ", " + show(i->key) + ")";
    if (auto* a = dynamic_cast<const ArrayConstructor*>(e))
        return "Array(" + showList(a->elements) + ")";
    // The key is tested first because show would turn a null key into "-"; an element without a
    // key prints as its value alone.
    if (auto* element = dynamic_cast<const ArrayElement*>(e))
        return element->key == nullptr ? show(element->value)
                                       : show(element->key) + ": " + show(element->value);
    // The leading "?" marks a node class that has no branch here. A new expression class needs one
    // before its children can be compared.
    return "?" + kindOf(e);
}

// Gives the kinds of a statement list in link order; a null list gives an empty vector. The
// strings are copies, so the result outlives the tree.
std::vector<std::string> kinds(const Statement* first) {
    std::vector<std::string> result;
    for (const Statement* s = first; s != nullptr; s = s->next) result.push_back(kindOf(s));
    return result;
}

// The callee names of a list of call statements: "a(); b();" gives a, b.
std::vector<std::string> calledNames(const Statement* first) {
    std::vector<std::string> names;
    for (const Statement* s = first; s != nullptr; s = s->next) {
        // The inner cast is to a reference, so a statement that is not an expression statement
        // throws std::bad_cast and fails the test.
        auto* call = dynamic_cast<const CallExpression*>(
            dynamic_cast<const ExpressionStatement&>(*s).expression);
        names.push_back(show(call->callee));
    }
    return names;
}

std::vector<std::string> names(const IdentifierList* first) {
    std::vector<std::string> result;
    for (; first != nullptr; first = first->next) result.push_back(first->name->text);
    return result;
}

// Views a statement as the node class the test expects. The reference cast throws std::bad_cast
// for another class, so a wrong node fails the test at once instead of being read through the
// wrong type.
template <class Node>
const Node& as(const Statement* s) {
    return dynamic_cast<const Node&>(*s);
}

// Parses source text and owns the resulting tree through manager_.parseResult. Only the latest
// tree exists: each parse, including one made through statements or expression, deletes the one
// before, so references into a tree must not be used after the next call.
class ParserTest : public testing::Test {
protected:
    // Frees the last tree; when a test has parsed nothing and the pointer is null, the delete does
    // nothing.
    void TearDown() override { delete manager_.parseResult; }

    // Expects valid source. On a syntax error parseModule ends the process with exit code 1, so
    // erroneous input belongs in the death tests, which run in a child process.
    const ModuleBody& parse(const std::string& text) {
        delete manager_.parseResult;
        std::FILE* file = sourceFile(text);
        parseModule(manager_, file, "test.pelk");
        std::fclose(file);
        return *manager_.parseResult;
    }

    const Statement* statements(const std::string& text) { return parse(text).statements; }

    // The expression of the one expression statement `text` holds.
    const Expression* expression(const std::string& text) {
        const Statement* first = statements(text + ";");
        EXPECT_EQ(first->next, nullptr);
        return as<ExpressionStatement>(first).expression;
    }

    ModuleManager manager_;
};

// A source expression without its final semicolon, and the text that show must give for its tree.
struct ShapeCase {
    const char* source;
    const char* tree;
};

TEST_F(ParserTest, GroupsOperatorsByPrecedence) {
    // Three groupings are easy to get wrong here. A conditional groups to the left, so the second
    // "?" takes the whole first conditional as its condition; assignments group to the right; and
    // the left side of an assignment may be a conditional. Unary plus and parentheses leave no
    // node, and a negative number stays a Negate around its constant.
    const ShapeCase cases[] = {
        {"a ? b : c ? d : e", "Conditional(Conditional(a, b, c), d, e)"},
        {"a = b ? c : d", "Assign(a, Conditional(b, c, d))"},
        {"a ? b : c = d", "Assign(Conditional(a, b, c), d)"},
        {"a ? b = c : d", "Conditional(a, Assign(b, c), d)"},
        {"a += b = c", "AddAssign(a, Assign(b, c))"},
        {"a %= b <<= c", "ModAssign(a, ShlAssign(b, c))"},
        {"a & b == c", "BitAnd(a, Eq(b, c))"},
        {"a || b && c | d ^ e & f",
         "LogicalOr(a, LogicalAnd(b, BitOr(c, BitXor(d, BitAnd(e, f)))))"},
        {"a == b < c << d + e * f", "Eq(a, Lt(b, Shl(c, Add(d, Mul(e, f)))))"},
        {"a - b + c", "Add(Sub(a, b), c)"},
        {"a / b % c * d", "Mul(Mod(Div(a, b), c), d)"},
        {"a || b || c", "LogicalOr(LogicalOr(a, b), c)"},
        {"a < b >= c", "Ge(Lt(a, b), c)"},
        {"-a++", "Negate(PostIncrement(a))"},
        {"++a--", "PreIncrement(PostDecrement(a))"},
        {"!a.b", "Not(Index(a, \"b\"))"},
        {"$a.b", "EnvironmentVariable(Index(a, \"b\"))"},
        {"-f(x)", "Negate(Call(f; x))"},
        {"- - x", "Negate(Negate(x))"},
        {"! ~ x", "Not(BitNot(x))"},
        {"--x", "PreDecrement(x)"},
        {"1 + -2", "Add(1, Negate(2))"},
        {"1 - -2", "Sub(1, Negate(2))"},
        {"-a * b", "Mul(Negate(a), b)"},
        {"+x", "x"},
        {"(x)", "x"},
        {"(a + b) * c", "Mul(Add(a, b), c)"},
    };
    // The source is added to the message because all cases share this one check. show returns a
    // string of its own, so the next round may delete the tree.
    for (const ShapeCase& c : cases)
        EXPECT_EQ(show(expression(c.source)), c.tree) << "source: " << c.source;
}

TEST_F(ParserTest, BuildsOperandsAndCalls) {
    // "par" applies to the last argument list only: in "par f(x)(y)" the inner f(x) is a plain
    // Call. A member name becomes a string key, so x.count and x["count"] give the same tree. In
    // "[a ? b : c : d]" the second colon ends the key. 010 is read as octal 8, while 08 becomes
    // the real 8.0.
    const ShapeCase cases[] = {
        {"f(x)(y)", "Call(Call(f; x); y)"},
        {"f()", "Call(f; )"},
        {"f(a, b + 1, c)", "Call(f; a, Add(b, 1), c)"},
        {"a[i][j]", "Index(Index(a, i), j)"},
        {"a.b.c", "Index(Index(a, \"b\"), \"c\")"},
        {"x.count", "Index(x, \"count\")"},
        {"x[\"count\"]", "Index(x, \"count\")"},
        {"par f(a, b)", "ParallelCall(f; a, b)"},
        {"par f(x)(y)", "ParallelCall(Call(f; x); y)"},
        {"par a.b[1]()", "ParallelCall(Index(Index(a, \"b\"), 1); )"},
        {"par f() + 1", "Add(ParallelCall(f; ), 1)"},
        {"\"s\"(1)", "Call(\"s\"; 1)"},
        {"[1, k: 2, 3]", "Array(1, k: 2, 3)"},
        {"[1, 2, ]", "Array(1, 2)"},
        {"[]", "Array()"},
        {"[a ? b : c : d]", "Array(Conditional(a, b, c): d)"},
        {"null == NULL", "Eq(null, null)"},
        {"1.5 + 'q' + 010 + 08", "Add(Add(Add(1.5, \"q\"), 8), 8.0)"},
    };
    for (const ShapeCase& c : cases)
        EXPECT_EQ(show(expression(c.source)), c.tree) << "source: " << c.source;
}

// Covers operators that the precedence cases leave out, such as ">>" and "!=". With a single
// operator between two names, a failure here points to the operator's node and not to grouping.
TEST_F(ParserTest, MapsEveryBinaryOperatorToItsNode) {
    const std::pair<const char*, const char*> operators[] = {
        {"+", "Add"},          {"-", "Sub"},           {"/", "Div"},
        {"%", "Mod"},          {"*", "Mul"},           {"|", "BitOr"},
        {"&", "BitAnd"},       {"^", "BitXor"},        {"<<", "Shl"},
        {">>", "Shr"},         {"==", "Eq"},           {"!=", "Ne"},
        {">", "Gt"},           {">=", "Ge"},           {"<", "Lt"},
        {"<=", "Le"},          {"&&", "LogicalAnd"},   {"||", "LogicalOr"},
        {"=", "Assign"},       {"+=", "AddAssign"},    {"-=", "SubAssign"},
        {"/=", "DivAssign"},   {"%=", "ModAssign"},    {"*=", "MulAssign"},
        {"|=", "BitOrAssign"}, {"^=", "BitXorAssign"}, {"&=", "BitAndAssign"},
        {"<<=", "ShlAssign"},  {">>=", "ShrAssign"},
    };
    for (const auto& [op, kind] : operators)
        EXPECT_EQ(show(expression(std::string("a ") + op + " b")), std::string(kind) + "(a, b)");
}

TEST_F(ParserTest, MembersOfBlocksJoinTheEnclosingList) {
    EXPECT_EQ(calledNames(statements("a(); { b(); c(); } d();")),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(calledNames(statements("a(); { } d();")), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(calledNames(statements("{ { a(); } { } b(); } c();")),
              (std::vector<std::string>{"a", "b", "c"}));
    // Blocks have no node of their own, so nested empty ones leave nothing behind and the list is
    // null, just as for an empty module.
    EXPECT_EQ(statements("{ } { { } }"), nullptr);
    EXPECT_EQ(calledNames(as<IfStatement>(statements("if (x) { a(); b(); }")).thenList),
              (std::vector<std::string>{"a", "b"}));
}

TEST_F(ParserTest, BuildsStatements) {
    // Each group of checks finishes with its tree before the next call to statements, because that
    // call deletes it.
    const auto& emptyThen = as<IfStatement>(statements("if (x) { }"));
    // An empty block as a branch is a null list, so it cannot be told from an absent one by the
    // pointer alone.
    EXPECT_EQ(emptyThen.thenList, nullptr);
    EXPECT_EQ(emptyThen.elseList, nullptr);

    // The else belongs to the nearest if.
    const auto& outer = as<IfStatement>(statements("if (a) if (b) x(); else y();"));
    EXPECT_EQ(outer.elseList, nullptr);
    const auto& inner = as<IfStatement>(outer.thenList);
    EXPECT_EQ(show(inner.condition), "b");
    EXPECT_EQ(calledNames(inner.elseList), (std::vector<std::string>{"y"}));

    // A lone ";" does make a node, an Empty statement, unlike "{ }", which leaves a null list.
    EXPECT_EQ(kindOf(as<WhileStatement>(statements("while (x) ;")).body), "Empty");

    const auto& loop = as<DoStatement>(statements("do s(); while (c);"));
    EXPECT_EQ(show(loop.condition), "c");
    EXPECT_EQ(calledNames(loop.body), (std::vector<std::string>{"s"}));

    // Parts left out of the header are null pointers, not Empty nodes, so code that walks a for
    // statement has to check each of the three.
    const auto& bare = as<ForStatement>(statements("for (;;) ;"));
    EXPECT_EQ(bare.initialiser, nullptr);
    EXPECT_EQ(bare.condition, nullptr);
    EXPECT_EQ(bare.step, nullptr);
    const auto& full = as<ForStatement>(statements("for (i = 0; i < n; i++) f();"));
    EXPECT_EQ(show(full.initialiser) + " " + show(full.condition) + " " + show(full.step),
              "Assign(i, 0) Lt(i, n) PostIncrement(i)");

    const auto& attempt = as<TryStatement>(statements("try a(); catch (e) { b(); c(); }"));
    EXPECT_EQ(calledNames(attempt.tryList), (std::vector<std::string>{"a"}));
    EXPECT_STREQ(attempt.catchName->text, "e");
    EXPECT_EQ(calledNames(attempt.catchList), (std::vector<std::string>{"b", "c"}));

    const auto& locked = as<SynchronizedStatement>(statements("synchronized (m) { }"));
    EXPECT_EQ(show(locked.mutex), "m");
    EXPECT_EQ(locked.body, nullptr);

    // Both forms of return have the same class; the checks that follow tell them apart by the
    // value, which is null for a plain "return;".
    EXPECT_EQ(
        kinds(statements("break; continue; return; return 1; throw x; ;")),
        (std::vector<std::string>{"Break", "Continue", "Return", "Return", "Throw", "Empty"}));
    const Statement* returns = statements("return; return a + 1;");
    EXPECT_EQ(as<ReturnStatement>(returns).value, nullptr);
    EXPECT_EQ(show(as<ReturnStatement>(returns->next).value), "Add(a, 1)");
}

TEST_F(ParserTest, BuildsSwitchClausesInOrder) {
    // A clause takes one statement, so two calls need a block, whose members then form the
    // clause's list. The default stands in the middle on purpose: it must keep its place between
    // case 1 and case 2.
    const auto& choice = as<SwitchStatement>(
        statements("switch (x) { case 1: a(); default: { b(); c(); } case 2: ; }"));
    EXPECT_EQ(show(choice.selector), "x");
    const CaseClause* first = choice.firstClause;
    // ASSERT stops the test here, where EXPECT would go on and follow a null clause.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(show(first->value), "1");
    EXPECT_EQ(calledNames(first->statements), (std::vector<std::string>{"a"}));
    const CaseClause* second = first->nextClause;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value, nullptr);  // default
    EXPECT_EQ(calledNames(second->statements), (std::vector<std::string>{"b", "c"}));
    const CaseClause* third = second->nextClause;
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(show(third->value), "2");
    EXPECT_EQ(third->nextClause, nullptr);

    EXPECT_EQ(as<SwitchStatement>(statements("switch (x) { }")).firstClause, nullptr);
}

TEST_F(ParserTest, KeepsNamesInSourceOrder) {
    // The references into this module hold only until the calls to statements and parse further
    // down replace the tree.
    const ModuleBody& module = parse("import a, b;\nfunction f(p, q) { return p; }\n");
    EXPECT_EQ(names(module.imports), (std::vector<std::string>{"a", "b"}));
    const auto& function = as<FunctionDefinition>(module.statements);
    EXPECT_STREQ(function.name->text, "f");
    EXPECT_EQ(names(function.parameters), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(kinds(function.body), (std::vector<std::string>{"Return"}));

    EXPECT_EQ(as<FunctionDefinition>(statements("function g() { }")).parameters, nullptr);
    // An import without names is valid and leaves a null list, the same as having no import at
    // all.
    EXPECT_EQ(parse("import ;").imports, nullptr);
    // Empty input still produces a module body, so the result can be dereferenced; only its two
    // lists are null.
    const ModuleBody& empty = parse("");
    EXPECT_EQ(empty.imports, nullptr);
    EXPECT_EQ(empty.statements, nullptr);
}

TEST_F(ParserTest, MemberNamesGetTheirOwnStrings) {
    // The static casts rely on the shape Add(Index(a, "n"), Index(a, "n")), which the shape tests
    // establish.
    const auto* sum = static_cast<const BinaryExpression*>(expression("a.n + a.n"));
    auto* left = static_cast<const IndexExpression*>(sum->left);
    auto* right = static_cast<const IndexExpression*>(sum->right);
    const Value& leftKey = static_cast<const StringConstant*>(left->key)->constant;
    const Value& rightKey = static_cast<const StringConstant*>(right->key)->constant;
    EXPECT_EQ(leftKey.type, PELK_STRING);
    // Compares the pointers, not the characters: both keys spell "n", yet each must have storage
    // of its own.
    EXPECT_NE(leftKey.payload.string, rightKey.payload.string);
}

// ---- Recorded lines -----------------------------------------------------------

TEST_F(ParserTest, RecordsTheLineOfTheLastTokenRead) {
    // The ';' ends the statement, so nothing after it is read first.
    const Statement* list = statements("\n\nx = 1;\n\nf();\n");
    EXPECT_EQ(list->line, 3);
    EXPECT_EQ(as<ExpressionStatement>(list).expression->line, 3);
    EXPECT_EQ(list->next->line, 5);

    // An if without else must see the next token first.
    const Statement* ifs = statements("if (a)\n  b();\n\nc();\n");
    EXPECT_EQ(ifs->line, 4);
    EXPECT_EQ(as<IfStatement>(ifs).thenList->line, 2);
    EXPECT_EQ(statements("if (a)\n b();\nelse\n c();\n\nd();")->line, 4);

    // A name becomes a node as soon as it is read; a binary node waits for
    // the token after its right operand, which might bind tighter.
    const auto* sum = static_cast<const BinaryExpression*>(expression("a\n+\nb\n"));
    EXPECT_EQ(sum->left->line, 1);
    EXPECT_EQ(sum->right->line, 3);
    EXPECT_EQ(sum->line, 4);

    // A closing parenthesis or bracket ends a call, an index, an array.
    const auto* call = expression("f(\nx\n)");
    EXPECT_EQ(call->line, 3);
    EXPECT_EQ(expression("a\n.\nb\n\n")->line, 3);
    EXPECT_EQ(expression("[\n1\n]\n\n")->line, 3);

    // The module body is reduced at the end of the input.
    EXPECT_EQ(parse("a();\n\nb();\n\n").line, 4);
}

TEST_F(ParserTest, ParCallsReadAheadForTheirOwnArgumentList) {
    // After `par f(x)` the parser must read on to see whether another
    // argument list follows.
    const Expression* call = expression("par f(x)\n\n");
    EXPECT_EQ(kindOf(call), "ParallelCall");
    EXPECT_EQ(call->line, 3);
    const auto* inner = static_cast<const CallExpression*>(
        static_cast<const CallExpression*>(expression("par f(x)\n(y)\n"))->callee);
    EXPECT_EQ(inner->line, 2);
}

// ---- Errors -------------------------------------------------------------------

using pelk::testing_support::exactly;

// Runs inside the child process of a death test and never returns. Exit code 0 means that the text
// was accepted, since the parser itself exits with 1 on an error. std::exit also closes the
// temporary file.
void parseAndExit(const std::string& text) {
    ModuleManager manager;
    std::FILE* file = sourceFile(text);
    parseModule(manager, file, "test.pelk");
    std::exit(0);
}

TEST(ParserDeathTest, ReportsTheFirstSyntaxErrorJustAfterItsToken) {
    // The column counts the characters of the line read so far, including the whole offending
    // token. In "x ; import y ;" the word import takes columns 5 to 10, so the report says 10; in
    // "f(a, )" the ")" is the sixth character.
    const std::pair<std::string, std::string> cases[] = {
        {"f(a, )", "test.pelk:1:6: parse error\n"},
        {"x ; import y ;", "test.pelk:1:10: parse error\n"},
        {"function f() ;", "test.pelk:1:14: parse error\n"},
        {"switch (x) { case 1: a(); b(); }", "test.pelk:1:27: parse error\n"},
        {"a();\nb(\n  ;", "test.pelk:3:3: parse error\n"},
        {"if (a) else b();", "test.pelk:1:11: parse error\n"},
        {"try a(); b();", "test.pelk:1:10: parse error\n"},
        {"x = 1 2;", "test.pelk:1:7: parse error\n"},
        {"par f;", "test.pelk:1:6: parse error\n"},
        // At the end of the input the cursor stays at the end of the last line.
        {"f(", "test.pelk:1:2: parse error\n"},
        {"\nf(\n", "test.pelk:2:2: parse error\n"},
    };
    for (const auto& [source, report] : cases)
        EXPECT_EXIT(parseAndExit(source), testing::ExitedWithCode(1), exactly(report))
            << "source: " << source;
}

// The pattern "^$" also demands that nothing is written to the error stream. A trailing comma is
// valid in an array but not in a call, hence "[1, 2, ]" beside "f(a)".
TEST(ParserDeathTest, AcceptsTheValidNeighboursOfThoseErrors) {
    // The valid neighbours of the cases above, so that those fail for the
    // reason given and not for another.
    for (const char* source :
         {"f(a);", "import y; x;", "function f() { }", "switch (x) { case 1: { a(); b(); } }",
          "[1, 2, ];", "if (a) ; else b();", "try a(); catch (e) b();", "par f();"})
        EXPECT_EXIT(parseAndExit(source), testing::ExitedWithCode(0), "^$") << "source: " << source;
}

// The stacks hold at most 10000 entries.  A statement list keeps every member
// on the stack until it ends: besides one entry per statement there are the
// start state, the import part and, at the end of the input, the empty rest
// of the list.  So 9996 statements fit and 9997 do not.
std::string emptyStatements(int count) {
    std::string text;
    // One statement to a line: statement n stands at line n, column 1, which gives the overflow
    // report below its position 9997:1.
    for (int i = 0; i < count; i++) text += ";\n";
    return text;
}

TEST_F(ParserTest, GrowsItsStacksUpToTheLimit) {
    int count = 0;
    // Counting along the next links shows that no statement was lost on the way to the limit.
    for (const Statement* s = statements(emptyStatements(9996)); s != nullptr; s = s->next) count++;
    EXPECT_EQ(count, 9996);
}

TEST(ParserDeathTest, ReportsStackOverflow) {
    EXPECT_EXIT(parseAndExit(emptyStatements(9997)), testing::ExitedWithCode(1),
                exactly("test.pelk:9997:1: parser stack overflow\n"));
    // Every "(" has to stay on the stack until its ")" arrives, so 10000 of them exceed the limit
    // before any can be closed. The pattern leaves line and column open, as only the kind of error
    // matters here.
    std::string nested = "x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + ";";
    EXPECT_EXIT(parseAndExit(nested), testing::ExitedWithCode(1),
                "^test\\.pelk:[0-9]+:[0-9]+: parser stack overflow\n$");
}

}  // namespace
