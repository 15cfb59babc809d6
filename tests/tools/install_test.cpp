// cmake --install as the README's service section uses it: the installed
// folder serves the demo by itself, and installing again keeps its players
// and its settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using testsupport::WriteFile;

namespace {

constexpr double TIMEOUT = 120.0;  // an install copies the whole demo; the sanitizer build is slow

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }  // no quote in the tests' paths

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

Outcome RunShell(const std::string& folder, const std::string& line) {
  ServerProcess process(folder, {"-c", line}, "/bin/sh");
  EXPECT_TRUE(process.WaitForExit(TIMEOUT)) << line;
  return Outcome{process.ExitCode(), process.Output() + process.ErrorOutput()};
}

Outcome Install(const ScratchFolder& work, const std::string& prefix) {
  return RunShell(work.Path(), "exec " + Quoted(VOK_CMAKE_COMMAND) + " --install " + Quoted(VOK_BUILD_DIR) +
                                   " --prefix " + Quoted(prefix));
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(InstalledServer, ServesTheDemoAndAReinstallKeepsItsPlayers) {
  ScratchFolder work;
  const std::string prefix = work.File("vok");
  const Outcome install = Install(work, prefix);
  ASSERT_EQ(install.exitCode, 0) << install.output;
  for (const char* file : {"vok_server", "vok_server.ini", "vok_server.ini.example", "games/demo/game.vok",
                           "games/demo/player.db", "tools/vok_makedb", "tools/vok_makemap", "tools/vok_client",
                           "lib/systemd/system/vok-server.service"}) {
    EXPECT_TRUE(Exists(prefix + "/" + file)) << file;
  }
  const std::string unit = ReadFile(prefix + "/lib/systemd/system/vok-server.service");
  EXPECT_TRUE(Contains(unit, "ExecStart=\"" + prefix + "/vok_server\" -service\n")) << unit;

  // The installed folder as the service runs it: its own settings file
  // names the demo; only the port is the test's.
  const int port = testsupport::FreeLoopbackPort();
  {
    ServerProcess server(prefix, {"-port", std::to_string(port)}, prefix + "/vok_server");
    ASSERT_TRUE(server.WaitForOutput("Frame info displayed every", TIMEOUT)) << server.Output() << server.ErrorOutput();
    WriteFile(work.File("commands"), "say hello\nquit\n");
    const Outcome play = RunShell(work.Path(), "exec " + Quoted(prefix + "/tools/vok_client") + " -port " +
                                               std::to_string(port) + " ann secret Ann < " +
                                               Quoted(work.File("commands")));
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_TRUE(Contains(play.output, "Logged in as Ann")) << play.output;
    EXPECT_TRUE(Contains(play.output, "Ann: hello\n")) << play.output;
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitForExit(TIMEOUT));
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  }

  // An operator's settings and the players survive a second install.
  const std::string players = ReadFile(prefix + "/games/demo/player.db");
  WriteFile(prefix + "/vok_server.ini", "[server]\ngame = games/demo;\nport = " + std::to_string(port) + ";\n");
  const std::string settings = ReadFile(prefix + "/vok_server.ini");
  const Outcome again = Install(work, prefix);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(ReadFile(prefix + "/games/demo/player.db"), players);
  EXPECT_EQ(ReadFile(prefix + "/vok_server.ini"), settings);
}
