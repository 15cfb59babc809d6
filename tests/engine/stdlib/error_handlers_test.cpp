// The default error handlers and sqstd_printcallstack: the exact report texts
// for compile errors and uncaught runtime errors.
#include <string>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

// Compiles and runs `source` the way the interpreter does: raising errors, so
// the handlers report them.
void run_raising(StdlibVm& vm, const std::string& source, const char* name) {
  HSQUIRRELVM v = vm.vm();
  // The compile is asked to raise errors, so when it fails the compile handler has already written
  // its report before this early return.
  if (SQ_FAILED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), name,
                                 SQTrue))) {
    return;
  }
  // The root table is the single argument, the chunk's `this`, which is why every report ends with
  // a `[this] TABLE` local for main.
  sq_pushroottable(v);
  // Errors are raised so the runtime handler reports them; no return value is kept and the result
  // code is ignored.
  sq_call(v, 1, SQFalse, SQTrue);
  // Emptying the stack drops the closure and whatever a failed call left, so later runs in the
  // same VM start from an empty stack.
  sq_settop(v, 0);
}

TEST(ErrorHandlers, CompileErrorLine) {
  StdlibVm vm;
  run_raising(vm, "local x = 1;\nlocal = 2;", "bad.nut");
  // Columns are informational; the line must be right.
  EXPECT_EQ(vm.errors().rfind("bad.nut line = (2) column = (", 0), 0u) << vm.errors();
  EXPECT_NE(vm.errors().find(") : error expected 'IDENTIFIER'\n"), std::string::npos);
}

TEST(ErrorHandlers, RuntimeReportWithEveryKindOfLocal) {
  StdlibVm vm;
  run_raising(vm,
              "function inner(n, s) {\n"
              "  local f = 1.5, b = true, t = {}, a = [], z = null;\n"
              "  throw \"bad \" + n;\n"
              "}\n"
              "function outer() { local c = inner; inner(3, \"str\"); }\n"
              "outer();\n",
              "rt.nut");
  // Locals come innermost frame first and, within a frame, in reverse order of declaration: inner
  // lists z back to f, then its parameters s and n, then `this`.
  EXPECT_EQ(vm.errors(),
            "\nAN ERROR HAS OCCURED [bad 3]\n"
            "\nCALLSTACK\n"
            "*FUNCTION [inner()] rt.nut line [3]\n"
            "*FUNCTION [outer()] rt.nut line [5]\n"
            "*FUNCTION [main()] rt.nut line [6]\n"
            "\nLOCALS\n"
            "[z] NULL\n"
            "[a] ARRAY\n"
            "[t] TABLE\n"
            "[b] true\n"
            "[f] 1.5\n"
            "[s] \"str\"\n"
            "[n] 3\n"
            "[this] TABLE\n"
            "[c] CLOSURE\n"
            "[this] TABLE\n"
            "[vargv] ARRAY\n"
            "[this] TABLE\n");
}

TEST(ErrorHandlers, NonStringErrorsAndCallbacks) {
  StdlibVm vm;
  // The callback's frame is gone when the error leaves the native.
  run_raising(vm, "[1].map(function(x) { throw {} })", "map.nut");
  // A thrown table is not a string, so the message prints as unknown.
  EXPECT_EQ(vm.errors(),
            "\nAN ERROR HAS OCCURED [unknown]\n"
            "\nCALLSTACK\n"
            "*FUNCTION [main()] map.nut line [1]\n"
            "\nLOCALS\n"
            "[vargv] ARRAY\n"
            "[this] TABLE\n");
}

// Levels 0 to 9 have their locals listed, and level 0 is the handler itself.
TEST(ErrorHandlers, LocalsOfNineCallerFramesOnly) {
  StdlibVm vm;
  // f(11) recurses down to f(0), which throws. With the handler at level 0, f(0) is level 1 and
  // f(8) is level 9, so mark 8 is the deepest value listed and f(9) at level 10 is left out.
  run_raising(vm, "function f(n) { local mark = n; if (n == 0) throw \"deep\"; f(n - 1); }\nf(11);",
              "deep.nut");
  const std::string& report = vm.errors();
  EXPECT_NE(report.find("[mark] 8\n"), std::string::npos) << report;  // level 9
  EXPECT_EQ(report.find("[mark] 9\n"), std::string::npos) << report;
  // Only locals are capped; main's frame is still in the call stack.
  EXPECT_NE(report.find("*FUNCTION [main()] deep.nut line [2]\n"), std::string::npos);
}

// Returning 0 gives the script no value; the stack report goes to the same output that vm.errors()
// collects.
SQInteger print_stack(HSQUIRRELVM v) {
  sqstd_printcallstack(v);
  return 0;
}

TEST(ErrorHandlers, PrintCallStackFromANative) {
  StdlibVm vm;
  HSQUIRRELVM v = vm.vm();
  sq_pushroottable(v);
  sq_pushstring(v, "stack", -1);
  sq_newclosure(v, print_stack, 0);
  // The slot is created in the root table at -3, under the name and closure pushed above it; the
  // pop then removes the root table.
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
  run_raising(vm, "function g() { local q = 7; stack(); }\ng();", "ps.nut");
  // Printing the stack is not an error, so there is no header, and the listing starts at g without
  // the native's own frame.
  EXPECT_EQ(vm.errors(),
            "\nCALLSTACK\n"
            "*FUNCTION [g()] ps.nut line [1]\n"
            "*FUNCTION [main()] ps.nut line [2]\n"
            "\nLOCALS\n"
            "[q] 7\n"
            "[this] TABLE\n"
            "[vargv] ARRAY\n"
            "[this] TABLE\n");
}

TEST(ErrorHandlers, SilentWithoutAnErrorFunction) {
  StdlibVm vm;
  // Removing the print and error functions leaves neither the runtime nor the compile handler
  // anywhere to write.
  sq_setprintfunc(vm.vm(), nullptr, nullptr);
  run_raising(vm, "throw \"x\"", "quiet.nut");
  run_raising(vm, "local = 1", "quiet.nut");
  EXPECT_EQ(vm.errors(), "");
}

}  // namespace
}  // namespace sqe::stdlib::testing
