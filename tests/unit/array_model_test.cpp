// Arrays against a plain model of the table: a vector of chains, new entries
// at the head, growth at the count that reaches the bucket count, re-linking
// in walk order.  Random sequences of puts, deletes, clears, clones, unions
// and differences must leave the real array with the same entries, in the
// same walk order, with the same count and bucket count.
#include <gtest/gtest.h>

#include <cmath>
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
class ArrayModel : public testing::TestWithParam<uint32_t> {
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

    // Arrays made with room for one entry of their own or for three (as
    // array constructors make them), by seed.
    PelkArray* newArray() { return GetParam() % 2 == 0 ? pelkCreateArray() : pelk::createArray(3); }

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

    // Applies `steps` random operations to both; puts outnumber deletes so
    // that tables grow through several sizes.
    void randomSteps(std::mt19937& random, PelkArray* array, Model& model, int steps, bool clears) {
        for (int step = 0; step < steps; step++) {
            Value key = randomKey(random);
            int choice = std::uniform_int_distribution<int>(0, 99)(random);
            std::string where = "step " + std::to_string(step) + " key " + describe(key);
            if (choice < 60) {
                Value value = makeInteger(step);
                pelkPutArray(array, key, value);
                model.put(key, value);
                where += " put";
            } else if (choice < 90) {
                ASSERT_EQ(pelkDelArray(array, key), model.del(key) ? 1 : 0) << where;
                where += " del";
            } else if (choice < 99 || !clears) {
                ASSERT_TRUE(sameValue(pelkGetArray(array, key), model.get(key))) << where;
                where += " get";
            } else {
                pelkClearArray(array);
                model.clear();
                where += " clear";
            }
            expectSame(array, model, where);
            if (HasFatalFailure()) return;
        }
    }

    InterpreterThread* t_ = nullptr;
    std::vector<Value> keys_;
};

TEST_P(ArrayModel, RandomPutsDeletesAndClearsKeepTheReferenceOrder) {
    std::mt19937 random(GetParam());
    int steps = std::uniform_int_distribution<int>(1, 400)(random);
    PelkArray* array = newArray();
    Model model;
    randomSteps(random, array, model, steps, true);
}

TEST_P(ArrayModel, ClonesUnionsAndDifferencesKeepTheReferenceOrder) {
    std::mt19937 random(GetParam());
    PelkArray* left = newArray();
    PelkArray* right = newArray();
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

}  // namespace
