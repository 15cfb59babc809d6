/*
 * Checks through the real engine how bound natives are called from scripts. Arguments must have
 * exactly the parameter's type, bool parameters take the truth value, and missing arguments fail.
 * Results and thrown exceptions become script values and errors. Methods run only on instances of
 * their class, and registering a name again replaces it.
 */
#include "binding_fixture.h"

namespace {

// This is bound over testAdd to show that a second registration replaces the first; calling it
// returns null.
void Nothing() {}

class DispatchTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    RegisterTestBindings();
  }
};

TEST_F(DispatchTest, ArgumentsMustHaveExactlyTheParameterType) {
  // testPoint(1) passes one argument, so PointConstructor leaves its instance without a native
  // object, and it is refused like a table or a testThing.
  const char* refused[] = {
      "testAdd(\"12\", 1)", "testAdd(12.0, 1)", "testAdd(null, 1)", "testAdd(true, 1)",
      "testEcho(5)",        "testEcho(null)",   "testLength(testPoint(1, 1))",
      "testPointX({})",     "testPointX(testThing())", "testPointX(testPoint(1))",
  };
  for (const char* call : refused) {
    EXPECT_EQ(ErrorOf((std::string("return ") + call + ";").c_str()), "Incorrect function argument") << call;
  }
  EXPECT_EQ(Run("return testAdd(2, 3);").ToInteger(), 5);
  EXPECT_STREQ(Run("return testEcho(\"abc\");").ToString(), "abc");
  EXPECT_EQ(Run("return testLength(\"abcd\");").ToInteger(), 4);
  // A testPos is accepted where a TestPoint is expected. A pointer parameter accepts null, and
  // PointerX then returns -1.
  EXPECT_EQ(Run("return testPointX(testPos());").ToInteger(), 0);
  EXPECT_EQ(Run("return testPointerX(null);").ToInteger(), -1);
}

TEST_F(DispatchTest, BoolParametersTakeTheTruthValue) {
  struct Case {
    const char* argument;
    bool expected;
  };
  const Case cases[] = {{"null", false}, {"false", false}, {"0", false}, {"0.0", false}, {"1", true},
                        {"0.5", true},   {"\"\"", true},   {"{}", true},  {"testPoint(1, 1)", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run((std::string("return testTruth(") + c.argument + ");").c_str()).ToBool(), c.expected)
        << c.argument;
  }
}

// A missing trailing argument is refused for every parameter type, including
// those that take any value (the closure's own data is never handed over).
TEST_F(DispatchTest, MissingArgumentsAreIncorrect) {
  for (const char* call : {"testAdd(1)", "testEcho()", "testTruth()", "testIsNull()", "testPointX()"}) {
    EXPECT_EQ(ErrorOf((std::string("return ") + call + ";").c_str()), "Incorrect function argument") << call;
  }
  EXPECT_EQ(Run("return testAdd(1, 2, 3);").ToInteger(), 3);  // extra arguments are ignored
  EXPECT_TRUE(Run("return testIsNull(null);").ToBool());
}

TEST_F(DispatchTest, ResultsAreValues) {
  // The null text becomes null, and 4294967295 becomes -1 as a script integer. CountArguments
  // leaves this out of its count of 3.
  SquirrelObject result = Run("return [testNullText(), testBiggest(), testCountArguments(1, 2, 3)];");
  EXPECT_TRUE(result.GetValue(0).IsNull());
  EXPECT_EQ(result.GetInt(1), -1);
  EXPECT_EQ(result.GetInt(2), 3);
}

TEST_F(DispatchTest, EveryNativeExceptionBecomesAScriptError) {
  EXPECT_EQ(ErrorOf("testThrowsSquirrel();"), "custom failure");
  EXPECT_EQ(ErrorOf("testThrowsStd();"), "native went wrong");
  EXPECT_EQ(ErrorOf("testThrowsOther();"), "unknown error");
}

TEST_F(DispatchTest, MethodsRunOnlyOnInstancesOfTheirClass) {
  EXPECT_EQ(ErrorOf("return testPoint.getX.call({});"), "Invalid Instance Type");
  EXPECT_EQ(ErrorOf("return testPoint.getX.call(testRect());"), "Invalid Instance Type");
  // A base instance is refused for a method of the derived class, while a derived instance is
  // accepted for the base's getX.
  EXPECT_EQ(ErrorOf("return testPos.getCache.call(testPoint(1, 2));"), "Invalid Instance Type");
  EXPECT_EQ(Run("return testPoint.getX.call(testPos());").ToInteger(), 0);
  // A virtual method runs the object's own override.
  EXPECT_STREQ(Run("return testPoint.describe.call(testPos());").ToString(), "position");
}

TEST_F(DispatchTest, MetamethodsAndObjectResults) {
  // Plus adds the second point, read from stack index 2: (1 + 3, 2 + 4) gives (4, 6).
  SquirrelObject sum = Run("local s = testPoint(1, 2) + testPoint(3, 4); return [s.x, s.y];");
  EXPECT_EQ(sum.GetInt(0), 4);
  EXPECT_EQ(sum.GetInt(1), 6);
  // When the right operand is not a point, the test checks only that some error is thrown.
  EXPECT_NE(ErrorOf("return testPoint(1, 2) + 5;"), "");
  // l keeps the table alive after setLabel(null) drops the rect's reference.
  SquirrelObject label = Run("local r = testRect(); r.setLabel({name = \"box\"}); local l = r.label(); r.setLabel(null); return l;");
  EXPECT_STREQ(label.GetString("name"), "box");
}

TEST_F(DispatchTest, RegisteringANameAgainReplacesIt) {
  BALANCED(RegisterGlobalNative(&Nothing, "testAdd"));
  EXPECT_EQ(Run("return testAdd();").GetType(), OT_NULL);
}

}  // namespace
