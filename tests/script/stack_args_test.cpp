/*
 * Exercises StackArgs against the fake API. Each test sets the stack of the shared fake VM, builds
 * StackArgs on FakeHandle() and checks the readers, the return helper and the error helper.
 * Readers index from 1: out-of-range indexes give empty values, and mismatched types give zero or
 * null rather than an error.
 */
#include "fake_sqapi.h"
#include "script/binding/stack_args.h"

#include <gtest/gtest.h>

namespace {

class StackArgsTest : public ::testing::Test {
 protected:
  // Resets the shared fake VM so no stack or error carries over between tests.
  void SetUp() override { Fake() = FakeVM(); }
  void Stack(std::vector<FakeValue> values) { Fake().stack = std::move(values); }
};

TEST_F(StackArgsTest, ReadersOutsideTheCallGiveTheirEmptyValues) {
  Stack({FakeInt(1), FakeInt(2)});
  const StackArgs args(FakeHandle());
  EXPECT_EQ(args.Count(), 2);
  // With two values on the stack, 0 and 3 lie just outside 1..2, and -1 is not read as counting
  // from the top.
  for (SQInteger i : {-1, 0, 3, 100}) {
    EXPECT_EQ(args.TypeAt(i), -1) << i;
    EXPECT_EQ(args.IntAt(i), 0) << i;
    EXPECT_EQ(args.FloatAt(i), 0.0f) << i;
    EXPECT_FALSE(args.BoolAt(i)) << i;
    EXPECT_EQ(args.StringAt(i), nullptr) << i;
    EXPECT_EQ(args.ObjectAt(i).type, OT_NULL) << i;
    EXPECT_EQ(args.InstanceAt(i, nullptr), nullptr) << i;
    EXPECT_EQ(args.UserDataAt(i, nullptr), nullptr) << i;
  }
}

TEST_F(StackArgsTest, ReadersConvertNumbersAndRefuseOtherTypes) {
  Stack({FakeFloat(2.9f), FakeFloat(-2.9f), FakeInt(3), FakeInt(1), FakeString("12"), FakeBool(true)});
  const StackArgs args(FakeHandle());
  // Floats convert to integers by truncation toward zero: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(args.IntAt(1), 2);
  EXPECT_EQ(args.IntAt(2), -2);
  EXPECT_EQ(args.FloatAt(3), 3.0f);
  EXPECT_EQ(args.IntAt(5), 0);      // no string to number conversion
  EXPECT_EQ(args.FloatAt(5), 0.0f);
  EXPECT_EQ(args.IntAt(6), 0);      // nor bool to number
  EXPECT_FALSE(args.BoolAt(4));     // only a real bool counts
  EXPECT_TRUE(args.BoolAt(6));
  EXPECT_STREQ(args.StringAt(5), "12");
  EXPECT_EQ(args.StringAt(3), nullptr);
  EXPECT_EQ(args.TypeAt(5), OT_STRING);
}

TEST_F(StackArgsTest, InstanceAndUserDataReadersCheckTheTag) {
  int object = 0;
  int payload = 0;
  int tag = 0;
  int otherTag = 0;
  Stack({FakeInstance(&object, {&tag}), FakeUserData(&payload, &tag), FakeInt(1)});
  const StackArgs args(FakeHandle());
  EXPECT_EQ(args.InstanceAt(1, &tag), &object);
  EXPECT_EQ(args.InstanceAt(1, nullptr), &object);
  // The API writes the pointer before refusing the tag: the reader must not pass it on.
  EXPECT_EQ(args.InstanceAt(1, &otherTag), nullptr);
  // The refused tag leaves no error set on the fake VM.
  EXPECT_FALSE(Fake().hasError);
  EXPECT_EQ(args.InstanceAt(3, nullptr), nullptr);
  EXPECT_EQ(args.UserDataAt(2, &tag), &payload);
  EXPECT_EQ(args.UserDataAt(2, &otherTag), nullptr);
  // An instance is not read as user data, even with the matching tag.
  EXPECT_EQ(args.UserDataAt(1, &tag), nullptr);
}

TEST_F(StackArgsTest, ReturnValuePushesOneResult) {
  Stack({});
  const StackArgs args(FakeHandle());
  // Each ReturnValue pushes one value and returns 1, the count of results.
  EXPECT_EQ(args.ReturnValue(static_cast<SQInteger>(7)), 1);
  EXPECT_EQ(args.ReturnValue(true), 1);
  EXPECT_EQ(args.ReturnValue("text"), 1);
  ASSERT_EQ(Fake().stack.size(), 3u);
  EXPECT_EQ(Fake().stack[0].integer, 7);
  EXPECT_TRUE(Fake().stack[1].boolean);
  EXPECT_EQ(Fake().stack[2].text, "text");
  // RaiseError records the message as the VM's error and returns SQ_ERROR.
  EXPECT_EQ(args.RaiseError("Incorrect function argument"), SQ_ERROR);
  EXPECT_EQ(Fake().lastError, "Incorrect function argument");
}

}  // namespace
