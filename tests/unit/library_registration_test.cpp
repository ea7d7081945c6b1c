// Registration of primitive families: every family keeps descriptors of its
// own, whatever the size of the other families.
#include <gtest/gtest.h>

#include "library/primitive_support.h"

namespace pelk {
namespace {

Value* first(Value* result, int32_t, Value*) { return returnValue(result, makeInteger(1)); }
Value* second(Value* result, int32_t, Value*) { return returnValue(result, makeInteger(2)); }

TEST(PrimitiveFamilies, TwoFamiliesOfTheSameSizeKeepTheirOwnDescriptors) {
    static const PrimitiveEntry familyA[] = {{"registrationTestFirst", first}};
    static const PrimitiveEntry familyB[] = {{"registrationTestSecond", second}};
    registerPrimitives(familyA);
    registerPrimitives(familyB);

    PrimitiveDescriptor* a = pelkGetPrimitive("registrationTestFirst");
    PrimitiveDescriptor* b = pelkGetPrimitive("registrationTestSecond");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->function, &first);
    EXPECT_EQ(b->function, &second);
}

}  // namespace
}  // namespace pelk
