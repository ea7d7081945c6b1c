// The execution context: the value stack's limit, the trace channel, stack
// traces and the report of an uncaught exception.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/name_table.h"
#include "memory/busy.h"
#include "modules/module_manager.h"
#include "runtime/exceptions.h"
#include "runtime/stack.h"

namespace {

using pelk::currentThread;
using pelk::makeInteger;

// The exported accessor, the registry's main entry and currentThread() must all yield one record,
// because the other tests reach the stack, the exception slot and the busy counter through
// whichever is at hand. The null check is an ASSERT since the last line reads through t.
TEST(CurrentThread, IsTheMainRecordOnTheMainThread) {
    InterpreterThread* t = pelkGetCurrentThread();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, pelk::threadRegistry().mainThread);
    EXPECT_EQ(t, currentThread());
    EXPECT_EQ(t->capacity, pelk::kValueStackCapacity);
}

// ---- Value stack ---------------------------------------------------------------
//
// Pushes happen inside a busy section of the pushing thread, as script code's do.

TEST(ValueStack, The1024thPushFitsAndThe1025thRaisesStackOverflow) {
    InterpreterThread* t = currentThread();
    pelk::enterBusy(t);
    const int32_t start = pelk::stackDepth(t);
    // Filling starts at the present depth, not at 0, so the last push stores 1023 in the slot just
    // under the limit however much was on the stack before.
    for (int32_t i = start; i < pelk::kValueStackCapacity; i++) pelk::push(t, makeInteger(i));
    ASSERT_EQ(pelk::stackDepth(t), 1024);

    // The push past the limit needs a handler to arrive at. Its value, -1, differs from each value
    // pushed before, so the check of the top would notice it overwriting 1023.
    bool raised = pelk::raisedWithin(t, [&] { pelk::push(t, makeInteger(-1)); });

    EXPECT_TRUE(raised);
    ASSERT_EQ(t->exception.type, PELK_STRING);
    EXPECT_STREQ(t->exception.payload.string, "Stack overflow");
    EXPECT_EQ(pelk::stackDepth(t), 1024);
    EXPECT_EQ(pelk::stackTop(t).payload.integer, 1023);  // nothing was written over the top
    EXPECT_EQ(t->busy.load(), 1);  // the busy level the handler found
    // Going back to start drops everything pushed here in one step, so a later test on the same
    // thread finds the stack as this one did.
    pelk::setStackDepth(t, start);
    pelk::leaveBusy(t);
}

TEST(ValueStack, PopOnlyLowersTheDepth) {
    InterpreterThread* t = currentThread();
    pelk::enterBusy(t);
    const int32_t start = pelk::stackDepth(t);
    pelk::push(t, makeInteger(1));
    pelk::push(t, makeInteger(2));
    pelk::push(t, makeInteger(3));
    // From start + 3 a pop of 2 leaves start + 1, with the first value pushed on top again; pop
    // without a count then removes that one.
    pelk::pop(t, 2);
    EXPECT_EQ(pelk::stackDepth(t), start + 1);
    EXPECT_EQ(pelk::stackTop(t).payload.integer, 1);
    pelk::pop(t);
    EXPECT_EQ(pelk::stackDepth(t), start);
    pelk::leaveBusy(t);
}

// ---- Trace channel ----------------------------------------------------------------

std::vector<std::string> gTraced;

// Each call of the trace function becomes one element of gTraced, so a test sees how a text was
// split into pieces as well as its wording. vsnprintf cuts a piece at 1023 characters and still
// ends it with a NUL.
void captureTrace(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    gTraced.push_back(text);
}

// Installs captureTrace for the lifetime of a test and puts back what was
// there before.
class TraceCapture : public testing::Test {
protected:
    void SetUp() override {
        // gTraced is a global shared by the tests, so what an earlier one captured has to go
        // first.
        gTraced.clear();
        previous_ = pelkSetTraceFunction(captureTrace);
    }
    // gtest runs this even when an ASSERT has ended the test body early, so a failing test does
    // not leave captureTrace installed for the next one.
    void TearDown() override { pelkSetTraceFunction(previous_); }

    PelkTraceFunction previous_ = nullptr;
};

TEST(TraceFunction, SettingReturnsTheFunctionReplacedAndRestoringRestores) {
    gTraced.clear();
    // This test swaps the function by hand, without the fixture, because the values returned by
    // the setter are what it checks.
    PelkTraceFunction original = pelkSetTraceFunction(captureTrace);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(original, captureTrace);

    // Two calls must arrive as two pieces although together they form one line; the stack trace
    // tests below rely on that.
    pelkTrace("%s from module %s", "g", "m");
    pelkTrace(" line %d\n", 7);
    EXPECT_EQ(gTraced, (std::vector<std::string>{"g from module m", " line 7\n"}));

    // One call both restores the original and shows that captureTrace was the function in force.
    // It has to come before the next pelkTrace, which is expected on stderr.
    EXPECT_EQ(pelkSetTraceFunction(original), captureTrace);
    testing::internal::CaptureStderr();
    pelkTrace("back to the original %d\n", 1);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "back to the original 1\n");
    EXPECT_EQ(gTraced.size(), 2u);  // the replacement no longer receives anything
}

// The text goes through "%s", so its 1001 characters arise only during formatting; a fixed buffer
// shorter than that would cut it. The test uses whatever function is installed, so it needs the
// earlier tests to have put the default back.
TEST(TraceFunction, TheDefaultWritesLongTextsWhole) {
    std::string longText(1000, 'z');
    testing::internal::CaptureStderr();
    pelkTrace("%s\n", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), longText + "\n");
}

// ---- Stack traces -----------------------------------------------------------------

// Three activations of module m: <main> called f at line 10, f called g at
// line 3, g is at line 7.  Plain structs: printing reads them, nothing marks.
struct CallChain {
    pelk::NameEntry moduleName{1, 0, pelk::kIdentifierToken, const_cast<char*>("m"), nullptr};
    Module module{&moduleName, nullptr, nullptr, nullptr, nullptr, const_cast<char*>("./m.pelk")};
    FunctionRecord mainFunction{nullptr, nullptr, nullptr, 0, 0, 0, "<main>", &module};
    FunctionRecord f{nullptr, nullptr, nullptr, 1, 0, 0, "f", &module};
    FunctionRecord g{nullptr, nullptr, nullptr, 1, 0, 0, "g", &module};
    // Each frame points at its own element, so the printer reads the line through Frame's position
    // pointer: 10 for <main>, 3 for f, 7 for g.
    int32_t lines[3] = {10, 3, 7};
    Frame mainFrame{nullptr, &lines[0], &mainFunction, nullptr, 0, pelk::kFrameListed};
    Frame fFrame{nullptr, &lines[1], &f, nullptr, 0, pelk::kFrameListed};
    Frame gFrame{nullptr, &lines[2], &g, nullptr, 0, pelk::kFrameListed};

    // Links run from the outermost call inwards, and the null link of gFrame ends the chain. The
    // members point at one another, so a copy of a CallChain would still refer to the object it
    // was copied from.
    CallChain() {
        mainFrame.link = &fFrame;
        fFrame.link = &gFrame;
    }
};

using StackTrace = TraceCapture;

TEST_F(StackTrace, PrintsTheInnermostCallFirstInTwoPiecesPerFrame) {
    CallChain chain;
    // The printer is handed the outermost frame and the links lead only inwards, so the expected
    // order is the reverse of the walk.
    pelkPrintStackTrace(&chain.mainFrame);
    EXPECT_EQ(gTraced, (std::vector<std::string>{"g from module m", " line 7\n", "f from module m",
                                                 " line 3\n", "<main> from module m",
                                                 " line 10\n"}));
}

TEST_F(StackTrace, AFrameWithoutPositionPrintsOnlyALineBreak) {
    CallChain chain;
    // Cutting the chain here makes f the innermost call. Its null position removes the line number
    // but not the second piece, so the next frame still begins on a fresh line.
    chain.fFrame.link = nullptr;
    chain.fFrame.position = nullptr;
    pelkPrintStackTrace(&chain.mainFrame);
    EXPECT_EQ(gTraced, (std::vector<std::string>{"f from module m", "\n", "<main> from module m",
                                                 " line 10\n"}));
}

using UncaughtReport = TraceCapture;

TEST_F(UncaughtReport, ShowsAStringExceptionThenTheTrace) {
    InterpreterThread* t = currentThread();
    CallChain chain;
    chain.mainFrame.link = nullptr;
    // The handler catches the raise, but the string stays in the thread's exception slot, which is
    // where reportUncaught finds it.
    ASSERT_TRUE(pelk::raisedWithin(t, [] { pelkThrowException("Division by zero"); }));
    pelk::reportUncaught(t, &chain.mainFrame);
    EXPECT_EQ(gTraced, (std::vector<std::string>{"Uncatched exception Division by zero\n",
                                                 "<main> from module m", " line 10\n"}));
}

TEST_F(UncaughtReport, ShowsAnEmptyTextForANonStringException) {
    InterpreterThread* t = currentThread();
    pelk::enterBusy(t);
    // pelkThrowException takes a text, so an integer has to be stored in the slot directly, inside
    // a busy section. The null frame passed below adds no trace pieces to the report.
    t->exception = makeInteger(42);
    pelk::leaveBusy(t);
    pelk::reportUncaught(t, nullptr);
    EXPECT_EQ(gTraced, (std::vector<std::string>{"Uncatched exception \n"}));
}

}  // namespace
