// The server VM's start and shutdown: the banner, the failing steps with
// their messages, a second start, the VM switch and a restart.
#include "script/binding/script_vm.h"
#include "script/runtime/runtime_fixture.h"
#include "script/vm_registry.h"

#include <filesystem>

namespace {

// Stdout must begin with this text on every successful start.
constexpr const char* BANNER = "Starting Squirrel virtual machine...\nSquirrel 3.0.3 stable ";
// Logged last when init.nut is missing, does not compile or throws.
constexpr const char* INIT_FAILED = "An error occurred while starting mod script init.nut";

TEST_F(RuntimeTest, StartRunsInitAndPrintsTheBannerOnce) {
  // started is set from vokVMName while init.nut runs, so after Start it must read "server".
  Script("init.nut", "started <- vokVMName;\nfunction onInit(t) {}\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(Start(), 0) << Log();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.find(BANNER), 0u) << output;
  EXPECT_NE(output.find("Registering native class extensions...\nProcessing initialization script...\n"),
            std::string::npos)
      << output;
  EXPECT_STREQ(Global("started").ToString(), "server");
  // The started VM is current, with id 0.
  EXPECT_EQ(GetCurrentVMId(), 0);

  // A second start of VM 0 is refused and leaves the running VM attached.
  testing::internal::CaptureStdout();
  // The refused start prints no banner and logs the VMStruct failure.
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Starting Squirrel"), std::string::npos);
  EXPECT_TRUE(LogHas("Failed to create new VMStruct for vm_id 0"));
  EXPECT_EQ(GetCurrentVMId(), 0);
  EXPECT_STREQ(Global("started").ToString(), "server");

  // Switches: unknown ids change nothing, the current id detaches nothing.
  HSQUIRRELVM running = ScriptVM::GetVMPtr();
  // No VM runs as -1 or 1, so both switches return false.
  EXPECT_FALSE(SwitchVirtualMachine(-1));
  EXPECT_FALSE(SwitchVirtualMachine(1));
  EXPECT_TRUE(SwitchVirtualMachine(0));
  // Switching to the current VM returns true and keeps the same VM pointer.
  EXPECT_EQ(ScriptVM::GetVMPtr(), running);

  ShutdownVirtualMachines();
  // After shutdown no VM is current (id -1), and a new start prints the banner again.
  EXPECT_EQ(GetCurrentVMId(), -1);
  EXPECT_FALSE(ScriptVM::IsVMCurrent());
  testing::internal::CaptureStdout();
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find(BANNER), 0u);
}

TEST_F(RuntimeTest, EachFailingStepEndsTheStartWithItsMessages) {
  const std::string root = ScriptsPath();
  struct Case {
    const char* name;
    std::string init;              // init.nut; none when empty
    std::string setup;             // "no-folder", "file", or SQL for types.db
    std::vector<std::string> log;  // in this order
  };
  // The cases cover a missing or non-folder scripts path, a class absent from types.db, and an
  // init.nut that is missing, does not compile or throws. A missing init.nut is reported under
  // server/, as the logged path shows.
  const std::vector<Case> cases = {
      {"no scripts folder", "", "no-folder", {"The script path " + root + " is invalid"}},
      {"scripts is a file", "", "file", {"The script path " + root + " is invalid"}},
      {"types.db lacks vokTile", "function onInit(t) {}", "DELETE FROM class WHERE name='vokTile'",
       {"The class 'vokTile' could not be found in the types database", "Subclass registration failed"}},
      {"no init.nut", "", "",
       {"The specified script '" + root + "/server/init.nut' (or binary equivalent) does not exist", INIT_FAILED}},
      {"init.nut does not compile", "local x = ;\n", "",
       {"Error \"expression expected\" occurred in\n" + root + "/init.nut line 1 column 11",
        "Error: Failure occurred during script compilation of " + root + "/init.nut: expression expected",
        INIT_FAILED}},
      {"init.nut throws", "function f() { throw \"broken\"; }\nf();\n", "",
       {"broken", "*FUNCTION [f()] " + root + "/init.nut line [1]", "*FUNCTION [main()] " + root + "/init.nut line [2]",
        "Error: Failure occurred during script compilation of " + root + "/init.nut: broken", INIT_FAILED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no VM and an empty program log, so lines from an earlier case cannot
    // match.
    ShutdownVirtualMachines();
    testsupport::WriteFile(game_.File("vok.log"), "");
    // The class table gets the same nine rows again each time, undoing an earlier case's DELETE.
    TypesSql("DELETE FROM class");
    TypesSql(
        "INSERT INTO class VALUES (2, 'vokTile'), (3, 'vokBroadcast'), (4, 'vokMap'), (5, 'vokCreature'),"
        "(6, 'vokPortal'), (7, 'vokWidget'), (8, 'vokInventory'), (9, 'vokProperty'), (11, 'vokClass')");
    // The scripts folder is rebuilt per case; "file" puts a plain file where the folder should be.
    std::filesystem::remove_all(root);
    if (c.setup == "file") {
      testsupport::WriteFile(root, "");
    } else if (c.setup != "no-folder") {
      std::filesystem::create_directories(root);
      if (!c.setup.empty()) TypesSql(c.setup);
    }
    if (!c.init.empty()) Script("init.nut", c.init);
    // Every failing step must make Start return 1.
    EXPECT_EQ(Start(), 1);
    EXPECT_TRUE(LogHasInOrder(c.log)) << Log();
  }
}

}  // namespace
