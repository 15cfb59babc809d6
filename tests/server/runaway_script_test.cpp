// Scripts that run away, through the real vok_server: one that allocates
// without bound meets the VM's memory cap (server:scriptmemory) as a script
// error, and one that never returns is interrupted once a stop has waited
// for it (the wait shortened through the test hook), after which the normal
// shutdown saves every player.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/client/test_client.h"
#include "support/test_support.h"
#include "support/world_game.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using testsupport::WriteFile;
using namespace vokclient;
using worldgame::QueryRow;

namespace {

// Every wait below, for console output, for the exit or for a client's reply, gives up after this
// many seconds, and the polling loop in the onTick test stops at the same bound.
constexpr double TIMEOUT = 30.0;  // generous for the sanitizer build
constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";
// The "1 seconds" in this text matches the value the fixture's SetUp puts in
// VOK_RUNAWAY_CALL_SECONDS, so changing one means changing the other.
constexpr const char* INTERRUPT_WARNING =
    "Warning: a script call has run for 1 seconds: it is interrupted so that the server can stop";

// The fixture game's own init.nut holds these.
constexpr const char* FIXTURE_CLASSES = "class Player extends vokCreature {}\nfunction onInit(seconds) {}\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// SetUp sets the variable in this process before each test, so the server processes a test starts
// see the shortened wait. TearDown removes it so later tests in the same binary do not.
class RunawayScript : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VOK_RUNAWAY_CALL_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("VOK_RUNAWAY_CALL_SECONDS"); }
};

// The fixture game in run with this init.nut, and a settings file with extra lines.
void MakeGame(const ScratchFolder& run, const std::string& initScript, const std::string& extraSettings = "") {
  testsupport::CopyFixtureGame(run.File("game"));
  WriteFile(run.File("game/scripts/init.nut"), initScript);
  WriteFile(run.File("vok_server.ini"), "[server]\ngame = game\nfps = 20\nlog = vok.log\n" + extraSettings);
}

// Each call asks for a new free loopback port, so every case gets a port of its own.
std::vector<std::string> PortArgs() { return {"-port", std::to_string(testsupport::FreeLoopbackPort())}; }

// Every case fails during the start, so each must end with exit code 1 and the fatal virtual
// machine initialization line in the log.
TEST_F(RunawayScript, AStartThatRunsAwayEndsWithTheStartFailure) {
  struct Case {
    const char* name;
    std::string init;
    std::string settings;
    const char* waitFor;  // output after which SIGTERM is sent; null: none
    std::vector<std::string> log;
  };
  // The 16 MiB cap turns the endless append in main() into an out-of-memory script error. The
  // endless loop ends only through the interrupt. The last case keeps the fixture's own classes,
  // so the unreadable setting is the only fault.
  const std::vector<Case> cases = {
      {"allocates_without_bound", "local a = [];\nwhile (true) a.append(\"item \" + a.len());\n",
       "scriptmemory = 16\n", nullptr,
       {"] out of memory\n", "*FUNCTION [main()] ", "An error occurred while starting mod script init.nut"}},
      {"never_returns", "print(\"looping\\n\");\nwhile (true) {}\n", "", "looping",
       {INTERRUPT_WARNING, "] interrupted\n", "*FUNCTION [main()] ",
        "An error occurred while starting mod script init.nut"}},
      {"memory_cap_not_a_number", FIXTURE_CLASSES, "scriptmemory = none\n", nullptr,
       {"Error: The script memory limit (server:scriptmemory) must be set to a number of MiB greater than 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder run;
    MakeGame(run, c.init, c.settings);
    ServerProcess server(run.Path(), PortArgs());
    // Only the looping script needs a signal. Its interrupt comes from a stop waiting on it, so
    // without SIGTERM that start would never end.
    if (c.waitFor) {
      ASSERT_TRUE(server.WaitForOutput(c.waitFor, TIMEOUT)) << server.Output();
      server.Signal(SIGTERM);
    }
    ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
    EXPECT_EQ(server.ExitCode(), 1) << server.Output();
    const std::string log = ReadFile(run.File("vok.log"));
    for (const std::string& line : c.log) EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    EXPECT_TRUE(Contains(log, "A fatal error occurred during virtual machine initialization. Terminating program."));
  }
}

// An out-of-memory failure in onTick is logged each frame, while the server keeps running and
// later shuts down normally with exit code 0.
TEST_F(RunawayScript, AnOnTickOutOfMemoryIsReportedAndTheServerGoesOn) {
  // The array is global: every frame's onTick fails on the cap anew.
  ScratchFolder run;
  MakeGame(run, std::string(FIXTURE_CLASSES) +
               "hoard <- [];\n"
               "function onTick(seconds) {\n"
               "  while (true) hoard.append(\"item \" + hoard.len());\n"
               "}\n",
           "scriptmemory = 16\n");
  ServerProcess server(run.Path(), PortArgs());
  ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, TIMEOUT)) << server.Output();
  auto Log = [&run] { return ReadFile(run.File("vok.log")); };
  const std::string report = "] out of memory\n";
  // Polls the log every 50 ms (usleep 50000 µs) until three reports appear or TIMEOUT passes,
  // which is at most 30 / 0.05 = 600 polls. Three reports show that the failure repeats frame
  // after frame instead of stopping the ticks.
  for (double waited = 0; testsupport::CountOccurrences(Log(), report) < 3 && waited < TIMEOUT; waited += 0.05) {
    usleep(50000);
  }
  EXPECT_GE(testsupport::CountOccurrences(Log(), report), 3) << Log();
  EXPECT_TRUE(Contains(Log(), "Error: Call to script function onTick() failed: SquirrelFunction<> call failed"));
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  EXPECT_TRUE(Contains(Log(), "*FUNCTION [onTick()] "));
  EXPECT_TRUE(Contains(Log(), "Server shutdown complete"));
}

TEST_F(RunawayScript, AStopInterruptsAnOnTickThatNeverReturnsAndSavesThePlayers) {
  // The world game, whose onTick starts to loop for ever once a player has
  // taken a step.
  ScratchFolder run;
  testsupport::CopyWorldGame(run.File("game"));
  // Appends to the world game's init.nut. Step.onRecv is wrapped so the first step still moves the
  // player and then sets ::runaway, after which every onTick prints "looping" and never returns.
  std::ofstream(run.File("game/scripts/init.nut"), std::ios::app)
      << "\n::runaway <- false;\n"
         "local move = Step.onRecv;\n"
         "function Step::onRecv(socket) { move.call(this, socket); ::runaway = true; }\n"
         "function onTick(seconds) {\n"
         "  if (!::runaway) return;\n"
         "  print(\"looping\\n\");\n"
         "  while (true) {}\n"
         "}\n";
  const int port = testsupport::FreeLoopbackPort();
  ServerProcess server(run.Path(), {"-game", run.File("game"), "-port", std::to_string(port), "-fps", "20"});
  ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, TIMEOUT)) << server.Output();

  TestClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", port, TIMEOUT)) << client.Error();
  // EXPECT is used rather than ASSERT because this lambda returns a value. On a missing reply it
  // returns an empty Packet, so the decode checks below fail instead of the test dereferencing
  // nothing.
  auto ask = [&](const Packet& request, std::uint8_t reply) {
    std::optional<Packet> answer = client.Ask(request, reply, TIMEOUT);
    EXPECT_TRUE(answer) << client.Error();
    return answer.value_or(Packet{});
  };
  ASSERT_EQ(DecodeCode(ask(CreateAccountPacket("bob", "", "secret"), PACKET_ACCOUNT_CREATE_RESULT)), 0);
  ASSERT_EQ(DecodeAccountLogin(ask(LoginAccountPacket("bob", "secret"), PACKET_ACCOUNT_LOGIN_RESULT))->code, 0);
  ASSERT_EQ(DecodePlayerCreated(ask(CreatePlayerPacket("bob"), PACKET_PLAYER_CREATE_RESULT))->code, 0);
  ASSERT_EQ(DecodePlayerLogin(ask(LoginPlayerPacket("bob"), PACKET_PLAYER_LOGIN_RESULT))->code, 0);
  // A step of dx 1, dy 0, sent as a script object that the wrapped Step.onRecv handles.
  const ScriptValue step = ScriptValue::Instance(NATIVE_BROADCAST, 1)
                               .Set("dx", ScriptValue::Integer(1))
                               .Set("dy", ScriptValue::Integer(0));
  ASSERT_TRUE(client.Send(ScriptObjectPacket(step))) << client.Error();
  const std::optional<Packet> where = client.WaitFor(PACKET_SCRIPT_OBJECT, TIMEOUT);
  ASSERT_TRUE(where) << client.Error();
  const ScriptValue answer = DecodeScriptObject(*where).value_or(ScriptValue());
  const ScriptValue* x = answer.Member("x");
  // The reply must place the player at x 3. This is also the posx the shutdown is expected to
  // store for bob.
  ASSERT_TRUE(x && x->integer == 3);

  // Waiting for "looping" ensures onTick is already inside its endless loop when SIGTERM arrives,
  // so the stop has to wait and then interrupt it.
  ASSERT_TRUE(server.WaitForOutput("looping", TIMEOUT)) << server.Output();
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForExit(TIMEOUT)) << server.Output();
  // Unlike a runaway during the start, an interrupted onTick still lets the normal shutdown finish
  // with exit code 0 and save the players.
  EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  EXPECT_TRUE(Contains(server.Output(), INTERRUPT_WARNING)) << "the warning is shown on the console";
  const std::string log = ReadFile(run.File("vok.log"));
  for (const char* line : {INTERRUPT_WARNING, "] interrupted\n", "*FUNCTION [onTick()] ",
                           "Error: Call to script function onTick() failed: SquirrelFunction<> call failed",
                           "Server shutdown complete"}) {
    EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
  }
  // The shutdown logged the player out and stored where it stood.
  EXPECT_EQ(QueryRow(run.File("game/player.db"), "SELECT posx, posy FROM player WHERE name = 'bob'"),
            (std::vector<std::string>{"3", "2"}));
}

}  // namespace
