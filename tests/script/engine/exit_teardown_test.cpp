// The VM families opened by the handle are closed at process exit, after the
// handle detached from the current VM: release hooks still run then, and
// objects destroyed before or after never release into a closed family.
#include "script/binding/binding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct ExitProbe {
  ~ExitProbe() { std::fputs("probe released at exit\n", stderr); }
};

// A native record that holds its own instance, as a world object does: the
// cycle lives until the family closes.
struct ExitHolder {
  ~ExitHolder() {
    std::fputs(held.IsNull() ? "the holder's handle was given back first\n" : "the holder still held its handle\n",
               stderr);
  }
  SquirrelObject held;
};

}  // namespace

VOK_BIND_CLASS_TYPE(ExitProbe, "exitProbe");
VOK_BIND_CLASS_TYPE(ExitHolder, "exitHolder");

namespace {

SquirrelObject& HeldUntilExit() {
  static SquirrelObject held;
  return held;
}

void OpenAndExit(bool holdStatic) {
  if (!ScriptVM::Init()) std::exit(2);
  { ClassDef<ExitProbe> probe("exitProbe"); }
  SquirrelObject script = ScriptVM::CompileBuffer("::probe <- exitProbe(); return {};", "exit.nut");
  SquirrelObject table = ScriptVM::RunScript(script);
  if (holdStatic) HeldUntilExit() = table;
  std::exit(0);
}

TEST(ExitTeardownDeathTest, FamiliesCloseLastAndRunTheirReleaseHooks) {
  EXPECT_EXIT(OpenAndExit(false), ::testing::ExitedWithCode(0), "probe released at exit");
}

// A static handle releases on the main thread while static objects are
// destroyed, after the thread's own storage is gone.
TEST(ExitTeardownDeathTest, StaticObjectsReleaseIntoTheLiveVMAtExit) {
  EXPECT_EXIT(OpenAndExit(true), ::testing::ExitedWithCode(0), "probe released at exit");
}

// A native record that holds its own instance keeps it alive until the
// family closes; its handle is given back while the VM still runs, so the
// release hook of the close finds it empty and nothing is reported as
// unreleasable.
void HoldOwnInstanceAndExit() {
  if (!ScriptVM::Init()) std::exit(2);
  { ClassDef<ExitHolder> holder("exitHolder"); }
  SquirrelObject instance = ScriptVM::RunScript(ScriptVM::CompileBuffer("return exitHolder();", "exit.nut"));
  GetInstance<ExitHolder>(instance)->held = instance;
  std::exit(0);
}

TEST(ExitTeardownDeathTest, HandlesHeldByNativeRecordsAreGivenBackBeforeTheClose) {
  EXPECT_EXIT(HoldOwnInstanceAndExit(), ::testing::ExitedWithCode(0), "the holder's handle was given back first");
}

}  // namespace
