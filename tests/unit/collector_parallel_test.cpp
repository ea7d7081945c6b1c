// Collections shared with helper threads: they must keep and free exactly
// what a collection on one thread does, whatever the shape of the heap (a
// long chain hands out no work, a wide array a lot), run every finaliser
// once and on the collecting thread, clear the marks of call frames that are
// in no list, and still complete when the work lists cannot grow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "collections/array.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "runtime/stack.h"
#include "test_support.h"

namespace {

using namespace pelk::testing_support;

using pelk::collect;
using pelk::collectorState;
using pelk::enterBusy;
using pelk::leaveBusy;
using pelk::makeArray;
using pelk::makeInteger;
using pelk::makePointer;

std::atomic<int> gFinalised{0};
std::atomic<int> gFinalisedElsewhere{0};
std::thread::id gCollectingThread;

void countFinalise(void* payload) {
    auto* word = static_cast<std::uint64_t*>(payload);
    EXPECT_EQ(*word, kAliveMark) << "finalised twice or overwritten";
    *word = 0;
    gFinalised++;
    if (std::this_thread::get_id() != gCollectingThread) gFinalisedElsewhere++;
}

// The caller is busy.
Value countedObject() { return markedObject(countFinalise); }

class ParallelCollection : public testing::Test {
protected:
    void SetUp() override {
        if (collectorState().helperLimit == 0) GTEST_SKIP() << "one processor: collections never use helpers";
        t_ = pelk::currentThread();
        depth_ = pelk::stackDepth(t_);
        rootFrame_ = t_->rootFrame;
        gFinalised = 0;
        gFinalisedElsewhere = 0;
        gCollectingThread = std::this_thread::get_id();
    }
    void TearDown() override {
        if (t_ == nullptr) return;
        enterBusy(t_);
        pelk::setStackDepth(t_, depth_);
        t_->rootFrame = rootFrame_;
        leaveBusy(t_);
        collectorState().markChunkLimit = INT64_MAX;
        collectorState().parallelMinimum = pelk::kParallelMinimumObjects;
        collect();
    }

    // Collects with helpers (or alone); returns the objects it marked.
    std::uint64_t collectWithHelpers(bool helpers) {
        auto& collector = collectorState();
        collector.parallelMinimum = helpers ? 0 : UINT64_MAX;
        std::uint64_t parallelBefore = collector.parallelCollections;
        std::uint64_t markedBefore = collector.objectsMarked;
        collect();
        EXPECT_EQ(collector.parallelCollections - parallelBefore, helpers ? 1u : 0u);
        return collector.objectsMarked - markedBefore;
    }

    // A chain of `length` arrays, each holding the next, rooted on the value
    // stack, and a counted object at its end; the caller is busy.
    Value pushChain(int32_t length) {
        Value end = countedObject();
        Value link = end;
        for (int32_t i = 0; i < length; i++) {
            PelkArray* node = pelkCreateArray();
            pelkPutArray(node, makeInteger(0), link);
            link = makeArray(node);
        }
        pelk::push(t_, link);
        return end;
    }

    // An array of `width` arrays, rooted on the value stack; every 101st
    // inner array holds a counted object, returned in `counted`.
    void pushWide(int32_t width, std::vector<Value>& counted) {
        PelkArray* wide = pelkCreateArray();
        pelk::push(t_, makeArray(wide));
        // Every inner array holds a reference (a counted object, or the wide
        // array itself), so that each is a container the marker must queue.
        for (int32_t i = 0; i < width; i++) {
            PelkArray* inner = pelkCreateArray();
            pelkPutArray(wide, makeInteger(i), makeArray(inner));
            if (i % 101 == 0) {
                counted.push_back(countedObject());
                pelkPutArray(inner, makeInteger(0), counted.back());
            } else {
                pelkPutArray(inner, makeInteger(0), makeArray(wide));
            }
        }
    }

    InterpreterThread* t_ = nullptr;
    int32_t depth_ = 0;
    Frame* rootFrame_ = nullptr;
};

TEST_F(ParallelCollection, MarksAChainAndAWideArrayAsACollectionAloneDoes) {
    enterBusy(t_);
    Value chainEnd = pushChain(4000);
    std::vector<Value> counted;
    pushWide(3 * pelk::kMarkChunkItems, counted);
    leaveBusy(t_);

    std::uint64_t alone = collectWithHelpers(false);
    for (int round = 0; round < 3; round++) EXPECT_EQ(collectWithHelpers(true), alone);
    EXPECT_EQ(gFinalised, 0);
    EXPECT_TRUE(isIntact(chainEnd));
    for (const Value& object : counted) EXPECT_TRUE(isIntact(object));

    enterBusy(t_);
    pelk::setStackDepth(t_, depth_);
    leaveBusy(t_);
    collectWithHelpers(true);
    EXPECT_EQ(gFinalised, static_cast<int>(counted.size()) + 1);
}

TEST_F(ParallelCollection, RunsEachFinaliserOnceOnTheCollectingThread) {
    constexpr int kGarbage = 5000;
    enterBusy(t_);
    for (int i = 0; i < kGarbage; i++) {
        // Arrays around them, so that helpers sweep arrays alongside.
        PelkArray* holder = pelkCreateArray();
        pelkPutArray(holder, makeInteger(0), countedObject());
    }
    leaveBusy(t_);
    collectWithHelpers(true);
    EXPECT_EQ(gFinalised, kGarbage);
    EXPECT_EQ(gFinalisedElsewhere, 0);
    collectWithHelpers(true);
    EXPECT_EQ(gFinalised, kGarbage);
}

// Call frames in no allocation list are marked by whichever helper reaches
// them; every one must lose its mark afterwards, or the next collection would
// skip it and free what only it holds.
TEST_F(ParallelCollection, ClearsTheMarksOfFramesInNoList) {
    constexpr int32_t kWidth = 2 * pelk::kMarkChunkItems;
    enterBusy(t_);
    FunctionRecord* function = newFunctionRecord(1);
    pelk::push(t_, makePointer(PELK_FUNCTION, function));
    PelkArray* wide = pelkCreateArray();
    pelk::push(t_, makeArray(wide));
    std::vector<Frame*> frames;
    std::vector<Value> counted;
    for (int32_t i = 0; i < kWidth; i++) {
        PelkArray* inner = pelkCreateArray();
        pelkPutArray(wide, makeInteger(i), makeArray(inner));
        if (i % 41 != 0) continue;
        // Spread over the wide array, so that many markers reach some.
        Frame* frame = pelk::acquireCallFrame(t_, function);
        counted.push_back(countedObject());
        frame->slots()[0] = counted.back();
        pelkPutArray(inner, makeInteger(0), makePointer(PELK_FRAME, frame));
        frames.push_back(frame);
    }
    leaveBusy(t_);

    for (int round = 0; round < 3; round++) collectWithHelpers(true);
    EXPECT_EQ(gFinalised, 0);
    for (Frame* frame : frames) EXPECT_EQ(pelk::headerOf(frame)->nextObject, 0u);
    for (const Value& object : counted) EXPECT_TRUE(isIntact(object));

    enterBusy(t_);
    pelkClearArray(wide);
    for (Frame* frame : frames) pelk::releaseCallFrame(t_, frame);
    leaveBusy(t_);
}

TEST_F(ParallelCollection, AFullWorkListStillEndsInAHeapWalkThatMarksEverything) {
    enterBusy(t_);
    Value chainEnd = pushChain(2000);
    std::vector<Value> counted;
    pushWide(3 * pelk::kMarkChunkItems, counted);
    leaveBusy(t_);

    auto& collector = collectorState();
    std::uint64_t alone = collectWithHelpers(false);
    collector.markChunkLimit = 0;
    const std::uint64_t walksBefore = collector.markOverflowWalks;
    EXPECT_EQ(collectWithHelpers(true), alone);
    EXPECT_GT(collector.markOverflowWalks, walksBefore);
    collector.markChunkLimit = INT64_MAX;
    EXPECT_EQ(gFinalised, 0);
    EXPECT_TRUE(isIntact(chainEnd));
    for (const Value& object : counted) EXPECT_TRUE(isIntact(object));
}

}  // namespace
