// The real vok_server on the fixture game with a test's init.nut: the VM's
// start messages in order, and the failures of init.nut, onInit and onTick.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using testsupport::WriteFile;

namespace {

constexpr double TIMEOUT = 20.0;  // generous for sanitizer builds
// The console line waited for before a running case is signalled.
constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";
// Every case that fails during the VM's start ends its log with this line.
constexpr const char* FATAL = "A fatal error occurred during virtual machine initialization. Terminating program.";

struct Case {
  const char* name;
  const char* init;                 // scripts/init.nut
  int exitCode;                     // 0: runs until Ctrl-C
  std::vector<std::string> output;  // console lines, in this order
  std::vector<std::string> log;     // vok.log lines (their start), in this order
};

// Each prefixed part is searched from where the previous one was found, so the parts must appear
// in the given order; an empty list always passes.
bool InOrder(const std::string& text, const std::vector<std::string>& parts, const std::string& prefix) {
  std::size_t from = 0;
  for (const std::string& part : parts) {
    from = text.find(prefix + part, from);
    if (from == std::string::npos) return false;
  }
  return true;
}

}  // namespace

// Each case runs the real server on a fresh copy of the fixture game with the case's init.nut, in
// its own scratch folder and on a free loopback port.
TEST(ScriptRuntimeProcess, StartFailuresAndScriptErrors) {
  const std::vector<Case> cases = {
      {"a game whose scripts run",
       "vokLog(\"init.nut ran\");\n"
       "class Player {}\n"
       "class Clock { function ring(what) { vokLog(\"scheduled \" + what); } }\n"
       "clock <- Clock();\n"
       "ticks <- 0;\n"
       "function onInit(t) { vokLog(\"onInit ran\"); vokSchedule(clock, clock.ring, 0, \"ran\"); }\n"
       "function onTick(t) { if (ticks++ == 0) vokLog(\"onTick ran\"); }\n",
       0,
       {"Starting Squirrel virtual machine...", "Squirrel 3.0.3 stable ", "Registering native class extensions...",
        "Processing initialization script...", RUNNING_LINE, "Terminating mod ..."},
       {"Warning: No subclasses exist for class 'vokBroadcast'", "Warning: No subclasses exist for class 'vokWidget'",
        "init.nut ran", "onInit ran", "scheduled ran", "onTick ran", "Server shutdown complete"}},
      {"init.nut does not compile", "function onInit(t) {\n", 1, {},
       {"Error \"", "Error: Failure occurred during script compilation of ",
        "An error occurred while starting mod script init.nut", FATAL}},
      {"onInit throws", "class Player {}\nfunction onInit(t) { throw \"onInit broke\"; }\n", 1, {},
       {"onInit broke", "*FUNCTION [onInit()] ", "Error: Call to script function onInit() failed: ", FATAL}},
      {"no Player class", "function onInit(t) {}\n", 1, {},
       {"Failed to fetch script defined Player class", "Failed to initialize players. Terminating program."}},
      {"no onInit", "class Player {}\nfunction onTick(t) {}\n", 1, {}, {"Error: Call to script function onInit() failed: ", FATAL}},
      {"onTick throws", "class Player {}\nfunction onInit(t) {}\nfunction onTick(t) { throw \"onTick broke\"; }\n", 0, {},
       {"onTick broke", "*FUNCTION [onTick()] ", "Error: Call to script function onTick() failed: ",
        "onTick broke", "Server shutdown complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder run;
    testsupport::CopyFixtureGame(run.File("game"));
    WriteFile(run.File("game/scripts/init.nut"), c.init);
    // The ini points at the copied game folder and logs to vok.log in the run folder, where the
    // checks read it.
    WriteFile(run.File("vok_server.ini"), "[server]\ngame = game\nfps = 20\nlog = vok.log\n");
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());

    ServerProcess server(run.Path(), {"-port", port});
    // A case with exit code 0 keeps running. The test waits for the running line, polls the log
    // until the expected lines have appeared in order or the timeout passes, and then stops the
    // server with SIGINT.
    if (c.exitCode == 0) {
      ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, TIMEOUT)) << server.Output();
      // The frames run until every line but the shutdown's is there.
      const std::vector<std::string> running(c.log.begin(), c.log.end() - 1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(TIMEOUT);
      // Each log line is matched after the "] " that ends its prefix.
      while (!InOrder(ReadFile(run.File("vok.log")), running, "] ") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      server.Signal(SIGINT);
    }
    // Failing cases exit on their own; every case is then checked for its exit code, its console
    // lines in order and its log lines in order.
    ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
    EXPECT_EQ(server.ExitCode(), c.exitCode) << server.Output();
    // Cases with no expected console lines pass this check, since an empty list is always in
    // order.
    EXPECT_TRUE(InOrder(server.Output(), c.output, "")) << server.Output();
    const std::string log = ReadFile(run.File("vok.log"));
    EXPECT_TRUE(InOrder(log, c.log, "] ")) << log;
  }
}
