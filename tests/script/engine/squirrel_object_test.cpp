/*
 * Tests SquirrelObject, the handle wrapper around script values. It covers typed getters and their
 * conversions, followed versus raw reads, user-data reads and setters, lengths, truthiness and
 * equality, self-assignment, table iteration, and release after the VM is gone. It also covers
 * native pointers held in instances, array operations, clones, delegates and class bases, and
 * registration from static descriptors.
 */
#include "binding_fixture.h"

#include <cstdio>

namespace {

using SquirrelObjectTest = BindingTest;

TEST_F(SquirrelObjectTest, TypedGettersFollowTheirConversionRules) {
  // GetInt truncates toward zero: 2.9 gives 2 and -2.9 gives -2. GetBool of the integer 1 is
  // false; only a real bool true is true. A missing key gives a null string, and a string read as
  // an integer gives 0.
  SquirrelObject table = Run("return {f = 2.9, n = -2.9, i = 1, s = \"text\", b = true, three = 3};");
  BALANCED({
    EXPECT_EQ(table.GetInt("f"), 2);
    EXPECT_EQ(table.GetInt("n"), -2);
    EXPECT_EQ(table.GetFloat("three"), 3.0f);
    EXPECT_FALSE(table.GetBool("i"));
    EXPECT_TRUE(table.GetBool("b"));
    EXPECT_STREQ(table.GetString("s"), "text");
    EXPECT_EQ(table.GetString("missing"), nullptr);
    EXPECT_EQ(table.GetInt("s"), 0);
    EXPECT_TRUE(table.GetValue("missing").IsNull());
    EXPECT_TRUE(table.Exists("s"));
    EXPECT_FALSE(table.Exists("missing"));
  });
}

TEST_F(SquirrelObjectTest, FollowedReadsSeeTheDelegateAndRawReadsDoNot) {
  // GetInt finds "inner" through the delegate and returns 5. RawGetUserData does not look past the
  // table itself, so it returns false.
  SquirrelObject table = Run(
      "local d = {inner = 5}; local t = {}; t.setdelegate(d); return t;");
  BALANCED({
    EXPECT_EQ(table.GetInt("inner"), 5);
    SQUserPointer block = nullptr;
    EXPECT_FALSE(table.RawGetUserData("inner", &block, nullptr));
  });
}

TEST_F(SquirrelObjectTest, UserDataReadsAreTrueOnlyForUserData) {
  SquirrelObject table = ScriptVM::CreateTable();
  BALANCED({
    table.SetValue("number", static_cast<SQInteger>(5));
    ASSERT_TRUE(table.NewUserData("data", 8, nullptr));
    SQUserPointer block = reinterpret_cast<SQUserPointer>(0x1);
    EXPECT_FALSE(table.GetUserData("number", &block, nullptr));
    EXPECT_EQ(block, reinterpret_cast<SQUserPointer>(0x1));
    EXPECT_TRUE(table.GetUserData("data", &block, nullptr));
    EXPECT_NE(block, reinterpret_cast<SQUserPointer>(0x1));
  });
}

TEST_F(SquirrelObjectTest, SetsLengthsAndBools) {
  SquirrelObject array = ScriptVM::CreateArray(2);
  SquirrelObject table = ScriptVM::CreateTable();
  BALANCED({
    EXPECT_TRUE(array.SetValue(1, static_cast<SQInteger>(4)));
    EXPECT_FALSE(array.SetValue(5, static_cast<SQInteger>(4)));
    EXPECT_TRUE(table.SetValue("k", "v"));
    EXPECT_EQ(table.Len(), 1);
    EXPECT_EQ(ScriptVM::CreateString("abcde").Len(), 5);
    EXPECT_EQ(Run("return class {};").Len(), 0);
    EXPECT_TRUE(SquirrelObject(0.5f).ToBool());
    EXPECT_FALSE(SquirrelObject().ToBool());
    EXPECT_FALSE(SquirrelObject(0).ToBool());
  });
}

TEST_F(SquirrelObjectTest, EqualityOfIncomparableValuesIsFalse) {
  // 1 equals 1.0. 1 and "1" differ. Two distinct empty tables are unequal though equal in content.
  // A table equals itself, and null is unequal to 1.
  SquirrelObject values = Run("return [1, 1.0, \"1\", {}, {}, null];");
  BALANCED({
    EXPECT_TRUE(values.GetValue(0) == values.GetValue(1));
    EXPECT_FALSE(values.GetValue(0) == values.GetValue(2));
    EXPECT_FALSE(values.GetValue(3) == values.GetValue(4));
    EXPECT_TRUE(values.GetValue(3) == values.GetValue(3));
    EXPECT_FALSE(values.GetValue(5) == values.GetValue(0));
  });
}

TEST_F(SquirrelObjectTest, SelfAssignmentKeepsTheValue) {
  SquirrelObject table = ScriptVM::CreateTable();
  table.SetValue("k", static_cast<SQInteger>(1));
  // The reference makes the assignment below a self-assignment, which must keep the table and its
  // "k" value.
  SquirrelObject& same = table;
  BALANCED(table = same);
  EXPECT_EQ(table.GetInt("k"), 1);
}

// Iterating {a = 1, b = 2} sums 1 + 2 = 3. StartIteration refuses a class instance.
TEST_F(SquirrelObjectTest, IterationOfATableAndRefusalOfAnInstance) {
  SquirrelObject table = Run("return {a = 1, b = 2};");
  SQInteger sum = 0;
  BALANCED({
    ASSERT_TRUE(table.StartIteration());
    SquirrelObject key;
    SquirrelObject value;
    while (table.NextSlot(key, value)) sum += value.ToInteger();
    table.EndIteration();
  });
  EXPECT_EQ(sum, 3);
  SquirrelObject instance = Run("class K {} return K();");
  BALANCED(EXPECT_FALSE(instance.StartIteration()));
}

// Two objects are released after Shutdown, yet the message is expected exactly once. keep is still
// alive when Init(v) reattaches the VM, so its release at the end of scope is not captured here.
TEST_F(SquirrelObjectTest, ReleaseWithoutAVMPrintsTheReleaseMessageOnce) {
  auto* table = new SquirrelObject(ScriptVM::CreateTable());
  auto* zero = new SquirrelObject(0);
  SquirrelObject keep = ScriptVM::GetRootTable();
  HSQUIRRELVM v = vm();
  ScriptVM::Shutdown();
  testing::internal::CaptureStdout();
  delete table;
  delete zero;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "SquirrelObject::~SquirrelObject - Cannot release\n");
  ASSERT_TRUE(ScriptVM::Init(v));
}

TEST_F(SquirrelObjectTest, NativePointersOfHeldInstances) {
  RegisterTestBindings();
  // Reading the pointer as the wrong class throws. GetInstance returns null both for a class
  // mismatch and for a value that is not an instance.
  SquirrelObject point = Run("return testPoint(4, 5);");
  SquirrelObject table = ScriptVM::CreateTable();
  BALANCED({
    EXPECT_EQ(point.GetNativePointer<TestPoint*>()->x, 4);
    EXPECT_EQ(SquirrelObject().GetNativePointer<TestPoint*>(), nullptr);
    EXPECT_THROW(point.GetNativePointer<TestPos*>(), SquirrelError);
    EXPECT_EQ(GetInstance<TestPos>(point), nullptr);
    EXPECT_EQ(GetInstance<TestPoint>(table), nullptr);
  });
  SquirrelObject error;
  // Reads the VM's last error into a SquirrelObject and pops it again. The checks above must leave
  // that error null.
  BALANCED(sq_getlasterror(vm()); error.AttachToStack(-1); sq_poptop(vm()));
  EXPECT_TRUE(error.IsNull());
}

}  // namespace

namespace {

// Pushes 6 and returns 1, meaning one result is on the stack.
SQInteger NativeSix(HSQUIRRELVM v) {
  sq_pushinteger(v, 6);
  return 1;
}

// Traced: appending 1 and "two", then extending by 1, gives length 3. Reversing puts 1 last, so
// the pops yield 1, then "two", then null. Popping the now empty array also yields null.
TEST_F(SquirrelObjectTest, ArraysClonesAndDelegates) {
  SquirrelObject array = ScriptVM::CreateArray(0);
  BALANCED({
    array.ArrayAppend(1);
    array.ArrayAppend("two");
    EXPECT_TRUE(array.ArrayExtend(1));
    EXPECT_EQ(array.Len(), 3);
    EXPECT_TRUE(array.ArrayReverse());
    EXPECT_EQ(array.ArrayPop().ToInteger(), 1);
    EXPECT_STREQ(array.ArrayPop().ToString(), "two");
    EXPECT_TRUE(array.ArrayPop().IsNull());
    EXPECT_EQ(array.Len(), 0);
    EXPECT_TRUE(array.ArrayPop().IsNull());
    EXPECT_TRUE(array.ArrayResize(2));
    EXPECT_EQ(array.Clone().Len(), 2);
    EXPECT_TRUE(SquirrelObject(5).Clone().IsNull());
  });
  SquirrelObject table = ScriptVM::CreateTable();
  SquirrelObject delegate = ScriptVM::CreateTable();
  BALANCED({
    EXPECT_FALSE(table.SetDelegate(array));
    EXPECT_TRUE(table.SetDelegate(delegate));
    EXPECT_TRUE(table.GetDelegate().SameHandle(delegate));
    EXPECT_FALSE(array.SetDelegate(delegate));
  });
  // Derived's base is the root's Base, and Base has no base, so GetBase returns null.
  SquirrelObject derived = Run("class Base {} class Derived extends Base {} return Derived;");
  BALANCED({
    EXPECT_TRUE(derived.GetBase().SameHandle(ScriptVM::GetRootTable().GetValue("Base")));
    EXPECT_TRUE(derived.GetBase().GetBase().IsNull());
  });
}

TEST_F(SquirrelObjectTest, DescriptorRegistrations) {
  static const NativeFunctionEntry functions[] = {{"six", &NativeSix, 0, nullptr}, {nullptr, nullptr, 0, nullptr}};
  // Only the first two entries are filled: the integer ANSWER and the string GREETING.
  ConstantEntry constants[3] = {};
  constants[0].name = "ANSWER";
  constants[0].type = OT_INTEGER;
  constants[0].value.integer = 42;
  constants[1].name = "GREETING";
  constants[1].type = OT_STRING;
  constants[1].value.text = "hi";
  const StaticTableDesc table = {"described", functions, constants, nullptr};
  static const StaticClassDesc classDesc = {"DescribedClass", nullptr, functions};
  BALANCED({
    EXPECT_EQ(RegisterStaticTable(vm(), table), 1);
    EXPECT_EQ(RegisterStaticClass(vm(), classDesc), 1);
    EXPECT_EQ(RegisterStaticClass(vm(), StaticClassDesc{"Orphan", "NoSuchBase", nullptr}), 0);
    EXPECT_FALSE(RegisterNativeClass(vm(), "NativeDescribed", TypeTagOf<int>(), nullptr).IsNull());
  });
  // The table's function and both constants, plus the class's function, are read back from script.
  SquirrelObject result = Run("return [described.six(), described.ANSWER, described.GREETING, DescribedClass.six()];");
  EXPECT_EQ(result.GetInt(0), 6);
  EXPECT_EQ(result.GetInt(1), 42);
  EXPECT_STREQ(result.GetString(2), "hi");
  EXPECT_EQ(result.GetInt(3), 6);
}

}  // namespace
