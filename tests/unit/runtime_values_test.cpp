// Values: equality, the constants, and the display texts of reals and of
// every other kind.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex.h>
#include <string>
#include <vector>

#include "collections/array.h"
#include "memory/busy.h"
#include "runtime/format.h"
#include "runtime/value.h"

namespace {

using pelk::makeInteger;
using pelk::makeNull;
using pelk::makePointer;
using pelk::makeReal;
using pelk::makeString;

// Strings for the equality table: equality reads only their bytes, so plain
// arrays do (distinct arrays with the same text are distinct strings).
char gAbc[] = "abc";
char gAbcAgain[] = "abc";
char gAbd[] = "abd";
char gAb[] = "ab";
char gEmpty[] = "";
char gThree[] = "3";

// The value is taken by copy, so the caller's stays as it was. Neither field belongs to what a
// value means, so equality has to ignore both.
Value withNoise(Value v, uint32_t pad, uint64_t spare) {
    v.pad = pad;
    v.spare = spare;
    return v;
}

// An integer whose unused upper payload bytes hold garbage.
Value integerWithDirtyPayload(int32_t integer) {
    Value v = makeInteger(integer);
    // The integer occupies the first four bytes of the payload and the next four become 0xA5. A
    // comparison of the whole payload word would therefore tell 5 from 5.
    std::memset(reinterpret_cast<char*>(&v.payload) + sizeof(int32_t), 0xA5, 4);
    return v;
}

// ---- Equality ----------------------------------------------------------------

struct EqualityCase {
    const char* name;
    Value a;
    Value b;
    int32_t expected;
};

int gArrayA, gArrayB;  // stand-ins for objects: equality never looks inside

// The table fixes these rules: integers and reals compare as numbers, so 3 equals 3.0; strings
// compare by text; other references need the same type and the same address. A number never equals
// a string of its digits, and null equals only null, not 0 or "". Reals follow IEEE 754: NaN
// differs from itself, while 0.0 equals -0.0.
std::vector<EqualityCase> equalityCases() {
    Value arrayA = makePointer(PELK_ARRAY, &gArrayA);
    Value arrayB = makePointer(PELK_ARRAY, &gArrayB);
    return {
        {"IntegerAndRealOfSameNumber", makeInteger(3), makeReal(3.0), 1},
        {"RealAndIntegerOfSameNumber", makeReal(3.0), makeInteger(3), 1},
        {"RealAndIntegerOfOtherNumber", makeReal(1.5), makeInteger(1), 0},
        {"IntegerAndStringOfItsDigits", makeInteger(3), makeString(gThree), 0},
        {"StringAndIntegerOfItsDigits", makeString(gThree), makeInteger(3), 0},
        {"SeparateStringsWithSameText", makeString(gAbc), makeString(gAbcAgain), 1},
        {"StringsDifferingInLastByte", makeString(gAbc), makeString(gAbd), 0},
        {"StringAndItsPrefix", makeString(gAbc), makeString(gAb), 0},
        {"EmptyStringAndNull", makeString(gEmpty), makeNull(), 0},
        {"NullAndEmptyString", makeNull(), makeString(gEmpty), 0},
        {"NullAndNull", makeNull(), makeNull(), 1},
        {"IntegerZeroAndNull", makeInteger(0), makeNull(), 0},
        {"NullAndIntegerZero", makeNull(), makeInteger(0), 0},
        {"NaNAndItself", makeReal(NAN), makeReal(NAN), 0},
        {"ZeroAndNegativeZero", makeReal(0.0), makeReal(-0.0), 1},
        {"NegativeIntegers", makeInteger(-1), makeInteger(-1), 1},
        {"DifferentIntegers", makeInteger(1), makeInteger(2), 0},
        {"IntegersDifferingInUnusedPayloadBytes", integerWithDirtyPayload(5), makeInteger(5), 1},
        {"DirtyIntegerAndReal", integerWithDirtyPayload(5), makeReal(5.0), 1},
        {"ArrayAndItself", arrayA, arrayA, 1},
        {"ArraysWithSameContentsAreDistinct", arrayA, arrayB, 0},
        {"ArrayAndFileAtSameAddress", arrayA, makePointer(PELK_FILE, &gArrayA), 0},
        {"SameRawWord", makePointer(PELK_RAW_POINTER, &gArrayA),
         makePointer(PELK_RAW_POINTER, &gArrayA), 1},
        {"ReferencesDifferingInPadAndSpare", withNoise(arrayA, 7, 99), withNoise(arrayA, 0, 1), 1},
        {"StringsDifferingInPadAndSpare", withNoise(makeString(gAbc), 3, 4), makeString(gAbc), 1},
        {"IntegersDifferingInPadAndSpare", withNoise(makeInteger(9), 1, 2), makeInteger(9), 1},
    };
}

void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.name; }

class Equality : public testing::TestWithParam<EqualityCase> {};

TEST_P(Equality, FollowsTheTable) {
    const EqualityCase& c = GetParam();
    EXPECT_EQ(pelkEqual(c.a, c.b), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, Equality, testing::ValuesIn(equalityCases()),
                         [](const testing::TestParamInfo<EqualityCase>& testCase) {
                             // The name becomes part of the test's name, where gtest accepts only
                             // letters, digits and underscores and requires each to be unique.
                             return std::string(testCase.param.name);
                         });

TEST(Constants, ZeroedMemoryIsNull) {
    Value zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    EXPECT_EQ(zeroed.type, PELK_NULL);
    // The byte comparison covers pad and spare as well, which pelkEqual on the next line would not
    // notice.
    EXPECT_EQ(std::memcmp(&zeroed, &pelkNull, sizeof(Value)), 0);
    EXPECT_EQ(pelkEqual(zeroed, pelkNull), 1);
    EXPECT_STREQ(pelk::typeName(zeroed.type), "null");
    char text[pelk::kRealTextSize];
    // Null has two spellings: typeName gives it in lower case, the display text in capitals.
    EXPECT_STREQ(pelkToString(zeroed, text), "NULL");
}

// A null the runtime builds must be all zero even where its result lands in
// memory holding garbage: a payload left dirty makes it unequal to null.
TEST(Constants, NullsBuiltByTheRuntimeHaveAZeroPayload) {
    // Raw storage with the alignment of Value, so that a Value can be constructed over bytes the
    // test has chosen.
    alignas(Value) unsigned char slot[sizeof(Value)];
    // Any byte the construction leaves unwritten keeps 0xA5, so a payload only partly set would
    // not read as 0 below.
    std::memset(slot, 0xA5, sizeof slot);
    Value* made = new (slot) Value(makeNull());
    EXPECT_EQ(made->payload.word, 0);
    EXPECT_EQ(pelkEqual(*made, pelkNull), 1);

    InterpreterThread* t = pelk::currentThread();
    // The array is held only by a native local, so the busy section spans its whole use and keeps
    // a collection from running in between.
    pelk::enterBusy(t);
    PelkArray* array = pelkCreateArray();
    // The first check left clean bytes in the slot, so it is dirtied again before the second.
    std::memset(slot, 0xA5, sizeof slot);
    // The array is empty, so looking up key 1 takes the path that builds a null for a missing
    // entry.
    Value* missing = new (slot) Value(pelkGetArray(array, makeInteger(1)));
    EXPECT_EQ(missing->type, PELK_NULL);
    EXPECT_EQ(missing->payload.word, 0);
    EXPECT_EQ(pelkEqual(*missing, pelkNull), 1);
    pelk::leaveBusy(t);
}

TEST(Constants, TrueAndFalseAreTheIntegersOneAndZeroWithCleanBytes) {
    Value expectedTrue;
    std::memset(&expectedTrue, 0, sizeof expectedTrue);
    expectedTrue.type = PELK_INTEGER;
    // The copy has to be taken before the payload is set to 1; at this point it is an integer
    // whose other bytes are all zero, which is exactly false.
    Value expectedFalse = expectedTrue;
    expectedTrue.payload.integer = 1;

    EXPECT_EQ(std::memcmp(&pelkTrue, &expectedTrue, sizeof(Value)), 0);
    EXPECT_EQ(std::memcmp(&pelkFalse, &expectedFalse, sizeof(Value)), 0);
    EXPECT_STREQ(pelk::typeName(pelkTrue.type), "integer");
    EXPECT_STREQ(pelk::typeName(pelkFalse.type), "integer");
    EXPECT_EQ(pelkEqual(pelkTrue, makeReal(1.0)), 1);
    // False is the integer 0 and stays distinct from null, although both have a zero payload.
    EXPECT_EQ(pelkEqual(pelkFalse, pelkNull), 0);
}

// ---- Integers ----------------------------------------------------------------

// What "%d" writes, for every digit count and sign and at both ends of the
// range: formatInteger with its NUL, and writeIntegerText in place (no NUL,
// not a byte outside its length).
TEST(IntegerText, IsWhatPercentDWrites) {
    std::vector<int32_t> values = {0, INT32_MIN, INT32_MAX, INT32_MIN + 1};
    // The counter is 64 bits wide because the last step takes it from 1000000000 to 10000000000,
    // past the range of int32_t, which ends the loop.
    for (int64_t power = 1; power <= 1000000000; power *= 10) {
        // Around each power the digit count changes: for 10 the values are 9, 10, 11 and 19. The
        // largest is 1999999999, so each one and its negative fit in int32_t.
        for (int64_t v : {power - 1, power, power + 1, 2 * power - 1}) {
            values.push_back(static_cast<int32_t>(v));
            values.push_back(static_cast<int32_t>(-v));
        }
    }
    for (int32_t v : values) {
        char expected[pelk::kIntegerTextSize];
        std::snprintf(expected, sizeof expected, "%d", v);
        std::size_t length = std::strlen(expected);

        char buffer[pelk::kIntegerTextSize];
        EXPECT_EQ(pelk::formatInteger(v, buffer), length) << v;
        EXPECT_STREQ(buffer, expected) << v;

        EXPECT_EQ(pelk::integerTextLength(v), length) << v;
        char placed[pelk::kIntegerTextSize + 2];
        // Filled with '#', so that a byte written before or after the text shows. The text starts
        // at index 1, which leaves a guard byte on each side.
        std::memset(placed, '#', sizeof placed);
        pelk::writeIntegerText(v, length, placed + 1);
        std::string framed = "#";
        framed.append(expected).append("#");
        // Reading length + 2 bytes takes in both guards: for -7 the result must be "#-7#".
        EXPECT_EQ(std::string(placed, length + 2), framed) << v;
    }
}

// ---- Reals -------------------------------------------------------------------

struct RealCase {
    double value;
    std::string text;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.text; }

class RealText : public testing::TestWithParam<RealCase> {};

TEST_P(RealText, HasFifteenSignificantDigitsInPositionalNotation) {
    char buffer[pelk::kRealTextSize];
    pelk::formatReal(GetParam().value, buffer);
    EXPECT_EQ(std::string(buffer), GetParam().text);
    // pelkToString writes a real exactly as formatReal does.
    char viaToString[pelk::kRealTextSize];
    EXPECT_EQ(std::string(pelkToString(makeReal(GetParam().value), viaToString)), GetParam().text);
}

// A whole number keeps at least its point: 2.0 gives "2.0", but the 15 digits of 1e14 leave no
// room for a zero after it. Rounding to 15 digits turns 0.1 + 0.2, stored as 0.30000000000000004,
// into "0.3", and -9.999999999999999, with its 16 digits, carries over to "-10.0".
INSTANTIATE_TEST_SUITE_P(
    Values, RealText,
    testing::Values(RealCase{1.5, "1.5"}, RealCase{-1.5, "-1.5"}, RealCase{2.0, "2.0"},
                    RealCase{0.0, "0.0"}, RealCase{-0.25, "-0.25"}, RealCase{123.456, "123.456"},
                    RealCase{100.0, "100.0"}, RealCase{0.001, "0.001"},
                    RealCase{0.00001, "0.00001"},
                    RealCase{1e-20, "0." + std::string(19, '0') + "1"},
                    RealCase{1.0 / 3.0, "0.333333333333333"},
                    RealCase{2.0 / 3.0, "0.666666666666667"},
                    RealCase{12345678901234.5, "12345678901234.5"},
                    RealCase{1e14, "100000000000000."}, RealCase{0.1 + 0.2, "0.3"},
                    RealCase{-9.999999999999999, "-10.0"}));

TEST(RealTextLimits, TheSmallestNegativeRealFillsTheWholeBuffer) {
    // Sign, "0.", 323 zeros and 15 digits: the longest text there is.
    char buffer[pelk::kRealTextSize];
    // This is the negative subnormal nearest to zero. Its text takes 3 + 323 + 15 = 341
    // characters, and the NUL fills the last byte of the buffer.
    pelk::formatReal(-4.9406564584124654e-324, buffer);
    std::string text(buffer);
    EXPECT_EQ(text.size(), pelk::kRealTextSize - 1);
    EXPECT_EQ(text, "-0." + std::string(323, '0') + "494065645841247");
}

TEST(RealTextLimits, HugeMagnitudesStayInsideTheBuffer) {
    char buffer[pelk::kRealTextSize];
    pelk::formatReal(-DBL_MAX, buffer);
    std::string text(buffer);
    EXPECT_LT(text.size(), pelk::kRealTextSize);
    // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
    // sign and the 15 significant digits and leaves the rest of the 309-digit whole part open.
    EXPECT_EQ(text.rfind("-179769313486232", 0), 0u) << text;
}

// ---- Display texts -----------------------------------------------------------

// Whether the whole of text matches the extended regular expression.
bool matches(const std::string& text, const char* pattern) {
    regex_t compiled;
    // A pattern that does not compile counts as no match, so a mistake in it fails the test that
    // uses it.
    if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    // regexec is content with a match anywhere in the text; covering the whole of it depends on
    // the ^ and $ that the callers put in their patterns.
    bool result = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return result;
}

// The address printed at `at` in a reference's text, checked against the
// payload it must come from.
void expectAddress(const std::string& text, std::size_t at, const void* payload) {
    // A failing ASSERT returns from this helper only, which is enough to keep the next line from
    // reading past the end of the text.
    ASSERT_GT(text.size(), at);
    // In base 16 strtoull accepts the "0x" prefix and stops at the ':' after the address, so the
    // rest of the text plays no part.
    EXPECT_EQ(std::strtoull(text.c_str() + at, nullptr, 16), reinterpret_cast<std::uintptr_t>(payload))
        << text;
}

std::string displayText(const Value& v) {
    // The buffer starts out full of 0xff bytes, so a text written without its NUL would come back
    // with them attached. Copying from c_str() keeps only what lies before the first NUL.
    std::string buffer(1024, '\xff');
    pelkToString(v, buffer.data());
    return std::string(buffer.c_str());
}

TEST(DisplayText, ScalarsAreWrittenAsNumbersAndNullAsAWord) {
    EXPECT_EQ(displayText(makeNull()), "NULL");
    EXPECT_EQ(displayText(makeInteger(-7)), "-7");
    EXPECT_EQ(displayText(makeInteger(INT32_MIN)), "-2147483648");
    EXPECT_EQ(displayText(integerWithDirtyPayload(12)), "12");
}

TEST(DisplayText, LongStringsShowTheirFirstSixtyFourCharacters) {
    // 69 characters, of which the last five differ from the rest: a cut made too late would show a
    // 'b' and miss the pattern's 64 times 'a' followed by the closing quote.
    std::string longText = std::string(64, 'a') + "bcdef";
    char* text = pelkAllocateStringLiteral(longText.c_str());
    std::string shown = displayText(makeString(text));
    EXPECT_TRUE(matches(shown, "^<0x[0-9a-f]+:STRING \"a{64}\">$")) << shown;
    expectAddress(shown, 1, text);
    // The literal is released by hand, and only now, because displayText reads its characters;
    // shown is a separate copy.
    pelkDeallocateStringLiteral(text);
}

TEST(DisplayText, ArraysShowTheirNumberOfEntries) {
    InterpreterThread* t = pelk::currentThread();
    pelk::enterBusy(t);
    PelkArray* array = pelkCreateArray();
    // The keys 0, 1 and 2 are distinct, so three puts make three entries.
    for (int32_t key = 0; key < 3; key++) pelkPutArray(array, makeInteger(key), makeInteger(key));
    // The text is produced while still busy. After the leave the array may be collected, so from
    // then on its pointer serves only as a number to compare with.
    std::string shown = displayText(pelk::makeArray(array));
    pelk::leaveBusy(t);
    EXPECT_TRUE(matches(shown, "^<0x[0-9a-f]+:ARRAY 3 items>$")) << shown;
    expectAddress(shown, 1, array);
}

TEST(DisplayText, UnknownTypeCodesHaveNoOpeningBracket) {
    // 13 is a type code without a name of its own. The text then starts with the address itself,
    // hence offset 0 below where the other kinds use 1, while the closing '>' remains.
    Value unknown = makePointer(13, &gArrayA);
    std::string shown = displayText(unknown);
    EXPECT_TRUE(matches(shown, "^0x[0-9a-f]+:UNKNOWN type 13>$")) << shown;
    expectAddress(shown, 0, &gArrayA);
}

}  // namespace
