// Arrays against a plain model of the table: a vector of chains, new entries
// at the head, growth at the count that reaches the bucket count, re-linking
// in walk order.  Random sequences of puts, deletes, clears, clones, unions
// and differences must leave the real array with the same entries, in the
// same walk order, with the same count and bucket count.  Sequences of
// mostly small integer keys drive the dense form of the table, its growth
// and its conversions to the hashed form and back.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collections/array.h"
#include "memory/busy.h"
#include "memory/heap.h"

namespace {

using pelk::makeInteger;
using pelk::makeNull;
using pelk::makeReal;
using pelk::makeString;

struct ModelEntry {
    uint32_t hash;
    Value key;
    Value value;
};

class Model {
public:
    void put(const Value& key, const Value& value) {
        uint32_t hash = pelk::keyHash(key);
        if (ModelEntry* entry = find(key, hash)) {
            entry->value = value;
            return;
        }
        count_++;
        if (count_ == static_cast<int32_t>(chains_.size())) grow();
        auto& chain = chains_[hash % chains_.size()];
        chain.insert(chain.begin(), ModelEntry{hash, key, value});
    }

    Value get(const Value& key) {
        ModelEntry* entry = find(key, pelk::keyHash(key));
        return entry != nullptr ? entry->value : Value{};
    }

    bool has(const Value& key) { return find(key, pelk::keyHash(key)) != nullptr; }

    // A key present in the table (null when it is empty).
    Value anyKey(std::mt19937& random) const {
        if (count_ == 0) return Value{};
        std::uniform_int_distribution<std::size_t> bucket(0, chains_.size() - 1);
        for (;;) {
            const auto& chain = chains_[bucket(random)];
            if (chain.empty()) continue;
            return chain[std::uniform_int_distribution<std::size_t>(0, chain.size() - 1)(random)].key;
        }
    }

    bool del(const Value& key) {
        uint32_t hash = pelk::keyHash(key);
        auto& chain = chains_[hash % chains_.size()];
        for (auto it = chain.begin(); it != chain.end(); ++it)
            if (it->hash == hash && pelkEqual(key, it->key)) {
                chain.erase(it);
                count_--;
                return true;
            }
        return false;
    }

    void clear() {
        for (auto& chain : chains_) chain.clear();
        count_ = 0;
    }

    std::vector<ModelEntry> walk() const {
        std::vector<ModelEntry> order;
        for (std::size_t b = chains_.size(); b-- > 0;)
            for (const ModelEntry& entry : chains_[b]) order.push_back(entry);
        return order;
    }

    void add(const Model& source) {
        for (const ModelEntry& e : source.walk()) put(e.key, e.value);
    }
    void sub(const Model& source) {
        for (const ModelEntry& e : source.walk()) del(e.key);
    }

    int32_t count() const { return count_; }
    int32_t bucketCount() const { return static_cast<int32_t>(chains_.size()); }

private:
    ModelEntry* find(const Value& key, uint32_t hash) {
        for (ModelEntry& entry : chains_[hash % chains_.size()])
            if (entry.hash == hash && pelkEqual(key, entry.key)) return &entry;
        return nullptr;
    }

    void grow() {
        std::vector<std::vector<ModelEntry>> grown(chains_.size() * 2);
        for (const ModelEntry& entry : walk()) {
            auto& chain = grown[entry.hash % grown.size()];
            chain.insert(chain.begin(), entry);
        }
        chains_ = std::move(grown);
    }

    std::vector<std::vector<ModelEntry>> chains_ = std::vector<std::vector<ModelEntry>>(13);
    int32_t count_ = 0;
};

bool sameValue(const Value& a, const Value& b) {
    return a.type == b.type && (a.type == PELK_INTEGER ? a.payload.integer == b.payload.integer
                                                       : a.payload.word == b.payload.word);
}

std::string describe(const Value& v) {
    switch (v.type) {
    case PELK_NULL: return "null";
    case PELK_INTEGER: return std::to_string(v.payload.integer);
    case PELK_REAL: return std::to_string(v.payload.real) + "r";
    case PELK_STRING: return std::string("\"") + v.payload.string + "\"";
    default: return "type " + std::to_string(v.type);
    }
}

std::string describe(const std::vector<ModelEntry>& entries) {
    std::string text;
    for (const ModelEntry& e : entries) text += describe(e.key) + "=" + describe(e.value) + " ";
    return text;
}

std::vector<ModelEntry> walkOf(PelkArray* array) {
    std::vector<ModelEntry> order;
    pelk::forEachEntry(array, [&](const Value& key, const Value& value) {
        order.push_back({pelk::keyHash(key), key, value});
    });
    return order;
}

// Every case runs inside one busy section, so no collection frees what it makes.
class ArrayModelFixture : public testing::Test {
protected:
    void SetUp() override {
        t_ = pelk::currentThread();
        pelk::enterBusy(t_);
        // Integers that collide in 13, 26 and 52 buckets, the reals that are
        // or are not the same key as an integer, strings and null.
        for (int32_t i = -3; i < 70; i++) keys_.push_back(makeInteger(i));
        for (int32_t i : {104, 117, 208, 1000003, -2147483647 - 1}) keys_.push_back(makeInteger(i));
        for (double d : {0.0, -0.0, 1.0, 13.0, 2.5, -7.25, std::nan("")}) keys_.push_back(makeReal(d));
        for (const char* text : {"", "a", "b", "ab", "ba", "key", "Key", "a longer key text"})
            keys_.push_back(string(text));
        keys_.push_back(string("a"));  // another string object with the same text
        keys_.push_back(makeNull());
    }
    void TearDown() override { pelk::leaveBusy(t_); }

    Value string(const char* text) { return makeString(pelk::allocateString(text)); }

    // Arrays made with room for one entry of their own, for three or for
    // none (as array constructors make them), by seed.
    static PelkArray* newArray(uint32_t seed) {
        switch (seed % 3) {
        case 0:
            return pelkCreateArray();
        case 1:
            return pelk::createArray(3);
        default:
            return pelk::createArray(0);
        }
    }

    Value randomKey(std::mt19937& random) {
        return keys_[std::uniform_int_distribution<std::size_t>(0, keys_.size() - 1)(random)];
    }

    static void expectSame(PelkArray* array, Model& model, const std::string& where) {
        std::vector<ModelEntry> expected = model.walk();
        std::vector<ModelEntry> actual = walkOf(array);
        bool same = expected.size() == actual.size();
        for (std::size_t i = 0; same && i < expected.size(); i++)
            same = sameValue(expected[i].key, actual[i].key) &&
                   sameValue(expected[i].value, actual[i].value);
        ASSERT_TRUE(same) << where << "\nexpected " << describe(expected) << "\nactual   "
                          << describe(actual);
        ASSERT_EQ(array->count, model.count()) << where;
        ASSERT_EQ(pelk::arrayBucketCount(array), model.bucketCount()) << where;
    }

    using KeyChooser = std::function<Value(std::mt19937&, const Model&)>;
    using StepObserver = std::function<void(PelkArray*)>;

    // Applies `steps` random operations to both; puts outnumber deletes so
    // that tables grow through several sizes.  Some stored values are null,
    // which a key that is present holds and an absent one does not.
    void randomSteps(std::mt19937& random, PelkArray* array, Model& model, int steps, bool clears,
                     const KeyChooser& choose = nullptr, const StepObserver& observe = nullptr,
                     int putPercent = 60) {
        for (int step = 0; step < steps; step++) {
            Value key = choose ? choose(random, model) : randomKey(random);
            int choice = std::uniform_int_distribution<int>(0, 99)(random);
            std::string where = "step " + std::to_string(step) + " key " + describe(key);
            if (choice < putPercent) {
                Value value = choose && choice < 6 ? makeNull() : makeInteger(step);
                pelkPutArray(array, key, value);
                model.put(key, value);
                where += " put";
            } else if (choice < putPercent + (100 - putPercent) * 3 / 4) {
                ASSERT_EQ(pelkDelArray(array, key), model.del(key) ? 1 : 0) << where;
                where += " del";
            } else if (choice < 99 || !clears) {
                ASSERT_TRUE(sameValue(pelkGetArray(array, key), model.get(key))) << where;
                ASSERT_EQ(pelkHasArrayKey(array, key), model.has(key) ? 1 : 0) << where;
                where += " get";
            } else {
                pelkClearArray(array);
                model.clear();
                where += " clear";
            }
            // Large tables are compared every few steps, to keep the test quick.
            if (model.count() < 128 || step % 8 == 0 || step == steps - 1) expectSame(array, model, where);
            if (HasFatalFailure()) return;
            if (observe) observe(array);
        }
    }

    InterpreterThread* t_ = nullptr;
    std::vector<Value> keys_;
};

class ArrayModel : public ArrayModelFixture, public testing::WithParamInterface<uint32_t> {};

TEST_P(ArrayModel, RandomPutsDeletesAndClearsKeepTheReferenceOrder) {
    std::mt19937 random(GetParam());
    int steps = std::uniform_int_distribution<int>(1, 400)(random);
    PelkArray* array = newArray(GetParam());
    Model model;
    randomSteps(random, array, model, steps, true);
}

TEST_P(ArrayModel, ClonesUnionsAndDifferencesKeepTheReferenceOrder) {
    std::mt19937 random(GetParam());
    PelkArray* left = newArray(GetParam());
    PelkArray* right = newArray(GetParam());
    Model leftModel, rightModel;
    randomSteps(random, left, leftModel, std::uniform_int_distribution<int>(0, 150)(random), false);
    randomSteps(random, right, rightModel, std::uniform_int_distribution<int>(0, 150)(random), false);
    ASSERT_FALSE(HasFatalFailure());

    PelkArray* clone = pelkCloneArray(left);
    Model cloneModel = leftModel;
    expectSame(clone, cloneModel, "clone");
    // The clone goes on like the original would.
    randomSteps(random, clone, cloneModel, 40, true);
    expectSame(left, leftModel, "original after the clone changed");

    pelkAddArray(left, right);
    leftModel.add(rightModel);
    expectSame(left, leftModel, "union");
    pelkSubArray(right, left);
    rightModel.sub(leftModel);
    expectSame(right, rightModel, "difference");
    pelkSubArray(left, left);
    leftModel.sub(Model(leftModel));
    expectSame(left, leftModel, "difference with itself");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ArrayModel, testing::Range(1u, 201u));

// Mostly integer keys that a dense table can hold: runs of consecutive keys,
// keys below the end of the run, present keys again (so that deletes find
// them).  By seed, a few percent of each of: a key in the bucket of a
// present key (a chain of two), a key up to four times the bucket count
// (beyond what a dense table holds, half of the time), a real equal to a
// present integer, and keys no dense table holds (negative, far out, reals,
// a string, null).
class DenseKeys {
public:
    DenseKeys(std::mt19937& random, std::vector<Value> others)
        : others_(std::move(others)),
          next_(std::uniform_int_distribution<int32_t>(0, 20)(random)),
          breakPercent_(std::array<int, 4>{0, 1, 2, 4}[std::uniform_int_distribution<int>(0, 3)(random)]) {}

    Value operator()(std::mt19937& random, const Model& model) {
        int choice = std::uniform_int_distribution<int>(0, 99)(random);
        int32_t buckets = model.bucketCount();
        Value key = model.count() == 0 ? makeInteger(next_) : model.anyKey(random);
        int32_t k = key.type == PELK_INTEGER ? key.payload.integer : 0;
        if ((choice -= breakPercent_) < 0)
            return others_[std::uniform_int_distribution<std::size_t>(0, others_.size() - 1)(random)];
        if ((choice -= breakPercent_) < 0) return makeInteger(k >= buckets ? k - buckets : k + buckets);
        if ((choice -= breakPercent_) < 0)
            return makeInteger(std::uniform_int_distribution<int32_t>(0, 4 * buckets)(random));
        if ((choice -= breakPercent_) < 0) return makeReal(k);
        if ((choice -= 25) < 0) return key;
        if ((choice -= 15) < 0) return makeInteger(std::uniform_int_distribution<int32_t>(0, next_)(random));
        // A run that left what the table can hold starts again lower down.
        if (next_ > 2 * buckets) next_ = std::uniform_int_distribution<int32_t>(0, buckets - 1)(random);
        return makeInteger(next_++);
    }

private:
    std::vector<Value> others_;
    int32_t next_;
    int breakPercent_;
};

class ArrayModelDense : public ArrayModelFixture {};

TEST_F(ArrayModelDense, DenseKeySequencesKeepTheReferenceOrder) {
    // Counted over all seeds, so that the test shows it reached each form.
    int denseSteps = 0, conversions = 0, backToDense = 0, largest = 0;
    for (uint32_t seed = 1; seed <= 120; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<Value> others;
        for (int32_t i : {-1, -2, 1000003, INT_MAX, INT_MIN}) others.push_back(makeInteger(i));
        for (double d : {0.0, -0.0, 5.0, 2.5}) others.push_back(makeReal(d));
        others.push_back(string("key"));
        others.push_back(makeNull());
        DenseKeys keys(random, others);
        bool wasDense, wasHashed;
        auto fresh = [&] { wasDense = wasHashed = false; };
        auto observe = [&](PelkArray* array) {
            bool dense = pelk::arrayIsDense(array);
            if (dense && pelk::arrayBucketCount(array) > largest) largest = pelk::arrayBucketCount(array);
            denseSteps += dense;
            conversions += wasDense && !dense;
            backToDense += wasHashed && dense;
            wasDense = dense;
            wasHashed = !dense && pelk::arrayBucketCount(array) > 13;
        };
        PelkArray* array = newArray(seed);
        Model model;
        int steps = std::uniform_int_distribution<int>(100, 2000)(random);
        fresh();
        randomSteps(random, array, model, steps, seed % 4 == 0, std::ref(keys), observe, 80);
        ASSERT_FALSE(HasFatalFailure());

        PelkArray* clone = pelkCloneArray(array);
        Model cloneModel = model;
        expectSame(clone, cloneModel, "clone");
        fresh();
        randomSteps(random, clone, cloneModel, 100, false, std::ref(keys), observe, 80);
        expectSame(array, model, "original after the clone changed");
        ASSERT_FALSE(HasFatalFailure());

        PelkArray* other = pelkCreateArray();
        Model otherModel;
        DenseKeys otherKeys(random, others);
        fresh();
        randomSteps(random, other, otherModel, std::uniform_int_distribution<int>(0, 600)(random), false,
                    std::ref(otherKeys), observe, 80);
        ASSERT_FALSE(HasFatalFailure());
        pelkAddArray(array, other);
        model.add(otherModel);
        expectSame(array, model, "union");
        pelkSubArray(other, clone);
        otherModel.sub(cloneModel);
        expectSame(other, otherModel, "difference");
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_GT(denseSteps, 10000);
    EXPECT_GT(conversions, 30);
    EXPECT_GT(backToDense, 5);
    EXPECT_GE(largest, 832);
}

// Short sequences that reach each case of the dense form, checked against
// the model after every step.  Each starts from keys 0 .. 12 put in order
// (13 keys make 26 buckets, held densely: keys 0 .. 51, buckets k mod 26).
TEST_F(ArrayModelDense, ChainsOfTwoRealsAndConversionsKeepTheReferenceOrder) {
    enum Kind { kPut, kDelete, kClear, kClone };
    struct Step {
        Kind kind;
        Value key;
        bool nullValue = false;
    };
    auto put = [](int32_t k) { return Step{kPut, makeInteger(k)}; };
    auto del = [](int32_t k) { return Step{kDelete, makeInteger(k)}; };
    auto putKey = [](Value k) { return Step{kPut, k}; };
    auto putNull = [](int32_t k) { return Step{kPut, makeInteger(k), true}; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool denseAtEnd;
    };
    std::vector<Step> grow;  // 13 .. 25: the 26th key doubles the buckets
    for (int32_t k = 13; k <= 25; k++) grow.push_back(put(k));
    auto then = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Case> cases = {
        {"the later of two keys heads their chain, also once the other came back",
         {del(4), put(30), put(4), {kClone, {}}, del(30), put(30), del(4), put(4)}, true},
        {"a chain of two that comes back after deletes", {put(30), del(4), del(30), put(4), put(30)}, true},
        {"the key beyond the last a dense table holds", {put(51), put(52)}, false},
        {"a negative key", {put(-1)}, false},
        {"chains of two in both orders become hashed chains",
         {put(30), del(7), put(33), put(7), {kClone, {}}, putKey(string("x")), del(33), put(33)}, false},
        {"reals equal to integers",
         {putKey(makeReal(0.0)), {kDelete, makeReal(-0.0)}, putKey(makeReal(0.0))}, false},
        {"an integer-valued real that is a key of its own", {putKey(makeReal(5.0))}, false},
        {"a stored null and an absent key", {putNull(40), putNull(4), del(40), del(4), putNull(4)}, true},
        {"growth with a chain of two", then({del(3)}, then(grow, {put(55), put(3), put(107)})), false},
        {"growth keeps the chains of two",
         then({put(30), put(31), del(5)}, then(grow, {del(30), put(30)})), true},
        {"a hashed table that grows with keys that fit is dense again",
         then({putKey(string("x")), {kDelete, string("x")}}, grow), true},
        {"a cleared table fills again", {put(30), {kClear, {}}, put(30), put(4), put(56)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PelkArray* array = pelkCreateArray();
        Model model;
        for (int32_t k = 0; k <= 12; k++) {
            pelkPutArray(array, makeInteger(k), makeInteger(100 + k));
            model.put(makeInteger(k), makeInteger(100 + k));
        }
        ASSERT_TRUE(pelk::arrayIsDense(array));
        int number = 0;
        for (const Step& step : c.steps) {
            std::string where = "step " + std::to_string(number++) + " key " + describe(step.key);
            Value value = step.nullValue ? makeNull() : makeInteger(number);
            switch (step.kind) {
            case kPut:
                pelkPutArray(array, step.key, value);
                model.put(step.key, value);
                break;
            case kDelete:
                ASSERT_EQ(pelkDelArray(array, step.key), model.del(step.key) ? 1 : 0) << where;
                break;
            case kClear:
                pelkClearArray(array);
                model.clear();
                break;
            case kClone: {
                Model copy = model;
                expectSame(pelkCloneArray(array), copy, where + " clone");
                break;
            }
            }
            expectSame(array, model, where);
            ASSERT_EQ(pelkHasArrayKey(array, step.key), model.has(step.key) ? 1 : 0) << where;
            ASSERT_TRUE(sameValue(pelkGetArray(array, step.key), model.get(step.key))) << where;
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(pelk::arrayIsDense(array), c.denseAtEnd);
    }
}

}  // namespace
