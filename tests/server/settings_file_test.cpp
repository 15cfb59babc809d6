// vok_server.ini read and written back, and the game file's settings.
#include "server/settings_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "db/database.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

namespace {

// Tests reading vok_server.ini into configStruct, writing it back, and checking the game
// database's settings. SetUp opens the three logs in a scratch folder, so failures written to
// vok.log can be searched through Log(). Read and Update wrap the calls under test and swallow
// their stdout. Most tests follow the round trip of Read, change the fields, Update, then Read
// again. The game-file test mirrors the order used at start: CheckGameFile first, then
// InitDatabases and LoadGameSettings, and finally CloseAllDatabases before the next case.
class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    // InitLogs prints to stdout; that output is captured and discarded.
    testing::internal::CaptureStdout();
    InitLogs(folder.File("vok.log"), folder.File("chat.log"), folder.File("player.log"));
    testing::internal::GetCapturedStdout();
  }
  std::string Log() const { return ReadFile(folder.File("vok.log")); }
  ScratchFolder folder;
};

// Starting from a default configStruct, every field the file lacks shows its default value.
configStruct Read(const std::string& path, int* result = nullptr) {
  configStruct settings;
  testing::internal::CaptureStdout();
  const int rc = ReadServerSettings(path, settings);
  testing::internal::GetCapturedStdout();
  if (result != nullptr) *result = rc;
  return settings;
}

void Update(const configStruct& settings) {
  testing::internal::CaptureStdout();
  UpdateServerSettings(settings);
  testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(SettingsFile, MissingFileSetsNothingAndPrintsNothing) {
  configStruct settings;
  settings.fps = 3;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A missing file returns 0 and leaves the fields as they were, with fps still 3, rather than
  // resetting them to defaults.
  EXPECT_EQ(ReadServerSettings(folder.File("vok_server.ini"), settings), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(settings.fps, 3);
  EXPECT_EQ(settings.settingsFile, "");
  EXPECT_EQ(settings.gameFolder, "");
}

TEST_F(SettingsFile, MissingKeysTakeTheirDefaultsAndNumbersAreLeadingDecimals) {
  const std::string path = folder.File("vok_server.ini");
  // Section and key names match regardless of case. "010" reads as decimal 10, "12abc" as 12, and
  // "0x50" stops after its leading "0", giving 0.
  WriteFile(path, "[SERVER]\nPort = 010\nfps = 12abc\n[patch]\nport = 0x50\n");
  testing::internal::CaptureStdout();
  configStruct settings;
  EXPECT_EQ(ReadServerSettings(path, settings), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parsing " + path + "\n");
  EXPECT_EQ(settings.settingsFile, path);
  EXPECT_EQ(settings.port, 10);
  EXPECT_EQ(settings.fps, 12);
  EXPECT_EQ(settings.patchPort, 0);
  EXPECT_EQ(settings.gameFolder, "game");
  EXPECT_EQ(settings.programLog, "vok.log");
  EXPECT_EQ(settings.chatLog, "chat.log");
  EXPECT_EQ(settings.playerLog, "player.log");
  EXPECT_EQ(settings.patchServer, "127.0.0.1");
  EXPECT_EQ(settings.patchPath, "");
  EXPECT_EQ(settings.scriptMemoryMiB, 1024);
}

// The port is read by the command line's rule, its leading decimal integer:
// one outside 1-65535 reads as 0, which the start refuses.
TEST_F(SettingsFile, PortFollowsTheCommandLineRule) {
  const struct {
    const char* text;
    int port;
  } cases[] = {{"80", 80},       {"010", 10},        {"65535", 65535}, {"8000x", 8000}, {"+80", 80}, {"70000", 0},
               {"4294975488", 0}, {"0", 0},           {"-80", 0},       {"abc", 0},      {"", 0}};
  const std::string path = folder.File("vok_server.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(path, std::string("[server]\nport = ") + c.text + "\n");
    EXPECT_EQ(Read(path).port, c.port);
  }
}

TEST_F(SettingsFile, EveryValueReadsBackUnchangedAfterTheRewrite) {
  // Each value holds something an ini writer could mangle: comment characters, quotes, edge
  // blanks, =, brackets, or nothing at all.
  const char* const values[] = {
      "plain",           "C:\\games\\demo\\", "with;semicolon", "with#hash", "  leading blanks",
      "trailing blank ", "\"quoted\"",        "it's",          "say \"hi\"; now", "",
      "a=b",             "[not a section]",
  };
  const std::string path = folder.File("vok_server.ini");
  for (const char* value : values) {
    SCOPED_TRACE(std::string("[") + value + "]");
    // The file is reset on every pass, so each value is written into a fresh file.
    WriteFile(path, "[server]\n[patch]\n");
    configStruct settings = Read(path);
    settings.gameFolder = value;
    settings.patchPath = value;
    // The suffix makes chatLog differ from the other two, so a value landing under the wrong key
    // would be caught.
    settings.chatLog = std::string(value) + "x";
    Update(settings);
    const configStruct back = Read(path);
    EXPECT_EQ(back.gameFolder, value);
    EXPECT_EQ(back.patchPath, value);
    EXPECT_EQ(back.chatLog, std::string(value) + "x");
    // The port survives the rewrite, so keys that were not changed are kept.
    EXPECT_EQ(back.port, settings.port);
  }
  EXPECT_EQ(Log().find("Failed to update"), std::string::npos);
}

TEST_F(SettingsFile, RewriteKeepsTheFileSectionsOnly) {
  struct Case {
    const char* before;
    const char* after;
  };
  // With a [server] section, only that section is rewritten, each value ending in ";" and with
  // comments dropped. With no section at all, every key is written as section:key using its
  // defaults, for example 58888 and 80.
  const Case cases[] = {
      {"[server]\nport = 7\n",
       "\n[server]\nport = 7;\ngame = game;\nfps = 10;\nlog = vok.log;\nchatlog = chat.log;\n"
       "playerlog = player.log;\n\n"},
      {"# no section at all\n",
       "server:game = game;\nserver:port = 58888;\nserver:fps = 10;\nserver:log = vok.log;\n"
       "server:chatlog = chat.log;\nserver:playerlog = player.log;\npatch:server = 127.0.0.1;\n"
       "patch:path = ;\npatch:port = 80;\n\n"},
  };
  const std::string path = folder.File("vok_server.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    WriteFile(path, c.before);
    Update(Read(path));
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

TEST_F(SettingsFile, IsNeverCreatedAndAFailedWriteLeavesTheOldFile) {
  configStruct missing;
  // A default configStruct has an empty settingsFile, so Update logs "Failed to update " with no
  // name and creates no file.
  Update(missing);
  EXPECT_NE(Log().find("] Failed to update \n"), std::string::npos);

  const std::string path = folder.File("vok_server.ini");
  WriteFile(path, "[server]\nfps = 30\n");
  configStruct settings = Read(path);
  // A directory at the .tmp path makes the temporary file impossible to create, so the original
  // file must stay untouched.
  std::filesystem::create_directory(path + ".tmp");  // the temporary file cannot be made
  settings.fps = 5;
  Update(settings);
  EXPECT_EQ(ReadFile(path), "[server]\nfps = 30\n");
  EXPECT_NE(Log().find("] Failed to update " + path + "\n"), std::string::npos);
}

TEST_F(SettingsFile, GameFileChecksReportEachFault) {
  struct Case {
    const char* name;
    const char* sql;  // run on the fixture's game.vok; null: no game file at all
    int result;
    const char* logLine;
  };
  const Case cases[] = {
      {"valid", "", 0, nullptr},
      {"missing", nullptr, 1, "The game file: GAME/game.vok does not exist"},
      {"empty_table", "DELETE FROM settings", 1,
       "Error: The game database is uninitialized. Please run the editor to correct the problem"},
      {"null_title", "UPDATE settings SET title=NULL", 1,
       "Error: The game database is uninitialized. Please run the editor to correct the problem"},
      {"no_table", "DROP TABLE settings", 1, "Error: The game database failed to open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    configStruct settings;
    settings.gameFolder = game.Path();
    if (c.sql != nullptr) {
      // The fixture game is copied, changed through sqlite, then opened with InitDatabases, as a
      // start would do.
      testsupport::CopyFixtureGame(game.Path());
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(game.File("game.vok").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
      testing::internal::CaptureStdout();
      ASSERT_EQ(InitDatabases(settings), 0);
      testing::internal::GetCapturedStdout();
    }
    // As at start: the game file is checked once, before the databases open.
    const int result = CheckGameFile(settings) != 0 ? 1 : LoadGameSettings(settings);
    EXPECT_EQ(result, c.result);
    // Closing every pass lets the next case open its own game folder.
    CloseAllDatabases();
    if (c.result == 0) {
      EXPECT_EQ(settings.gameTitle, "Fixture Game");
      EXPECT_EQ(settings.gameUuid, "0d9c1b2a-fixture");
    }
    if (c.logLine != nullptr) {
      std::string line = c.logLine;
      // The GAME placeholder stands for the scratch path, which changes on every run.
      const auto at = line.find("GAME");
      if (at != std::string::npos) line.replace(at, 4, game.Path());
      EXPECT_NE(Log().find("] " + line + "\n"), std::string::npos) << Log();
    }
    if (c.sql == nullptr) {
      // A missing game file is reported without anything being created in the folder.
      EXPECT_TRUE(std::filesystem::is_empty(game.Path()));
    }
  }
}
