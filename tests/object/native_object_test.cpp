// The object registry, deferred frees, universal ids and properties, through
// the real engine.
#include "support/object_fixture.h"

#include "object/property.h"

namespace {

// The fake clock that SetObjectRegistryClock installs; tests move it by hand to cross the free
// delay.
double g_now = 0.0;
int g_paused = 0;
double TestClock() { return g_now; }
// The shutdown's pause moves the clock on.
void NoPause(int ms) {
  // Counts the milliseconds the registry asked to wait, instead of sleeping.
  g_paused += ms;
  g_now += ms / 1000.0;
}

class RegistryTest : public ObjectModelTest {
 protected:
  void SetUp() override {
    ObjectModelTest::SetUp();
    g_now = 100.0;
    g_paused = 0;
    // Installed before any script runs, so every free request in these tests is timed by g_now.
    SetObjectRegistryClock(&TestClock, &NoPause);
    // Orc's OnDestroy counts into the root-table destroyed, which Destroyed reads back; Plain is a
    // script class with no native object behind it.
    Run("destroyed <- 0;"
        "class Orc extends testWorldObject { static __name = \"Orc\"; function OnDestroy() { ::destroyed++; } }"
        "class Plain { }");
  }
  int Destroyed() { return static_cast<int>(Run("return destroyed;").ToInteger()); }
};

TEST_F(RegistryTest, IdsComeFromACounterAndAreRegisteredOnce) {
  const std::uint64_t first = NewServerUniversalID();
  const std::uint64_t second = NewServerUniversalID();
  // The high 32 bits of these ids hold 1 and the low half counts up, so two calls differ by
  // exactly one.
  EXPECT_EQ(first >> 32, 1u);
  EXPECT_EQ(second, first + 1);

  TestWorldObject* orc = MakeRegistered("Orc");
  ASSERT_NE(orc, nullptr);
  EXPECT_EQ(FindObject(orc->GetUniversalID()), orc);
  // Each refused registration returns 1: the same object again, a null object, and an id already
  // taken; the first holder of the id stays findable.
  EXPECT_EQ(RegisterObject(orc, 0), 1);
  EXPECT_EQ(RegisterObject(nullptr, 5), 1);

  TestWorldObject* other = MakeRegistered("Orc");
  EXPECT_EQ(RegisterObject(other, orc->GetUniversalID()), 1);
  EXPECT_TRUE(LogContains("Error: Object Orc with uid " + std::to_string(orc->GetUniversalID()) +
                          " already exists"));
  EXPECT_EQ(FindObject(orc->GetUniversalID()), orc);
  // Freeing null, or an id nobody holds, also returns 1.
  EXPECT_EQ(FreeObject(nullptr, true), 1);
  EXPECT_EQ(FreeObjectById(12345, true), 1);
}

TEST_F(RegistryTest, ScriptsFetchObjectsByUniversalID) {
  TestWorldObject* orc = MakeRegistered("Orc");
  ASSERT_NE(orc, nullptr);
  SquirrelObject root = ScriptVM::GetRootTable();
  root.SetValue("orc", orc->GetScriptInstance());
  // vokFetchObject gives null for an unknown integer, for a default vokUniversalID and for a
  // string; only a non-id instance such as a Point raises an error.
  SquirrelObject found = Run(
      "local id = orc.vokGetUniversalID();"
      "return [vokFetchObject(id) == orc, vokFetchObject(5), vokFetchObject(vokUniversalID()),"
      "        id.vokGetCreationType(), vokFetchObject(\"x\")];");
  BALANCED({
    EXPECT_TRUE(found.GetBool(0));
    EXPECT_TRUE(found.GetValue(1).IsNull());
    EXPECT_TRUE(found.GetValue(2).IsNull());
    EXPECT_EQ(found.GetInt(3), OBJECT_CREATION_SERVER);
    EXPECT_TRUE(found.GetValue(4).IsNull());
  });
  EXPECT_EQ(ErrorOf("vokFetchObject(vokPoint(1, 2));"), "GetInstance: Invalid argument type");
}

TEST_F(RegistryTest, AFreeWaitsMoreThanTwoSecondsAndHappensOnce) {
  TestWorldObject* orc = MakeRegistered("Orc");
  ASSERT_NE(orc, nullptr);
  const std::uint64_t id = orc->GetUniversalID();
  SquirrelObject root = ScriptVM::GetRootTable();
  root.SetValue("orc", orc->GetScriptInstance());
  // The first request at 100.0 starts the wait; the second, half a second later, does not push the
  // free back, as the steps below show.
  Run("vokFreeObject(orc);");
  g_now += 0.5;
  Run("vokFreeObject(orc); vokFreeObject({}); vokFreeObject(3); vokFreeObject(null);");

  struct Step {
    double at;  // seconds after the first request
    bool freed;
  };
  // The free happens only once more than 2 s have passed: at exactly 2.0 the object is still
  // there, at 2.01 it is gone, and the flush at 5.0 finds it gone.
  for (const Step& step : {Step{1.0, false}, Step{2.0, false}, Step{2.01, true}, Step{5.0, true}}) {
    g_now = 100.0 + step.at;
    FlushDeferredFrees();
    EXPECT_EQ(FindObject(id) == nullptr, step.freed) << "at " << step.at;
  }
  // Two requests and two flushes after the free still run OnDestroy only once.
  EXPECT_EQ(Destroyed(), 1);
  EXPECT_TRUE(Run("return vokFetchObject(orc.vokGetUniversalID());").IsNull());
  // A script instance with no native object behind it is refused.
  EXPECT_EQ(ErrorOf("vokFreeObject(Plain());"), "GetInstance: Invalid argument type");
}

TEST_F(RegistryTest, ShutdownFreesWhatIsLeftOnceEach) {
  // With no free pending, shutdown does not pause.
  FreeAllObjects();
  EXPECT_EQ(g_paused, 0);  // nothing waited to be freed

  TestWorldObject* last = nullptr;
  for (int i = 0; i < 3; ++i) {
    last = MakeRegistered("Orc");
    ASSERT_NE(last, nullptr);
  }
  // One of three objects has a pending free; shutdown's pauses add up to 2000 ms through NoPause,
  // moving the fake clock on, then every registered object is freed and each OnDestroy runs once.
  ScheduleObjectFree(last);
  testing::internal::CaptureStdout();
  FreeAllObjects();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_paused, 2000);
  EXPECT_EQ(RegisteredObjectCount(), 0u);
  EXPECT_EQ(Destroyed(), 3);
  // Shutdown prints a header and a closing line of 58 dashes with nothing between them.
  EXPECT_EQ(console, "------------- FREEING OBJECTS LEFT IN MEMORY ------------- \n" + std::string(58, '-') + " \n");
}

TEST_F(RegistryTest, AFailingOnDestroyIsLoggedAndTheFreeGoesOn) {
  Run("class Broken extends testWorldObject { function OnDestroy() { throw \"boom\"; } }");
  TestWorldObject* broken = MakeRegistered("Broken");
  ASSERT_NE(broken, nullptr);
  const std::uint64_t id = broken->GetUniversalID();
  // A throwing OnDestroy still lets FreeObjectById return 0 and drop the object; the script error
  // only goes to the log.
  EXPECT_EQ(FreeObjectById(id, true), 0);
  EXPECT_EQ(FindObject(id), nullptr);
  EXPECT_TRUE(LogContains("Error: Call to script function OnDestroy() failed: "));
}

class UniversalIDTest : public ObjectModelTest {};

TEST_F(UniversalIDTest, ValueHalvesAndScriptClass) {
  // Value puts the first argument in the high half and the second, taken as unsigned 32 bits, in
  // the low half, so 0x80000001 is not sign-extended; a value splits back into the same two
  // halves.
  const UniversalID big(1, static_cast<int>(0x80000001u));
  EXPECT_EQ(big.Value(), 0x0000000180000001ull);
  EXPECT_EQ(UniversalID(big.Value()), big);
  EXPECT_EQ(UniversalID().Value(), 0u);

  // Script ids read the unique half as a signed integer, so 2147483649, which is 0x80000001, reads
  // back -2147483647; a non-numeric creation type reads back 0.
  SquirrelObject result = Run(
      "local a = vokUniversalID(1, 7);"
      "return [a.equals(vokUniversalID(1, 7)), a.equals(vokUniversalID(2, 7)), a.vokGetUniqueID(),"
      "        vokUniversalID().vokGetCreationType(), vokUniversalID(1, 2147483649).vokGetUniqueID(),"
      "        vokUniversalID(\"x\", 3).vokGetCreationType(), vokObjectCreationType_Client];");
  BALANCED({
    EXPECT_TRUE(result.GetBool(0));
    EXPECT_FALSE(result.GetBool(1));
    EXPECT_EQ(result.GetInt(2), 7);
    EXPECT_EQ(result.GetInt(3), 0);
    EXPECT_EQ(result.GetInt(4), -2147483647);
    EXPECT_EQ(result.GetInt(5), 0);
    EXPECT_EQ(result.GetInt(6), 2);
  });
  // One argument is not a valid form of the constructor.
  EXPECT_EQ(ErrorOf("vokUniversalID(1).vokGetUniqueID();"), "Invalid Instance Type");
}

class PropertyTest : public ObjectModelTest {
 protected:
  void SetUp() override {
    ObjectModelTest::SetUp();
    // Each property's __sid is the id passed to GetProperty below, 1 to 3; testRecordClass records
    // these three classes, which SetProperty needs to find them; HP and Ratio carry integer and
    // float limits, Label none.
    Run("class Thing extends testWorldObject { }"
        "class HP extends vokProperty { static __cid = 100; static __sid = 1; static __name = \"HP\";"
        "  static s_varMinValue = 0; static s_varMaxValue = 100; }"
        "class Ratio extends vokProperty { static __cid = 100; static __sid = 2;"
        "  static s_varMinValue = 0.0; static s_varMaxValue = 1.0; }"
        "class Label extends vokProperty { static __cid = 100; static __sid = 3; static __name = \"Label\"; }"
        "testRecordClass(HP); testRecordClass(Ratio); testRecordClass(Label);");
    thing_ = MakeRegistered("Thing");
    ASSERT_NE(thing_, nullptr);
    SquirrelObject root = ScriptVM::GetRootTable();
    root.SetValue("thing", thing_->GetScriptInstance());
  }
  void TearDown() override {
    thing_->changes.clear();  // the values belong to this test's VM
    ObjectModelTest::TearDown();
  }
  TestWorldObject* thing_ = nullptr;
};

TEST_F(PropertyTest, LimitsClampAndOnlyChangesNotify) {
  struct Case {
    const char* script;  // sets one property from a script
    int id;
    const char* stored;  // the stored value as the script reads it back
    bool notifies;
  };
  // Integer limits clamp -5 to 0 and 250 to 100, float limits clamp 1.5 to 1 and -0.5 to 0;
  // setting the same value of the same type again is not reported, while the string "50" after the
  // integer 50 is.
  const Case cases[] = {
      {"thing.SetProperty(HP, -5)", 1, "0", true},
      {"thing.SetProperty(HP, 250)", 1, "100", true},
      {"thing.SetProperty(HP, 50)", 1, "50", true},
      {"thing.SetProperty(HP, 50)", 1, "50", false},
      {"thing.SetProperty(HP, \"50\")", 1, "50", true},  // the type changed
      {"thing.SetProperty(Ratio, 1.5)", 2, "1", true},
      {"thing.SetProperty(Ratio, -0.5)", 2, "0", true},
      {"thing.SetProperty(Ratio, 0.25)", 2, "0.25", true},
      {"thing.SetProperty(Ratio, 7)", 2, "7", true},  // float limits leave integers alone
      {"thing.SetProperty(Label, \"orc\")", 3, "orc", true},
      {"thing.SetProperty(Label, \"orc\")", 3, "orc", false},
      {"thing.SetProperty(Label, \"elf\")", 3, "elf", true},
  };
  for (const Case& c : cases) {
    const std::size_t before = thing_->changes.size();
    // SetProperty returns 0 on success.
    EXPECT_EQ(Run((std::string("return ") + c.script + ";").c_str()).ToInteger(), 0) << c.script;
    const SquirrelObject stored = thing_->GetProperty(c.id, SquirrelObject());
    EXPECT_EQ(ScriptValueToString(stored), c.stored) << c.script;
    // Each call reports at most one change, for the property's id, with its class known.
    EXPECT_EQ(thing_->changes.size(), before + (c.notifies ? 1 : 0)) << c.script;
    if (c.notifies) {
      EXPECT_EQ(thing_->changes.back().id, c.id);
      EXPECT_TRUE(thing_->changes.back().hadClass);
    }
  }
}

TEST_F(PropertyTest, FailuresAndDefaults) {
  // A value without a change test replaces a stored one of its type with a
  // warning, and still notifies.
  EXPECT_EQ(Run("return thing.SetProperty(Label, {});").ToInteger(), 0);
  EXPECT_FALSE(LogContains("Warning: SetProperty"));
  EXPECT_EQ(Run("return thing.SetProperty(Label, {});").ToInteger(), 0);
  EXPECT_TRUE(LogContains("Warning: SetProperty called for unsupported property value type 167772192, "
                          "property name Label"));
  // Both table sets were reported, the warned one too.
  EXPECT_EQ(thing_->changes.size(), 2u);

  // A class with an id testRecordClass never saw makes SetProperty return 1 and log two error
  // lines.
  EXPECT_EQ(Run("class Unknown extends vokProperty { static __sid = 9; static __name = \"Unknown\"; }"
                "return thing.SetProperty(Unknown, 1);")
                .ToInteger(),
            1);
  EXPECT_TRUE(LogContains("Error: SetProperty could not find property class for property id 9"));
  EXPECT_TRUE(LogContains("Failed to set property for script class Unknown. Ensure the property class exists and "
                          "properly extends vokProperty."));

  // A class defined after the start inherits HP's ids, but is no HP.
  EXPECT_EQ(Run("class LateHP extends HP { } return thing.SetProperty(LateHP, 7);").ToInteger(), 1);
  EXPECT_TRUE(LogContains("Error: SetProperty could not find property class for property id -1"));
  // The failed set leaves property 1 unset.
  EXPECT_TRUE(thing_->GetProperty(1, SquirrelObject()).IsNull());

  const int logged = CountInLog("SetProperty");
  // An instance instead of a class, or a missing value, returns 1 without logging; GetProperty
  // returns its second argument when the property is unset, and null when no default or no class
  // is given.
  SquirrelObject results = Run(
      "return [thing.SetProperty(HP(), 5), thing.SetProperty(HP), thing.GetProperty(HP, 42),"
      "        thing.GetProperty(HP), thing.GetProperty()];");
  BALANCED({
    EXPECT_EQ(results.GetInt(0), 1);
    EXPECT_EQ(results.GetInt(1), 1);
    EXPECT_EQ(results.GetInt(2), 42);
    EXPECT_TRUE(results.GetValue(3).IsNull());
    EXPECT_TRUE(results.GetValue(4).IsNull());
  });
  EXPECT_EQ(CountInLog("SetProperty"), logged);
}

}  // namespace
