/*
 * Runs script snippets against the registered test types to check variable bindings. It covers
 * class-typed members whose views write back into their owning instance, a class-typed global
 * changed through its view, members reached from script subclasses, recorded type names, and a
 * table delegate that is set up only once across bindings. Each test gets the fixture's setup
 * followed by RegisterTestBindings, so every snippet can use testRect, testPoint and the other
 * bound names.
 */
#include "binding_fixture.h"

namespace {

class VarBindingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    // Registration comes after the base setup, which it builds on; reversing the two calls would
    // register into state the base setup has not prepared.
    RegisterTestBindings();
  }
};

TEST_F(VarBindingTest, MemberViewsWriteIntoTheOwner) {
  // Writing through view changes r's own p1. Assigning q to r.p2 copies q's values, so the later
  // q.x = 1 leaves r.p2.x at 7.
  SquirrelObject result = Run(
      "local r = testRect(); local view = r.p1; view.x = 5;"
      "local q = testPoint(7, 8); r.p2 = q; q.x = 1;"
      "return [r.p1.x, r.p2.x, r.p2.y];");
  EXPECT_EQ(result.GetInt(0), 5);
  EXPECT_EQ(result.GetInt(1), 7);
  EXPECT_EQ(result.GetInt(2), 8);
  // A plain integer and an instance of an unrelated class give the same mismatch message; null
  // only has to fail, whatever its message.
  EXPECT_EQ(ErrorOf("testRect().p1 = 5;"), "INSTANCE type assignment mismatch");
  EXPECT_EQ(ErrorOf("testRect().p1 = testThing();"), "INSTANCE type assignment mismatch");
  EXPECT_NE(ErrorOf("testRect().p1 = null;"), "");
}

TEST_F(VarBindingTest, AGlobalOfClassTypeChangesThroughItsView) {
  // The native global is reset first, so the check sees the script's write and not a value left
  // from an earlier test.
  testGlobalPoint.x = 1;
  Run("testGlobalPoint.x = 9;");
  EXPECT_EQ(testGlobalPoint.x, 9);
  // The static handler's mask lets no instance through.
  EXPECT_NE(ErrorOf("testGlobalPoint = testPoint(1, 1);"), "");
  EXPECT_EQ(ErrorOf("testGlobalPoint = 5;"), "INSTANCE type assignment mismatch");
}

TEST_F(VarBindingTest, MembersOfScriptSubclassesAreReached) {
  // A script class extending the bound testPos still reaches the native member x, and getX reads
  // back what the script set.
  EXPECT_EQ(Run("class S extends testPos { } local s = S(); s.x = 3; return s.getX();").ToInteger(), 3);
  // The other two expect the binding's own messages: one for a value of the wrong instance type,
  // one for a member no handler knows.
  EXPECT_EQ(ErrorOf("return testPoint.instance().x;"), "Invalid Instance Type");
  EXPECT_EQ(ErrorOf("return testRect().missingMember;"), "getInstanceVarInfo: Could not retrieve UserData");
}

TEST_F(VarBindingTest, TypeNamesAreRecorded) {
  SquirrelObject root = ScriptVM::GetRootTable();
  // GetVarTypeName gives the recorded type name of each bound variable, and null for testAdd,
  // which has no recorded variable type.
  BALANCED({
    EXPECT_STREQ(root.GetVarTypeName("testCounter"), "uint");
    EXPECT_STREQ(root.GetVarTypeName("testTEXT"), "const SQChar *");
    EXPECT_STREQ(root.GetVarTypeName("testGlobalPoint"), "testPoint");
    EXPECT_EQ(root.GetVarTypeName("testAdd"), nullptr);
  });
  // An instance made by the script reports its bound class name.
  SquirrelObject point = Run("return testPoint(1, 2);");
  BALANCED(EXPECT_STREQ(point.GetTypeName(), "testPoint"));
}

TEST_F(VarBindingTest, HandlersAreInstalledOnce) {
  SquirrelObject table = ScriptVM::CreateTable();
  // Static storage keeps the bound addresses alive for as long as the table may read through them.
  static unsigned int first = 1;
  static unsigned int second = 2;
  BALANCED(BindVariable(table, &first, "a"));
  SquirrelObject delegate = table.GetDelegate();
  BALANCED(BindVariable(table, &second, "b"));
  // The second binding reuses the delegate the first one installed. Both values stay readable, so
  // 1 + 2 gives 3.
  EXPECT_TRUE(table.GetDelegate().SameHandle(delegate));
  EXPECT_EQ(table.GetInt("a") + table.GetInt("b"), 3);
}

}  // namespace
