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
// Script code runs inside its thread's busy section and lets collections run
// only at safe points (loop iterations, function entry, waits; see
// memory/busy.h).  Wherever script code may run, every Value a node still
// needs is reachable from a root: the value stack, a frame or a pending root
// (an array under construction, a primitive's arguments).
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "eval/arithmetic.h"
#include "eval/resolve.h"
#include "runtime/thread.h"

namespace pelk {

struct ResolveContext;
struct NameEntry;
class FunctionDefinition;

// The peak of an expression that has no direct value (see Expression::value).
inline constexpr int32_t kNoDirectValue = INT32_MAX;

enum CompletionCode : int32_t {
    kNormal = 0,
    kReturn = 1,     // the returned Value is on top of the stack
    kBreak = 2,
    kContinue = 3,
    kException = 4,  // the thrown Value is in the thread's exception slot
};

// Where a leaf operand's value is, fixed by resolve: a constant's own Value,
// a slot of the running frame, a slot of an imported module's frame, or a
// slot `depth` static links up from the running frame.  Reading it has no
// effect and cannot collect.  Any other operand is read through its value().
struct LeafPlace {
    enum Kind : int32_t { kNotLeaf, kConstant, kLocal, kModule, kOuter };
    Kind kind = kNotLeaf;
    const Value* constant = nullptr;
    Frame* moduleFrame = nullptr;
    int32_t depth = 0;
    int32_t slot = 0;

    const Value* read(const Frame* frame) const {
        switch (kind) {
        case kConstant:
            return constant;
        case kLocal:
            return &frame->slots()[slot];
        case kModule:
            return &moduleFrame->slots()[slot];
        default:
            for (int32_t i = 0; i < depth; i++) frame = frame->function->definingFrame;
            return &frame->slots()[slot];
        }
    }
};

// A leaf read with its place's kind fixed at compile time, for executors that
// resolve picks by the kinds of their leaves: kLocal and kConstant read
// without a test of the kind, and kNotLeaf stands for any kind (read through
// the switch).
template <LeafPlace::Kind kind>
inline const Value* readLeaf(const LeafPlace& place, const Frame* frame) {
    if constexpr (kind == LeafPlace::kLocal)
        return &frame->slots()[place.slot];
    else if constexpr (kind == LeafPlace::kConstant)
        return place.constant;
    else
        return place.read(frame);
}

// The kind an executor is specialised on for a leaf at `place`: its own kind
// when it is a local slot or a constant, kNotLeaf (any kind) otherwise.
inline LeafPlace::Kind specialisedKind(const LeafPlace& place) {
    return place.kind == LeafPlace::kLocal || place.kind == LeafPlace::kConstant ? place.kind
                                                                                 : LeafPlace::kNotLeaf;
}

// Calls f with the kind an executor specialises on for `place`, as a
// compile-time constant (std::integral_constant), and returns its result:
// resolve's way of picking one instantiation of an executor template.
template <typename F>
inline auto withSpecialisedKind(const LeafPlace& place, F&& f) {
    switch (specialisedKind(place)) {
    case LeafPlace::kLocal:
        return f(std::integral_constant<LeafPlace::Kind, LeafPlace::kLocal>{});
    case LeafPlace::kConstant:
        return f(std::integral_constant<LeafPlace::Kind, LeafPlace::kConstant>{});
    default:
        return f(std::integral_constant<LeafPlace::Kind, LeafPlace::kNotLeaf>{});
    }
}

// Whether two leaves are the same variable (or the same constant).
inline bool samePlace(const LeafPlace& a, const LeafPlace& b) {
    if (a.kind != b.kind || a.kind == LeafPlace::kNotLeaf) return false;
    if (a.kind == LeafPlace::kConstant) return a.constant == b.constant;
    return a.slot == b.slot && a.depth == b.depth && a.moduleFrame == b.moduleFrame;
}

// A comparison of two leaves (`i < n`, `k != 0`), which loops test without
// calls when both hold integers.
struct LeafComparison {
    enum Relation : int32_t { kLess, kLessOrEqual, kGreater, kGreaterOrEqual, kEqual, kUnequal };
    LeafPlace left;
    LeafPlace right;
    Relation relation = kLess;

    // The truth of the comparison when both leaves hold integers; -1 when
    // they do not (the caller then evaluates the condition as usual).
    int test(const Frame* frame) const {
        const Value* a = left.read(frame);
        const Value* b = right.read(frame);
        if (a->type != PELK_INTEGER || b->type != PELK_INTEGER) return -1;
        int32_t x = a->payload.integer, y = b->payload.integer;
        switch (relation) {
        case kLess: return x < y;
        case kLessOrEqual: return x <= y;
        case kGreater: return x > y;
        case kGreaterOrEqual: return x >= y;
        case kEqual: return x == y;
        default: return x != y;
        }
    }
};

// An integer operator on two leaves (`k - 1`, `i ^ j`), which the node that
// holds it as an operand or argument computes in place when both leaves
// hold integers (and, for / and %, the divisor is not 0); otherwise it asks
// the operator's node, which raises what it always raised.
struct LeafArithmetic {
    enum Operation : int32_t {
        kNone, kAdd, kSub, kMul, kDiv, kMod, kBitOr, kBitAnd, kBitXor, kShl, kShr
    };
    Operation operation = kNone;
    LeafPlace left;
    LeafPlace right;

    // x operation y into *r; false for a divisor of 0.
    static bool apply(Operation operation, int32_t x, int32_t y, int32_t* r) {
        switch (operation) {
        case kAdd: *r = wrapAdd(x, y); return true;
        case kSub: *r = wrapSub(x, y); return true;
        case kMul: *r = wrapMul(x, y); return true;
        case kDiv: if (y == 0) return false; *r = wrapDiv(x, y); return true;
        case kMod: if (y == 0) return false; *r = wrapMod(x, y); return true;
        case kBitOr: *r = bitOr(x, y); return true;
        case kBitAnd: *r = bitAnd(x, y); return true;
        case kBitXor: *r = bitXor(x, y); return true;
        case kShl: *r = shiftLeft(x, y); return true;
        case kShr: *r = shiftRight(x, y); return true;
        default: return false;
        }
    }

    // The result into *result; false when it takes the operator's node.
    bool compute(const Frame* frame, Value* result) const {
        const Value* a = left.read(frame);
        const Value* b = right.read(frame);
        if (a->type != PELK_INTEGER || b->type != PELK_INTEGER) return false;
        int32_t r;
        if (!apply(operation, a->payload.integer, b->payload.integer, &r)) return false;
        *result = makeInteger(r);
        return true;
    }
};

// A tree of integer operators over leaves (`(s * 31 + (i ^ j)) % m`) as a
// short postfix program over native integers, built by resolve for the
// tree's root.  Running it has no effect, so when a leaf is not an integer
// or a divisor is 0 the root's node computes the value from the start as
// usual, with its reals, strings and messages.
struct IntegerCode {
    static constexpr int32_t kMaxSteps = 16;
    static constexpr int32_t kMaxHeight = 8;

    // Where a step's operand comes from: an integer constant, the entry
    // below the running result, a slot of the running frame, a fixed
    // address (a module's slot), or a slot some static links up.
    enum Source : int32_t { kImmediate, kStacked, kLocalSlot, kFixed, kOuterSlot };

    // With operation kNone the operand becomes the running result (the
    // result so far, if any, is stacked below it); otherwise the result
    // becomes result operation operand, where a stacked operand is the
    // result itself and the entry below it is the left side.
    struct Step {
        LeafArithmetic::Operation operation = LeafArithmetic::kNone;
        Source source = kImmediate;
        int32_t integer = 0;  // the constant, or the slot
        int32_t depth = 0;
        int32_t opcode = 0;   // opcodeOf(operation, source), set once both are
        const Value* address = nullptr;
    };

    Step steps[kMaxSteps + 1];  // and the finishing step
    int32_t length = 0;

    static constexpr int32_t kSourceCount = 5;
    static constexpr int32_t opcodeOf(LeafArithmetic::Operation operation, Source source) {
        return operation * kSourceCount + source;
    }

    // One step of a given operation and source: the switch in run picks one
    // of these for the step's opcode, so that a step costs one dispatch.
    // The first step stacks the (meaningless) result before it, which the
    // program never takes back: `below` has room for it.
    template <LeafArithmetic::Operation operation, Source source>
    static bool runStep(const Step* step, const Frame* frame, int32_t& x, int32_t* below,
                        int32_t& height) {
        int32_t y;
        if constexpr (source == kImmediate) {
            y = step->integer;
        } else if constexpr (source == kStacked) {
            y = x;
            x = below[--height];
        } else {
            const Value* v;
            if constexpr (source == kLocalSlot) {
                v = &frame->slots()[step->integer];
            } else if constexpr (source == kFixed) {
                v = step->address;
            } else {
                const Frame* outer = frame;
                for (int32_t i = 0; i < step->depth; i++) outer = outer->function->definingFrame;
                v = &outer->slots()[step->integer];
            }
            if (v->type != PELK_INTEGER) return false;
            y = v->payload.integer;
        }
        if constexpr (operation == LeafArithmetic::kNone) {
            below[height++] = x;
            x = y;
            return true;
        } else {
            return LeafArithmetic::apply(operation, x, y, &x);
        }
    }

    // The step after the last one (set by finish).
    static constexpr int32_t kFinishOpcode = (LeafArithmetic::kShr + 1) * kSourceCount;
    void finish() { steps[length].opcode = kFinishOpcode; }

    // Threaded: each step jumps straight to the code of the next one's
    // opcode, through a table in opcode order.
    bool run(const Frame* frame, int32_t* result) const {
        int32_t below[kMaxHeight + 1];
        int32_t height = 0;
        int32_t x = 0;
        const Step* step = steps;
#define PELK_STEP_SOURCES(X, operation)                                                       \
    X(operation, kImmediate) X(operation, kStacked) X(operation, kLocalSlot)                  \
    X(operation, kFixed) X(operation, kOuterSlot)
#define PELK_STEP_OPCODES(X)                                                                  \
    PELK_STEP_SOURCES(X, kNone) PELK_STEP_SOURCES(X, kAdd) PELK_STEP_SOURCES(X, kSub)         \
    PELK_STEP_SOURCES(X, kMul) PELK_STEP_SOURCES(X, kDiv) PELK_STEP_SOURCES(X, kMod)          \
    PELK_STEP_SOURCES(X, kBitOr) PELK_STEP_SOURCES(X, kBitAnd) PELK_STEP_SOURCES(X, kBitXor)  \
    PELK_STEP_SOURCES(X, kShl) PELK_STEP_SOURCES(X, kShr)
#define PELK_STEP_LABEL(operation, source) &&step_##operation##_##source,
        static void* const kCode[] = {PELK_STEP_OPCODES(PELK_STEP_LABEL) && finished};
#define PELK_STEP_CODE(operation, source)                                                     \
    step_##operation##_##source:                                                              \
        if (!runStep<LeafArithmetic::operation, source>(step, frame, x, below, height))       \
            return false;                                                                     \
        step++;                                                                               \
        goto* kCode[step->opcode];
        goto* kCode[step->opcode];
        PELK_STEP_OPCODES(PELK_STEP_CODE)
#undef PELK_STEP_CODE
#undef PELK_STEP_LABEL
#undef PELK_STEP_OPCODES
#undef PELK_STEP_SOURCES
    finished:
        *result = x;
        return true;
    }
};

class Expression;

// An executor that resolve picked for an expression evaluated for its effect
// as a loop's body (`a[k] = v`, `s += x`, `n++`): `run` does what
// evaluateForEffect does, but checks neither the value stack's room nor the
// native stack.  Every iteration of a loop runs at the same depths of both,
// so the loop checks them once at entry: the native stack as always, and
// that the value stack has `room` free entries (the most the general path's
// own checks ask for).  Where it has not, the loop calls evaluateForEffect.
struct EffectExecutor {
    using Run = void (*)(const Expression* node, Frame* frame);
    Run run = nullptr;
    int32_t room = 0;
};

class Expression {
public:
    explicit Expression(int32_t line) : line(line) {}
    virtual ~Expression() = default;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // Binds names; asTarget is true only for the left side of = and of the
    // compound assignments.
    virtual void resolve(ResolveContext& context, bool asTarget);
    // Pushes the value of the expression.
    virtual void evaluate(Frame* frame) const;
    // Pushes two Values identifying the place, then its current value.
    virtual void fetchForUpdate(Frame* frame) const;
    // Stores v into the place fetchForUpdate described, then pops its three Values.
    virtual void storeAfterFetch(Frame* frame, Value v) const;
    // Finds the place, stores v, and leaves the stack as it found it.
    virtual void store(Frame* frame, Value v) const;
    // For a place found without the stack (placePeak is known): the peak of
    // finding it, and the store itself, called only when the stack has room.
    virtual int32_t placePeakOf() const { return kNoDirectValue; }
    virtual void storeDirect(Frame* frame, Value v) const { store(frame, v); }
    virtual bool isAssignable() const { return false; }
    virtual FunctionDefinition* boundFunction() const { return nullptr; }

    // For a leaf (a constant, a variable; known after resolve): where its
    // value can be read in place.  False for every other expression.
    virtual bool leafPlace(LeafPlace* place) const { return false; }
    // Evaluates the expression as a condition: its truth, with the stack as
    // it was.
    virtual bool evaluateCondition(Frame* frame) const;
    // Evaluates the expression for its effect alone (an expression statement,
    // a for header): like evaluate followed by a pop.
    virtual void evaluateForEffect(Frame* frame) const;
    // The specialised executor of evaluateForEffect (known after resolve),
    // for shapes that have one.
    virtual bool effectExecutor(EffectExecutor*) const { return false; }
    // For a comparison of two leaves (known after resolve): the comparison.
    virtual bool leafComparison(LeafComparison*) const { return false; }
    // For an integer operator on two leaves (known after resolve): the operation.
    virtual bool leafArithmetic(LeafArithmetic*) const { return false; }
    // For an arithmetic or bitwise binary operator: its operation on integers.
    virtual LeafArithmetic::Operation integerOperation() const { return LeafArithmetic::kNone; }

    // Direct values.  An expression made only of constants, variables,
    // operators and element reads contains no call, so nothing in it can let
    // a collection run; its value can be computed into a native variable
    // instead of through the stack.  For such an expression resolve sets
    // `peak` to the most entries evaluate() would have on the stack at once;
    // any other expression keeps kNoDirectValue.  value() may be called only
    // when the stack has `peak` free entries (fitsDirect): where the stack
    // would overflow, evaluate() runs instead and raises "Stack overflow" at
    // the same push as always.  The result is not a root: the caller stores
    // it or pushes it before anything can let a collection run.
    virtual Value value(Frame* frame) const;

    int32_t line;
    int32_t peak = kNoDirectValue;
    Expression* next = nullptr;  // next member of an argument or element list
};

// True when e has a direct value and the stack has room for its peak.
inline bool fitsDirect(const Expression* e, const InterpreterThread* t) {
    return e->peak <= kValueStackCapacity - t->depth.load(std::memory_order_relaxed);
}

// The larger of two peaks, kNoDirectValue when either is.
inline int32_t combinedPeak(int32_t a, int32_t b) {
    if (a == kNoDirectValue || b == kNoDirectValue) return kNoDirectValue;
    return a > b ? a : b;
}

// The peak of a sub-expression evaluated while `below` entries of its
// parent are already on the stack.
inline int32_t peakAbove(int32_t below, int32_t peak) {
    return peak == kNoDirectValue ? kNoDirectValue : below + peak;
}

class Statement {
public:
    explicit Statement(int32_t line) : line(line) {}
    virtual ~Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    virtual CompletionCode execute(Frame* frame) const;
    virtual void resolve(ResolveContext& context);

    int32_t line;
    Statement* next = nullptr;  // next statement of the list
};

class UnaryExpression : public Expression {
public:
    UnaryExpression(int32_t line, Expression* operand) : Expression(line), operand(operand) {}
    ~UnaryExpression() override;
    void resolve(ResolveContext& context, bool asTarget) override;

    Expression* operand;
};

class BinaryExpression : public Expression {
public:
    BinaryExpression(int32_t line, Expression* left, Expression* right)
        : Expression(line), left(left), right(right) {}
    ~BinaryExpression() override;
    void resolve(ResolveContext& context, bool asTarget) override;

    // The peak of an operator that has a direct value when both operands do
    // (see Expression::value); kNoDirectValue for the others.
    virtual int32_t directPeak() const { return kNoDirectValue; }
    // What an operator learns from its resolved operands, called at the end
    // of resolve.  A hook rather than an override of resolve: operators nest
    // as deep as code is long, and a wrapper would add a native frame per
    // level to resolving them.
    virtual void operandsResolved() {}

    Expression* left;
    Expression* right;
    // Where leaf operands are read in place, and operands that are integer
    // operators on two leaves (set by resolve).
    LeafPlace leftPlace;
    LeafPlace rightPlace;
    LeafArithmetic leftArithmetic;
    LeafArithmetic rightArithmetic;
    // For an arithmetic operator at the root of a larger tree of integer
    // operators over leaves: the tree's program (owned; set by resolve).
    IntegerCode* integerCode = nullptr;
};

// An operand's shape as the node holding it sees it: a leaf, an integer
// operator on two leaves, or neither (set by resolve).
struct DirectOperand {
    LeafPlace place;
    LeafArithmetic arithmetic;

    void prepare(const Expression* operand) {
        if (!operand->leafPlace(&place)) operand->leafArithmetic(&arithmetic);
    }
};

// Makes the direct value of `e` at *to.  The value is constructed there (the
// callee writes it to *to itself): assigning it would go through a
// temporary, and copying a Value just written in pieces stalls the
// processor's store forwarding.
inline void makeValueAt(const Expression* e, Frame* frame, Value* to) {
    ::new (static_cast<void*>(to)) Value(e->value(frame));
}

// The direct value of an operand: read in place when it is a leaf.
inline Value operandValue(const Expression* operand, const LeafPlace& place, Frame* frame) {
    if (place.kind != LeafPlace::kNotLeaf) [[likely]] return *place.read(frame);
    return operand->value(frame);
}

// The same without a copy for a leaf: its place, or `scratch` holding the
// value of any other operand.
inline const Value* operandRef(const Expression* operand, const LeafPlace& place, Frame* frame,
                               Value* scratch) {
    if (place.kind != LeafPlace::kNotLeaf) [[likely]] return place.read(frame);
    makeValueAt(operand, frame, scratch);
    return scratch;
}

// The same for an operand that may be an integer operator on two leaves.
inline const Value* operandRef(const Expression* operand, const LeafPlace& place,
                               const LeafArithmetic& arithmetic, Frame* frame, Value* scratch) {
    if (place.kind != LeafPlace::kNotLeaf) [[likely]] return place.read(frame);
    if (arithmetic.operation != LeafArithmetic::kNone && arithmetic.compute(frame, scratch))
        return scratch;
    makeValueAt(operand, frame, scratch);
    return scratch;
}

// Writes the direct value of an operand of that shape to *slot.
inline void storeOperand(const Expression* operand, const DirectOperand& shape, Frame* frame,
                         Value* slot) {
    if (shape.place.kind != LeafPlace::kNotLeaf) [[likely]] {
        *slot = *shape.place.read(frame);
        return;
    }
    const LeafArithmetic& arithmetic = shape.arithmetic;
    if (arithmetic.operation != LeafArithmetic::kNone && arithmetic.compute(frame, slot)) return;
    makeValueAt(operand, frame, slot);
}

// A member of a parameter list or an import list (not a node).
struct IdentifierList {
    IdentifierList* next;
    NameEntry* name;
};

// ---- Statement lists ----------------------------------------------------------

// Runs the statements of a list in order; stops at the first non-zero code.
CompletionCode executeList(const Statement* first, Frame* frame);

// Evaluates a condition, pops it and tells its truth.
bool isTrue(const Expression* condition, Frame* frame);

// Marks node's line in the frame and raises `message`.
[[noreturn]] void fail(const Expression* node, Frame* frame, const char* message);

// The integer-only operators (| & ^ << >> and their compound forms): the
// operation's result on two integers; anything else raises `message`.
inline Value integerOperation(const Expression* node, Frame* frame, const Value& a,
                              const Value& b, int32_t (*operation)(int32_t, int32_t),
                              const char* message) {
    if (a.type != PELK_INTEGER || b.type != PELK_INTEGER) fail(node, frame, message);
    return makeInteger(operation(a.payload.integer, b.payload.integer));
}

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
