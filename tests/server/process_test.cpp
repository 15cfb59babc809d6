// The real vok_server binary started on a copy of the fixture game: exit
// codes, console and log lines, the end after each console signal, and the
// settings file written back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using testsupport::WriteFile;

namespace {

constexpr double START_TIMEOUT = 20.0;  // generous for sanitizer builds
constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";

std::string IniFor(const std::string& game, const std::string& fps) {
  return "[server]\ngame = " + game + "\nfps = " + fps + "\nlog = vok.log\n";
}

struct Case {
  const char* name;
  std::string ini;                 // vok_server.ini; none when empty
  std::vector<std::string> args;   // "PORT" stands for a free loopback port
  int signal;                      // sent once running; 0: the server ends by itself
  int exitCode;                    // -1: ended by the signal's default action
  std::vector<std::string> output; // lines the console shows
  std::vector<std::string> log;    // lines vok.log holds
  std::vector<std::string> notLog; // lines vok.log must not hold
};

std::vector<Case> Cases() {
  const std::string good = IniFor("game", "10");
  const std::vector<std::string> usage = {"Launches V/O/K Server", "-port number"};
  auto with = [](std::vector<std::string> lines, const std::string& first) {
    lines.insert(lines.begin(), first);
    return lines;
  };
  return {
      {"fps_zero", IniFor("game", "0"), {"-port", "PORT"}, 0, 1, {},
       {"Error: The server framerate must be set to a value greater than 0"}, {"Updating config"}},
      {"port_from_file_out_of_range", IniFor("game", "10") + "port = 70000\n", {}, 0, 1, {},
       {"Error: The server port must be set to a value from 1 to 65535"}, {"Updating config"}},
      {"missing_game_file", IniFor("nogame", "10"), {"-port", "PORT"}, 0, 1, {},
       {"The game file: nogame/game.vok does not exist", "Error: Failed game initialization"},
       {"Error: Failed initializing one or more game databases"}},
      {"help", good, {"-h", "-port", "x"}, 0, 1, usage, {}, {}},
      {"question_mark_help", good, {"-?"}, 0, 1, usage, {}, {}},
      {"unknown_option", good, {"-?x"}, 0, 1, with(usage, "Unknown parameter: -?x"), {}, {}},
      {"port_not_a_number", good, {"-port", "abc"}, 0, 1, with(usage, "Invalid port number: abc"), {}, {}},
      {"port_too_large", good, {"-port", "70000"}, 0, 1, with(usage, "Invalid port number: 70000"), {}, {}},
      {"port_zero", good, {"-port", "0"}, 0, 1, with(usage, "Invalid port number: 0"), {}, {}},
      {"port_without_value", good, {"-port"}, 0, 1, with(usage, "Missing value for parameter: -port"), {}, {}},
      {"install", good, {"-install"}, 0, 1, {"Installing Windows service"}, {}, {}},
      {"ctrl_c", good, {"-port", "PORT"}, SIGINT, 0,
       {"Initializing game: Fixture Game", "Ctrl-C Pressed", "Main thread is terminating", "Terminating mod ..."},
       {"Updating config", "Server shutdown complete"}, {}},
      {"terminate", good, {"-port", "PORT"}, SIGTERM, 0, {"Ctrl-Shutdown event"},
       {"Server shutdown complete"}, {}},
      {"hang_up", good, {"-port", "PORT"}, SIGHUP, 0, {"Application shutdown"},
       {"Server shutdown complete"}, {}},
      {"ctrl_break", good, {"-port", "PORT"}, SIGQUIT, -1, {"Ctrl-Break Pressed"}, {},
       {"Server shutdown complete"}},
  };
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(ServerProcess, ExitCodesAndMessages) {
  for (Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScratchFolder run;
    // -install must never reach the system's own unit folder from a test.
    setenv("VOK_SERVICE_UNIT_DIR", run.File("units").c_str(), 1);
    testsupport::CopyFixtureGame(run.File("game"));
    std::filesystem::create_directory(run.File("nogame"));
    if (!c.ini.empty()) WriteFile(run.File("vok_server.ini"), c.ini);
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    for (std::string& arg : c.args) {
      if (arg == "PORT") arg = port;
    }

    ServerProcess server(run.Path(), c.args);
    if (c.signal != 0) {
      ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server.Output();
      server.Signal(c.signal);
    }
    ASSERT_TRUE(server.WaitForExit(START_TIMEOUT)) << server.Output();
    if (c.exitCode >= 0) {
      EXPECT_EQ(server.ExitCode(), c.exitCode) << server.Output();
    } else {
      EXPECT_EQ(server.TermSignal(), c.signal);
    }
    const std::string output = server.Output();
    const std::string log = ReadFile(run.File("vok.log"));
    for (const std::string& line : c.output) EXPECT_TRUE(Contains(output, line)) << line << "\n" << output;
    for (const std::string& line : c.log) {
      EXPECT_TRUE(Contains(log, "] " + line + "\n")) << line << "\n" << log;
      EXPECT_FALSE(Contains(output, line)) << "logged lines stay off the console: " << line;
    }
    for (const std::string& line : c.notLog) EXPECT_FALSE(Contains(log, line)) << line;
    if (c.signal != 0 && c.exitCode == 0) {
      EXPECT_TRUE(log.size() > 27 && log.compare(log.size() - 25, 25, "Server shutdown complete\n") == 0)
          << "the shutdown line ends the log:\n" << log;
    }
    EXPECT_TRUE(std::filesystem::is_empty(run.File("nogame"))) << "nothing is created in a wrong game folder";
  }
}

TEST(ServerProcess, WritesTheSettingsInForceBackIntoTheSettingsFile) {
  ScratchFolder run;
  testsupport::CopyFixtureGame(run.File("game"));
  WriteFile(run.File("vok_server.ini"),
            "; comments are not kept\n[server]\ngame = game\nport = 1234\nfps = 5\n"
            "[patch]\nserver = \"patch host\"\npath = \"/files;v2 #1\"\nport = 8080\n");
  const std::string port = std::to_string(testsupport::FreeLoopbackPort());

  ServerProcess server(run.Path(), {"-PORT", port, "-fps", "20"});
  ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server.Output();
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitForExit(START_TIMEOUT));
  EXPECT_EQ(server.ExitCode(), 0);

  EXPECT_EQ(ReadFile(run.File("vok_server.ini")),
            "\n[server]\n"
            "game = game;\nport = " + port + ";\nfps = 20;\nlog = vok.log;\n"
            "chatlog = chat.log;\nplayerlog = player.log;\n"
            "\n[patch]\n"
            "server = patch host;\npath = \"/files;v2 #1\";\nport = 8080;\n\n");
  EXPECT_FALSE(std::filesystem::exists(run.File("vok_server.ini.tmp")));
}

// Service mode first changes to the program's own folder; with no service
// manager to serve, the idle server goes through the whole shutdown.
TEST(ServerProcess, ServiceModeRunsFromTheProgramFolderAndShutsDownIdle) {
  unsetenv("INVOCATION_ID");  // started from a console, not by a service manager
  ScratchFolder program;
  ScratchFolder elsewhere;
  const std::string binary = testsupport::CopyServerBinary(program.Path());
  testsupport::CopyFixtureGame(program.File("game"));
  WriteFile(program.File("vok_server.ini"), IniFor("game", "10"));
  const std::string port = std::to_string(testsupport::FreeLoopbackPort());

  ServerProcess server(elsewhere.Path(), {"-port", port, "-SERVICE"}, binary);
  ASSERT_TRUE(server.WaitForExit(START_TIMEOUT)) << server.Output();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  const std::string output = server.Output();
  EXPECT_TRUE(Contains(output, "Failed to start service VOK Server, error ")) << output;
  EXPECT_TRUE(Contains(output, "Main thread is terminating\nTerminating mod ...\n")) << output;
  const std::string log = ReadFile(program.File("vok.log"));
  EXPECT_TRUE(Contains(log, "] Failed to start service VOK Server, error ")) << log;
  EXPECT_TRUE(Contains(log, "] Server shutdown complete\n")) << log;
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("vok.log")));
}
