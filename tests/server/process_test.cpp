// The real vok_server binary started on a copy of the fixture game: exit
// codes, console and log lines, the end after each console signal, and the
// settings file written back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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
  std::vector<std::string> errors = {};  // lines standard error shows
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
      {"unknown_option", good, {"-?x"}, 0, 1, {}, {}, {}, with(usage, "Unknown parameter: -?x")},
      {"port_not_a_number", good, {"-port", "abc"}, 0, 1, {}, {}, {}, with(usage, "Invalid port number: abc")},
      {"port_too_large", good, {"-port", "70000"}, 0, 1, {}, {}, {}, with(usage, "Invalid port number: 70000")},
      {"port_zero", good, {"-port", "0"}, 0, 1, {}, {}, {}, with(usage, "Invalid port number: 0")},
      {"port_without_value", good, {"-port"}, 0, 1, {}, {}, {}, with(usage, "Missing value for parameter: -port")},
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
    const std::string errors = server.ErrorOutput();
    for (const std::string& line : c.output) EXPECT_TRUE(Contains(output, line)) << line << "\n" << output;
    for (const std::string& line : c.errors) {
      EXPECT_TRUE(Contains(errors, line)) << line << "\n" << errors;
      EXPECT_FALSE(Contains(output, line)) << "a refusal stays off standard output: " << line;
    }
    EXPECT_FALSE(Contains(output, "Cannot release")) << output;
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

// A failed start says why on standard error as well as in the program log,
// so a user at a terminal is not left with a bare exit code. Without a
// settings file it also says where the missing values come from. The world
// game has a map loaded at start, whose native records still hold handles
// when a start that failed later ends the process: none is reported.
TEST(ServerProcess, FailedStartShowsItsReasonOnStandardError) {
  const int busyPort = testsupport::FreeLoopbackPort();
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(busyPort));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const std::string busy = std::to_string(busyPort);
  const std::string free = std::to_string(testsupport::FreeLoopbackPort());

  struct FailedStart {
    const char* name;
    std::string ini;
    std::vector<std::string> args;
    std::vector<std::string> errors;  // lines standard error shows, also logged
    bool advised;                      // the missing settings file explained
  };
  const std::vector<FailedStart> cases = {
      {"fps_zero", IniFor("game", "0"), {"-port", busy},
       {"Error: The server framerate must be set to a value greater than 0"}, false},
      {"no_settings_file", "", {}, {"Error: The server framerate must be set to a value greater than 0"}, true},
      // The settings file follows the command line's rule for a port.
      {"port_from_file_out_of_range", IniFor("game", "10") + "port = 70000x\n", {},
       {"Error: The server port must be set to a value from 1 to 65535"}, false},
      {"no_settings_file_and_no_port", "", {"-fps", "10"},
       {"Error: The server port must be set to a value from 1 to 65535"}, true},
      // A folder without a game file, or none given: what is missing and
      // what names the game folder. "RUN" stands for the working folder.
      {"not_a_game_folder", IniFor("nogame", "10"), {"-port", free},
       {"The game file: nogame/game.vok does not exist",
        "nogame is not a game folder: it has no game.vok; build a game folder with vok_makedb or vok_add_game "
        "(README, \"Your own game\"), then name it with -game or the game key of vok_server.ini",
        "Error: Failed game initialization"},
       false},
      {"no_such_game_folder", "", {"-game", "missing", "-fps", "10", "-port", free},
       {"There is no folder missing; build a game folder with vok_makedb or vok_add_game (README, \"Your own "
        "game\"), then name it with -game"},
       false},
      {"no_game_folder_given", "", {"-fps", "10", "-port", free},
       {"The game file: game.vok does not exist",
        "No game folder was given, and the working folder RUN is not one (it has no game.vok): -game names the "
        "game folder, for example: vok_server -game GAME_FOLDER -fps 10 -port 58888 (or start the demo with "
        "scripts/run-demo.sh)"},
       false},
      // A port in use ends the start before the game is loaded.
      {"port_in_use", IniFor("game", "10"), {"-port", busy},
       {"Error: Unable to bind a network socket", "Port " + busy + ": Address already in use",
        "Another server or program listens on port " + busy +
            ": stop it, or give this server another port with -port (or the port key of vok_server.ini)"},
       false},
  };
  for (const FailedStart& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder run;
    testsupport::CopyWorldGame(run.File("game"));
    std::filesystem::create_directory(run.File("nogame"));
    if (!c.ini.empty()) WriteFile(run.File("vok_server.ini"), c.ini);
    ServerProcess server(run.Path(), c.args);
    ASSERT_TRUE(server.WaitForExit(START_TIMEOUT)) << server.Output();
    EXPECT_EQ(server.ExitCode(), 1);
    const std::string output = server.Output();
    const std::string errors = server.ErrorOutput();
    const std::string log = ReadFile(run.File("vok.log"));
    for (std::string line : c.errors) {
      if (line.find("RUN") != std::string::npos) line.replace(line.find("RUN"), 3, run.Path());
      EXPECT_TRUE(Contains(errors, line + "\n")) << line << "\n" << errors;
      EXPECT_TRUE(Contains(log, "] " + line + "\n")) << line << "\n" << log;
    }
    if (std::string(c.name) == "port_in_use") {
      EXPECT_FALSE(Contains(output, "Initializing game")) << output;
    }
    const std::string advice = "\nNo vok_server.ini was found in the working folder " + run.Path() +
                               ": -fps and -port supply the missing values,\n"
                               "for example: vok_server -game GAME_FOLDER -fps 10 -port 58888 "
                               "(or start the demo with scripts/run-demo.sh)\n";
    EXPECT_EQ(Contains(errors, advice), c.advised) << errors;
    // The program log has its name from the start, with or without a file.
    EXPECT_EQ(testsupport::CountOccurrences(output, "Using program log: vok.log\n"), 1) << output;
    EXPECT_FALSE(Contains(output, "Failed to log")) << output;
    EXPECT_FALSE(Contains(output, "Cannot release")) << output;
  }
  close(holder);
}

// A second server on a running server's game folder is turned away before
// it writes anything (its log, its settings file, the game's databases),
// whether it runs from the same working folder or another; once the first
// has ended, the folder is free again.
TEST(ServerProcess, ASecondServerOnTheSameGameFolderIsRefusedAtOnce) {
  ScratchFolder run;
  ScratchFolder other;
  testsupport::CopyFixtureGame(run.File("game"));
  const std::string ini = IniFor("game", "10");
  WriteFile(run.File("vok_server.ini"), ini);
  WriteFile(other.File("vok_server.ini"), IniFor(run.File("game"), "10"));
  ServerProcess first(run.Path(), {"-port", std::to_string(testsupport::FreeLoopbackPort())});
  ASSERT_TRUE(first.WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << first.Output();
  const std::string firstIni = ReadFile(run.File("vok_server.ini"));
  const std::string firstLog = ReadFile(run.File("vok.log"));

  const std::string refusal = "Error: The game folder " + run.File("game") +
                              " is in use by another server (process id " + std::to_string(first.Pid()) +
                              "): stop that server first, or give this one another game folder with -game\n";
  for (const std::string& folder : {run.Path(), other.Path()}) {
    SCOPED_TRACE(folder);
    ServerProcess second(folder, {"-port", std::to_string(testsupport::FreeLoopbackPort())});
    ASSERT_TRUE(second.WaitForExit(START_TIMEOUT)) << second.Output();
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_EQ(second.ErrorOutput(), refusal);
    EXPECT_FALSE(Contains(second.Output(), "Initializing")) << second.Output();
  }
  EXPECT_EQ(ReadFile(run.File("vok_server.ini")), firstIni);
  EXPECT_EQ(ReadFile(run.File("vok.log")), firstLog);
  EXPECT_EQ(ReadFile(other.File("vok_server.ini")), IniFor(run.File("game"), "10"));
  EXPECT_FALSE(std::filesystem::exists(other.File("vok.log")));

  first.Signal(SIGINT);
  ASSERT_TRUE(first.WaitForExit(START_TIMEOUT));
  EXPECT_EQ(first.ExitCode(), 0);
  ServerProcess again(other.Path(), {"-port", std::to_string(testsupport::FreeLoopbackPort())});
  EXPECT_TRUE(again.WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << again.Output() << again.ErrorOutput();
  again.Signal(SIGINT);
  EXPECT_TRUE(again.WaitForExit(START_TIMEOUT));
}

// A map kept in a script global lives until the VM closes at exit, its
// native record still holding handles then: they are given back while the
// VM runs, so the shutdown reports none as unreleasable.
TEST(ServerProcess, AMapInAScriptGlobalIsReleasedQuietlyAtExit) {
  ScratchFolder run;
  testsupport::CopyWorldGame(run.File("game"));
  const std::string script = run.File("game/scripts/init.nut");
  std::string text = ReadFile(script);
  const std::string loaded = "static vokLoadOnInit = true;\n";
  ASSERT_NE(text.find(loaded), std::string::npos);
  text.replace(text.find(loaded), loaded.size(), loaded + "    function onInit() { ::keptMap <- this; }\n");
  WriteFile(script, text);
  WriteFile(run.File("vok_server.ini"), IniFor("game", "10"));

  ServerProcess server(run.Path(), {"-port", std::to_string(testsupport::FreeLoopbackPort())});
  ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server.Output();
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitForExit(START_TIMEOUT)) << server.Output();
  EXPECT_EQ(server.ExitCode(), 0) << server.Output();
  EXPECT_TRUE(Contains(ReadFile(run.File("vok.log")), "Server shutdown complete\n"));
  EXPECT_FALSE(Contains(server.Output() + server.ErrorOutput(), "Cannot release")) << server.Output();
}

// A console event while the start is held up (here by a player.db that
// another process keeps locked) ends the process at once, as an event the
// server does not yet handle does.
TEST(ServerProcess, ConsoleEventDuringASlowStartEndsTheProcess) {
  ScratchFolder run;
  testsupport::CopyFixtureGame(run.File("game"));
  WriteFile(run.File("vok_server.ini"), IniFor("game", "10"));
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(run.File("game/player.db").c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const std::string port = std::to_string(testsupport::FreeLoopbackPort());
  ServerProcess server(run.Path(), {"-port", port});
  ASSERT_TRUE(server.WaitForOutput("Initializing SQLite version", START_TIMEOUT)) << server.Output();
  server.Signal(SIGTERM);
  // Well within the database's busy wait: the start does not run to its end.
  EXPECT_TRUE(server.WaitForExit(2.0)) << server.Output();
  EXPECT_EQ(server.TermSignal(), SIGTERM) << server.Output();
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
}

// A port is its leading decimal integer ("+" and all), and an entry as long
// as the reader takes is written back in a form it still takes.
TEST(ServerProcess, WritesTheSettingsInForceBackIntoTheSettingsFile) {
  ScratchFolder run;
  testsupport::CopyFixtureGame(run.File("game"));
  const std::string longest = "note=" + std::string(1017, 'n');  // as long as a line can be
  WriteFile(run.File("vok_server.ini"),
            "; comments are not kept\n[server]\ngame = game\nport = 1234\nfps = 5\n" + longest +
                "\n[patch]\nserver = \"patch host\"\npath = \"/files;v2 #1\"\nport = 8080\n");
  const std::string port = std::to_string(testsupport::FreeLoopbackPort());

  ServerProcess server(run.Path(), {"-PORT", "+" + port, "-fps", "20"});
  ASSERT_TRUE(server.WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server.Output();
  server.Signal(SIGINT);
  ASSERT_TRUE(server.WaitForExit(START_TIMEOUT));
  EXPECT_EQ(server.ExitCode(), 0);

  EXPECT_EQ(ReadFile(run.File("vok_server.ini")),
            "\n[server]\n"
            "game = game;\nport = " + port + ";\nfps = 20;\n" + longest + "\nlog = vok.log;\n"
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
