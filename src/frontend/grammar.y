/* The grammar of Pelk and the actions that build the syntax tree.
 *
 * Bison turns this file into an LALR(1) parser over a state stack and a value
 * stack.  Each action builds or links nodes bottom-up; every node records the
 * lexer's line at the moment its rule is reduced.  In a state whose only
 * action is one reduction the parser reduces without reading a token, so a
 * construct that ends in a closing token (';', ')', ']') records the line of
 * that token; one that must look at the next token first records the line of
 * that next token: an `if` without `else`, or a binary operation, which must
 * see whether a tighter operator follows its right operand.
 *
 * The rules are numbered in the order written here (Bison adds rule 0 for its
 * own start symbol); tests/grammar checks the generated automaton.  The
 * token declarations fix the numbering of the terminals and, for the
 * operators, their precedence from lowest to highest.
 */

%code requires {
#include <cstdint>

namespace pelk {
class ArrayElement;
class CaseClause;
class Expression;
struct IdentifierList;
struct ModuleManager;
struct NameEntry;
class Statement;
}  // namespace pelk
}

%code {
#include <atomic>
#include <cstring>

#include "eval/assignment.h"
#include "eval/calls.h"
#include "eval/constants.h"
#include "eval/operators.h"
#include "eval/statements.h"
#include "eval/variables.h"
#include "frontend/lexer.h"
#include "frontend/name_table.h"
#include "frontend/parser.h"
#include "modules/module_manager.h"
#include "platform/system.h"
#include "runtime/fuzz.h"

// The actions below name node classes and lexer functions unqualified; this
// is the only translation unit that sees the directive.
using namespace pelk;

// The stacks start with room for 200 entries and double when full, up to
// 10000 entries; a deeper parse is reported as a stack overflow.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

static int yylex();
static void yyerror(ModuleManager& manager, const char* message);

namespace {

template <class Node>
Expression* binary(Expression* left, Expression* right) {
    return new Node(currentLine(), left, right);
}

template <class Node>
Expression* unary(Expression* operand) {
    return new Node(currentLine(), operand);
}

// A statement's value is one node or, for a block, the block's own list
// (null when the block is empty): its members join the enclosing list in
// place, followed by the rest of that list.
Statement* prependStatements(Statement* first, Statement* rest) {
    if (first == nullptr) return rest;
    Statement* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = rest;
    return first;
}

// `a.name` indexes a by the text of the name, as a["name"] does.
Expression* memberAccess(Expression* array, NameEntry* name) {
    auto* key = new StringConstant(currentLine(), pelkAllocateStringLiteral(name->text));
    return new IndexExpression(currentLine(), array, key);
}

void deleteClauses(CaseClause* clause) {
    while (clause != nullptr) {
        CaseClause* next = clause->nextClause;
        delete clause;
        clause = next;
    }
}

}  // namespace
}

%union {
    pelk::NameEntry* name;
    int32_t integer;
    double real;
    char* string;
    pelk::Statement* statement;
    pelk::Expression* expression;
    pelk::IdentifierList* names;
    pelk::CaseClause* clause;
    pelk::ArrayElement* element;
}

/* What an aborted parse still holds is deleted when the parser gives up.
 * Only the fuzzing build gets that far: elsewhere the first error ends the
 * process. */
%destructor { deleteList($$); } <statement> <expression> <names>
%destructor { deleteList($$); } <element>
%destructor { deleteClauses($$); } <clause>
%destructor { pelkDeallocateStringLiteral($$); } <string>

%define api.token.prefix {TOKEN_}
%parse-param {pelk::ModuleManager& manager}
%expect 1  /* the dangling else, which attaches to the nearest if */

/* Terminals, in the order of their symbol numbers. */
%token BREAK 258 "break"
%token CASE 259 "case"
%token CATCH 260 "catch"
%token CONTINUE 261 "continue"
%token DEFAULT 262 "default"
%token DO 263 "do"
%token ELSE 264 "else"
%token FOR 265 "for"
%token FUNCTION 266 "function"
%token <name> IDENTIFIER 267
%token IF 268 "if"
%token IMPORT 269 "import"
%token NULL_KEYWORD 270 "null"
%token PAR 271 "par"
%token RETURN 272 "return"
%token THROW 273 "throw"
%token TRY 274 "try"
%token SYNCHRONIZED 275 "synchronized"
%token SWITCH 276 "switch"
%token WHILE 277 "while"
%token ',' ';' ')' ']' '{' '}'
%token <integer> INTEGER 278
%token <real> REAL 279
%token <string> STRING 280

%token '=' ADD_ASSIGN 281 "+=" SUB_ASSIGN 282 "-=" DIV_ASSIGN 283 "/=" MOD_ASSIGN 284 "%="
%token MUL_ASSIGN 285 "*=" BIT_AND_ASSIGN 286 "&=" BIT_OR_ASSIGN 287 "|=" BIT_XOR_ASSIGN 288 "^="
%token SHL_ASSIGN 289 "<<=" SHR_ASSIGN 290 ">>="
%token '?' ':' LOGICAL_OR 291 "||" LOGICAL_AND 292 "&&" '|' '^' '&' EQ 293 "==" NE 294 "!="
%token '<' LE 295 "<=" '>' GE 296 ">=" SHL 297 "<<" SHR 298 ">>" '+' '-' '%' '*' '/'
%token UNUSED_299 299 UNUSED_300 300  /* reserved codes that no rule uses */
%token '!' '~' '$' INCREMENT 301 "++" DECREMENT 302 "--" '(' '[' '.'

/* Precedence and associativity, from the loosest to the tightest binding.
 * Prefix + and - take the level of their binary forms, which is below every
 * postfix operator: -a++ is -(a++) and -f(x) is -(f(x)). */
%right '=' "+=" "-=" "/=" "%=" "*=" "&=" "|=" "^=" "<<=" ">>="
%left '?' ':'
%left "||"
%left "&&"
%left '|'
%left '^'
%left '&'
%left "==" "!="
%left '<' "<=" '>' ">="
%left "<<" ">>"
%left '+' '-'
%left '%' '*' '/'
%right '!' '~' '$' "++" "--"
%left '(' '[' '.'

%type <names> import_part name_list_opt name_list
%type <statement> statement_list statement function_definition if_statement else_part
%type <statement> for_statement do_statement while_statement switch_statement
%type <statement> continue_statement break_statement return_statement throw_statement
%type <statement> try_statement block expression_statement empty_statement
%type <statement> synchronized_statement
%type <clause> case_list case_clause
%type <expression> expression_opt expression operand constant
%type <expression> argument_list_opt argument_list
%type <element> element_list_opt element_list element

%%

module
    : import_part statement_list  { manager.parseResult = new ModuleBody(currentLine(), $1, $2); }
    ;

import_part
    : %empty                        { $$ = nullptr; }
    | "import" name_list_opt ';'    { $$ = $2; }
    ;

statement_list
    : %empty                        { $$ = nullptr; }
    | statement statement_list      { $$ = prependStatements($1, $2); }
    ;

statement
    : function_definition
    | if_statement
    | for_statement
    | do_statement
    | while_statement
    | switch_statement
    | continue_statement
    | break_statement
    | synchronized_statement
    | return_statement
    | throw_statement
    | try_statement
    | block
    | expression_statement
    | empty_statement
    ;

function_definition
    : "function" IDENTIFIER '(' name_list_opt ')' block
        { $$ = new FunctionDefinition(currentLine(), $2, $4, $6); }
    ;

name_list_opt
    : %empty                        { $$ = nullptr; }
    | name_list
    ;

name_list
    : IDENTIFIER                    { $$ = new IdentifierList{nullptr, $1}; }
    | IDENTIFIER ',' name_list      { $$ = new IdentifierList{$3, $1}; }
    ;

if_statement
    : "if" '(' expression ')' statement else_part
        { $$ = new IfStatement(currentLine(), $3, $5, $6); }
    ;

else_part
    : %empty                        { $$ = nullptr; }
    | "else" statement              { $$ = $2; }
    ;

for_statement
    : "for" '(' expression_opt ';' expression_opt ';' expression_opt ')' statement
        { $$ = new ForStatement(currentLine(), $3, $5, $7, $9); }
    ;

expression_opt
    : %empty                        { $$ = nullptr; }
    | expression
    ;

do_statement
    : "do" statement "while" '(' expression ')' ';'
        { $$ = new DoStatement(currentLine(), $5, $2); }
    ;

while_statement
    : "while" '(' expression ')' statement
        { $$ = new WhileStatement(currentLine(), $3, $5); }
    ;

switch_statement
    : "switch" '(' expression ')' '{' case_list '}'
        { $$ = new SwitchStatement(currentLine(), $3, $6); }
    ;

case_list
    : %empty                        { $$ = nullptr; }
    | case_clause case_list         { $1->nextClause = $2; $$ = $1; }
    ;

case_clause
    : "case" expression ':' statement  { $$ = new CaseClause(currentLine(), $2, $4); }
    | "default" ':' statement          { $$ = new CaseClause(currentLine(), nullptr, $3); }
    ;

continue_statement
    : "continue" ';'                { $$ = new ContinueStatement(currentLine()); }
    ;

break_statement
    : "break" ';'                   { $$ = new BreakStatement(currentLine()); }
    ;

return_statement
    : "return" ';'                  { $$ = new ReturnStatement(currentLine(), nullptr); }
    | "return" expression ';'       { $$ = new ReturnStatement(currentLine(), $2); }
    ;

throw_statement
    : "throw" expression ';'        { $$ = new ThrowStatement(currentLine(), $2); }
    ;

try_statement
    : "try" statement "catch" '(' IDENTIFIER ')' statement
        { $$ = new TryStatement(currentLine(), $2, $5, $7); }
    ;

block
    : '{' statement_list '}'        { $$ = $2; }
    ;

expression_statement
    : expression ';'                { $$ = new ExpressionStatement(currentLine(), $1); }
    ;

empty_statement
    : ';'                           { $$ = new EmptyStatement(currentLine()); }
    ;

synchronized_statement
    : "synchronized" '(' expression ')' statement
        { $$ = new SynchronizedStatement(currentLine(), $3, $5); }
    ;

expression
    : operand
    | expression '+' expression     { $$ = binary<AddExpression>($1, $3); }
    | expression '-' expression     { $$ = binary<SubExpression>($1, $3); }
    | expression '/' expression     { $$ = binary<DivExpression>($1, $3); }
    | expression '%' expression     { $$ = binary<ModExpression>($1, $3); }
    | expression '*' expression     { $$ = binary<MulExpression>($1, $3); }
    | expression '|' expression     { $$ = binary<BitOrExpression>($1, $3); }
    | expression '&' expression     { $$ = binary<BitAndExpression>($1, $3); }
    | expression '^' expression     { $$ = binary<BitXorExpression>($1, $3); }
    | expression "<<" expression    { $$ = binary<ShlExpression>($1, $3); }
    | expression ">>" expression    { $$ = binary<ShrExpression>($1, $3); }
    | expression "==" expression    { $$ = binary<EqExpression>($1, $3); }
    | expression "!=" expression    { $$ = binary<NeExpression>($1, $3); }
    | expression '>' expression     { $$ = binary<GtExpression>($1, $3); }
    | expression ">=" expression    { $$ = binary<GeExpression>($1, $3); }
    | expression '<' expression     { $$ = binary<LtExpression>($1, $3); }
    | expression "<=" expression    { $$ = binary<LeExpression>($1, $3); }
    | expression "&&" expression    { $$ = binary<LogicalAndExpression>($1, $3); }
    | expression "||" expression    { $$ = binary<LogicalOrExpression>($1, $3); }
    | expression '=' expression     { $$ = binary<AssignExpression>($1, $3); }
    | expression "+=" expression    { $$ = binary<AddAssignExpression>($1, $3); }
    | expression "-=" expression    { $$ = binary<SubAssignExpression>($1, $3); }
    | expression "/=" expression    { $$ = binary<DivAssignExpression>($1, $3); }
    | expression "%=" expression    { $$ = binary<ModAssignExpression>($1, $3); }
    | expression "*=" expression    { $$ = binary<MulAssignExpression>($1, $3); }
    | expression "|=" expression    { $$ = binary<BitOrAssignExpression>($1, $3); }
    | expression "^=" expression    { $$ = binary<BitXorAssignExpression>($1, $3); }
    | expression "&=" expression    { $$ = binary<BitAndAssignExpression>($1, $3); }
    | expression "<<=" expression   { $$ = binary<ShlAssignExpression>($1, $3); }
    | expression ">>=" expression   { $$ = binary<ShrAssignExpression>($1, $3); }
    | expression '?' expression ':' expression
        { $$ = new ConditionalExpression(currentLine(), $1, $3, $5); }
    | "par" operand '(' argument_list_opt ')'
        { $$ = new ParallelCallExpression(currentLine(), $2, $4); }
    ;

operand
    : IDENTIFIER                    { $$ = new VariableReference(currentLine(), $1); }
    | constant
    | '(' expression ')'            { $$ = $2; }
    | '+' operand                   { $$ = $2; }
    | '-' operand                   { $$ = unary<NegateExpression>($2); }
    | "--" operand                  { $$ = unary<PreDecrementExpression>($2); }
    | "++" operand                  { $$ = unary<PreIncrementExpression>($2); }
    | operand "--"                  { $$ = unary<PostDecrementExpression>($1); }
    | operand "++"                  { $$ = unary<PostIncrementExpression>($1); }
    | '!' operand                   { $$ = unary<NotExpression>($2); }
    | '~' operand                   { $$ = unary<BitNotExpression>($2); }
    | '$' operand                   { $$ = unary<EnvironmentVariable>($2); }
    | '[' element_list_opt ']'      { $$ = new ArrayConstructor(currentLine(), $2); }
    | operand '(' argument_list_opt ')'
        { $$ = new CallExpression(currentLine(), $1, $3); }
    | operand '[' expression ']'    { $$ = new IndexExpression(currentLine(), $1, $3); }
    | operand '.' IDENTIFIER        { $$ = memberAccess($1, $3); }
    ;

element_list_opt
    : %empty                        { $$ = nullptr; }
    | element_list
    ;

element_list
    : element
    | element ',' element_list_opt  { $1->next = $3; $$ = $1; }
    ;

element
    : expression ':' expression     { $$ = new ArrayElement(currentLine(), $1, $3); }
    | expression                    { $$ = new ArrayElement(currentLine(), nullptr, $1); }
    ;

constant
    : STRING                        { $$ = new StringConstant(currentLine(), $1); }
    | INTEGER                       { $$ = new IntegerConstant(currentLine(), $1); }
    | REAL                          { $$ = new RealConstant(currentLine(), $1); }
    | "null"                        { $$ = new NullConstant(currentLine()); }
    ;

argument_list_opt
    : %empty                        { $$ = nullptr; }
    | argument_list
    ;

argument_list
    : expression
    | expression ',' argument_list  { $1->next = $3; $$ = $1; }
    ;

%%

// The parser reads the lexer's token value whole, as one 8-byte slot.
static_assert(sizeof(YYSTYPE) == sizeof(TokenValue));

// The lexer's token codes (lexer.h) are the numbers the terminals are declared
// with above: each pair is checked here, where both are visible.  The lexer's
// end of input is a code the parser reads as the end.
static constexpr bool sameCode(TokenCode lexerCode, int32_t grammarCode) {
    return lexerCode == grammarCode;
}
static_assert(sameCode(kTokenBreak, TOKEN_BREAK));
static_assert(sameCode(kTokenCase, TOKEN_CASE));
static_assert(sameCode(kTokenCatch, TOKEN_CATCH));
static_assert(sameCode(kTokenContinue, TOKEN_CONTINUE));
static_assert(sameCode(kTokenDefault, TOKEN_DEFAULT));
static_assert(sameCode(kTokenDo, TOKEN_DO));
static_assert(sameCode(kTokenElse, TOKEN_ELSE));
static_assert(sameCode(kTokenFor, TOKEN_FOR));
static_assert(sameCode(kTokenFunction, TOKEN_FUNCTION));
static_assert(sameCode(kTokenIdentifier, TOKEN_IDENTIFIER));
static_assert(sameCode(kTokenIf, TOKEN_IF));
static_assert(sameCode(kTokenImport, TOKEN_IMPORT));
static_assert(sameCode(kTokenNull, TOKEN_NULL_KEYWORD));
static_assert(sameCode(kTokenPar, TOKEN_PAR));
static_assert(sameCode(kTokenReturn, TOKEN_RETURN));
static_assert(sameCode(kTokenThrow, TOKEN_THROW));
static_assert(sameCode(kTokenTry, TOKEN_TRY));
static_assert(sameCode(kTokenSynchronized, TOKEN_SYNCHRONIZED));
static_assert(sameCode(kTokenSwitch, TOKEN_SWITCH));
static_assert(sameCode(kTokenWhile, TOKEN_WHILE));
static_assert(sameCode(kTokenInteger, TOKEN_INTEGER));
static_assert(sameCode(kTokenReal, TOKEN_REAL));
static_assert(sameCode(kTokenString, TOKEN_STRING));
static_assert(sameCode(kTokenAddAssign, TOKEN_ADD_ASSIGN));
static_assert(sameCode(kTokenSubAssign, TOKEN_SUB_ASSIGN));
static_assert(sameCode(kTokenDivAssign, TOKEN_DIV_ASSIGN));
static_assert(sameCode(kTokenModAssign, TOKEN_MOD_ASSIGN));
static_assert(sameCode(kTokenMulAssign, TOKEN_MUL_ASSIGN));
static_assert(sameCode(kTokenBitAndAssign, TOKEN_BIT_AND_ASSIGN));
static_assert(sameCode(kTokenBitOrAssign, TOKEN_BIT_OR_ASSIGN));
static_assert(sameCode(kTokenBitXorAssign, TOKEN_BIT_XOR_ASSIGN));
static_assert(sameCode(kTokenShlAssign, TOKEN_SHL_ASSIGN));
static_assert(sameCode(kTokenShrAssign, TOKEN_SHR_ASSIGN));
static_assert(sameCode(kTokenLogicalOr, TOKEN_LOGICAL_OR));
static_assert(sameCode(kTokenLogicalAnd, TOKEN_LOGICAL_AND));
static_assert(sameCode(kTokenEq, TOKEN_EQ));
static_assert(sameCode(kTokenNe, TOKEN_NE));
static_assert(sameCode(kTokenLe, TOKEN_LE));
static_assert(sameCode(kTokenGe, TOKEN_GE));
static_assert(sameCode(kTokenShl, TOKEN_SHL));
static_assert(sameCode(kTokenShr, TOKEN_SHR));
static_assert(sameCode(kTokenIncrement, TOKEN_INCREMENT));
static_assert(sameCode(kTokenDecrement, TOKEN_DECREMENT));
static_assert(int32_t{kEndOfInput} <= int32_t{TOKEN_YYEOF});

#ifdef PELK_FUZZ
// Set when a lexical error was reported: the parser then gives up quietly.
static bool lexicalErrorReported = false;
#endif

static int yylex() {
#ifdef PELK_FUZZ
    // A lexical error comes back as a token no rule accepts, so that the
    // parser unwinds its stacks and deletes what they hold.
    int32_t code;
    try {
        code = nextToken();
    } catch (const FuzzExit&) {
        lexicalErrorReported = true;
        yylval.string = nullptr;
        return TOKEN_YYUNDEF;
    }
#else
    int32_t code = nextToken();
#endif
    std::memcpy(&yylval, &tokenValue(), sizeof(TokenValue));
    return code;
}

// Bison reports a syntax error, and also stacks that cannot grow any more
// (with the message "memory exhausted"), through here.  A syntax error is
// reported just after the token that could not be accepted; there is no
// recovery.
static std::atomic<IncompleteInputHandler> incompleteInputHandler{nullptr};

static void yyerror(ModuleManager&, const char* message) {
    bool stackExhausted = std::strcmp(message, "memory exhausted") == 0;
    if (!stackExhausted && atEndOfInput())
        if (IncompleteInputHandler handler = incompleteInputHandler.load(std::memory_order_acquire))
            handler();
#ifdef PELK_FUZZ
    // Reported like elsewhere, but the parser returns to clean up first.
    if (lexicalErrorReported) return;
    try {
        lexError(stackExhausted ? "parser stack overflow" : "parse error");
    } catch (const FuzzExit&) {
    }
#else
    lexError(stackExhausted ? "parser stack overflow" : "parse error");
#endif
}

namespace pelk {

void setIncompleteInputHandler(IncompleteInputHandler handler) {
    incompleteInputHandler.store(handler, std::memory_order_release);
}

void parseModule(ModuleManager& manager, std::FILE* file, const char* path) {
    openSource(file, path);
#ifdef PELK_FUZZ
    lexicalErrorReported = false;
    if (yyparse(manager) != 0) {
        // Default reductions may have built the whole module before the
        // parser saw the token it could not accept.
        delete manager.parseResult;
        manager.parseResult = nullptr;
        platform::exitProcess(1);
    }
#else
    yyparse(manager);
#endif
}

}  // namespace pelk
