// What a collection keeps and what it frees: objects reached from each kind
// of root survive, unreachable ones are finalised, files are closed, string
// literals are never freed, and very deep nesting is marked without native
// recursion.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collections/array.h"
#include "collections/file.h"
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
using pelk::makeNull;
using pelk::makePointer;
using pelk::makeReal;

// ---- Counted objects ---------------------------------------------------------

std::atomic<int> gFinalised{0};

void countFinalise(void* payload) {
    auto* word = static_cast<std::uint64_t*>(payload);
    EXPECT_EQ(*word, kAliveMark) << "finalised twice or overwritten";
    *word = 0;
    gFinalised++;
}

// An extension object whose finaliser counts; the caller is busy.
Value countedObject() { return markedObject(countFinalise); }

// A frame of a new function record with `slots` slots; the caller is busy.
Frame* newFrame(int32_t slots) { return pelkCreateFrame(newFunctionRecord(slots)); }

Value frameValue(Frame* frame) { return makePointer(PELK_FRAME, frame); }

// Keeps the test's state out of the other tests: the value stack depth and
// the main thread's frame chains are put back at the end.
class Collection : public testing::Test {
protected:
    void SetUp() override {
        t_ = pelk::currentThread();
        depth_ = pelk::stackDepth(t_);
        rootFrame_ = t_->rootFrame;
        caughtTrace_ = t_->caughtTrace;
        gFinalised = 0;
    }
    void TearDown() override {
        enterBusy(t_);
        pelk::setStackDepth(t_, depth_);
        t_->rootFrame = rootFrame_;
        t_->caughtTrace = caughtTrace_;
        leaveBusy(t_);
        collect();
    }

    void collectTimes(int n) {
        for (int i = 0; i < n; i++) collect();
    }

    InterpreterThread* t_ = nullptr;
    int32_t depth_ = 0;
    Frame* rootFrame_ = nullptr;
    Frame* caughtTrace_ = nullptr;
};

// ---- Frames as roots ------------------------------------------------------------

enum class FrameRoot { ValueStack, RootFrame, LinkedBehindRootFrame, CaughtTrace, PendingRoot, DefiningFrame };

class FrameSlots : public Collection, public testing::WithParamInterface<FrameRoot> {
protected:
    // Makes `frame` reachable the way the parameter says; the caller is busy.
    void root(Frame* frame) {
        switch (GetParam()) {
        case FrameRoot::ValueStack:
            pelk::push(t_, frameValue(frame));
            break;
        case FrameRoot::RootFrame:
            t_->rootFrame = frame;
            break;
        case FrameRoot::LinkedBehindRootFrame: {
            Frame* caller = newFrame(0);
            caller->link = frame;
            t_->rootFrame = caller;
            break;
        }
        case FrameRoot::CaughtTrace:
            t_->caughtTrace = frame;
            break;
        case FrameRoot::PendingRoot:
            pendingValue_ = frameValue(frame);
            pending_ = {&pendingValue_, 1, nullptr};
            pelk::pushPendingRoot(t_, &pending_);
            break;
        case FrameRoot::DefiningFrame: {
            // Only a closure's static link reaches the frame.
            Frame* closureFrame = newFrame(0);
            closureFrame->function->definingFrame = frame;
            pelk::push(t_, frameValue(closureFrame));
            break;
        }
        }
    }

    void TearDown() override {
        if (GetParam() == FrameRoot::PendingRoot) {
            enterBusy(t_);
            pelk::popPendingRoot(t_, &pending_);
            leaveBusy(t_);
        }
        Collection::TearDown();
    }

    Value pendingValue_{};
    pelk::PendingRoot pending_{};
};

TEST_P(FrameSlots, KeepTheirObjectsUntilOverwrittenWithNull) {
    enterBusy(t_);
    Frame* frame = newFrame(3);
    Value object = countedObject();
    PelkArray* array = pelkCreateArray();
    Value inArray = countedObject();
    pelkPutArray(array, makeInteger(0), inArray);
    frame->slots()[0] = object;
    frame->slots()[2] = makeArray(array);
    root(frame);
    leaveBusy(t_);

    collectTimes(3);
    // Stop here if anything was freed: the objects below would be dangling.
    ASSERT_EQ(gFinalised, 0) << "a reachable object was freed";
    EXPECT_TRUE(isIntact(object));
    EXPECT_EQ(pelkGetArray(array, makeInteger(0)).payload.pointer, inArray.payload.pointer);
    EXPECT_EQ(frame->slots()[1].type, PELK_NULL);

    enterBusy(t_);
    frame->slots()[0] = makeNull();
    leaveBusy(t_);
    collect();
    ASSERT_EQ(gFinalised, 1);
    EXPECT_TRUE(isIntact(inArray));

    // Dropping the array frees it and, with it, the object only it held.
    const std::uint64_t freedBefore = collectorState().objectsFreed;
    enterBusy(t_);
    frame->slots()[2] = makeNull();
    leaveBusy(t_);
    collect();
    EXPECT_EQ(gFinalised, 2);
    EXPECT_GE(collectorState().objectsFreed - freedBefore, 2u);
}

std::string frameRootName(const testing::TestParamInfo<FrameRoot>& info) {
    static const char* const names[] = {"ValueStack",  "RootFrame",   "LinkedBehindRootFrame",
                                        "CaughtTrace", "PendingRoot", "DefiningFrame"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Roots, FrameSlots,
                         testing::Values(FrameRoot::ValueStack, FrameRoot::RootFrame,
                                         FrameRoot::LinkedBehindRootFrame, FrameRoot::CaughtTrace,
                                         FrameRoot::PendingRoot, FrameRoot::DefiningFrame),
                         frameRootName);

TEST_F(Collection, AnUnrootedFrameIsFreedWithWhatOnlyItHeld) {
    enterBusy(t_);
    Frame* frame = newFrame(1);
    frame->slots()[0] = countedObject();
    leaveBusy(t_);
    collect();
    EXPECT_EQ(gFinalised, 1);
}

TEST_F(Collection, ADeletedArrayThatIsStillReferencedIsSkipped) {
    enterBusy(t_);
    PelkArray* array = pelkCreateArray();
    pelkPutArray(array, makeInteger(1), countedObject());
    pelk::push(t_, makeArray(array));
    pelkDeleteArray(array);
    leaveBusy(t_);
    collectTimes(2);
    EXPECT_EQ(gFinalised, 1);  // its former contents were garbage
    EXPECT_TRUE(pelk::arrayIsDeleted(array));
    EXPECT_EQ(array->count, 0);
}

// Arrays whose storage holds only numbers are not traversed; a reference in
// any inline key or value, or in a table, still keeps its object.
TEST_F(Collection, AnArrayKeepsWhatAnyOfItsKeysOrValuesRefersTo) {
    enterBusy(t_);
    PelkArray* numbers = pelk::createArray(3);
    pelkPutArray(numbers, makeInteger(0), makeReal(1.5));
    pelkPutArray(numbers, makeReal(2.5), makeInteger(7));
    PelkArray* byKey = pelkCreateArray();
    pelkPutArray(byKey, countedObject(), makeInteger(1));
    PelkArray* lastSlot = pelk::createArray(3);
    pelkPutArray(lastSlot, makeInteger(0), makeInteger(0));
    pelkPutArray(lastSlot, makeInteger(1), makeInteger(1));
    pelkPutArray(lastSlot, makeInteger(2), countedObject());
    PelkArray* tabled = pelkCreateArray();
    for (int32_t i = 0; i < 5; i++) pelkPutArray(tabled, makeInteger(i), makeInteger(i));
    pelkPutArray(tabled, makeInteger(5), countedObject());
    for (PelkArray* array : {numbers, byKey, lastSlot, tabled}) pelk::push(t_, makeArray(array));
    leaveBusy(t_);

    collectTimes(2);
    EXPECT_EQ(gFinalised, 0);
    EXPECT_EQ(pelkGetArray(numbers, makeReal(2.5)).payload.integer, 7);
    EXPECT_EQ(pelkGetArray(lastSlot, makeInteger(2)).type, PELK_USER_TYPE);
    EXPECT_TRUE(isIntact(pelkGetArray(lastSlot, makeInteger(2))));
    EXPECT_TRUE(isIntact(pelkGetArray(tabled, makeInteger(5))));

    enterBusy(t_);
    pelk::setStackDepth(t_, depth_);
    leaveBusy(t_);
    collect();
    EXPECT_EQ(gFinalised, 3);
}

// ---- Threads that have ended -----------------------------------------------------

// Runs on a thread of its own: leaves one counted object in the array that
// slot 0 of its frame designates.
void leaveAnObjectBehind(Frame* frame) {
    InterpreterThread* self = pelk::currentThread();
    enterBusy(self);
    pelkPutArray(frame->slots()[0].payload.array, makeInteger(0), countedObject());
    leaveBusy(self);
}

int32_t registeredThreads() {
    pelk::ThreadRegistry& registry = pelk::threadRegistry();
    pelk::platform::LockGuard guard(registry.lock);
    return registry.threadCount;
}

TEST_F(Collection, ObjectsOfAnEndedThreadLiveWhileReferencedAndAreFreedAfter) {
    const int32_t threadsBefore = registeredThreads();
    enterBusy(t_);
    PelkArray* array = pelkCreateArray();
    pelk::push(t_, makeArray(array));
    Frame* entryFrame = newFrame(1);
    entryFrame->slots()[0] = makeArray(array);
    pelk::push(t_, frameValue(entryFrame));
    pelkCreateThread(leaveAnObjectBehind, entryFrame, 0);
    leaveBusy(t_);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (registeredThreads() != threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(registeredThreads(), threadsBefore) << "the thread did not end";

    collectTimes(3);
    ASSERT_EQ(gFinalised, 0) << "an object of the ended thread was freed while referenced";
    Value left = pelkGetArray(array, makeInteger(0));
    ASSERT_EQ(left.type, PELK_USER_TYPE);
    EXPECT_TRUE(isIntact(left));

    enterBusy(t_);
    pelkDelArray(array, makeInteger(0));
    leaveBusy(t_);
    collect();
    EXPECT_EQ(gFinalised, 1);
}

// ---- Files ------------------------------------------------------------------------

std::string readWhole(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int openDescriptors() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    while (readdir(directory) != nullptr) count++;
    closedir(directory);
    return count;
}

// ---- Finalisers that re-enter the collector -----------------------------------

std::atomic<bool> gReleaseWaiter{false};
int gReentered = 0;

// Runs on a thread of its own, outside every busy section until released:
// collections meanwhile have two script threads and share their sweep.
void waitUntilReleased(Frame*) {
    while (!gReleaseWaiter.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs on the collecting thread after the sweep: allocating enters a busy
// section during the collection, and a trigger there finds the collection
// its own.  Either must return rather than wait for the collection to end.
void reenteringFinalise(void*) {
    pelkAllocateObject(16, nullptr);
    pelk::collectIfDue();
    gReentered++;
}

TEST_F(Collection, AFinaliserThatAllocatesAndTriggersDuringASharedSweepReturns) {
    const int32_t threadsBefore = registeredThreads();
    gReleaseWaiter = false;
    gReentered = 0;
    enterBusy(t_);
    Frame* entry = newFrame(1);
    pelk::push(t_, frameValue(entry));
    pelkCreateThread(waitUntilReleased, entry, 0);
    markedObject(reenteringFinalise);
    leaveBusy(t_);
    ASSERT_EQ(registeredThreads(), threadsBefore + 1);

    pelk::requestCollection();
    pelk::collectIfDue();
    EXPECT_EQ(gReentered, 1);

    gReleaseWaiter = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (registeredThreads() != threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(registeredThreads(), threadsBefore) << "the thread did not end";
}

// ---- Threads that mark for a collection ---------------------------------------

#ifdef PELK_GC_STRESS
constexpr int32_t kOwnedChain = 300;
#else
constexpr int32_t kOwnedChain = 60000;
#endif
constexpr int kOwnedGarbage = 5;

// `length` arrays, each holding the next at key 0, the last holding `end`;
// the caller is busy.
Value chainTo(Value end, int32_t length) {
    Value link = end;
    for (int32_t i = 0; i < length; i++) {
        PelkArray* node = pelkCreateArray();
        pelkPutArray(node, makeInteger(0), link);
        link = makeArray(node);
    }
    return link;
}

std::atomic<bool> gOwnerReady{false};
std::atomic<bool> gReleaseOwner{false};

// Runs on a thread of its own: keeps a chain of arrays ending in a counted
// object on its own value stack, drops a few counted objects, then passes
// safe points until released, so that collections find it waiting and let it
// mark its own roots and sweep its own list.
void holdAChainWhileCollectionsRun(Frame*) {
    InterpreterThread* self = pelk::currentThread();
    enterBusy(self);
    pelk::push(self, chainTo(countedObject(), kOwnedChain));
    for (int i = 0; i < kOwnedGarbage; i++) countedObject();
    gOwnerReady = true;
    // Busy all along but for safe points, as script code is.
    while (!gReleaseOwner.load()) pelk::safepoint(self);
    leaveBusy(self);
}

TEST_F(Collection, AWaitingThreadsOwnObjectsAreMarkedOnceWhoeverMarksThem) {
    const int32_t threadsBefore = registeredThreads();
    gOwnerReady = false;
    gReleaseOwner = false;
    enterBusy(t_);
    // A chain of the collecting thread's own, which it marks first: meanwhile
    // the waiting thread comes to mark its own.
    pelk::push(t_, chainTo(makeNull(), kOwnedChain));
    Frame* entry = newFrame(1);
    pelk::push(t_, frameValue(entry));
    pelkCreateThread(holdAChainWhileCollectionsRun, entry, 0);
    leaveBusy(t_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gOwnerReady.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gOwnerReady.load()) << "the thread did not get ready";

    // Whether the owner or the collecting thread marks the chain, and however
    // the mark is shared, every collection marks the same objects once.
    collect();
    EXPECT_EQ(gFinalised, kOwnedGarbage);
    std::uint64_t marked = 0;
    for (int i = 0; i < 20; i++) {
        std::uint64_t before = collectorState().objectsMarked;
        collect();
        std::uint64_t now = collectorState().objectsMarked - before;
        if (i == 0) marked = now;
        EXPECT_EQ(now, marked) << "collection " << i;
    }
    EXPECT_GE(marked, 2 * static_cast<std::uint64_t>(kOwnedChain) + 1);
    EXPECT_EQ(gFinalised, kOwnedGarbage) << "an object the waiting thread holds was freed";

    gReleaseOwner = true;
    while (registeredThreads() != threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(registeredThreads(), threadsBefore) << "the thread did not end";
    collect();
    EXPECT_EQ(gFinalised, kOwnedGarbage + 1) << "the ended thread's chain was not freed";
}

TEST_F(Collection, AnUnreachableFileIsFlushedAndClosed) {
    char path[] = "/tmp/pelk-collector-file-XXXXXX";
    int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    const int descriptorsBefore = openDescriptors();
    collect();  // a fresh count: leaving the section below does not collect

    enterBusy(t_);
    PelkFile* file = pelkCreateFile(path, "w");
    ASSERT_NE(file, nullptr);
    pelkPrintFile(file, pelk::makeString(pelk::allocateString("written by a script\n")));
    leaveBusy(t_);
#ifndef PELK_GC_STRESS
    EXPECT_EQ(readWhole(path), "") << "the text should still be in the stream's buffer";
    EXPECT_EQ(openDescriptors(), descriptorsBefore + 1);
#endif

    collect();
    EXPECT_EQ(readWhole(path), "written by a script\n");
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    unlink(path);
}

// ---- String literals ------------------------------------------------------------------

TEST_F(Collection, StringLiteralsAreMarkedButNeverFreed) {
    char* literal = pelkAllocateStringLiteral("a constant of the program");
    enterBusy(t_);
    PelkArray* array = pelkCreateArray();
    pelkPutArray(array, pelk::makeString(literal), pelk::makeString(literal));
    pelk::push(t_, makeArray(array));
    pelk::push(t_, pelk::makeString(literal));
    leaveBusy(t_);

    collectTimes(5);
    EXPECT_STREQ(literal, "a constant of the program");
    EXPECT_EQ(pelkGetArray(array, pelk::makeString(literal)).payload.string, literal);

    // Unreferenced now: still not the collector's to free.
    enterBusy(t_);
    pelk::setStackDepth(t_, depth_);
    leaveBusy(t_);
    collectTimes(2);
    EXPECT_STREQ(literal, "a constant of the program");
    pelkDeallocateStringLiteral(literal);
}

// ---- Deep nesting ------------------------------------------------------------------------

#ifdef PELK_GC_STRESS
constexpr int32_t kNestingDepth = 20000;
#else
constexpr int32_t kNestingDepth = 1000000;
#endif

TEST_F(Collection, DeeplyNestedArraysAreMarkedWithoutNativeRecursion) {
    enterBusy(t_);
    PelkArray* outermost = pelkCreateArray();
    pelk::push(t_, makeArray(outermost));
    PelkArray* level = outermost;
    for (int32_t i = 0; i < kNestingDepth; i++) {
        PelkArray* inner = pelkCreateArray();
        pelkPutArray(level, makeInteger(0), makeArray(inner));
        level = inner;
    }
    Value innermostObject = countedObject();
    pelkPutArray(level, makeInteger(0), innermostObject);
    leaveBusy(t_);

    const std::uint64_t markedBefore = collectorState().objectsMarked;
    collect();
    EXPECT_GE(collectorState().objectsMarked - markedBefore, static_cast<std::uint64_t>(kNestingDepth) + 2);
    ASSERT_EQ(gFinalised, 0) << "the innermost level was freed";

    int32_t depth = 0;
    for (Value v = makeArray(outermost); v.type == PELK_ARRAY; v = pelkGetArray(v.payload.array, makeInteger(0)))
        depth++;
    EXPECT_EQ(depth, kNestingDepth + 1);
    EXPECT_TRUE(isIntact(innermostObject));

    const std::uint64_t freedBefore = collectorState().objectsFreed;
    enterBusy(t_);
    pelk::setStackDepth(t_, depth_);
    leaveBusy(t_);
    collect();
    EXPECT_EQ(gFinalised, 1);
    EXPECT_GE(collectorState().objectsFreed - freedBefore, static_cast<std::uint64_t>(kNestingDepth) + 2);
}

// With no work-list memory beyond the first chunk, marking falls back to
// walking the heap: every kind of container below the overflow (array,
// frame, function record and its defining frame) still keeps what it holds.
TEST_F(Collection, AFullWorkListFallsBackToAHeapWalkThatMarksEverything) {
    constexpr int32_t kWide = 3 * pelk::kMarkChunkItems;
    enterBusy(t_);
    PelkArray* wide = pelkCreateArray();
    pelk::push(t_, makeArray(wide));
    std::vector<Value> objects;
    for (int32_t i = 0; i < kWide; i++) {
        PelkArray* inner = pelkCreateArray();
        pelkPutArray(wide, makeInteger(i), makeArray(inner));
        if (i % 97 != 0) {
            // A reference back, so that every inner array is a container the
            // marker must queue.
            pelkPutArray(inner, makeInteger(0), makeArray(wide));
            continue;
        }
        Frame* frame = newFrame(1);
        pelkPutArray(inner, makeInteger(0), frameValue(frame));
        Frame* defining = newFrame(1);
        frame->function->definingFrame = defining;
        objects.push_back(countedObject());
        defining->slots()[0] = objects.back();
    }
    leaveBusy(t_);

    auto& collector = collectorState();
    collector.markChunkLimit = 0;
    const std::uint64_t walksBefore = collector.markOverflowWalks;
    collectTimes(2);
    collector.markChunkLimit = INT64_MAX;
    EXPECT_GT(collector.markOverflowWalks, walksBefore);
    EXPECT_EQ(gFinalised, 0);
    for (const Value& object : objects) EXPECT_TRUE(isIntact(object));
    EXPECT_EQ(pelkGetArray(wide, makeInteger(kWide - 1)).type, PELK_ARRAY);

    enterBusy(t_);
    pelk::setStackDepth(t_, depth_);
    leaveBusy(t_);
    collect();
    EXPECT_EQ(gFinalised, static_cast<int>(objects.size()));
}

}  // namespace
