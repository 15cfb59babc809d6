/*
 * Tests ScriptVM, the global entry to the engine: re-initializing with the current VM, shutting
 * down and starting a new VM, and registering natives with parameter masks. It also covers
 * compiling and running with or without an explicit this, the three-step call protocol (StartCall,
 * then PushCallArg for each argument, then FinishCall), and factory functions for tables, arrays,
 * strings, user data, closures and VM handles.
 */
#include "binding_fixture.h"

namespace {

using ScriptVMTest = BindingTest;

// Pushes 7 and returns 1, the engine's convention for "one return value is on the stack".
SQInteger ReturnsSeven(HSQUIRRELVM v) {
  sq_pushinteger(v, 7);
  return 1;
}

TEST_F(ScriptVMTest, InitWithTheCurrentVMKeepsTheRootTable) {
  SquirrelObject first = ScriptVM::GetRootTable();
  // Initializing again with the VM already in use must keep the same root table handle.
  ASSERT_TRUE(ScriptVM::Init(vm()));
  EXPECT_TRUE(ScriptVM::GetRootTable().SameHandle(first));
}

TEST_F(ScriptVMTest, ShutdownDetachesAndANewVMHasItsOwnRoot) {
  HSQUIRRELVM before = vm();
  SquirrelObject root = ScriptVM::GetRootTable();
  // Drops the root handle while the VM still exists. The object tests show that a SquirrelObject
  // released after Shutdown only prints "Cannot release".
  root.Reset();
  ScriptVM::Shutdown();
  EXPECT_EQ(ScriptVM::GetVMPtr(), nullptr);
  ASSERT_TRUE(ScriptVM::Init());
  EXPECT_NE(vm(), before);
  EXPECT_EQ(ScriptVM::GetRootTable().GetType(), OT_TABLE);
}

// The engine's own parameter-check errors for each composed mask.
TEST_F(ScriptVMTest, CreateFunctionChecksParametersByMask) {
  struct Case {
    const char* mask;
    const char* call;
    const char* error;  // null: the call succeeds
  };
  // A mask of 58 characters is accepted; one of 59 is refused before any function is created.
  const std::string fiftyEight(58, '.');
  // A null mask allows no arguments, so f(1) fails. "s" demands exactly one string. "*" accepts
  // any arguments, including none.
  const Case cases[] = {
      {nullptr, "f()", nullptr},
      {nullptr, "f(1)", "wrong number of parameters"},
      {"s", "f(\"a\")", nullptr},
      {"s", "f(1)", "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      {"s", "f()", "wrong number of parameters"},
      {"*", "f(1, \"a\", null, {})", nullptr},
      {"*", "f()", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask ? c.mask : "(null)") + " " + c.call);
    SquirrelObject root = ScriptVM::GetRootTable();
    // Each case replaces root.f with the same native under the case's mask.
    BALANCED(ScriptVM::CreateFunction(root, &ReturnsSeven, "f", c.mask));
    const std::string script = std::string("return ") + c.call + ";";
    if (c.error) {
      EXPECT_EQ(ErrorOf(script.c_str()), c.error);
    } else {
      EXPECT_EQ(Catch(script.c_str()).ToInteger(), 7);
    }
  }

  SquirrelObject root = ScriptVM::GetRootTable();
  BALANCED(ScriptVM::CreateFunction(root, &ReturnsSeven, "g58", fiftyEight.c_str()));
  EXPECT_TRUE(root.Exists("g58"));
  const std::string fiftyNine(59, '.');
  BALANCED(EXPECT_THROW(ScriptVM::CreateFunction(root, &ReturnsSeven, "g59", fiftyNine.c_str()), SquirrelError));
  EXPECT_FALSE(root.Exists("g59"));
  // Repeats the refused registration to read its text. g59 is still absent afterwards.
  try {
    ScriptVM::CreateFunction(root, &ReturnsSeven, "g59", fiftyNine.c_str());
  } catch (const SquirrelError& e) {
    EXPECT_STREQ(e.desc(), "CreateFunction: typeMask string too long.");
  }
}

TEST_F(ScriptVMTest, RunScriptWithoutThisRunsOnTheRootTable) {
  EXPECT_TRUE(Run("return this == getroottable();").ToBool());
  SquirrelObject table = ScriptVM::CreateTable();
  table.SetValue("mark", static_cast<SQInteger>(3));
  // Run against the given table, this.mark reads 3. The first check shows that without a table,
  // this is the root.
  SquirrelObject closure = ScriptVM::CompileBuffer("return this.mark;", "t.nut");
  SquirrelObject result;
  BALANCED(result = ScriptVM::RunScript(closure, &table));
  EXPECT_EQ(result.ToInteger(), 3);
}

TEST_F(ScriptVMTest, CompileAndRunFailuresThrowTheEngineText) {
  BALANCED(EXPECT_THROW(ScriptVM::CompileScript("/nonexistent/none.nut"), SquirrelError));
  try {
    ScriptVM::CompileScript("/nonexistent/none.nut");
  } catch (const SquirrelError& e) {
    EXPECT_STREQ(e.desc(), "cannot open the file");
  }
  BALANCED(EXPECT_THROW(ScriptVM::CompileBuffer("local = ;", "bad.nut"), SquirrelError));
  SquirrelObject closure = ScriptVM::CompileBuffer("throw \"stop here\";", "throw.nut");
  try {
    BALANCED(ScriptVM::RunScript(closure));
    FAIL();
  } catch (const SquirrelError& e) {
    EXPECT_STREQ(e.desc(), "stop here");
  }
}

TEST_F(ScriptVMTest, CallProtocol) {
  SquirrelObject add = Run("return function(a, b) { return a + b; };");
  // Pushing an argument before StartCall throws.
  EXPECT_THROW(ScriptVM::PushCallArg(static_cast<SQInteger>(1)), SquirrelError);
  const SQInteger top = sq_gettop(vm());
  ASSERT_TRUE(ScriptVM::StartCall(add));
  // While a call is pending, a second StartCall returns false, and one with an explicit this
  // throws.
  EXPECT_FALSE(ScriptVM::StartCall(add));
  EXPECT_THROW(ScriptVM::StartCall(add, ScriptVM::GetRootTable()), SquirrelError);
  // With arguments 2 and 5, FinishCall returns 7 and leaves the stack top where it was before
  // StartCall.
  ScriptVM::PushCallArg(static_cast<SQInteger>(2));
  ScriptVM::PushCallArg(static_cast<SQInteger>(5));
  EXPECT_EQ(ScriptVM::FinishCall().ToInteger(), 7);
  EXPECT_EQ(sq_gettop(vm()), top);
}

TEST_F(ScriptVMTest, ValueCreation) {
  BALANCED({
    EXPECT_EQ(ScriptVM::CreateTable().GetType(), OT_TABLE);
    EXPECT_EQ(ScriptVM::CreateArray(3).Len(), 3);
    EXPECT_STREQ(ScriptVM::CreateString("abc").ToString(), "abc");
    EXPECT_EQ(ScriptVM::CreateUserData(16).GetType(), OT_USERDATA);
    EXPECT_EQ(ScriptVM::CreateClosure(&ReturnsSeven).GetType(), OT_NATIVECLOSURE);
  });
  SquirrelObject holder;
  // HoldVM wraps the VM itself as a thread value whose handle is the fixture's VM.
  holder.HoldVM(vm());
  EXPECT_EQ(holder.GetType(), OT_THREAD);
  EXPECT_EQ(holder.GetVMHandle(), vm());
}

}  // namespace
