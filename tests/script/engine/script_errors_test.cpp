/*
 * Checks how failures and values are reported: the message format of a compile error, the text and
 * call stack a runtime error logs, what print writes, how values turn into text and type names,
 * and the message for a failed named call. Each test starts from the fixture's VM, and several
 * read back the last compile or runtime error and the log.
 */
#include "binding_fixture.h"

namespace {

using ScriptErrorsTest = BindingTest;

TEST_F(ScriptErrorsTest, ACompileErrorIsLoggedWithSourceLineAndColumn) {
  BALANCED(EXPECT_THROW(ScriptVM::CompileBuffer("local a = 1;\nlocal b = 2;\nlocal = 3;\n", "broken.nut"),
                        SquirrelError));
  const std::string& error = GetLastCompileError();
  // rfind with position 0 can only match at the start, so this checks that the message begins with
  // Error ".
  EXPECT_EQ(error.rfind("Error \"", 0), 0u);
  EXPECT_NE(error.find("\" occurred in\nbroken.nut line 3 column "), std::string::npos) << error;
  EXPECT_TRUE(LogContains(error));
}

TEST_F(ScriptErrorsTest, ARuntimeErrorLogsItsTextAndTheCallStack) {
  RegisterTestBindings();
  testing::internal::CaptureStdout();
  EXPECT_THROW(Run("function inner() {\n  throw \"deep failure\";\n}\n"
                   "function outer() {\n  inner();\n}\n"
                   "local anonymous = function() { outer.call(this); };\n"
                   "anonymous();\n"),
               SquirrelError);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\nSCRIPT ERROR\n"), std::string::npos);
  EXPECT_TRUE(LogContains("deep failure"));
  EXPECT_EQ(GetLastRuntimeError(), "deep failure");
  EXPECT_TRUE(LogContains("*FUNCTION [inner()] test.nut line [2]"));
  EXPECT_TRUE(LogContains("*FUNCTION [outer()] test.nut line [5]"));
  EXPECT_TRUE(LogContains("*FUNCTION [unknown()] test.nut line [7]"));
  EXPECT_TRUE(LogContains("NATIVE line [-1]"));
  EXPECT_TRUE(LogContains("*FUNCTION [main()] test.nut line [8]"));
}

// The error "earlier" is caught and not recorded. "kept" escapes and becomes the last runtime
// error. The thrown table is still reported with SCRIPT ERROR and a stack, but having no text, it
// leaves "kept" as the last error.
TEST_F(ScriptErrorsTest, AThrownTableIsReportedWithoutText) {
  Run("try { throw \"earlier\"; } catch (e) {}");
  EXPECT_THROW(Run("throw \"kept\";"), SquirrelError);
  testing::internal::CaptureStdout();
  EXPECT_THROW(Run("function f() { throw {code = 1}; }\nf();"), SquirrelError);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nSCRIPT ERROR\n"), std::string::npos);
  EXPECT_EQ(GetLastRuntimeError(), "kept");
  EXPECT_TRUE(LogContains("*FUNCTION [f()] test.nut line [1]"));
}

TEST_F(ScriptErrorsTest, AnErrorCaughtInTheScriptIsNotReported) {
  Run("try { throw \"quiet\"; } catch (e) {}");
  EXPECT_FALSE(LogContains("quiet"));
}

TEST_F(ScriptErrorsTest, PrintWritesExactlyTheText) {
  testing::internal::CaptureStdout();
  // print adds no newline or separator, so "a" followed by 12 gives "a12".
  Run("print(\"a\"); print(12);");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a12");
}

TEST_F(ScriptErrorsTest, ValuesAsText) {
  SquirrelObject values = Run("return [12, 1.5, true, \"s\", null, {}];");
  EXPECT_EQ(ScriptValueToString(values.GetValue(0)), "12");
  EXPECT_EQ(ScriptValueToString(values.GetValue(1)), "1.5");
  EXPECT_EQ(ScriptValueToString(values.GetValue(2)), "true");
  EXPECT_EQ(ScriptValueToString(values.GetValue(3)), "s");
  EXPECT_EQ(ScriptTypeName(values.GetValue(0)), "integer");
  EXPECT_EQ(ScriptTypeName(values.GetValue(4)), "null");
  EXPECT_EQ(ScriptTypeName(values.GetValue(5)), "table");
  // The built-in print and a script closure both report the type name "function".
  EXPECT_EQ(ScriptTypeName(Run("return print;")), "function");
  EXPECT_EQ(ScriptTypeName(Run("return function() {};")), "function");
}

TEST_F(ScriptErrorsTest, TheFailureFormOfANamedCall) {
  LogScriptCallFailure("onTick", "SquirrelFunction<> call failed");
  EXPECT_TRUE(LogContains("Error: Call to script function onTick() failed: SquirrelFunction<> call failed"));
}

}  // namespace
