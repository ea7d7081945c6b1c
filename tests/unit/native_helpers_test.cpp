// The helpers of interface version 2 at the C level: value constructors,
// the bounded display text, array length, keys and key presence, and
// user-type names as getTypeName and the display text show them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/busy.h"
#include "runtime/exceptions.h"
#include "runtime/value.h"

namespace {

// Each test runs inside one busy section, so what it allocates stays valid.
class Helpers : public testing::Test {
protected:
    void SetUp() override {
        t_ = pelk::currentThread();
        pelk::enterBusy(t_);
    }
    void TearDown() override { pelk::leaveBusy(t_); }

    // The message raised by f, or "" when it returns.
    template <typename F>
    std::string raised(F&& f) {
        if (pelk::raisedWithin(t_, f)) return t_->exception.payload.string;
        return "";
    }

    // What the getTypeName primitive gives for v.
    std::string typeNameOf(Value v) {
        PrimitiveDescriptor* d = pelkGetPrimitive("getTypeName");
        Value result;
        d->trampoline(&result, d, 1, &v);
        return result.payload.string;
    }

    InterpreterThread* t_ = nullptr;
};

bool allBytesEqual(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Helpers, ConstructorsBuildWholeRecords) {
    EXPECT_TRUE(allBytesEqual(pelkMakeNull(), pelkNull));
    EXPECT_TRUE(allBytesEqual(pelkMakeInteger(-5), pelk::makeInteger(-5)));
    EXPECT_TRUE(allBytesEqual(pelkMakeInteger(1), pelkTrue));
    EXPECT_TRUE(allBytesEqual(pelkMakeReal(2.5), pelk::makeReal(2.5)));
    Value s = pelkMakeString("text");
    EXPECT_EQ(s.type, PELK_STRING);
    EXPECT_EQ(s.pad, 0u);
    EXPECT_EQ(s.spare, 0u);
    EXPECT_STREQ(s.payload.string, "text");
    EXPECT_STREQ(pelkMakeString(nullptr).payload.string, "");
}

TEST_F(Helpers, BoundedDisplayTextCutsAndReportsTheWholeLength) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(pelkToStringBuffer(pelkMakeInteger(1234567890), buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(pelkToStringBuffer(pelkMakeReal(2.5), buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "2.5");
    // A size of 0 writes nothing, and still tells the length.
    buffer[0] = 'x';
    EXPECT_EQ(pelkToStringBuffer(pelkNull, buffer, 0), 4);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(Helpers, ArrayLengthKeysAndPresence) {
    PelkArray* array = pelkCreateArray();
    Value missing = pelkMakeString("missing");
    pelkPutArray(array, pelkMakeString("a"), pelkMakeInteger(1));
    pelkPutArray(array, pelkMakeInteger(7), pelkNull);  // present, with a null value
    EXPECT_EQ(pelkGetArrayLength(array), 2);
    EXPECT_EQ(pelkHasArrayKey(array, pelkMakeInteger(7)), 1);
    EXPECT_EQ(pelkHasArrayKey(array, missing), 0);

    // The keys come in the order getKeys gives.
    PrimitiveDescriptor* getKeys = pelkGetPrimitive("getKeys");
    Value argument = pelk::makeArray(array), expected;
    getKeys->trampoline(&expected, getKeys, 1, &argument);
    PelkArray* keys = pelkGetArrayKeys(array);
    ASSERT_EQ(pelkGetArrayLength(keys), 2);
    for (int32_t i = 0; i < 2; i++)
        EXPECT_TRUE(pelkEqual(pelkGetArray(keys, pelkMakeInteger(i)),
                              pelkGetArray(expected.payload.array, pelkMakeInteger(i))));

    pelkDeleteArray(array);
    EXPECT_EQ(pelkGetArrayLength(array), 0);
    EXPECT_EQ(raised([&] { pelkGetArrayKeys(array); }), "Array was deleted");
    EXPECT_EQ(raised([&] { pelkHasArrayKey(array, missing); }), "Array was deleted");
}

void finaliseGadget(void*) {}
void finaliseUnnamed(void*) {}

TEST_F(Helpers, UserTypeNamesShowInTypeNameAndDisplayText) {
    EXPECT_EQ(pelkSetUserTypeName(nullptr, "nothing"), 0);
    EXPECT_EQ(pelkSetUserTypeName(finaliseGadget, nullptr), 0);
    char name[] = "widget";
    ASSERT_EQ(pelkSetUserTypeName(finaliseGadget, name), 1);
    std::strcpy(name, "xxxxxx");  // the name was copied

    Value named = pelk::makePointer(PELK_USER_TYPE, pelkAllocateObject(8, finaliseGadget));
    Value unnamed = pelk::makePointer(PELK_USER_TYPE, pelkAllocateObject(8, finaliseUnnamed));
    Value bare = pelk::makePointer(PELK_USER_TYPE, pelkAllocateObject(8, nullptr));
    EXPECT_EQ(typeNameOf(named), "widget");
    EXPECT_EQ(typeNameOf(unnamed), "user_type");
    EXPECT_EQ(typeNameOf(bare), "user_type");
    char text[128];
    pelkToString(named, text);
    EXPECT_NE(std::strstr(text, ":UDT widget>"), nullptr) << text;
    pelkToString(bare, text);
    EXPECT_NE(std::strstr(text, ":UDT>"), nullptr) << text;

    // Naming the finaliser again renames every object that has it.
    ASSERT_EQ(pelkSetUserTypeName(finaliseGadget, "gadget"), 1);
    EXPECT_EQ(typeNameOf(named), "gadget");
}

}  // namespace
