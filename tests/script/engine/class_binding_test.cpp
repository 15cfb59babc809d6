/*
 * Runs scripts against the bound test types to check what the class bindings give a script. It
 * covers methods, statics and member variables, constants and bound variables, and copies versus
 * pointer views. It also covers script subclasses and their tags, the hierarchy tables,
 * constructor rules, a missing base, and the freeing of native objects by release hooks. Each test
 * gets a fresh VM with every test binding from the fixture.
 */
#include "binding_fixture.h"

namespace {

class ClassBindingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    RegisterTestBindings();
  }
};

TEST_F(ClassBindingTest, MethodsStaticsAndMembersFromAScript) {
  // Worked through: setX takes x from 3 to 4, and y = 2.7 is stored as 2 in the int member. add(2,
  // 3) gives 5, and the point equals testPoint(4, 2).
  SquirrelObject result = Run(
      "local p = testPoint(3, 4);"
      "p.setX(p.getX() + 1);"
      "p.y = 2.7;"
      "return [p.x, p.y, p.describe(), testPoint.add(2, 3), p.equals(testPoint(4, 2))];");
  BALANCED({
    EXPECT_EQ(result.GetInt(0), 4);
    EXPECT_EQ(result.GetInt(1), 2);
    EXPECT_STREQ(result.GetString(2), "point");
    EXPECT_EQ(result.GetInt(3), 5);
    EXPECT_TRUE(result.GetBool(4));
  });
}

TEST_F(ClassBindingTest, ConstantsAndStaticVariables) {
  testCounter = 41;
  // testCounter is the native unsigned global, so the script's write of 42 shows on the C++ side.
  SquirrelObject result = Run("testCounter = testCounter + 1; return [testSEVEN, testTEXT, testCounter];");
  EXPECT_EQ(result.GetInt(0), 7);
  EXPECT_STREQ(result.GetString(1), "hello");
  EXPECT_EQ(result.GetInt(2), 42);
  EXPECT_EQ(testCounter, 42u);
  EXPECT_EQ(ErrorOf("testSEVEN = 8;"), "setVar(): Cannot write to constant: testSEVEN");
  EXPECT_EQ(ErrorOf("return undefinedName;"), "getVarInfo: Could not retrieve UserData");
  // Binding a name again replaces its record.
  BALANCED({
    SquirrelObject root = ScriptVM::GetRootTable();
    BindConstant(root, 8, "testSEVEN");
    EXPECT_STREQ(root.GetVarTypeName("testSEVEN"), "int");
  });
  EXPECT_EQ(Run("return testSEVEN;").ToInteger(), 8);
}

TEST_F(ClassBindingTest, VariableKindsStoreWhatTheirSizeAndTypeHold) {
  struct Case {
    const char* script;
    int small;
    int flag;
  };
  // -1 marks a variable the case does not check. 300 keeps one byte as 44 (300 - 256), and -129
  // becomes 127 (-129 + 256). The bool kind stores 0 for 5 and 1 for true.
  const Case cases[] = {
      {"testSmall = 300;", 44, -1},
      {"testSmall = -129;", 127, -1},
      {"testFlag = 5;", -1, 0},
      {"testFlag = true;", -1, 1},
  };
  for (const Case& c : cases) {
    Run(c.script);
    if (c.small != -1) {
      EXPECT_EQ(testSmall, c.small) << c.script;
    }
    if (c.flag != -1) {
      EXPECT_EQ(testFlag, c.flag) << c.script;
    }
  }
  EXPECT_EQ(Run("return testSmall;").ToInteger(), 127);
  // Writing a string to an int member stores 0 instead of failing.
  EXPECT_EQ(Run("local p = testPoint(1, 1); p.x = \"a\"; return p.x;").ToInteger(), 0);
}

TEST_F(ClassBindingTest, CopyTypeAndPointerType) {
  // A returned value is a copy; a pushed pointer is a view the native side owns.
  SquirrelObject pos = Run("local p = testMakePos(6); return [p.x, p.getCache(), p.describe(), p instanceof testPoint];");
  EXPECT_EQ(pos.GetInt(0), 6);
  EXPECT_EQ(pos.GetInt(1), 3);
  EXPECT_STREQ(pos.GetString(2), "position");
  EXPECT_TRUE(pos.GetBool(3));

  TestStream stream;
  SquirrelObject instance;
  BALANCED(instance = SquirrelObject(&stream));
  EXPECT_EQ(GetInstance<TestStream>(instance), &stream);
  instance.Reset();
  EXPECT_EQ(stream.position, 5);  // dropping the instance never touches the object
}

TEST_F(ClassBindingTest, ScriptSubclassesAndInstanceof) {
  SquirrelObject result = Run(
      "class Sub extends testPos { constructor() { base.constructor(); x = 2; } function twice() { return x * 2; } }"
      "local s = Sub();"
      "return [s.twice(), s.getX(), s.describe(), s instanceof testPoint, s instanceof testPos, testPointX(s)];");
  BALANCED({
    EXPECT_EQ(result.GetInt(0), 4);
    EXPECT_EQ(result.GetInt(1), 2);
    EXPECT_STREQ(result.GetString(2), "position");
    EXPECT_TRUE(result.GetBool(3));
    EXPECT_TRUE(result.GetBool(4));
    EXPECT_EQ(result.GetInt(5), 2);
  });
  SquirrelObject sub = Run("return Sub;");
  SQUserPointer tag = reinterpret_cast<SQUserPointer>(1);
  // The tag is preset to a non-null value, so reading back null shows that the script class Sub
  // has none.
  sub.GetTypeTag(&tag);
  EXPECT_EQ(tag, nullptr);
  // A subclass that skips the base constructor has no native object.
  EXPECT_EQ(ErrorOf("class Bare extends testPoint { constructor() {} } return Bare().getX();"),
            "Invalid Instance Type");
}

TEST_F(ClassBindingTest, TheHierarchyArrayAndTypeTables) {
  // testPos's __ca is the same array as testPoint's, with testPoint first. The two share one __ot
  // table, while testRect has its own.
  SquirrelObject result = Run(
      "local p = testPos();"
      "return [testPos.__ca.len(), testPos.__ca[0] == testPoint, testPos.__ca == testPoint.__ca,"
      "        testPoint.__ot == testPos.__ot, testRect.__ot == testPoint.__ot, p.__ot.len()];");
  EXPECT_EQ(result.GetInt(0), 2);
  EXPECT_TRUE(result.GetBool(1));
  EXPECT_TRUE(result.GetBool(2));
  EXPECT_TRUE(result.GetBool(3));
  EXPECT_FALSE(result.GetBool(4));
  EXPECT_EQ(result.GetInt(5), 2);  // the tags of testPos and testPoint
}

TEST_F(ClassBindingTest, DefaultConstructorTakesNoArguments) {
  // testRect has no constructor added, so it takes no arguments. testThing can be made from a
  // script but has no native object to call value on.
  EXPECT_EQ(ErrorOf("testRect(1);"), "wrong number of parameters");
  EXPECT_EQ(Run("return testRect().p1.x;").ToInteger(), 0);
  EXPECT_EQ(ErrorOf("return testThing().value();"), "Invalid Instance Type");
}

TEST_F(ClassBindingTest, AMissingBaseLeavesNoClass) {
  SquirrelObject missing;
  BALANCED({
    ClassDef<TestThing, false> orphan("testOrphan", "noSuchBase");
    orphan.AddMember(&TestThing::Value, "value");
    missing = orphan.GetClassObject();
  });
  EXPECT_TRUE(missing.IsNull());
  EXPECT_FALSE(ScriptVM::GetRootTable().Exists("testOrphan"));
}

TEST_F(ClassBindingTest, ReleaseHooksFreeNativeObjectsWithTheLastReference) {
  const int before = TestPoint::alive;
  // Two root slots hold one instance, and only deleting the second frees its TestPoint. The ten
  // unreferenced points made in the loop leave the count unchanged.
  Run("::held <- testPoint(1, 2); ::other <- ::held;");
  EXPECT_EQ(TestPoint::alive, before + 1);
  Run("delete ::held;");
  EXPECT_EQ(TestPoint::alive, before + 1);
  Run("delete ::other;");
  EXPECT_EQ(TestPoint::alive, before);
  Run("for (local i = 0; i < 10; i++) testPoint(i, i);");
  EXPECT_EQ(TestPoint::alive, before);
}

}  // namespace
