/*
 * Tests ParseCommandLine and PrintUsage. Parse puts the program name in front of the arguments and
 * builds a null-ended argv over them. It captures standard output and error around the call, so
 * each case can check the result, the applied settings and which stream got text. The cases cover
 * option names in any case, repeated options where the last one wins, numbers read from their
 * leading digits, port range checks, help, refusals, and the service commands run against a
 * temporary unit folder.
 */
#include "server/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Parsed {
  int result;
  configStruct settings;
  std::string output;
  std::string errors;
};

// args is taken by value so that arg.data() gives writable char pointers, and the vector is not
// resized after they are taken, so they stay valid through the call.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vok_server");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Parsed parsed;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parsed.result = ParseCommandLine(static_cast<int>(args.size()), argv.data(), parsed.settings);
  parsed.output = testing::internal::GetCapturedStdout();
  parsed.errors = testing::internal::GetCapturedStderr();
  return parsed;
}

}  // namespace

// A refusal gives its reason and then the usage on standard error, like every
// other reason the start ends; help asked for goes to standard output.
TEST(CommandLine, AppliesOptionsOrRefusesWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string game;
    int port;
    int fps;
    bool service;
    // An empty string marks help, whose usage text starts with a newline, so its first line is
    // empty.
    const char* firstLine;  // expected first line, or null for silence
  };
  const Case cases[] = {
      {{"-PORT", "8000", "-Fps", "20"}, 0, "", 8000, 20, false, nullptr},
      {{"-game", "my game", "-log", "x.log"}, 0, "my game", 0, 0, false, nullptr},
      {{"-port", "1", "-port", "65535"}, 0, "", 65535, 0, false, nullptr},
      {{"-port", "+8000"}, 0, "", 8000, 0, false, nullptr},
      {{"-port", "8000x"}, 0, "", 8000, 0, false, nullptr},
      {{"-fps", "12abc"}, 0, "", 0, 12, false, nullptr},
      {{"-fps", "010"}, 0, "", 0, 10, false, nullptr},
      {{"-fps", "abc"}, 0, "", 0, 0, false, nullptr},
      {{"-service"}, 0, "", 0, 0, true, nullptr},
      {{"-game", "-service"}, 0, "-service", 0, 0, false, nullptr},  // a value is never an option
      {{"-h", "-port", "8000"}, 1, "", 0, 0, false, ""},            // parsing stops at help
      {{"-HELP"}, 1, "", 0, 0, false, ""},
      {{"-?"}, 1, "", 0, 0, false, ""},
      {{"-?x"}, 1, "", 0, 0, false, "Unknown parameter: -?x"},
      {{"-fps", "5", "--port"}, 1, "", 0, 5, false, "Unknown parameter: --port"},
      {{"-port", "abc"}, 1, "", 0, 0, false, "Invalid port number: abc"},
      {{"-port", "0"}, 1, "", 0, 0, false, "Invalid port number: 0"},
      {{"-port", "65536"}, 1, "", 0, 0, false, "Invalid port number: 65536"},
      {{"-port", "-80"}, 1, "", 0, 0, false, "Invalid port number: -80"},
      {{"-port", "99999999999"}, 1, "", 0, 0, false, "Invalid port number: 99999999999"},
      {{"-game"}, 1, "", 0, 0, false, "Missing value for parameter: -game"},
      {{"-fps", "5", "-LOG"}, 1, "", 0, 5, false, "Missing value for parameter: -LOG"},
      {{"-install", "-game", "x"}, 1, "x", 0, 0, false, "Installing Windows service"},
      {{"-uninstall"}, 1, "", 0, 0, false, "Uninstalling Windows service"},
  };
  // -install and -uninstall act on a unit folder of the test's own, never
  // the system's: the unit is written and then removed.
  char units[] = "/tmp/vok-units-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so units then holds the folder's real path.
  ASSERT_NE(mkdtemp(units), nullptr);
  setenv("VOK_SERVICE_UNIT_DIR", units, 1);
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.settings.gameFolder, c.game);
    EXPECT_EQ(parsed.settings.port, c.port);
    EXPECT_EQ(parsed.settings.fps, c.fps);
    EXPECT_EQ(parsed.settings.runAsService, c.service);
    const std::string first = c.firstLine ? c.firstLine : "";
    // Refusals are told apart by how their first line starts. They expect text on standard error
    // and nothing on standard output, and every other case expects the reverse.
    const bool refused = first.rfind("Unknown", 0) == 0 || first.rfind("Invalid", 0) == 0 ||
                         first.rfind("Missing", 0) == 0;
    const bool help = c.firstLine != nullptr && first.empty();
    const std::string& shown = refused ? parsed.errors : parsed.output;
    EXPECT_EQ(refused ? parsed.output : parsed.errors, "") << "nothing on the other stream";
    if (c.firstLine == nullptr) {
      EXPECT_EQ(parsed.output, "");
    } else {
      EXPECT_EQ(shown.substr(0, shown.find('\n')), c.firstLine);
    }
    // The usage text must follow both refusals and help, but not a successful parse or the service
    // commands.
    EXPECT_EQ(shown.find("\nLaunches V/O/K Server\n") != std::string::npos, refused || help) << shown;
  }
  unsetenv("VOK_SERVICE_UNIT_DIR");
  // rmdir succeeds only on an empty folder, so a unit file left behind makes it fail.
  EXPECT_EQ(rmdir(units), 0) << "-uninstall removed the unit -install wrote";
}

TEST(CommandLine, UsageTextListsEveryOptionWithItsDefault) {
  testing::internal::CaptureStdout();
  PrintUsage();
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.rfind("\nLaunches V/O/K Server\n\nVOK_SERVER [-?|-h|-help] | "
                       "[-game path][-port number][-fps number][-log file]\n",
                       0),
            0u);
  for (const char* line : {"   Specifies location of game to serves\n   Default is game\n",
                           "   Default is 58888\n", "   Default is 10\n", "   Default is vok.log\n-install\n",
                           "(run -install to install the service first)\n\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Thirty newlines, so adding or dropping a usage line changes the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
}
