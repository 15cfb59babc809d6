// A game folder's player.db holds the players once a server has run on it:
// neither a build nor vok_makedb replaces one that exists.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using testsupport::WriteFile;

namespace {

constexpr double TIMEOUT = 60.0;

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs program (not only the server) in folder. On a timeout the exit code stays -1 and the test
// is failed.
Outcome RunToEnd(const ScratchFolder& folder, const std::string& program, const std::vector<std::string>& args) {
  ServerProcess process(folder.Path(), args, program);
  EXPECT_TRUE(process.WaitForExit(TIMEOUT));
  return Outcome{process.ExitCode(), process.Output() + process.ErrorOutput()};
}

// The build's step for a kept player.db, as vok_add_game runs it.
Outcome BuildPlayers(const ScratchFolder& folder, const std::string& sql) {
  // Runs the kept-database CMake script in script mode (-P), with the database, the makedb tool,
  // the SQL and the stamp file passed as -D variables.
  return RunToEnd(folder, VOK_CMAKE_COMMAND,
                  {"-DDATABASE=" + folder.File("player.db"), std::string("-DMAKEDB=") + VOK_MAKEDB, "-DSCRIPTS=" + sql,
                   "-DSTAMP=" + folder.File("stamp"), "-P", VOK_KEPT_DATABASE_SCRIPT});
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The minimal player.db schema: an account table that the tests fill.
const char* const SCHEMA = "CREATE TABLE account (name TEXT);\n";

}  // namespace

// The first build makes player.db and an account is added. An unchanged build is silent, while a
// changed SQL keeps the file byte for byte and says so once; a further build says nothing more.
TEST(GameBuild, APlayerDatabaseIsMadeOnceAndKeptWhenItsSqlChanges) {
  ScratchFolder folder;
  const std::string sql = folder.File("player.db.sql");
  WriteFile(sql, SCHEMA);
  const Outcome first = BuildPlayers(folder, sql);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_TRUE(Contains(first.output, "Building " + folder.File("player.db"))) << first.output;
  // A server writes its first account.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(folder.File("player.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO account VALUES ('ann')", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The bytes after the first account, compared after every later build.
  const std::string players = ReadFile(folder.File("player.db"));

  // With the SQL unchanged the step has nothing to do and must not report keeping the file.
  EXPECT_EQ(BuildPlayers(folder, sql).output.find("Kept"), std::string::npos) << "nothing changed";
  WriteFile(sql, std::string(SCHEMA) + "CREATE TABLE player (name TEXT);\n");
  const Outcome changed = BuildPlayers(folder, sql);
  EXPECT_EQ(changed.exitCode, 0) << changed.output;
  EXPECT_TRUE(Contains(changed.output, "Kept " + folder.File("player.db") + " and its players")) << changed.output;
  EXPECT_EQ(ReadFile(folder.File("player.db")), players);
  EXPECT_FALSE(Contains(BuildPlayers(folder, sql).output, "Kept")) << "said once";
  EXPECT_EQ(ReadFile(folder.File("player.db")), players);
}

// vok_makedb may rebuild a database without accounts but refuses, with exit code 1, once the file
// holds an account.
TEST(GameBuild, MakedbReplacesADatabaseOnlyWithoutAccounts) {
  ScratchFolder folder;
  const std::string sql = folder.File("player.db.sql");
  const std::string out = folder.File("player.db");
  WriteFile(sql, SCHEMA);
  ASSERT_EQ(RunToEnd(folder, VOK_MAKEDB, {out, sql}).exitCode, 0);
  ASSERT_EQ(RunToEnd(folder, VOK_MAKEDB, {out, sql}).exitCode, 0) << "no accounts: replaced";

  // The account row now comes from the SQL itself, so this run builds a database with one account
  // that the next run must refuse to replace.
  WriteFile(sql, std::string(SCHEMA) + "INSERT INTO account VALUES ('ann');\n");
  ASSERT_EQ(RunToEnd(folder, VOK_MAKEDB, {out, sql}).exitCode, 0);
  const std::string players = ReadFile(out);
  const Outcome refused = RunToEnd(folder, VOK_MAKEDB, {out, sql});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.output, out + " holds 1 accounts and their players: it is not replaced"))
      << refused.output;
  // The refused run leaves the file byte for byte as it was.
  EXPECT_EQ(ReadFile(out), players);
}
