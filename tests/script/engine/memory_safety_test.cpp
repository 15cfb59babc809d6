// What scripts can do to native memory through the binding: objects lent to
// one call, owners held by views, exceptions at raw native entry points,
// refusals of the variable handlers, records shared along a class chain and
// pushes of pointers.
#include "binding_fixture.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

// ---- raw natives that throw, for every way one can be installed ----
SQInteger RawThrowsStd(HSQUIRRELVM) { throw std::runtime_error("raw went wrong"); }
// Throws SquirrelError instead of a standard exception. The entry-point test expects the text of
// either kind to surface unchanged as the script error.
SQInteger RawThrowsSquirrel(HSQUIRRELVM) { throw SquirrelError("raw custom failure"); }
// A constructor binding an object of another class than the instance's.
SQInteger RawMismatchedConstructor(HSQUIRRELVM v) {
  // This constructor is registered below on a class tagged as TestThing, yet it binds a TestPoint.
  // The test expects the call to fail with "Invalid Instance Type" and TestPoint::alive to end
  // where it began. So the TestPoint made here must not outlive the refused call.
  return BindNativeInstance<TestPoint>(v, new TestPoint(), &ReleaseHook<TestPoint>);
}

// Installed as both the print and the error function, so the error report itself throws while a
// script error is being handled.
void ThrowingPrint(HSQUIRRELVM, const SQChar*, ...) { throw std::runtime_error("print failed"); }

// Storage for the refusals of the variable handlers.
unsigned char textBuffer[8] = {7, 'a', 0};
const char* fixedText = "fixed";

struct Unbound {};

// Detection idiom: Pushable<T> is true exactly when a call Push(vm, T) would compile. The
// static_asserts at the end check pushability at compile time this way.
template <typename T, typename = void>
struct Pushable : std::false_type {};
template <typename T>
struct Pushable<T, std::void_t<decltype(Push(std::declval<HSQUIRRELVM>(), std::declval<T>()))>> : std::true_type {};

class MemorySafetyTest : public BindingTest {
 protected:
  // The base SetUp must run first so the test bindings are registered on a VM that already exists.
  void SetUp() override {
    BindingTest::SetUp();
    RegisterTestBindings();
  }
};

// Lends a heap stream and a heap rectangle to one script call. The script stores both, plus a view
// of r.p1, in globals. Both objects are deleted right after the call returns. The loop below
// expects every later use of those globals to raise "Invalid Instance Type" rather than reach
// freed memory.
TEST_F(MemorySafetyTest, APointerLentToACallIsTakenBackWhenItReturns) {
  Run("function onLend(s, r) { ::keptStream <- s; ::keptRect <- r; ::keptView <- r.p1; return s.position(); }");
  // If the lent rectangle had been copied into a script-owned TestRect, the count would stay
  // raised while the globals still hold it.
  const int rectsBefore = TestRect::alive;
  {
    auto* stream = new TestStream();
    auto* rect = new TestRect();
    SquirrelFunction<int> lend("onLend");
    BALANCED(EXPECT_EQ(lend(stream, rect), 5));
    delete stream;
    delete rect;
  }
  EXPECT_EQ(TestRect::alive, rectsBefore);
  const char* uses[] = {
      "return ::keptStream.position();",
      "return ::keptRect.p1;",
      "return ::keptView.x;",
      "::keptView.x = 3;",
      "return ::keptView.getX();",
  };
  for (const char* use : uses) EXPECT_EQ(ErrorOf(use), "Invalid Instance Type") << use;
  // A pointer pushed outside a call stays the native side's to manage.
  TestStream kept;
  SquirrelObject value(&kept);
  SquirrelFunction<int> position(value, "position");
  EXPECT_EQ(position(), 5);
}

// Each r.p1 read makes a fresh view; 200 are dropped inside the call. Worked numbers: p1.x = 2
// over 200 passes gives 400, plus kept.x, which is p2.x = 1, gives 401. The view kept in a global
// is invalid once the call returns.
TEST_F(MemorySafetyTest, ViewsDroppedDuringTheCallAreForgottenAndKeptOnesTakenBack) {
  Run("function onRead(r) { ::kept <- r.p2; local sum = 0; for (local i = 0; i < 200; i++) sum += r.p1.x;"
      " return sum + ::kept.x; }");
  TestRect rect;
  rect.p1.x = 2;
  rect.p2.x = 1;
  SquirrelFunction<int> read("onRead");
  EXPECT_EQ(read(&rect), 401);
  EXPECT_EQ(ErrorOf("return ::kept.x;"), "Invalid Instance Type");
}

// Each CycleRect stores a view of its own member, and a view keeps its owner alive. That makes
// each rectangle reachable from itself.
TEST_F(MemorySafetyTest, CyclesThroughViewsAreCollected) {
  const int before = TestRect::alive;
  Run("class CycleRect extends testRect { v = null; }"
      "for (local i = 0; i < 50; i++) { local r = CycleRect(); r.v = r.p1; r.v.x = i; }"
      "::held <- CycleRect(); ::held.v = ::held.p2;");
  // 50 rectangles from the loop plus ::held gives 51, all still alive before collection because of
  // their cycles.
  EXPECT_EQ(TestRect::alive, before + 51);
  sq_collectgarbage(vm());
  // Only the rectangle still reachable from the root survives, with its view.
  EXPECT_EQ(TestRect::alive, before + 1);
  // ::held.v is a view of p2, so writing 9 through it reads back as p2.x.
  EXPECT_EQ(Run("::held.v.x = 9; return ::held.p2.x;").ToInteger(), 9);
  Run("delete ::held;");
  sq_collectgarbage(vm());
  EXPECT_EQ(TestRect::alive, before);
}

TEST_F(MemorySafetyTest, RawNativeEntryPointsTurnExceptionsIntoScriptErrors) {
  // Entry lists end with an all-null entry. The same throwing list serves both the static table
  // and the static class.
  static const NativeFunctionEntry throwing[] = {{"fails", &RawThrowsStd, 0, nullptr},
                                                 {"failsCustom", &RawThrowsSquirrel, 0, nullptr},
                                                 {nullptr, nullptr, 0, nullptr}};
  static const NativeFunctionEntry delegated[] = {{"fromDelegate", &RawThrowsStd, 0, nullptr},
                                                  {nullptr, nullptr, 0, nullptr}};
  static const ConstantEntry noConstants[1] = {};
  const StaticTableDesc table = {"rawTable", throwing, noConstants, delegated};
  static const StaticClassDesc classDesc = {"RawClass", nullptr, throwing};
  // Installs throwing natives by every route: a native class constructor, two globals, a static
  // table with its delegate, a static class and a root closure.
  BALANCED({
    RegisterNativeClass(vm(), "testRawClass", TypeTagOf<TestThing>(), &RawMismatchedConstructor);
    ScriptVM::CreateFunctionGlobal(&RawThrowsStd, "testRawThrows", nullptr);
    ScriptVM::CreateFunctionGlobal(&RawThrowsSquirrel, "testRawThrowsMasked", "n");
    RegisterStaticTable(vm(), table);
    RegisterStaticClass(vm(), classDesc);
    ScriptVM::GetRootTable().SetValue("testRawClosure", ScriptVM::CreateClosure(&RawThrowsStd));
  });
  const int pointsBefore = TestPoint::alive;
  const std::pair<const char*, const char*> cases[] = {
      {"testRawClass();", "Invalid Instance Type"},
      {"testRawThrows();", "raw went wrong"},
      {"testRawThrowsMasked(1);", "raw custom failure"},
      {"rawTable.fails();", "raw went wrong"},
      {"rawTable.fromDelegate();", "raw went wrong"},
      {"RawClass.failsCustom();", "raw custom failure"},
      {"testRawClosure();", "raw went wrong"},
  };
  for (const auto& [script, text] : cases) EXPECT_EQ(ErrorOf(script), text) << script;
  EXPECT_EQ(TestPoint::alive, pointsBefore);
}

// After the error report throws, the script failure still reaches the caller as a SquirrelError.
// Reinstalling the handlers then leaves a VM that runs 1 + 1 normally.
TEST_F(MemorySafetyTest, AnErrorHandlerThatThrowsLeavesTheErrorToTheCaller) {
  sq_setprintfunc(vm(), &ThrowingPrint, &ThrowingPrint);
  BALANCED(EXPECT_THROW(Run("throw \"boom\";"), SquirrelError));
  InstallScriptHandlers(vm());
  EXPECT_EQ(Run("return 1 + 1;").ToInteger(), 2);
}

// Three refusals are set up. testName has an 8-byte text buffer, testFixed is a constant text, and
// testNowhere has address 0, so it has no storage for reads or writes.
TEST_F(MemorySafetyTest, EachRefusalOfAVariableRaisesItsOwnText) {
  BALANCED({
    SquirrelObject root = ScriptVM::GetRootTable();
    const auto* text = &ClassType<const char*>::Get();
    BindVarInfo(root, "testName",
                VarInfo(reinterpret_cast<std::uintptr_t>(textBuffer), VAR_TYPE_STRING, nullptr, text, 8, 0), false);
    BindVarInfo(root, "testFixed",
                VarInfo(reinterpret_cast<std::uintptr_t>(&fixedText), VAR_TYPE_CONST_STRING, nullptr, text, 4, 0),
                false);
    BindVarInfo(root, "testNowhere", VarInfo(0, VAR_TYPE_INT, nullptr, &ClassType<int>::Get(), 4, 0), false);
  });
  const std::pair<const char*, const char*> cases[] = {
      {"testName = 5;", "setVar(): A text variable takes a string: testName"},
      {"testFixed = \"other\";", "setVar(): Cannot write to a constant text: testFixed"},
      {"return testNowhere;", "getVar(): Variable has no storage: testNowhere"},
      {"testNowhere = 1;", "setVar(): Variable has no storage: testNowhere"},
      {"getroottable().getdelegate()._get.call(testPoint(), \"testSEVEN\");", "getVarInfo: Not a table"},
  };
  for (const auto& [script, text] : cases) {
    // An earlier error, caught, must not lend its text to the refusal.
    const std::string after = std::string("try { testSEVEN = 1; } catch (e) {}\n") + script;
    EXPECT_EQ(ErrorOf(after.c_str()), text) << script;
  }
  EXPECT_EQ(Run("testName = \"bcd\"; return testName;").ToString(), std::string("bcd"));
}

// Rebinds "x" on testPos to the offset of its cache field. testPoint keeps its own record, so
// testPoint(1, 2).x still reads 1. On testPos, writing 4 lands in cache: getCache gives 4 and getX
// gives 0.
TEST_F(MemorySafetyTest, BindingAMemberAgainOnADerivedClassLeavesTheBaseRecord) {
  BALANCED({
    SquirrelObject pos = ScriptVM::GetRootTable().GetValue("testPos");
    BindInstanceVariable<int>(pos, TypeTagOf<TestPos>(), OffsetOf<TestPos, int>(&TestPos::cache), "x");
  });
  EXPECT_EQ(Run("return testPoint(1, 2).x;").ToInteger(), 1);
  SquirrelObject seen = Run("local p = testPos(); p.x = 4; return [p.x, p.getX(), p.getCache()];");
  EXPECT_EQ(seen.GetInt(0), 4);
  EXPECT_EQ(seen.GetInt(1), 0);
  EXPECT_EQ(seen.GetInt(2), 4);
}

// Pointers to bound classes, const ones included, and raw user pointers have a Push overload;
// pointers to Unbound do not.
TEST_F(MemorySafetyTest, OnlyPointersToBoundClassesCanBePushed) {
  static_assert(Pushable<TestStream*>::value);
  static_assert(Pushable<const TestPoint*>::value);
  static_assert(Pushable<SQUserPointer>::value);
  static_assert(!Pushable<Unbound*>::value, "a pointer to a class never bound has no script class");
  static_assert(!Pushable<const Unbound*>::value);
}

}  // namespace
