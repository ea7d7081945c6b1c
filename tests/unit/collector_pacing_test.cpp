// Pacing: with a growing live heap, the threshold follows the bytes that
// survived, so the total marking work of building a heap of N objects grows
// like N, not like N squared.  Measured in objects marked, not in time.
#include <gtest/gtest.h>

#include "collections/array.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "test_support.h"
#include "runtime/stack.h"

namespace {

using pelk::testing_support::kSmallThreshold;
using pelk::testing_support::SmallThreshold;

using pelk::collectorState;

struct RunTotals {
    std::uint64_t marked;
    std::uint64_t collections;
};

// Builds a live heap of `count` small strings held by one rooted array, one
// busy section per object as the evaluator does, and returns the marking
// work of the collections that ran meanwhile.  Everything is dropped after.
RunTotals buildLiveHeap(int32_t count) {
    InterpreterThread* t = pelk::currentThread();
    const int32_t depth = pelk::stackDepth(t);
    pelk::collect();
    const std::uint64_t markedBefore = collectorState().objectsMarked;
    const std::uint64_t collectionsBefore = collectorState().collections;

    pelk::enterBusy(t);
    PelkArray* live = pelkCreateArray();
    pelk::push(t, pelk::makeArray(live));
    pelk::leaveBusy(t);
    for (int32_t i = 0; i < count; i++) {
        pelk::enterBusy(t);
        char* text = pelk::allocateString("item");
        pelkPutArray(live, pelk::makeInteger(i), pelk::makeString(text));
        pelk::leaveBusy(t);
    }
    EXPECT_EQ(live->count, count);

    RunTotals totals{collectorState().objectsMarked - markedBefore,
                     collectorState().collections - collectionsBefore};
    pelk::setStackDepth(t, depth);
    pelk::collect();
    return totals;
}

TEST(CollectionPacing, MarkingWorkGrowsLinearlyWithTheLiveHeap) {
#ifdef PELK_GC_STRESS
    GTEST_SKIP() << "the stress build collects at every allocation: no pacing to measure";
#endif
    SmallThreshold smallThreshold;
    RunTotals small = buildLiveHeap(100000);
    RunTotals large = buildLiveHeap(1000000);
    ASSERT_GE(small.collections, 3u) << "too few collections to say anything";

    double ratio = static_cast<double>(large.marked) / static_cast<double>(small.marked);
    EXPECT_GE(ratio, 5.0) << small.marked << " then " << large.marked << " objects marked";
    EXPECT_LE(ratio, 20.0) << small.marked << " then " << large.marked << " objects marked";
    // Each collection marks at most the live heap, so linear work means few
    // collections: the threshold doubles with it.
    EXPECT_LT(large.collections, small.collections * 3) << small.collections << " then "
                                                         << large.collections;
}

TEST(CollectionPacing, TheThresholdFollowsTheSurvivorsAndComesBackDown) {
#ifdef PELK_GC_STRESS
    GTEST_SKIP() << "the stress build has a fixed threshold of one byte";
#endif
    SmallThreshold small;
    InterpreterThread* t = pelk::currentThread();
    const int32_t depth = pelk::stackDepth(t);
    pelk::enterBusy(t);
    PelkArray* live = pelkCreateArray();
    pelk::push(t, pelk::makeArray(live));
    for (int32_t i = 0; i < 20000; i++)
        pelkPutArray(live, pelk::makeInteger(i), pelk::makeString(pelk::allocateString("item")));
    pelk::leaveBusy(t);

    pelk::collect();
    // 20000 strings of 5 bytes with their headers: well above the minimum.
    EXPECT_GE(collectorState().threshold.load(), 20000u * (5 + PELK_OBJECT_HEADER_SIZE));

    pelk::setStackDepth(t, depth);
    pelk::collect();  // frees them: few bytes survive this one
    EXPECT_EQ(collectorState().threshold.load(), kSmallThreshold);
}

}  // namespace
