// Raises: what arrives at a handler, and what the handler brings back (busy
// counter, handler chain, pending roots).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/busy.h"
#include "memory/collector.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace {

using pelk::currentThread;
using pelk::enterBusy;
using pelk::leaveBusy;

std::string exceptionText(InterpreterThread* t) {
    if (t->exception.type != PELK_STRING || t->exception.payload.string == nullptr) return "<none>";
    return t->exception.payload.string;
}

// A handler installed at busy level `outer`; the raise happens `inner`
// sections deeper.
struct BusyCase {
    int32_t outer;
    int32_t inner;
};

// gtest finds this by argument-dependent lookup and uses it to describe the parameter of a failing
// case; otherwise it would print the raw bytes.
void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << "handler at " << c.outer << ", raise " << c.inner << " deeper";
}

class RaiseAcrossBusySections : public testing::TestWithParam<BusyCase> {};

TEST_P(RaiseAcrossBusySections, ArrivesWithTheCounterOfTheHandlersInstallation) {
    InterpreterThread* t = currentThread();
    const BusyCase c = GetParam();
    // The pending roots are noted before the body adds one, and the handler chain before
    // raisedWithin installs its own record, so both can be compared after the catch.
    pelk::PendingRoot* pendingBefore = t->pendingRoots;
    for (int32_t i = 0; i < c.outer; i++) enterBusy(t);
    pelk::HandlerRecord* handlerBefore = t->innermostHandler;

    Value kept = pelk::makeInteger(1);
    pelk::PendingRoot root{&kept, 1, nullptr};
    bool raised = pelk::raisedWithin(t, [&] {
        for (int32_t i = 0; i < c.inner; i++) enterBusy(t);
        // The raise leaves the body without any matching pop, so the arrival at the handler has to
        // unlink this root; otherwise the thread's list would go on pointing at a local of this
        // test.
        pelk::pushPendingRoot(t, &root);  // dies with this native frame
        pelkThrowException("Bad operands for + operator");
    });

    EXPECT_TRUE(raised);
    EXPECT_EQ(exceptionText(t), "Bad operands for + operator");
    // For the case {2, 3} the counter stands at 5 when the exception is thrown and must be back at
    // 2 here.
    EXPECT_EQ(t->busy.load(), c.outer);
    EXPECT_EQ(t->innermostHandler, handlerBefore);
    EXPECT_EQ(t->pendingRoots, pendingBefore);
    // The catch undoes only the levels entered after the handler was installed; the outer ones
    // still belong to this test.
    for (int32_t i = 0; i < c.outer; i++) leaveBusy(t);
    EXPECT_EQ(t->busy.load(), 0);
    pelk::collect();  // would wait forever if the counter had been left raised
}

// The cases cover no busy section at all, sections only inside the handler, only outside it, and
// on both sides.
INSTANTIATE_TEST_SUITE_P(Levels, RaiseAcrossBusySections,
                         testing::Values(BusyCase{0, 0}, BusyCase{0, 3}, BusyCase{1, 0},
                                         BusyCase{2, 3}));

TEST(Raise, AnInnerHandlerCatchesAndTheOuterOneSeesOnlyLaterRaises) {
    InterpreterThread* t = currentThread();
    pelk::HandlerRecord* before = t->innermostHandler;
    bool innerRaised = false;
    bool outerRaised = pelk::raisedWithin(t, [&] {
        // The inner handler is gone once this call returns, so "second" below goes to the outer
        // one. The slot holds "first" until that throw replaces it.
        innerRaised = pelk::raisedWithin(t, [] { pelkThrowException("first"); });
        EXPECT_EQ(exceptionText(t), "first");
        pelkThrowException("second");
    });
    EXPECT_TRUE(innerRaised);
    EXPECT_TRUE(outerRaised);
    EXPECT_EQ(exceptionText(t), "second");
    EXPECT_EQ(t->innermostHandler, before);
}

TEST(Raise, ACompletedBodyLeavesTheHandlerChainAsItWas) {
    InterpreterThread* t = currentThread();
    pelk::HandlerRecord* before = t->innermostHandler;
    // With nothing raised the result is false, and the record installed for the body must be
    // unlinked on this path too.
    EXPECT_FALSE(pelk::raisedWithin(t, [] {}));
    EXPECT_EQ(t->innermostHandler, before);
}

TEST(Raise, TheWholeMessageIsCopiedWhateverItsLength) {
    InterpreterThread* t = currentThread();
    // 1000 characters and the NUL, long enough to show up a fixed-size message buffer.
    char message[1001];
    std::memset(message, 'q', 1000);
    message[1000] = '\0';
    ASSERT_TRUE(pelk::raisedWithin(t, [&] {
        pelkThrowException(message);
    }));
    // If the slot pointed at this buffer instead of a copy, the text compared below would begin
    // with 'x'.
    message[0] = 'x';  // the caller's buffer may be reused at once
    EXPECT_EQ(exceptionText(t), std::string(1000, 'q'));
}

TEST(Raise, PropagatingKeepsANonStringValueUnchanged) {
    InterpreterThread* t = currentThread();
    Value thrown = pelk::makeReal(2.5);
    thrown.spare = 77;  // a throw copies all 24 bytes
    ASSERT_TRUE(pelk::raisedWithin(t, [&] {
        // The slot is written while busy, and the section is left before the raise.
        // pelkPropagateException takes no argument: it raises whatever the slot holds.
        enterBusy(t);
        t->exception = thrown;
        leaveBusy(t);
        pelkPropagateException();
    }));
    // Comparing bytes also covers the spare word, 77, which pelkEqual ignores.
    EXPECT_EQ(std::memcmp(&t->exception, &thrown, sizeof(Value)), 0);
}

TEST(Raise, TheExceptionSlotKeepsTheThrownStringAliveThroughCollections) {
    InterpreterThread* t = currentThread();
    // Nothing else here refers to the copied string, so only the slot can keep it from being freed
    // by the collections that follow.
    ASSERT_TRUE(pelk::raisedWithin(t, [] { pelkThrowException("kept by the slot"); }));
    for (int i = 0; i < 3; i++) pelk::collect();
    EXPECT_EQ(exceptionText(t), "kept by the slot");
}

// Makes `bytes` of unreachable strings.
void makeGarbage(InterpreterThread* t, std::size_t bytes) {
    enterBusy(t);
    // Each string is counted as 1024 bytes, so the total is approximate. No result is kept, which
    // leaves the strings unreachable.
    for (std::size_t made = 0; made < bytes; made += 1024) pelk::allocateString(std::string(1000, 'g').c_str());
    leaveBusy(t);
}

TEST(OutOfMemory, RaisesNotEnoughMemoryEveryTimeAndTakesTheReserveBackOnceGarbageIsFreed) {
    InterpreterThread* t = currentThread();
    auto& collector = pelk::collectorState();
    // Raising this exception gives up the reserve, hence the null pointer expected below.
    ASSERT_TRUE(pelk::raisedWithin(t, [] { pelkNotEnoughMemory(); }));
    EXPECT_EQ(exceptionText(t), "Not enough memory");
    EXPECT_EQ(collector.reserve.load(), nullptr);
    EXPECT_TRUE(pelk::isOutOfMemory(t->exception));

    // A collection that frees next to nothing leaves the released memory to
    // the handlers; one that frees plenty takes the reserve back.
    pelk::collect();
    EXPECT_EQ(collector.reserve.load(), nullptr);
    // Eight times the reserve, so that the next collection clearly frees enough to take it back.
    makeGarbage(t, 8 * pelk::kReserveSize);
    pelk::collect();
    EXPECT_NE(collector.reserve.load(), nullptr);

    // An ordinary exception replaces the earlier one in the slot, and isOutOfMemory must then
    // answer no. The raise after it shows that the regained reserve is released a second time.
    ASSERT_TRUE(pelk::raisedWithin(t, [] { pelkThrowException("something else"); }));
    EXPECT_FALSE(pelk::isOutOfMemory(t->exception));
    ASSERT_TRUE(pelk::raisedWithin(t, [] { pelkNotEnoughMemory(); }));
    EXPECT_EQ(exceptionText(t), "Not enough memory");
    EXPECT_EQ(collector.reserve.load(), nullptr);
}

TEST(OutOfMemory, AFailedAllocationAsksForACollectionAtTheNextOutermostLeave) {
    InterpreterThread* t = currentThread();
    auto& collector = pelk::collectorState();
    // Collecting first deals with requests left by earlier tests, so the single collection counted
    // below comes from the failure noted here.
    pelk::collect();
    std::uint64_t before = collector.collections;
    enterBusy(t);
    pelk::noteAllocationFailure();
    EXPECT_EQ(collector.collections, before);  // not while busy
    leaveBusy(t);
    EXPECT_EQ(collector.collections, before + 1);
    // The request must be cleared by the collection that served it, or later leaves would collect
    // again.
    EXPECT_FALSE(collector.collectionRequested.load());
}

}  // namespace
