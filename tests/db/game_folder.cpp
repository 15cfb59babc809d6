/*
 * Builds a temporary game folder of SQLite files that hold empty tables, and points the program
 * logs into that folder. It also offers helpers that run or read SQL on a file through a
 * connection of their own, and a lock that holds a file's write lock the way an outside program
 * would. The constructor makes the folder, writes each schema through RunOnFile, then calls
 * InitLogs and TakeLog. Because of that last call, the first TakeLog a test makes returns only
 * what was logged after setup. TakeLog keeps logRead_, the count of bytes already handed out, from
 * one call to the next. The destructor calls CloseAllDatabases before it removes the folder.
 */
#include "db/game_folder.h"

#include <sqlite3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "db/database.h"

namespace fs = std::filesystem;

namespace dbtest {

namespace {

// How long a WriteLock waits for a write already under way.
constexpr int LOCK_WAIT_MS = 10000;

// sqlite3_exec runs the semicolon-separated statements one after another in a single call, so all
// six tables are created together and start empty.
const char* const PLAYER_SCHEMA =
    "CREATE TABLE account (key INTEGER PRIMARY KEY, name TEXT UNIQUE, email TEXT, password TEXT);"
    "CREATE TABLE player (key INTEGER PRIMARY KEY, account_key INTEGER, name TEXT, status INTEGER,"
    " datetime TEXT, map INTEGER, posx INTEGER, posy INTEGER);"
    "CREATE TABLE player_properties (key INTEGER PRIMARY KEY, property_id INTEGER, value_type INTEGER,"
    " value TEXT, player_key INTEGER, priority INTEGER);"
    "CREATE TABLE inventory (key INTEGER PRIMARY KEY, player_key INTEGER, inventory_id INTEGER);"
    "CREATE TABLE inventory_properties (key INTEGER PRIMARY KEY, inventory_key INTEGER,"
    " property_id INTEGER, value_type INTEGER, value TEXT);"
    "CREATE TABLE restricted_names (name TEXT);";

// mkdtemp fills in the trailing XXXXXX inside the buffer it is given, which is why the string's
// own data() is passed. ADD_FAILURE does not stop the test, so a path is returned even when
// mkdtemp fails.
fs::path MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "vok-db-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

}  // namespace

// held_ is true only when all three steps succeed, and && skips the later steps once one fails.
// BEGIN IMMEDIATE takes the write lock at once rather than at the first write. The busy time-out
// makes it retry for up to LOCK_WAIT_MS while another connection is writing.
WriteLock::WriteLock(const fs::path& file) {
  // A server under test may be in the middle of its own write: the lock is
  // taken once that write is through, as a second program would take it.
  held_ = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_busy_timeout(db_, LOCK_WAIT_MS) == SQLITE_OK &&
          sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolling back the empty transaction drops the lock. Clearing held_ and db_ means a second call,
// such as the destructor running after an explicit Release, only closes a null handle, which
// sqlite3_close accepts as a no-op.
void WriteLock::Release() {
  if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  held_ = false;
  sqlite3_close(db_);
  db_ = nullptr;
}

// sqlite3_open creates the file when it is missing. In a void function, ASSERT_EQ returns at once
// on failure. The error text belongs to SQLite and is released with sqlite3_free, which accepts
// null.
void RunOnFile(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Opening read-only means a missing file is reported, not created. If prepare fails, statement
// stays null, so the loop is skipped and finalize gets null. The loop stops at the first step
// result that is not SQLITE_ROW, and only column 0 is read.
std::vector<std::string> ReadColumn(const fs::path& file, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return values;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    values.emplace_back(text != nullptr ? text : "<null>");
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return values;
}

// path_ is initialised first in the member list, so File() already points into the new folder. The
// closing TakeLog moves logRead_ to the end of the log, which drops the start-up output.
GameFolder::GameFolder() : path_(MakeTempFolder()) {
  settings_.gameFolder = path_.string();
  RunOnFile(File("game.vok"), "CREATE TABLE settings (uuid TEXT, title TEXT);");
  const char* strings =
      "CREATE TABLE string (string_id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE Localization (string_id INTEGER, lang_id INTEGER, Translation TEXT);"
      "CREATE TABLE language (lang_id INTEGER, name TEXT);";
  RunOnFile(File("strings_u.db"), strings);
  RunOnFile(File("strings_s.db"), strings);
  RunOnFile(File("types.db"), "CREATE TABLE class (id INTEGER, name TEXT);");
  RunOnFile(File("player.db"), PLAYER_SCHEMA);
  const std::string log = File("vok.log").string();
  InitLogs(log, File("chat.log").string(), File("player.log").string());
  TakeLog();
}

// The error_code overload of remove_all reports failure through error rather than by throwing, so
// the destructor cannot throw.
GameFolder::~GameFolder() {
  CloseAllDatabases();
  std::error_code error;
  fs::remove_all(path_, error);
}

// The whole log is read again on each call; binary mode keeps the byte count equal to the file
// size. For example, a 120-byte log with logRead_ at 100 returns the last 20 bytes and sets
// logRead_ to 120. If the file is now shorter than logRead_, the call returns empty and logRead_
// becomes the new size.
std::string GameFolder::TakeLog() {
  std::ifstream in(File("vok.log"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::string fresh = logRead_ < all.size() ? all.substr(logRead_) : std::string();
  logRead_ = all.size();
  return fresh;
}

}  // namespace dbtest
