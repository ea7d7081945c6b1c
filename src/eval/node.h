// The syntax tree: two families of nodes with virtual operations.
//
// Expression nodes compute a Value: evaluate pushes exactly one Value on the
// value stack of the frame's thread and nothing else remains.  Statement
// nodes run and report how they ended with a CompletionCode; execute leaves
// the stack depth unchanged except for kReturn, which leaves the returned
// Value on top.  Every tree is resolved once (names bound to frame slots,
// arity and assignability checked) and is read-only afterwards, so any
// number of script threads may execute it at once.
//
// Ownership: a node owns its children, including every member of the lists
// in its fields (statement lists, argument lists, element lists, case
// clauses, parameter and import names).  List members are chained through
// `next`; the owner of a list deletes all of its members.
//
// Script code never runs inside a busy section: a node enters one only
// around its own pushes and stores, and keeps objects under construction
// reachable through the value stack, a frame or a pending root.
#pragma once

#include <cstdint>

#include "runtime/thread.h"

namespace pelk {

struct ModuleManager;
struct NameEntry;
class FunctionDefinition;

enum CompletionCode : int32_t {
    kNormal = 0,
    kReturn = 1,     // the returned Value is on top of the stack
    kBreak = 2,
    kContinue = 3,
    kException = 4,  // the thrown Value is in the thread's exception slot
};

// Where a leaf operand's value is, fixed by resolve: a constant's own Value,
// a slot of an imported module's frame, or a slot `depth` static links up
// from the running frame.  Reading it has no effect and cannot collect.
struct LeafPlace {
    const Value* constant = nullptr;
    Frame* moduleFrame = nullptr;
    int32_t depth = 0;
    int32_t slot = 0;

    const Value* read(const Frame* frame) const {
        if (constant != nullptr) return constant;
        if (moduleFrame != nullptr) return &moduleFrame->slots()[slot];
        for (int32_t i = 0; i < depth; i++) frame = frame->function->definingFrame;
        return &frame->slots()[slot];
    }
};

class Expression {
public:
    explicit Expression(int32_t line) : line(line) {}
    virtual ~Expression() = default;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // Binds names; asTarget is true only for the left side of = and of the
    // compound assignments.
    virtual void resolve(ModuleManager& manager, bool asTarget);
    // Pushes the value of the expression.
    virtual void evaluate(Frame* frame) const;
    // Pushes two Values identifying the place, then its current value.
    virtual void fetchForUpdate(Frame* frame) const;
    // Stores v into the place fetchForUpdate described, then pops its three Values.
    virtual void storeAfterFetch(Frame* frame, Value v) const;
    // Finds the place, stores v, and leaves the stack as it found it.
    virtual void store(Frame* frame, Value v) const;
    virtual bool isAssignable() const { return false; }
    virtual FunctionDefinition* boundFunction() const { return nullptr; }

    // For a leaf (a constant, a variable; known after resolve): where its
    // value can be read in place.  False for every other expression.
    virtual bool leafPlace(LeafPlace* place) const { return false; }
    // Evaluates the expression as a condition: its truth, with the stack as
    // it was.
    virtual bool evaluateCondition(Frame* frame) const;

    int32_t line;
    Expression* next = nullptr;  // next member of an argument or element list
};

class Statement {
public:
    explicit Statement(int32_t line) : line(line) {}
    virtual ~Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    virtual CompletionCode execute(Frame* frame) const;
    virtual void resolve(ModuleManager& manager);

    int32_t line;
    Statement* next = nullptr;  // next statement of the list
};

class UnaryExpression : public Expression {
public:
    UnaryExpression(int32_t line, Expression* operand) : Expression(line), operand(operand) {}
    ~UnaryExpression() override;
    void resolve(ModuleManager& manager, bool asTarget) override;

    Expression* operand;
};

class BinaryExpression : public Expression {
public:
    BinaryExpression(int32_t line, Expression* left, Expression* right)
        : Expression(line), left(left), right(right) {}
    ~BinaryExpression() override;
    void resolve(ModuleManager& manager, bool asTarget) override;

    Expression* left;
    Expression* right;
    // Both operands are leaves, read in place (set by resolve).
    bool leafOperands = false;
    LeafPlace leftPlace;
    LeafPlace rightPlace;
};

// A member of a parameter list or an import list (not a node).
struct IdentifierList {
    IdentifierList* next;
    NameEntry* name;
};

// ---- Statement lists ----------------------------------------------------------

// Runs the statements of a list in order; stops at the first non-zero code.
CompletionCode executeList(const Statement* first, Frame* frame);

// Resolves a nested statement list: names first bound inside it are visible
// only there (their slots stay reserved).
void resolveList(ModuleManager& manager, Statement* first);

// Resolves one statement of a list, recording its line as the place of a
// report from checkResolveDepth.
void resolveStatement(ModuleManager& manager, Statement* statement);

// Resolve recurses along the tree, and a tree nests as deep as an expression
// is long (a + b + c + ... along its left operands; the parser limits only
// right-nested forms).  Called at every recursive resolve: when the native
// stack is nearly used up, the statement being resolved is reported with the
// resolve error "Stack overflow".
void checkResolveDepth(ModuleManager& manager);

// Evaluates a condition, pops it and tells its truth.
bool isTrue(const Expression* condition, Frame* frame);

// The truth of a Value: null, 0 and 0.0 are false, and so is a null reference.
inline bool truthOf(const Value& v) {
    switch (v.type) {
    case PELK_NULL:
        return false;
    case PELK_INTEGER:
        return v.payload.integer != 0;
    case PELK_REAL:
        return v.payload.real != 0.0;
    default:
        return v.payload.pointer != nullptr;
    }
}

// Deleters of lists (iterative, so that long lists cost no native stack).
void deleteList(Expression* first);
void deleteList(Statement* first);
void deleteList(IdentifierList* first);

}  // namespace pelk
