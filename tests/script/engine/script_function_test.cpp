/*
 * Exercises SquirrelFunction calls into script: how each native argument type is pushed, how int
 * and bool results are converted, and how failures throw SquirrelError with the VM stack left
 * where it was. It also covers repeated failing callbacks and CallScriptFunctionWithClock, which
 * passes the clock value as the only argument and returns 0 or 1 instead of a result.
 */
#include "binding_fixture.h"

namespace {

using ScriptFunctionTest = BindingTest;

// One call per argument kind: integer, float, bool, C string, a script table, a TestPos by value
// and a TestStream pointer.
TEST_F(ScriptFunctionTest, PassesEveryArgumentType) {
  RegisterTestBindings();
  Run("function describe(i, f, b, s, o, pos, stream) {"
      "  return i + \"|\" + f + \"|\" + b + \"|\" + s + \"|\" + o.k + \"|\" + pos.x + \"|\" + pos.getCache()"
      "       + \"|\" + stream.position();"
      "}"
      "function keep(i, f, b, s, o, pos, stream) { ::lastPos <- pos; ::lastNull <- (stream == null); return 1; }");
  SquirrelObject table = ScriptVM::CreateTable();
  table.SetValue("k", "obj");
  TestPos pos;
  pos.x = 9;
  pos.cache = 4;
  TestStream stream;
  SquirrelObject root = ScriptVM::GetRootTable();
  BALANCED({
    SquirrelFunction<void> call(root, "describe");
    call(3, 1.5f, true, "text", table, pos, &stream);
  });
  SquirrelObject text;
  BALANCED({
    SquirrelFunction<int> keep("keep");
    EXPECT_EQ(keep(3, 1.5, false, "t", table, pos, static_cast<TestStream*>(nullptr)), 1);
  });
  EXPECT_TRUE(root.GetBool("lastNull"));
  // The position arrived as a new instance holding a copy.
  Run("::lastPos.x = 100;");
  EXPECT_EQ(pos.x, 9);
}

TEST_F(ScriptFunctionTest, IntAndBoolResults) {
  Run("function give(v) { return v; }");
  SquirrelObject values = Run("return [2.5, \"x\", null, 0.0, {}, 3, false, true];");
  BALANCED({
    SquirrelFunction<int> asInt("give");
    EXPECT_EQ(asInt(values.GetValue(0)), 2);
    try {
      asInt(values.GetValue(1));
      FAIL();
    } catch (const SquirrelError& e) {
      EXPECT_STREQ(e.desc(), "sq_get*() failed (type error)");
    }
    SquirrelFunction<bool> asBool("give");
    EXPECT_FALSE(asBool(values.GetValue(2)));
    EXPECT_FALSE(asBool(values.GetValue(3)));
    EXPECT_TRUE(asBool(values.GetValue(4)));
    EXPECT_TRUE(asBool(values.GetValue(5)));
    EXPECT_FALSE(asBool(values.GetValue(6)));
    EXPECT_TRUE(asBool(values.GetValue(7)));
  });
}

TEST_F(ScriptFunctionTest, FailuresThrowAndLeaveTheStackAsItWas) {
  Run("function fails(a, b) { throw \"inner problem\"; }");
  BALANCED({
    SquirrelFunction<void> missing("neverDefined");
    try {
      // A function that was never defined gives only the generic "SquirrelFunction<> call failed"
      // text.
      missing();
      FAIL();
    } catch (const SquirrelError& e) {
      EXPECT_STREQ(e.desc(), "SquirrelFunction<> call failed");
    }
  });
  BALANCED({
    SquirrelFunction<void> fails("fails");
    EXPECT_THROW(fails(1, "a"), SquirrelError);
  });
  // The runtime error handler reported the script's own text first.
  EXPECT_TRUE(LogContains("inner problem"));
  EXPECT_EQ(GetLastRuntimeError(), "inner problem");
}

TEST_F(ScriptFunctionTest, APushThatCannotBeMadeFailsCleanly) {
  RegisterTestBindings();
  // Rebinding the root name testPos to 5 leaves no class to build the copy from, so pushing a
  // TestPos by value fails with the registration-name message.
  Run("function take(p) {} ::testPos <- 5;");
  TestPos pos;
  BALANCED({
    SquirrelFunction<void> take("take");
    try {
      take(pos);
      FAIL();
    } catch (const SquirrelError& e) {
      EXPECT_STREQ(e.desc(), "Push(): could not create INSTANCE copy (check registration name)");
    }
  });
}

// An onTick that fails every frame must not eat the stack.
TEST_F(ScriptFunctionTest, ARepeatedlyFailingCallbackLeaksNoSlots) {
  Run("function onTick(t) { throw \"tick failed\"; }");
  // Null print functions silence the error report that each of the 2000 failing frames would
  // otherwise produce.
  sq_setprintfunc(vm(), nullptr, nullptr);  // no report for each of the frames
  const SQInteger top = sq_gettop(vm());
  // Each frame builds and destroys its own SquirrelFunction inside the try. If even one slot
  // stayed behind per failure, the top would differ by at least 2000.
  for (int frame = 0; frame < 2000; ++frame) {
    try {
      SquirrelFunction<void> tick("onTick");
      tick(0.5f);
    } catch (const SquirrelError&) {
    }
  }
  EXPECT_EQ(sq_gettop(vm()), top);
}

TEST_F(ScriptFunctionTest, CallWithClockIgnoresTheResultAndLogsFailures) {
  Run("function onInit(t) { ::seen <- t; } function badInit(t) { throw \"no init\"; }");
  // The clock returns 12.5, which onInit receives as t and stores in ::seen.
  SetScriptClock([] { return 12.5; });
  // An empty name returns 0; no function is called.
  EXPECT_EQ(CallScriptFunctionWithClock(""), 0);
  BALANCED(EXPECT_EQ(CallScriptFunctionWithClock("onInit"), 0));
  EXPECT_EQ(ScriptVM::GetRootTable().GetFloat("seen"), 12.5f);
  // A throwing script function and a missing one both return 1. Each logs the LogScriptCallFailure
  // form with the function's name.
  BALANCED(EXPECT_EQ(CallScriptFunctionWithClock("badInit"), 1));
  EXPECT_TRUE(LogContains("Error: Call to script function badInit() failed: SquirrelFunction<> call failed"));
  BALANCED(EXPECT_EQ(CallScriptFunctionWithClock("missingInit"), 1));
  EXPECT_TRUE(LogContains("Error: Call to script function missingInit() failed: "));
  // Clears the clock installed above.
  SetScriptClock(nullptr);
}

}  // namespace
