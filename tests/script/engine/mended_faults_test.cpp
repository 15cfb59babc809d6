// Scripts that once reached freed or wild memory through the binding, or got
// the binding's own data, and now get a script error.
#include "binding_fixture.h"

namespace {

class MendedFaultsTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    RegisterTestBindings();
  }
};

TEST_F(MendedFaultsTest, AForgedRecordSlotIsNotTakenForARecord) {
  EXPECT_EQ(ErrorOf("::_vtestSEVEN <- 5; return testSEVEN;"), "getVarInfo: Could not retrieve UserData");
  // A member record (an offset) moved into a table is no table variable.
  EXPECT_EQ(ErrorOf("::_vstolen <- testPoint._vx; return ::stolen;"), "getVarInfo: Could not retrieve UserData");
  EXPECT_EQ(ErrorOf("local p = testPoint(1, 2); p._vx = {}; return p.x;"),
            "getInstanceVarInfo: Could not retrieve UserData");
}

TEST_F(MendedFaultsTest, InstancesWithoutANativeObjectRaiseInvalidInstanceType) {
  const char* scripts[] = {
      "return testPoint.instance().x;",
      "testPoint.instance().x = 1;",
      "return testPoint.instance().getX();",
      "return testPoint(1).x;",  // a constructor form it refuses binds no object
      "return testThing().value();",
  };
  for (const char* script : scripts) EXPECT_EQ(ErrorOf(script), "Invalid Instance Type") << script;
}

TEST_F(MendedFaultsTest, AViewKeepsItsOwnerAlive) {
  const int before = TestRect::alive;
  Run("::view <- testRect().p1;");
  EXPECT_EQ(TestRect::alive, before + 1);
  EXPECT_EQ(Run("::view.x = 5; return ::view.x;").ToInteger(), 5);
  Run("delete ::view;");
  EXPECT_EQ(TestRect::alive, before);
}

TEST_F(MendedFaultsTest, MethodsNeverRunOnAnObjectOfAnotherClass) {
  // "__ot" is filled from the instance's own class chain only...
  EXPECT_EQ(Run("return testPos().__ot.len();").ToInteger(), 2);
  // ...and dispatch never trusts it: swapping it in changes nothing.
  EXPECT_EQ(ErrorOf("local r = testRect(); r.__ot = testPos().__ot; return testPoint.getX.call(r);"),
            "Invalid Instance Type");
}

TEST_F(MendedFaultsTest, RebindingALiveInstanceIsRefused) {
  const int before = TestPoint::alive;
  EXPECT_EQ(ErrorOf("local p = testPoint(1, 2); p.constructor(3, 4);"), "Invalid Instance Type");
  EXPECT_EQ(ErrorOf("testPoint.constructor.call({}, 3, 4);"), "Invalid Instance Type");
  EXPECT_EQ(TestPoint::alive, before);
  // A constructor run on an instance of another native class (even a derived
  // one, whose methods expect more than it would get) binds nothing.
  EXPECT_EQ(ErrorOf("testPoint.constructor.call(testPos.instance(), 1, 2);"), "Invalid Instance Type");
  EXPECT_EQ(ErrorOf("testPoint.constructor.call(testThing(), 1, 2);"), "Invalid Instance Type");
  EXPECT_EQ(ErrorOf("return testPos.instance().getCache();"), "Invalid Instance Type");
  EXPECT_EQ(TestPoint::alive, before);
}

TEST_F(MendedFaultsTest, APushThroughAReboundRootNameIsRefused) {
  TestStream stream;
  Run("::testStream <- testPoint;");
  BALANCED(EXPECT_THROW(SquirrelObject value(&stream), SquirrelError));
  // A view over a native value is never made of a class expecting more.
  Run("::testPoint <- testPos;");
  EXPECT_EQ(ErrorOf("return testRect().p1.getCache();"), "getVar(): Could not create instance: testPoint");
}

TEST_F(MendedFaultsTest, AHandlerCalledFromACoroutineLeavesTheBindingOnItsVM) {
  HSQUIRRELVM main = vm();
  SquirrelObject root = ScriptVM::GetRootTable();
  Run("local t = newthread(function() { return testSEVEN + testRect().p1.x; }); ::fromThread <- t.call();");
  EXPECT_EQ(ScriptVM::GetVMPtr(), main);
  EXPECT_TRUE(ScriptVM::GetRootTable().SameHandle(root));
  EXPECT_EQ(root.GetInt("fromThread"), 7);
}

}  // namespace
