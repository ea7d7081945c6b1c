// Associative arrays: growth, iteration order, key identity, the whole-array
// operations and the behaviour of a deleted array.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collections/array.h"
#include "memory/busy.h"
#include "memory/heap.h"
#include "runtime/exceptions.h"

namespace {

using pelk::makeArray;
using pelk::makeInteger;
using pelk::makeNull;
using pelk::makeReal;
using pelk::makeString;

// Every test runs inside one busy section: no collection can run, so the
// arrays and strings a test makes stay valid until it ends (they become
// garbage afterwards).
class Arrays : public testing::Test {
protected:
    // The busy count goes from 0 to 1 here, a level the deleted-array tests check again after a
    // raise.
    void SetUp() override {
        t_ = pelk::currentThread();
        pelk::enterBusy(t_);
    }
    // GoogleTest calls this even when an ASSERT has ended the test early, so the section opened in
    // SetUp is closed on that path too and later tests start outside it.
    void TearDown() override { pelk::leaveBusy(t_); }

    // Puts the keys in the order given, which decides their order within a chain. Each value is
    // ten times its key, so a lookup of 26 must give 260 and a mix-up between entries shows. An
    // empty list gives an empty array.
    PelkArray* arrayOfIntegers(std::initializer_list<int32_t> keys) {
        PelkArray* array = pelkCreateArray();
        for (int32_t key : keys) pelkPutArray(array, makeInteger(key), makeInteger(key * 10));
        return array;
    }

    Value string(const char* text) { return makeString(pelk::allocateString(text)); }

    // Integer keys in iteration order.
    static std::vector<int32_t> keys(PelkArray* array) {
        // The payload is read as an integer without looking at the type, so this helper suits only
        // arrays whose keys are all integers. Tests with other keys walk the entries themselves.
        std::vector<int32_t> order;
        pelk::forEachEntry(array, [&](const Value& key, const Value&) { order.push_back(key.payload.integer); });
        return order;
    }

    // Runs body under a handler; returns the message it raised, or "" when it
    // raised nothing.
    std::string raisedMessage(const std::function<void()>& body) {
        // The message is read from the thread's exception Value, which is looked at only after
        // raisedWithin reports a raise. A raise with an empty text would look the same as no
        // raise.
        if (!pelk::raisedWithin(t_, body)) return "";
        return t_->exception.payload.string;
    }

    // Set by SetUp before each test body; the helpers and TearDown rely on it.
    InterpreterThread* t_ = nullptr;
};

// ---- Growth and order -----------------------------------------------------------

TEST_F(Arrays, GrowAtTheThirteenthDistinctKeyAndNeverOnARePut) {
    PelkArray* array = pelkCreateArray();
    EXPECT_EQ(pelk::arrayBucketCount(array), 13);
    for (int32_t key = 0; key < 12; key++) pelkPutArray(array, makeInteger(key), makeNull());
    EXPECT_EQ(pelk::arrayBucketCount(array), 13);
    // The same twelve keys again: each put replaces a value, so neither the count nor the table
    // may change.
    for (int32_t key = 0; key < 12; key++) pelkPutArray(array, makeInteger(key), makeInteger(1));
    EXPECT_EQ(pelk::arrayBucketCount(array), 13);
    EXPECT_EQ(array->count, 12);

    // The array now goes from 12 to 13 entries, as many as it has buckets, and the table doubles.
    pelkPutArray(array, makeInteger(12), makeNull());
    EXPECT_EQ(pelk::arrayBucketCount(array), 26);
    // Keys 13 to 24 bring the count to 25, one short of the 26 buckets. The next new key, 25,
    // reaches that number and doubles the table again, to 52.
    for (int32_t key = 13; key < 25; key++) pelkPutArray(array, makeInteger(key), makeNull());
    EXPECT_EQ(pelk::arrayBucketCount(array), 26);
    pelkPutArray(array, makeInteger(25), makeNull());
    EXPECT_EQ(pelk::arrayBucketCount(array), 52);
    EXPECT_EQ(array->count, 26);
}

TEST_F(Arrays, IterateFromTheHighestBucketAndEachChainFromItsHead) {
    // Each key sits alone in the bucket of its own number, so walking down from the highest bucket
    // gives 2, 1, 0.
    EXPECT_EQ(keys(arrayOfIntegers({0, 1, 2})), (std::vector<int32_t>{2, 1, 0}));
    // 0 and 13 share bucket 0; the later key heads the chain.
    EXPECT_EQ(keys(arrayOfIntegers({0, 13})), (std::vector<int32_t>{13, 0}));
}

TEST_F(Arrays, GrowthRelinksEachChainInReverse) {
    // Bucket 0 holds 39, 26, 13, 0; key 9 is the thirteenth and grows the
    // table to 26, where 39 and 13 share bucket 13 and 26 and 0 bucket 0.
    PelkArray* array = arrayOfIntegers({0, 13, 26, 39, 1, 2, 3, 4, 5, 6, 7, 8});
    // Buckets 8 down to 1 hold one key each; bucket 0 comes last, with its latest key first.
    EXPECT_EQ(keys(array), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1, 39, 26, 13, 0}));
    pelkPutArray(array, makeInteger(9), makeNull());
    // Growth takes the old chain 39, 26, 13, 0 from its head and links each entry at the head of
    // its new bucket. Bucket 13 gets 39 and then 13, so it reads 13, 39; bucket 0 gets 26 and then
    // 0, so it reads 0, 26.
    EXPECT_EQ(keys(array), (std::vector<int32_t>{13, 39, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 26}));
    for (int32_t key : {0, 13, 26, 39}) EXPECT_EQ(pelkGetArray(array, makeInteger(key)).payload.integer, key * 10);
}

TEST_F(Arrays, DeletingAKeyUnlinksItFromTheMiddleOfItsChain) {
    // All three keys fall in bucket 0, chained as 26, 13, 0, so deleting 13 must link 26 to 0.
    PelkArray* array = arrayOfIntegers({0, 13, 26});
    EXPECT_EQ(pelkDelArray(array, makeInteger(13)), 1);
    // The result tells whether an entry was removed: 1 the first time, 0 once the key is gone.
    EXPECT_EQ(pelkDelArray(array, makeInteger(13)), 0);
    EXPECT_EQ(keys(array), (std::vector<int32_t>{26, 0}));
    EXPECT_EQ(array->count, 2);
    EXPECT_EQ(pelkGetArray(array, makeInteger(0)).payload.integer, 0);
    EXPECT_EQ(pelkGetArray(array, makeInteger(26)).payload.integer, 260);
}

TEST_F(Arrays, AMissingKeyReadsAsNullAndChangesNothing) {
    PelkArray* array = arrayOfIntegers({1});
    Value got = pelkGetArray(array, makeInteger(2));
    EXPECT_EQ(got.type, PELK_NULL);
    // Reading must not insert the key it failed to find.
    EXPECT_EQ(array->count, 1);
}

// ---- Key identity ------------------------------------------------------------------

TEST_F(Arrays, AnIntegerAndTheEqualRealAreTwoKeys) {
    // 1 and 1.0 land in different buckets; 13 and 13.0 share bucket 0 (the
    // low bits of a small whole real are zero), so only the stored hash
    // tells them apart.
    for (int32_t number : {1, 13}) {
        PelkArray* array = pelkCreateArray();
        // The values name the kind of key they were stored under, so a lookup that confuses the
        // two returns the wrong word.
        pelkPutArray(array, makeInteger(number), string("integer"));
        pelkPutArray(array, makeReal(number), string("real"));
        EXPECT_EQ(array->count, 2) << number;
        EXPECT_STREQ(pelkGetArray(array, makeInteger(number)).payload.string, "integer") << number;
        EXPECT_STREQ(pelkGetArray(array, makeReal(number)).payload.string, "real") << number;
    }
}

TEST_F(Arrays, ZeroAndRealZeroAreOneKeyThatKeepsItsFirstKeyValue) {
    PelkArray* array = pelkCreateArray();
    pelkPutArray(array, makeInteger(0), string("first"));
    pelkPutArray(array, makeReal(0.0), string("second"));
    // Negative zero differs from 0.0 in its sign bit but compares equal to it, so it must find the
    // same entry.
    pelkPutArray(array, makeReal(-0.0), string("third"));
    EXPECT_EQ(array->count, 1);
    EXPECT_STREQ(pelkGetArray(array, makeInteger(0)).payload.string, "third");
    std::vector<int32_t> keyTypes;
    pelk::forEachEntry(array, [&](const Value& key, const Value&) { keyTypes.push_back(key.type); });
    // The two later puts replaced only the value; the key stored is still the integer from the
    // first put.
    EXPECT_EQ(keyTypes, (std::vector<int32_t>{PELK_INTEGER}));
}

TEST_F(Arrays, StringKeysMatchByTextAndTheEmptyStringIsAKey) {
    PelkArray* array = pelkCreateArray();
    pelkPutArray(array, string("name"), makeInteger(1));
    // This key comes from a second allocateString call, and the put must still find the first
    // entry by its text.
    pelkPutArray(array, string("name"), makeInteger(2));
    pelkPutArray(array, string(""), makeInteger(3));
    EXPECT_EQ(array->count, 2);
    EXPECT_EQ(pelkGetArray(array, string("name")).payload.integer, 2);
    EXPECT_EQ(pelkGetArray(array, string("")).payload.integer, 3);
    // The empty string is stored as a key, yet a null key must not find it.
    EXPECT_EQ(pelkGetArray(array, makeNull()).type, PELK_NULL);
}

TEST_F(Arrays, NullIsAKeyMatchingOnlyNull) {
    PelkArray* array = pelkCreateArray();
    pelkPutArray(array, makeNull(), makeInteger(5));
    EXPECT_EQ(array->count, 1);
    EXPECT_EQ(pelkGetArray(array, makeNull()).payload.integer, 5);
    // Same hash (0) and bucket, but neither equals null.
    EXPECT_EQ(pelkGetArray(array, makeInteger(0)).type, PELK_NULL);
    EXPECT_EQ(pelkGetArray(array, makeReal(0.0)).type, PELK_NULL);
    EXPECT_EQ(pelkGetArray(array, string("")).type, PELK_NULL);
}

TEST_F(Arrays, AnArrayKeyMatchesOnlyItself) {
    PelkArray* array = pelkCreateArray();
    PelkArray* keyArray = arrayOfIntegers({1});
    // Same contents as keyArray but another object, so a comparison by contents would wrongly
    // match it.
    PelkArray* twin = arrayOfIntegers({1});
    pelkPutArray(array, makeArray(keyArray), makeInteger(1));
    EXPECT_EQ(pelkGetArray(array, makeArray(keyArray)).payload.integer, 1);
    EXPECT_EQ(pelkGetArray(array, makeArray(twin)).type, PELK_NULL);
}

// ---- Whole-array operations -----------------------------------------------------------

TEST_F(Arrays, CloneCopiesEntriesOrderAndSizeButNotTheTable) {
    PelkArray* source = arrayOfIntegers({0, 13, 26, 39, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    PelkArray* shared = arrayOfIntegers({});
    pelkPutArray(source, makeInteger(100), makeArray(shared));
    PelkArray* clone = pelkCloneArray(source);

    EXPECT_NE(clone, source);
    EXPECT_EQ(pelk::arrayBucketCount(clone), pelk::arrayBucketCount(source));
    EXPECT_EQ(clone->count, source->count);
    // The source has grown, so bucket 13 reads 13, 39. Putting the entries one by one into a new
    // table in iteration order would turn that into 39, 13; the clone has to keep the chains as
    // they are.
    EXPECT_EQ(keys(clone), keys(source));
    EXPECT_EQ(pelkGetArray(clone, makeInteger(100)).payload.array, shared);  // shared, not copied

    // One value overwritten and one key deleted in the clone: the source must still give 0 and
    // 130, which shows that the two share no entries.
    pelkPutArray(clone, makeInteger(0), makeInteger(-1));
    pelkDelArray(clone, makeInteger(13));
    EXPECT_EQ(pelkGetArray(source, makeInteger(0)).payload.integer, 0);
    EXPECT_EQ(pelkGetArray(source, makeInteger(13)).payload.integer, 130);
}

TEST_F(Arrays, AddPutsEverySourceEntryAndTheSourceValueWins) {
    PelkArray* destination = pelkCreateArray();
    pelkPutArray(destination, makeInteger(0), string("destination"));
    pelkPutArray(destination, makeInteger(5), string("only in destination"));
    PelkArray* source = pelkCreateArray();
    // Real zero is the same key as the destination's integer 0, so two entries plus two make
    // three, not four.
    pelkPutArray(source, makeReal(0.0), string("source"));
    pelkPutArray(source, makeInteger(7), string("only in source"));

    pelkAddArray(destination, source);

    EXPECT_EQ(destination->count, 3);
    EXPECT_STREQ(pelkGetArray(destination, makeInteger(0)).payload.string, "source");
    EXPECT_STREQ(pelkGetArray(destination, makeInteger(5)).payload.string, "only in destination");
    EXPECT_STREQ(pelkGetArray(destination, makeInteger(7)).payload.string, "only in source");
    EXPECT_EQ(source->count, 2);
    // The destination keeps its own key Value for a key both had.
    pelk::forEachEntry(destination, [](const Value& key, const Value&) { EXPECT_EQ(key.type, PELK_INTEGER); });
}

TEST_F(Arrays, AddingAnArrayToItselfLeavesItUnchanged) {
    PelkArray* array = arrayOfIntegers({0, 13, 1, 2});
    std::vector<int32_t> before = keys(array);
    pelkAddArray(array, array);
    // Every key put is already present, so nothing is inserted and the order stays 2, 1, 13, 0.
    EXPECT_EQ(keys(array), before);
    EXPECT_EQ(array->count, 4);
}

TEST_F(Arrays, SubtractDeletesTheSourceKeysAndIgnoresAbsentOnes) {
    PelkArray* destination = arrayOfIntegers({0, 1, 2, 13});
    PelkArray* source = arrayOfIntegers({13, 1, 99});
    pelkSubArray(destination, source);
    // Key 13 was the head of bucket 0, in front of 0, so this also covers removing the head of a
    // chain. Key 99 is in the source only and has no effect.
    EXPECT_EQ(keys(destination), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(destination->count, 2);
    EXPECT_EQ(source->count, 3);
}

TEST_F(Arrays, SubtractingAnArrayFromItselfEmptiesIt) {
    PelkArray* array = arrayOfIntegers({0, 13, 26, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // Fourteen keys have grown the table once. Without that, the size check at the end would say
    // nothing about shrinking, so the test stops here if it fails.
    ASSERT_EQ(pelk::arrayBucketCount(array), 26);
    // The array being emptied is also the one that supplies the keys, so entries go away from the
    // very table the keys come from.
    pelkSubArray(array, array);
    EXPECT_EQ(array->count, 0);
    EXPECT_TRUE(keys(array).empty());
    EXPECT_EQ(pelk::arrayBucketCount(array), 26);  // never shrinks
}

TEST_F(Arrays, ClearEmptiesButKeepsTheTableUsable) {
    PelkArray* array = arrayOfIntegers({0, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_EQ(pelk::arrayBucketCount(array), 26);
    pelkClearArray(array);
    EXPECT_EQ(array->count, 0);
    EXPECT_EQ(pelk::arrayBucketCount(array), 26);
    EXPECT_TRUE(keys(array).empty());
    // Key 3 held 30 before the clear; the lookup must give the new 4.
    pelkPutArray(array, makeInteger(3), makeInteger(4));
    EXPECT_EQ(pelkGetArray(array, makeInteger(3)).payload.integer, 4);
}

// ---- Deleted arrays -----------------------------------------------------------------------

struct DeletedCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Takes both arrays so that a two-array operation can be tried with the deleted one on either
    // side.
    std::function<void(PelkArray* deleted, PelkArray* live)> operation;
    bool raises;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeletedCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const DeletedCase& c, std::ostream* os) { *os << c.name; }

// Arrays already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DeletedArray : public Arrays, public testing::WithParamInterface<DeletedCase> {};

TEST_P(DeletedArray, RaisesArrayWasDeletedExceptForClearAndDelete) {
    PelkArray* deleted = arrayOfIntegers({1, 2});
    PelkArray* live = arrayOfIntegers({3});
    pelkDeleteArray(deleted);
    EXPECT_TRUE(pelk::arrayIsDeleted(deleted));

    std::string message = raisedMessage([&] { GetParam().operation(deleted, live); });

    // An operation that raises nothing yields "", which is what Clear and DeleteAgain expect.
    EXPECT_EQ(message, GetParam().raises ? "Array was deleted" : "");
    // A raise must leave the thread at the busy level of SetUp, or the leaveBusy in TearDown would
    // no longer match.
    EXPECT_EQ(t_->busy.load(), 1);
    // Matters most for AddFromDeleted and SubDeleted, where the live array is the destination: the
    // raise must come before any change to it.
    EXPECT_EQ(keys(live), (std::vector<int32_t>{3}));  // the other array is untouched
}

// Each operation that reads or changes entries gets a case of its own, and the two-array ones run
// with the deleted array as destination and as source. AddToItself passes it as both, so a
// shortcut for identical arrays may not skip the check.
INSTANTIATE_TEST_SUITE_P(
    Operations, DeletedArray,
    testing::Values(
        DeletedCase{"Put", [](PelkArray* d, PelkArray*) { pelkPutArray(d, makeInteger(1), makeNull()); }, true},
        DeletedCase{"Get", [](PelkArray* d, PelkArray*) { pelkGetArray(d, makeInteger(1)); }, true},
        DeletedCase{"Del", [](PelkArray* d, PelkArray*) { pelkDelArray(d, makeInteger(1)); }, true},
        DeletedCase{"Clone", [](PelkArray* d, PelkArray*) { pelkCloneArray(d); }, true},
        DeletedCase{"AddIntoDeleted", [](PelkArray* d, PelkArray* l) { pelkAddArray(d, l); }, true},
        DeletedCase{"AddFromDeleted", [](PelkArray* d, PelkArray* l) { pelkAddArray(l, d); }, true},
        DeletedCase{"SubFromDeleted", [](PelkArray* d, PelkArray* l) { pelkSubArray(d, l); }, true},
        DeletedCase{"SubDeleted", [](PelkArray* d, PelkArray* l) { pelkSubArray(l, d); }, true},
        DeletedCase{"AddToItself", [](PelkArray* d, PelkArray*) { pelkAddArray(d, d); }, true},
        DeletedCase{"Clear", [](PelkArray* d, PelkArray*) { pelkClearArray(d); }, false},
        DeletedCase{"DeleteAgain", [](PelkArray* d, PelkArray*) { pelkDeleteArray(d); }, false}),
    [](const testing::TestParamInfo<DeletedCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
