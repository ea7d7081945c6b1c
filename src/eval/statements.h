// Statements and control flow.
//
// Control travels in two ways: completion codes (break, continue, return and
// throw end their statement with a code that enclosing statements consume or
// pass on), and raised exceptions, which go straight to the innermost handler
// (try, synchronized, a module top level, a thread runner).
#pragma once

#include "eval/constants.h"
#include "eval/node.h"
#include "runtime/stack.h"

namespace pelk {

class VariableReference;
class ReturnStatement;

// A condition as a statement tests it: a comparison of two leaves is
// decided in place when both hold integers, and an element read of two
// leaves (`flags[i]`) when the array holds a dense table and the key is an
// integer, where the stack has the room their evaluation would use (two
// entries for either); anything else goes through isTrue.
struct ConditionTest {
    bool inPlace = false;
    LeafComparison comparison;
    const IndexExpression* element = nullptr;

    void prepare(const Expression* condition) {
        inPlace = condition != nullptr && condition->leafComparison(&comparison);
        element = inPlace ? nullptr : dynamic_cast<const IndexExpression*>(condition);
        if (element != nullptr && !element->leavesOnly) element = nullptr;
    }
    bool holds(const Expression* condition, Frame* frame) const {
        if (frame->thread->depth.load(std::memory_order_relaxed) + 2 <= kValueStackCapacity) {
            int truth = inPlace ? comparison.test(frame) : element != nullptr ? elementTruth(frame) : -1;
            if (truth >= 0) [[likely]] return truth != 0;
        }
        return isTrue(condition, frame);
    }

private:
    // The truth of the element, or -1 when it is not read in place.
    int elementTruth(const Frame* frame) const {
        const Value* array = element->arrayPlace.read(frame);
        const Value* key = element->keyPlace.read(frame);
        if (!isArray(*array) || !isInteger(*key)) return -1;
        const ArrayTable* table = denseTableOf(array->payload.array);
        if (table == nullptr) return -1;
        return truthOf(denseValue(table, key->payload.integer));
    }
};

// A loop body, or an if's then branch, as the statement runs it.  A lone
// expression statement is evaluated without the statement-list loop; any
// other body runs its statements in order.  Neither checks the native stack:
// a loop checks it once before its first iteration, and every iteration runs
// at that same depth; an if runs a list that is not a lone expression through
// executeList, which checks it.
//
// A lone expression with a specialised executor runs through it when the
// value stack has the executor's room (`direct`; a loop finds it once at
// entry, the same for every iteration).
struct StatementBody {
    const Statement* first = nullptr;
    const Expression* expression = nullptr;
    EffectExecutor effect;

    void prepare(const Statement* body);
    bool direct(const InterpreterThread* t) const {
        return effect.run != nullptr && stackDepth(t) + effect.room <= kValueStackCapacity;
    }
    CompletionCode run(Frame* frame, bool direct) const {
        if (expression != nullptr) {
            if (direct)
                effect.run(expression, frame);
            else
                expression->evaluateForEffect(frame);
            return kNormal;
        }
        for (const Statement* s = first; s != nullptr; s = s->next) {
            CompletionCode code = s->execute(frame);
            if (code != kNormal) return code;
        }
        return kNormal;
    }
};

class IfStatement final : public Statement {
public:
    IfStatement(int32_t line, Expression* condition, Statement* thenList, Statement* elseList)
        : Statement(line), condition(condition), thenList(thenList), elseList(elseList) {}
    ~IfStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* condition;
    Statement* thenList;
    Statement* elseList;
    ConditionTest test;
    // A branch that is a lone return statement (`if (c) return e;`) runs it
    // without the statement-list loop; null for any other branch.
    const ReturnStatement* thenReturn = nullptr;
    const ReturnStatement* elseReturn = nullptr;
    // The then branch: a lone expression statement runs without the
    // statement-list loop, through its executor where it has one.
    StatementBody thenBody;
};

class WhileStatement final : public Statement {
public:
    WhileStatement(int32_t line, Expression* condition, Statement* body)
        : Statement(line), condition(condition), body(body) {}
    ~WhileStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* condition;
    Statement* body;
    ConditionTest test;
    StatementBody loopBody;
};

class DoStatement final : public Statement {
public:
    DoStatement(int32_t line, Expression* condition, Statement* body)
        : Statement(line), condition(condition), body(body) {}
    ~DoStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* condition;
    Statement* body;
    ConditionTest test;
    StatementBody loopBody;
};

class ForStatement final : public Statement {
public:
    ForStatement(int32_t line, Expression* initialiser, Expression* condition, Expression* step,
                 Statement* body)
        : Statement(line), initialiser(initialiser), condition(condition), step(step), body(body) {}
    ~ForStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* initialiser;
    Expression* condition;
    Expression* step;
    Statement* body;
    ConditionTest test;
    StatementBody loopBody;

    // A counted loop, `for (...; v <relation> bound; v++ | v-- | v += d | v -= d)`
    // with v a variable and bound and d leaves (set by resolve): the test and
    // the step are done on the integers in the slots, read again at every
    // iteration; where either is not an integer then (the body may assign
    // anything to them), that iteration takes the general step and test.
    struct CountedLoop {
        bool active = false;
        bool subtract = false;
        LeafComparison::Relation relation = LeafComparison::kLess;
        LeafPlace variable;
        LeafPlace bound;
        LeafPlace delta;
    };
    CountedLoop counted;
    Value one = makeInteger(1);  // the delta of ++ and --

private:
    void prepareCountedLoop();
    template <LeafComparison::Relation relation>
    CompletionCode runCounted(Frame* frame, bool direct) const;
};

// One `case` or `default` label with its statement list (never run directly).
class CaseClause final : public Statement {
public:
    CaseClause(int32_t line, Expression* value, Statement* statements)
        : Statement(line), value(value), statements(statements) {}
    ~CaseClause() override;

    CaseClause* nextClause = nullptr;
    Expression* value;           // null for default
    Statement* statements;
};

class SwitchStatement final : public Statement {
public:
    SwitchStatement(int32_t line, Expression* selector, CaseClause* firstClause)
        : Statement(line), selector(selector), firstClause(firstClause) {}
    ~SwitchStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* selector;
    CaseClause* firstClause;
};

class BreakStatement final : public Statement {
public:
    using Statement::Statement;
    CompletionCode execute(Frame*) const override { return kBreak; }
};

class ContinueStatement final : public Statement {
public:
    using Statement::Statement;
    CompletionCode execute(Frame*) const override { return kContinue; }
};

class EmptyStatement final : public Statement {
public:
    using Statement::Statement;
};

class ReturnStatement final : public Statement {
public:
    ReturnStatement(int32_t line, Expression* value) : Statement(line), value(value) {}
    ~ReturnStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    // Pushes the returned value (a leaf read in place) and ends the statement.
    CompletionCode returnValue(Frame* frame) const {
        if (valuePlace.kind != LeafPlace::kNotLeaf)
            push(frame->thread, *valuePlace.read(frame));
        else if (value != nullptr)
            value->evaluate(frame);
        else
            push(frame->thread, Value{});
        return kReturn;
    }

    Expression* value;           // may be null
    LeafPlace valuePlace;        // where a leaf value is read in place
};

class ThrowStatement final : public Statement {
public:
    ThrowStatement(int32_t line, Expression* value) : Statement(line), value(value) {}
    ~ThrowStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* value;
};

class TryStatement final : public Statement {
public:
    TryStatement(int32_t line, Statement* tryList, NameEntry* catchName, Statement* catchList)
        : Statement(line), tryList(tryList), catchName(catchName), catchList(catchList) {}
    ~TryStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Statement* tryList;
    NameEntry* catchName;
    Statement* catchList;
    int32_t catchSlot = 0;
};

class ExpressionStatement final : public Statement {
public:
    ExpressionStatement(int32_t line, Expression* expression)
        : Statement(line), expression(expression) {}
    ~ExpressionStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* expression;
};

class SynchronizedStatement final : public Statement {
public:
    SynchronizedStatement(int32_t line, Expression* mutex, Statement* body)
        : Statement(line), mutex(mutex), body(body) {}
    ~SynchronizedStatement() override;
    CompletionCode execute(Frame* frame) const override;
    void resolve(ResolveContext& context) override;

    Expression* mutex;
    Statement* body;
};

}  // namespace pelk
