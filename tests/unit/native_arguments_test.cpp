// pelkParseArguments at the C level: what scripts cannot show through the
// test extension (a negative count, destinations after a failure, exactly
// which bytes a payload destination receives).  The letters and messages are
// covered by tests/scripts/native/arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/exceptions.h"
#include "runtime/value.h"

namespace {

using pelk::makeInteger;
using pelk::makePointer;
using pelk::makeReal;

// Runs a parse under a handler: the message raised, or "returned <c>" with
// the character where parsing stopped.
template <typename... Destinations>
std::string outcome(int32_t argc, Value* argv, const char* format, Destinations... destinations) {
    InterpreterThread* t = pelk::currentThread();
    int32_t stopped = -1;
    bool raised = pelk::raisedWithin(
        t, [&] { stopped = pelkParseArguments(argc, argv, format, destinations...); });
    if (raised) return t->exception.payload.string;
    return stopped == 0 ? "returned 0" : std::string("returned ") + static_cast<char>(stopped);
}

TEST(ParseArguments, NegativeCountTakesNoArgument) {
    Value argv[1] = {makeInteger(1)};
    int32_t i = 7;
    EXPECT_EQ(outcome(-1, argv, ""), "returned 0");
    EXPECT_EQ(outcome(-1, argv, ",i", &i), "returned ,");
    EXPECT_EQ(outcome(-3, argv, "i", &i), "Too few arguments for function");
    EXPECT_EQ(i, 7);
}

TEST(ParseArguments, DestinationsBeforeAFailureKeepWhatTheyReceived) {
    char text[] = "t";
    Value argv[3] = {makeInteger(4), makeReal(0.5), makePointer(PELK_STRING, text)};
    int32_t i = 0;
    double r = 0;
    int32_t last = 99;
    EXPECT_EQ(outcome(3, argv, "iri", &i, &r, &last), "Integer value expected");
    EXPECT_EQ(i, 4);
    EXPECT_EQ(r, 0.5);
    EXPECT_EQ(last, 99);
}

// Each payload destination receives exactly its own type's bytes: the
// sentinel bytes around it stay.
TEST(ParseArguments, PayloadDestinationsReceiveTheirOwnWidth) {
    struct Guarded {
        unsigned char before[8];
        alignas(8) unsigned char slot[8];
        unsigned char after[8];
    };
    auto fresh = [] {
        Guarded g;
        std::memset(&g, 0xA5, sizeof g);
        return g;
    };
    auto guardsIntact = [](const Guarded& g) {
        for (int k = 0; k < 8; k++)
            if (g.before[k] != 0xA5 || g.after[k] != 0xA5) return false;
        return true;
    };

    Value integer = makeInteger(-2);
    Guarded gi = fresh();
    EXPECT_EQ(outcome(1, &integer, "i", reinterpret_cast<int32_t*>(gi.slot)), "returned 0");
    int32_t storedInteger;
    std::memcpy(&storedInteger, gi.slot, 4);
    EXPECT_EQ(storedInteger, -2);
    EXPECT_EQ(gi.slot[4], 0xA5);  // only four bytes written
    EXPECT_TRUE(guardsIntact(gi));

    Value real = makeReal(-1.25e300);
    Guarded gr = fresh();
    EXPECT_EQ(outcome(1, &real, "r", reinterpret_cast<double*>(gr.slot)), "returned 0");
    double storedReal;
    std::memcpy(&storedReal, gr.slot, 8);
    EXPECT_EQ(storedReal, -1.25e300);
    EXPECT_TRUE(guardsIntact(gr));

    // A raw pointer is a whole machine word, high bits included.
    Value raw{};
    raw.type = PELK_RAW_POINTER;
    raw.payload.word = static_cast<intptr_t>(0x123456789ABCDEF0u);
    Guarded gp = fresh();
    EXPECT_EQ(outcome(1, &raw, "p", reinterpret_cast<void**>(gp.slot)), "returned 0");
    intptr_t storedWord;
    std::memcpy(&storedWord, gp.slot, sizeof storedWord);
    EXPECT_EQ(storedWord, raw.payload.word);
    EXPECT_TRUE(guardsIntact(gp));
}

// A reference type code with a null payload passes like its type; a
// whole-Value letter copies all 24 bytes, pad and spare included.
TEST(ParseArguments, NullPayloadsAndWholeRecords) {
    Value argv[2] = {makePointer(PELK_STRING, nullptr), makeInteger(3)};
    argv[1].pad = 0x11223344u;
    argv[1].spare = 0x5566778899AABBCCu;
    const char* text = "untouched";
    Value whole;
    std::memset(&whole, 0, sizeof whole);
    EXPECT_EQ(outcome(2, argv, "sI", &text, &whole), "returned 0");
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(std::memcmp(&whole, &argv[1], sizeof(Value)), 0);
}

}  // namespace
