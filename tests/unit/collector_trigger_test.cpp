// When a collection starts: at an allocation made outside every busy section
// once the count reaches the threshold, and at the end of an outermost busy
// section once it is above it.  Observed through the collection counter.
#include <gtest/gtest.h>

#include "memory/busy.h"
#include "memory/collector.h"
#include "test_support.h"

namespace {

using pelk::testing_support::kSmallThreshold;
using pelk::testing_support::SmallThreshold;

using pelk::collectorState;
using pelk::enterBusy;
using pelk::leaveBusy;

constexpr std::uint64_t kHeader = PELK_OBJECT_HEADER_SIZE;

std::uint64_t collections() { return collectorState().collections; }
std::uint64_t allocatedSinceCollection() { return pelk::allocatedSinceCollection(pelk::currentThread()); }

// An object that counts `bytes` toward the trigger (payload + header).  The
// objects these tests make are never used: they are garbage at once.
void allocateCounting(std::uint64_t bytes) {
    pelkAllocateObject(static_cast<uint32_t>(bytes - kHeader), nullptr);
}

TEST(CollectionTrigger, OnlyTheLeaveBusyThatEndsTheOutermostSectionCollects) {
    InterpreterThread* t = pelk::currentThread();
    pelk::collect();
    const std::uint64_t start = collections();
    enterBusy(t);
    enterBusy(t);
    allocateCounting(collectorState().threshold.load() + kHeader);
    EXPECT_EQ(collections(), start) << "an allocation inside a busy section collected";
    enterBusy(t);
    leaveBusy(t);
    leaveBusy(t);
    EXPECT_EQ(collections(), start) << "leaving an inner section collected";
    leaveBusy(t);
    EXPECT_EQ(collections(), start + 1);
    EXPECT_EQ(allocatedSinceCollection(), 0u);
}

#ifndef PELK_GC_STRESS

// The count reaches `total` bytes (from 0 after a collection) with one last
// object that is allocated inside or outside a busy section.
struct TriggerCase {
    const char* name;
    std::uint64_t total;
    bool lastInsideBusy;
    bool collects;
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class CollectionThreshold : public testing::TestWithParam<TriggerCase> {};

TEST_P(CollectionThreshold, StartsACollectionExactlyAtTheEdge) {
    SmallThreshold small;
    const TriggerCase& c = GetParam();
    InterpreterThread* t = pelk::currentThread();
    pelk::collect();
    ASSERT_EQ(collectorState().threshold.load(), kSmallThreshold) << "the live heap is not small";
    ASSERT_EQ(allocatedSinceCollection(), 0u);

    const std::uint64_t last = 64 + kHeader;
    enterBusy(t);
    allocateCounting(c.total - last);
    leaveBusy(t);
    const std::uint64_t start = collections();
    ASSERT_EQ(allocatedSinceCollection(), c.total - last);

    if (c.lastInsideBusy) enterBusy(t);
    allocateCounting(last);
    if (c.lastInsideBusy) {
        EXPECT_EQ(allocatedSinceCollection(), c.total);
        leaveBusy(t);
    }

    EXPECT_EQ(collections(), start + (c.collects ? 1 : 0));
    EXPECT_EQ(allocatedSinceCollection(), c.collects ? 0 : c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CollectionThreshold,
    testing::Values(TriggerCase{"AllocationJustBelow", kSmallThreshold - 1, false, false},
                    TriggerCase{"AllocationAtThreshold", kSmallThreshold, false, true},
                    TriggerCase{"LeaveBusyAtThreshold", kSmallThreshold, true, false},
                    TriggerCase{"LeaveBusyJustAbove", kSmallThreshold + 1, true, true}),
    [](const testing::TestParamInfo<TriggerCase>& testCase) { return std::string(testCase.param.name); });

#endif  // PELK_GC_STRESS

}  // namespace
