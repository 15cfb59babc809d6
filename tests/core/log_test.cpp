// The program, chat and player logs: line format, rotation, fallbacks,
// console forcing and whole lines from several threads.
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// Runs each test inside its own scratch folder, where the default "vok.log"
// of the fallbacks lands.
class Logs : public testing::Test {
 protected:
  // Each test runs with the scratch folder as the working directory, so relative log names and the
  // vok.log fallback land inside it.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(folder.Path());
  }
  void TearDown() override {
    fs::current_path(previous_);
    // Resets the console mode that some tests force on, so it does not carry over.
    platform::SetConsoleEscapes(platform::ConsoleEscapes::Auto);
  }
  // InitLogs reports warnings and the chosen files on stdout, so that output is captured and
  // returned for the tests to search.
  std::string Init(const std::string& program, const std::string& chat, const std::string& player) {
    testing::internal::CaptureStdout();
    InitLogs(program, chat, player);
    return testing::internal::GetCapturedStdout();
  }
  // Makes a file of exactly the given size without writing any content; resize_file extends it
  // with zeros.
  void MakeFileOfSize(const std::string& path, std::uintmax_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
  }
  testsupport::ScratchFolder folder;

 private:
  fs::path previous_;
};

// Splits on newlines; a trailing newline adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> RotatedNames(const std::string& folder, const std::string& name) {
  std::vector<std::string> names;
  // A rotated file is named like its log, prefixed by date and time as YYYY-MM-DD__HH-MM-SS__.
  const std::regex pattern(R"(\d{4}-\d\d-\d\d__\d\d-\d\d-\d\d__)" + name);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, pattern)) names.push_back(file);
  }
  return names;
}

}  // namespace

TEST_F(Logs, LinesCarryTheirTimestampAndPrefix) {
  Init("server.log", "talk.log", "people.log");
  EXPECT_EQ(WriteProgramLog("hello", LOG_INFO, false), 0);
  WriteChatLog("said");
  WritePlayerLog("joined");
  const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  const std::vector<std::string> program = Lines(ReadFile("server.log"));
  // Three lines: the version banner and the dash line written by InitLogs, then the test's own
  // line.
  ASSERT_EQ(program.size(), 3u);
  EXPECT_TRUE(std::regex_match(program[0], std::regex("Server: " + std::string(R"(\[.{19}\] )") +
                                                      "V/O/K Server version 1\\.0")));
  // The dash line is 71 dashes after the timestamp.
  EXPECT_TRUE(std::regex_search(program[1], std::regex("\\] -{71}$")));
  EXPECT_TRUE(std::regex_match(program[2], std::regex(R"(Server: \[.{19}\] hello)")));
  EXPECT_TRUE(std::regex_search(program[2], stamp));
  // Chat and player lines carry the timestamp but no "Server:" prefix.
  EXPECT_TRUE(std::regex_match(ReadFile("talk.log"), std::regex(R"(\[.{19}\] said\n)")));
  EXPECT_TRUE(std::regex_match(ReadFile("people.log"), std::regex(R"(\[.{19}\] joined\n)")));
}

TEST_F(Logs, EmptyChatAndPlayerNamesUseTheirDefaultFiles) {
  const std::string console = Init("", "", "");
  // An empty program log name gives the warning with an empty name, hence the two spaces, and
  // falls back to vok.log.
  EXPECT_NE(console.find("Warning: Log file  is invalid.\n"), std::string::npos);
  EXPECT_NE(console.find("Using program log: vok.log\nUsing chat log: chat.log\nUsing player log: player.log\n"),
            std::string::npos);
  WriteChatLog("c");
  WritePlayerLog("p");
  EXPECT_TRUE(fs::exists("chat.log"));
  EXPECT_TRUE(fs::exists("player.log"));
  // The inner call's dash line and the outer one's.
  EXPECT_EQ(Lines(ReadFile("vok.log")).size(), 3u);
}

TEST_F(Logs, UnwritableLogFallsBackToTheDefaultThenSwitchesOff) {
  // The banner cannot be written into the missing folder. It is echoed as "Failed to log", and
  // vok.log takes over.
  std::string console = Init("no/such/folder/x.log", "chat.log", "player.log");
  EXPECT_NE(console.find("Failed to log: V/O/K Server version 1.0\n"
                         "Warning: Log file no/such/folder/x.log is invalid.\n"
                         "Using program log: vok.log\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(WriteProgramLog("kept", LOG_INFO, false), 0);

  fs::remove("vok.log");
  fs::create_directory("vok.log");  // a folder cannot be opened for appending
  console = Init("vok.log", "chat.log", "player.log");
  // When even vok.log cannot be opened, logging is switched off for the rest of the run.
  EXPECT_NE(console.find("Warning: Logging will not be available for this run\n"), std::string::npos);
  testing::internal::CaptureStdout();
  // With logging off, a write returns 1 and prints nothing.
  EXPECT_EQ(WriteProgramLog("dropped", LOG_ERROR, false), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no 'Failed to log' once logging is off";
}

TEST_F(Logs, RotatesOnlyLogsAboveTenMebibytesWithinTheirFolder) {
  fs::create_directory("logs");
  struct Case {
    std::string path;
    std::uintmax_t size;
    bool rotated;
  };
  // A log of exactly LOG_ROTATE_LIMIT stays. One byte over is renamed aside in its own folder,
  // keeping its size.
  const Case cases[] = {
      {"vok.log", LOG_ROTATE_LIMIT, false},
      {"chat.log", LOG_ROTATE_LIMIT + 1, true},
      {"logs/player.log", LOG_ROTATE_LIMIT + 1, true},
  };
  for (const Case& c : cases) MakeFileOfSize(c.path, c.size);
  Init("vok.log", "chat.log", "logs/player.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path path(c.path);
    // A path without a folder is looked for in the working directory.
    const std::string folderName = path.has_parent_path() ? path.parent_path().string() : ".";
    const std::vector<std::string> rotated = RotatedNames(folderName, path.filename().string());
    EXPECT_EQ(rotated.size(), c.rotated ? 1u : 0u);
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(fs::path(folderName) / rotated[0]), c.size);
    }
  }
  EXPECT_GT(fs::file_size("vok.log"), LOG_ROTATE_LIMIT) << "a log of exactly the limit is appended to";
}

TEST_F(Logs, ForcedLinesTakeTheColourOfTheirLevel) {
  Init("vok.log", "chat.log", "player.log");
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Always);
  struct Case {
    int level;
    const char* console;
  };
  // Info lines reach the console uncoloured. Warnings are wrapped in yellow (33) and errors in red
  // (31), with the reset (0) after the newline.
  const Case cases[] = {
      {LOG_INFO, "info\n"},
      {LOG_WARNING, "\033[33mwarn\n\033[0m"},
      {LOG_ERROR, "\033[31merror\n\033[0m"},
  };
  const char* const texts[] = {"info", "warn", "error"};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // texts is indexed by level, which matches the expected output only because LOG_INFO,
    // LOG_WARNING and LOG_ERROR are 0, 1 and 2.
    WriteProgramLog(texts[c.level], c.level, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
  }
  testing::internal::CaptureStdout();
  // Without forcing, even an error goes only to the file.
  WriteProgramLog("quiet", LOG_ERROR, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Logs, LinesFromSeveralThreadsStayWhole) {
  Init("vok.log", "chat.log", "player.log");
  constexpr int THREADS = 4;
  constexpr int LINES = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a different letter 200 times, so a line that mixed two threads would
      // fail the pattern below.
      const std::string text = "thread " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
      for (int i = 0; i < LINES; ++i) {
        WriteProgramLog(text, LOG_INFO, false);
        WritePlayerLog(text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Program log lines carry "Server:" and player log lines do not, so the prefix is optional.
  const std::regex whole(R"((Server: )?\[.{19}\] thread (\d) (a{200}|b{200}|c{200}|d{200}))");
  for (const char* file : {"vok.log", "player.log"}) {
    const std::vector<std::string> lines = Lines(ReadFile(file));
    int matched = 0;
    for (const std::string& line : lines) matched += std::regex_match(line, whole) ? 1 : 0;
    // All 4 × 250 = 1000 lines in each file must be whole.
    EXPECT_EQ(matched, THREADS * LINES) << file;
  }
}

// The file stays open between lines, so a process with no descriptor left
// still logs; yet a log moved or deleted meanwhile is started afresh at its
// path, as it would be if every line opened the file.
TEST_F(Logs, LinesAreKeptWithoutDescriptorsAndFollowTheirPath) {
  Init("vok.log", "chat.log", "player.log");
  EXPECT_EQ(WriteProgramLog("before", LOG_INFO, false), 0);
  // After the rename, the next line starts a fresh vok.log rather than going to moved.log. After
  // the delete it starts afresh again, leaving one line.
  fs::rename("vok.log", "moved.log");
  EXPECT_EQ(WriteProgramLog("after the move", LOG_INFO, false), 0);
  fs::remove("vok.log");
  EXPECT_EQ(WriteProgramLog("after the delete", LOG_INFO, false), 0);
  EXPECT_NE(ReadFile("moved.log").find("] before\n"), std::string::npos);
  EXPECT_EQ(ReadFile("moved.log").find("after"), std::string::npos);
  EXPECT_EQ(Lines(ReadFile("vok.log")).size(), 1u);

  // Writing chat first means both logs hold open files before the descriptors run out.
  WriteChatLog("chat");
  testing::internal::CaptureStdout();
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The soft limit is lowered to at most 256, so the dup loop below ends after at most that many
  // descriptors.
  const rlimit few{std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &few);
  std::vector<int> taken;  // every descriptor the process may still have
  // dup(0) is repeated until it fails, which leaves no free descriptor.
  for (int descriptor = dup(0); descriptor >= 0; descriptor = dup(0)) taken.push_back(descriptor);
  // errno is saved before the log calls can change it. EMFILE then confirms that the loop ended by
  // running out of descriptors.
  const int error = errno;
  const int written = WriteProgramLog("with no descriptor left", LOG_INFO, false);
  WriteChatLog("chat with no descriptor left");
  // Descriptors are released and the limit is restored before any assertion can return early.
  for (int descriptor : taken) close(descriptor);
  setrlimit(RLIMIT_NOFILE, &limit);
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(error, EMFILE);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(console, "");
  EXPECT_NE(ReadFile("vok.log").find("] with no descriptor left\n"), std::string::npos);
  EXPECT_NE(ReadFile("chat.log").find("] chat with no descriptor left\n"), std::string::npos);
}

// Lines of one kind: the first few of each period as they come, the rest
// counted and told in one line once the period is over (at the next line of
// the kind or at a flush), whichever thread writes them; other kinds and
// other lines are not held back.
TEST_F(Logs, RateLimitedLinesAreCountedPastTheFirstFew) {
  Init("vok.log", "chat.log", "player.log");
  constexpr std::int64_t PERIOD = 200;
  // Three lines per period pass through; PERIOD is in milliseconds, as the sleep below shows.
  RateLimitedLog refused("Refused things", 3, PERIOD);
  RateLimitedLog other("Other things", 3, PERIOD);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&refused, t] {
      // 4 threads × 25 = 100 lines: 3 are written and 97 are counted.
      for (int i = 0; i < 25; ++i) refused.Write("refused " + std::to_string(t), LOG_WARNING);
    });
  }
  for (std::thread& thread : threads) thread.join();
  other.Write("other", LOG_INFO);
  WriteProgramLog("plain", LOG_INFO, false);
  FlushRateLimitedLogs();  // the period is not over: nothing to tell yet
  std::this_thread::sleep_for(std::chrono::milliseconds(PERIOD + 50));
  FlushRateLimitedLogs();
  FlushRateLimitedLogs();  // told once
  refused.Write("refused again", LOG_WARNING);

  std::vector<std::string> lines = Lines(ReadFile("vok.log"));
  lines.erase(lines.begin(), lines.begin() + 2);  // the version and the dashes
  std::vector<std::string> texts;
  for (const std::string& line : lines) texts.push_back(line.substr(line.find("] ") + 2));
  ASSERT_EQ(texts.size(), 7u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i].rfind("refused ", 0), 0u) << texts[i];
  EXPECT_EQ(texts[3], "other");
  EXPECT_EQ(texts[4], "plain");
  // The summary comes after the other and plain lines, because it is only written once the period
  // is over.
  EXPECT_EQ(texts[5], "Refused things ... (97 more in the last second)");
  EXPECT_EQ(texts[6], "refused again");
}

// A count still untold when the next line of its kind comes after the
// period is told before that line.
TEST_F(Logs, RateLimitedCountIsToldBeforeTheNextPeriodsLines) {
  Init("vok.log", "chat.log", "player.log");
  constexpr std::int64_t PERIOD = 100;
  RateLimitedLog kind("Kind", 1, PERIOD);
  for (int i = 0; i < 4; ++i) kind.Write("line " + std::to_string(i), LOG_INFO);
  std::this_thread::sleep_for(std::chrono::milliseconds(PERIOD + 20));
  // The first line after the period writes the pending count of 3 first, then itself.
  kind.Write("later", LOG_INFO);
  const std::string log = ReadFile("vok.log");
  const std::size_t first = log.find("line 0");
  const std::size_t summary = log.find("Kind ... (3 more in the last second)");
  const std::size_t later = log.find("later");
  EXPECT_LT(first, summary);
  EXPECT_LT(summary, later);
  EXPECT_NE(later, std::string::npos);
  EXPECT_EQ(log.find("line 1"), std::string::npos);
}
