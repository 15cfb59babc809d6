/*
 * Exercises the database layer against a scratch game folder: opening each database under its id,
 * the key counters, typed result getters, bound values and kept statements, the bounded_like SQL
 * function, table listing, and closing one or all databases. Each test builds its own GameFolder,
 * opens the databases with OpenDatabases on the folder's settings or with ConnectDatabase for one
 * id, and then queries through QueryDatabase. Checks read the results, the files through a
 * separate connection (RunOnFile, ReadColumn), or the log text the folder collects, which TakeLog
 * returns and empties. Several tests first call TakeLog to drop the log lines left by opening.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "db/async_database.h"
#include "db/bounded_like.h"
#include "db/game_folder.h"
#include "db/localized_strings.h"

namespace fs = std::filesystem;
using dbtest::GameFolder;
using dbtest::ReadColumn;
using dbtest::RunOnFile;

namespace {

// Position of needle in haystack, npos-safe for ordering checks.
std::size_t Find(const std::string& haystack, const std::string& needle) {
  // EXPECT_NE records a failure without stopping the test, so a missing entry still returns npos;
  // npos is the largest size_t, so the caller's ordering checks against it behave predictably
  // rather than crashing.
  const std::size_t at = haystack.find(needle);
  EXPECT_NE(at, std::string::npos) << "missing from log: " << needle;
  return at;
}

}  // namespace

TEST(OpenDatabases, OpensEachFileUnderItsIdInOrder) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  const std::string log = folder.TakeLog();

  // The log must show the synchronous connections in exactly this order: each found position has
  // to be at or after the previous one.
  const char* const inOrder[] = {"game.vok", "strings_u.db", "strings_s.db", "types.db", "player.db"};
  std::size_t previous = 0;
  for (const char* name : inOrder) {
    // The trailing newline stops a path from matching as the prefix of a longer line.
    const std::size_t at = Find(log, "Connecting to database " + folder.File(name).string() + "\n");
    EXPECT_GE(at, previous) << name;
    previous = at;
  }
  // The asynchronous connection to the player file must be logged after all five synchronous ones.
  EXPECT_GT(Find(log, "Connecting to database (asynchronously) " + folder.File("player.db").string()),
            previous);

  const std::pair<int, const char*> ids[] = {
      {DB_GAME, "game.vok"}, {DB_STRINGS, "strings_u.db"}, {DB_SERVER_STRINGS, "strings_s.db"},
      {DB_TYPES, "types.db"}, {DB_PLAYER, "player.db"}};
  for (const auto& [id, name] : ids) {
    EXPECT_EQ(GetDatabasePath(id), folder.File(name).string()) << id;
    DBresultPtr mode = QueryDatabase(id, "PRAGMA journal_mode");
    ASSERT_TRUE(mode) << id;
    EXPECT_STREQ(mode->GetString(0, 0), "wal") << id;
  }
  EXPECT_EQ(GetDefaultStringsDatabase(), DB_SERVER_STRINGS);
}

TEST(OpenDatabases, MissingFileFailsWithoutCreatingIt) {
  struct Case { const char* name; int result; bool logsFailure; };
  // A missing game, types or player file makes OpenDatabases return 1 and log the failure; a
  // missing strings file returns 0 with no failure line.
  const Case cases[] = {
      {"game.vok", 1, true},
      {"types.db", 1, true},
      {"player.db", 1, true},  // also fails both connections and the key counters
      {"strings_u.db", 0, false},
      {"strings_s.db", 0, false},
  };
  for (const Case& c : cases) {
    GameFolder folder;
    // Removing the file first shows whether opening would create a fresh empty database in its
    // place.
    fs::remove(folder.File(c.name));
    EXPECT_EQ(OpenDatabases(folder.Settings()), c.result) << c.name;
    const std::string log = folder.TakeLog();
    const std::string failure = "Failed to connect to database " + folder.File(c.name).string();
    EXPECT_EQ(log.find(failure) != std::string::npos, c.logsFailure) << c.name << "\n" << log;
    EXPECT_FALSE(fs::exists(folder.File(c.name))) << c.name;
    // Closing between cases keeps the next folder's ConnectDatabase calls from meeting ids that
    // are still registered, which would only warn. The check after it shows that closing creates
    // no file either.
    CloseAllDatabases();
    EXPECT_FALSE(fs::exists(folder.File(c.name))) << c.name;
  }
}

TEST(OpenDatabases, MissingStringsDatabaseLeavesItsIdUnopened) {
  GameFolder folder;
  fs::remove(folder.File("strings_u.db"));
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  // Only the missing file's id is left without a connection: QueryDatabase gives null for it while
  // the server strings database still answers.
  EXPECT_NE(folder.TakeLog().find("strings database not found"), std::string::npos);
  EXPECT_FALSE(QueryDatabase(DB_STRINGS, "SELECT 1"));
  EXPECT_TRUE(QueryDatabase(DB_SERVER_STRINGS, "SELECT 1"));
}

TEST(KeyCounters, StartAboveTheHighestKey) {
  GameFolder folder;
  // Inventory keys 1, 2 and 7 make the next key 8 and then 9. Player key 41 gives 42, and the
  // empty account table starts at 1.
  RunOnFile(folder.File("player.db"),
            "INSERT INTO inventory (key, player_key, inventory_id) VALUES (1, 1, 5), (2, 1, 5), (7, 1, 5);"
            "INSERT INTO player (key, name) VALUES (41, 'p');");
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY), 8);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY), 9);
  EXPECT_EQ(TakeNextKey(KEY_ACCOUNT), 1);  // empty table
  EXPECT_EQ(TakeNextKey(KEY_PLAYER), 42);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY_PROPERTIES), 1);
  // Counter 99 was never set; SetKeyCounter then fixes the next key it hands out.
  EXPECT_EQ(TakeNextKey(99), 0);  // unset counters hand out 0 and stay unset
  EXPECT_EQ(TakeNextKey(99), 0);
  SetKeyCounter(99, 5);
  EXPECT_EQ(TakeNextKey(99), 5);
}

// Keys count on past 32 bits; a table whose keys reach the end of the 64-bit
// range has none left to give rather than wrapping round to negative keys.
TEST(KeyCounters, CountIn64BitsUpToTheEndOfTheRange) {
  GameFolder folder;
  // Inventory at 2^32 continues at 2^32+1. Properties at INT64_MAX-1 hand out INT64_MAX once and
  // then 0. Player already at INT64_MAX gives 0 at once.
  RunOnFile(folder.File("player.db"),
            "INSERT INTO inventory (key, player_key, inventory_id) VALUES (4294967296, 1, 5);"
            "INSERT INTO inventory_properties (key, inventory_key, property_id)"
            " VALUES (9223372036854775806, 1, 1);"
            "INSERT INTO player (key, name) VALUES (9223372036854775807, 'p');");
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY), 4294967297);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY_PROPERTIES), INT64_MAX);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY_PROPERTIES), 0);
  EXPECT_EQ(TakeNextKey(KEY_INVENTORY_PROPERTIES), 0);
  EXPECT_EQ(TakeNextKey(KEY_PLAYER), 0);
}

TEST(KeyCounters, UnreadableTableFailsTheStart) {
  GameFolder folder;
  // Without this table the highest key cannot be read, so the start fails with 1 and the log
  // carries both its own message and SQLite's error text.
  RunOnFile(folder.File("player.db"), "DROP TABLE inventory_properties;");
  EXPECT_EQ(OpenDatabases(folder.Settings()), 1);
  const std::string log = folder.TakeLog();
  EXPECT_NE(log.find("Failed to read the highest key of table inventory_properties"), std::string::npos)
      << log;
  EXPECT_NE(log.find("no such table: inventory_properties"), std::string::npos) << log;
}

TEST(QueryDatabase, UnknownIdGivesNullAndLogsNothing) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  folder.TakeLog();
  // Neither a never-opened id nor id 3 has a connection; with or without bound values the answer
  // is null, and nothing is logged.
  EXPECT_FALSE(QueryDatabase(DB_CLIENT_STRINGS, "SELECT 1"));
  EXPECT_FALSE(QueryDatabase(3, "SELECT ?", {1}));
  EXPECT_EQ(folder.TakeLog(), "");
}

TEST(ConnectDatabase, SecondRequestForAnIdWarnsAndSucceeds) {
  GameFolder folder;
  const std::string path = folder.File("strings_u.db").string();
  // An empty path is refused. Asking twice for the same id succeeds both times, but the second
  // request logs a warning.
  EXPECT_FALSE(ConnectDatabase(DB_STRINGS, ""));
  EXPECT_TRUE(ConnectDatabase(DB_STRINGS, path));
  EXPECT_TRUE(ConnectDatabase(DB_STRINGS, path));
  EXPECT_NE(folder.TakeLog().find("Already requested a connection for database " + path), std::string::npos);
}

TEST(DBresult, TypedGettersCheckEveryCell) {
  GameFolder folder;
  ASSERT_TRUE(ConnectDatabase(DB_GAME, folder.File("game.vok").string()));
  // UNION ALL gives two rows of five columns. The first row covers an integer, a NULL, text with
  // leading spaces and trailing letters, a non-number, and a number too large for int.
  DBresultPtr result = QueryDatabase(DB_GAME,
                                     "SELECT 42, NULL, '  -17xyz', 'abc', '99999999999' "
                                     "UNION ALL SELECT 1, 2, 3, 4, 5");
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->HasError());
  EXPECT_EQ(result->GetRowCount(), 2);
  EXPECT_EQ(result->GetColumnCount(), 5);

  struct Case { int row, column; const char* text; int asInt; std::int64_t asInt64; };
  // GetInt and GetInt64 read a leading number past spaces (-17 from '  -17xyz') and give 0 for
  // text without one. 99999999999 clamps to INT_MAX as int but stays exact as int64. Any row or
  // column outside the result gives null and 0.
  const Case cases[] = {
      {0, 0, "42", 42, 42},
      {0, 1, nullptr, 0, 0},  // NULL cell
      {0, 2, "  -17xyz", -17, -17},
      {0, 3, "abc", 0, 0},
      {0, 4, "99999999999", INT_MAX, 99999999999LL},
      {1, 4, "5", 5, 5},
      {-1, 0, nullptr, 0, 0},
      {2, 0, nullptr, 0, 0},
      {0, -1, nullptr, 0, 0},
      {0, 5, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    if (c.text == nullptr) {
      EXPECT_EQ(result->GetString(c.row, c.column), nullptr);
    } else {
      EXPECT_STREQ(result->GetString(c.row, c.column), c.text);
    }
    EXPECT_EQ(result->GetInt(c.row, c.column), c.asInt);
    EXPECT_EQ(result->GetInt64(c.row, c.column), c.asInt64);
  }
  // GetCell counts the header as row 0, so GetCell(1, 0) is the same cell as GetString(0, 0).
  EXPECT_STREQ(result->GetCell(0, 0), "42");  // header row first
  EXPECT_STREQ(result->GetCell(1, 0), "42");

  // A query that finds no rows is not an error: the row count is 0 and every cell is null.
  DBresultPtr empty = QueryDatabase(DB_GAME, "SELECT uuid FROM settings");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->HasError());
  EXPECT_EQ(empty->GetRowCount(), 0);
  EXPECT_EQ(empty->GetString(0, 0), nullptr);

  // A failed query still returns a result, which carries SQLite's error text; the same text is
  // also written to the log.
  DBresultPtr failed = QueryDatabase(DB_GAME, "SELECT missing FROM nowhere");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->HasError());
  EXPECT_STREQ(failed->GetErrorText(), "no such table: nowhere");
  EXPECT_EQ(failed->GetString(0, 0), nullptr);
  EXPECT_EQ(failed->GetInt(0, 0), 0);
  EXPECT_NE(folder.TakeLog().find("no such table: nowhere"), std::string::npos);
}

TEST(DBresult, PlainTextRunsEveryStatementAndCollectsTheirRows) {
  GameFolder folder;
  ASSERT_TRUE(ConnectDatabase(DB_GAME, folder.File("game.vok").string()));
  // Without bound values each statement runs in turn. The INSERT adds no rows and each SELECT adds
  // one, so there are 2 rows, and the header comes from the first SELECT's column, title.
  DBresultPtr rows = QueryDatabase(DB_GAME,
                                   "INSERT INTO settings VALUES ('u', 't'); SELECT title FROM settings;"
                                   "SELECT 'second';");
  ASSERT_TRUE(rows);
  ASSERT_FALSE(rows->HasError());
  ASSERT_EQ(rows->GetRowCount(), 2);
  EXPECT_STREQ(rows->GetString(0, 0), "t");
  EXPECT_STREQ(rows->GetString(1, 0), "second");
  EXPECT_STREQ(rows->GetCell(0, 0), "title");

  // Statements whose column counts differ turn the whole result into an error.
  DBresultPtr mixed = QueryDatabase(DB_GAME, "SELECT 1; SELECT 1, 2;");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->HasError());
}

TEST(QueryDatabase, BoundValuesRoundTripUnchanged) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  std::string binary;
  // Bytes start at 1 because the read goes through std::string(const char*), which would end at a
  // zero byte.
  for (int byte = 1; byte < 256; ++byte) binary.push_back(static_cast<char>(byte));
  // A quote, LIKE wildcards, SQL text and every non-zero byte must each come back exactly as
  // bound.
  const std::string texts[] = {"O'Brien", "100% sure_", "x'); DROP TABLE account; --", binary};

  for (const std::string& text : texts) {
    DBresultPtr insert = QueryDatabase(DB_PLAYER, "INSERT INTO account (key, name, email, password) "
                                                  "VALUES (NULL, ?, ?, ?)", {text, text + "@", text});
    ASSERT_TRUE(insert);
    ASSERT_FALSE(insert->HasError()) << insert->GetErrorText();
    DBresultPtr read = QueryDatabase(DB_PLAYER, "SELECT name, email, password FROM account WHERE name = ?",
                                     {text});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->GetRowCount(), 1);
    EXPECT_EQ(std::string(read->GetString(0, 0)), text);
    EXPECT_EQ(std::string(read->GetString(0, 1)), text + "@");
    EXPECT_EQ(std::string(read->GetString(0, 2)), text);
  }
  // Four texts give four inserts, so a count of 4 shows every insert succeeded and none of the
  // texts ran as SQL.
  EXPECT_EQ(ReadColumn(folder.File("player.db"), "SELECT count(*) FROM account"),
            std::vector<std::string>{"4"});

  // 2^53+1 is not exact as a double, so getting it back exactly through GetInt64 shows the value
  // was bound and read as a 64-bit integer.
  const std::int64_t bigKey = 9007199254740993LL;  // not exact as a double
  // One value of each kind: int64, int, double, NULL, a blob recognized by typeof, and a bool that
  // is bound as 1.
  DBresultPtr values = QueryDatabase(DB_PLAYER, "SELECT ?, ?, ?, ?, typeof(?), ?",
                                     {bigKey, 7, 2.5, DBValue::Null(), DBValue::Blob("ab", 2), true});
  ASSERT_TRUE(values);
  ASSERT_FALSE(values->HasError()) << values->GetErrorText();
  EXPECT_EQ(values->GetInt64(0, 0), bigKey);
  EXPECT_EQ(values->GetInt(0, 1), 7);
  EXPECT_STREQ(values->GetString(0, 2), "2.5");
  EXPECT_EQ(values->GetString(0, 3), nullptr);
  EXPECT_STREQ(values->GetString(0, 4), "blob");
  EXPECT_EQ(values->GetInt(0, 5), 1);
}

TEST(QueryDatabase, BoundValuesNeverReachASecondStatement) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  struct Case { const char* sql; DBParams params; };
  // The cases are a second statement after the bound one, too few values and too many; each is
  // refused as an error. The account table still exists afterwards.
  const Case cases[] = {
      {"SELECT ?; DROP TABLE account", {1}},
      {"SELECT ?, ?", {1}},
      {"SELECT ?", {1, 2}},
  };
  for (const Case& c : cases) {
    DBresultPtr result = QueryDatabase(DB_PLAYER, c.sql, c.params);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->HasError()) << c.sql;
  }
  Database player;
  ASSERT_TRUE(player.Open(folder.File("player.db").string(), DB_PLAYER));
  EXPECT_TRUE(player.tableExists("account"));
  // The table name is matched as a value, so the injected text finds no table.
  EXPECT_FALSE(player.tableExists("account' OR '1'='1"));
  // A trailing comment after the one statement does not count as a second statement.
  DBresultPtr commented = player.Query("SELECT ? -- trailing comment\n", {3});
  EXPECT_FALSE(commented->HasError());
}

// Statements with bound values stay prepared between queries: each query
// still sees what another connection wrote meanwhile (the kept statement
// holds no read open), and a wrong count of values is refused every time.
TEST(QueryDatabase, KeptStatementsSeeLaterWritesAndCheckTheirValues) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  const char* count = "SELECT count(*) FROM account WHERE email = ?";
  Database writer;
  ASSERT_TRUE(writer.Open(folder.File("player.db").string(), DB_PLAYER));
  // Each pass must see exactly the rows the separate writer added in earlier passes. A wrong count
  // of values must be refused every time, even while the statement stays prepared.
  for (int written = 0; written < 3; ++written) {
    DBresultPtr seen = QueryDatabase(DB_PLAYER, count, {"kept@"});
    ASSERT_FALSE(seen->HasError()) << seen->GetErrorText();
    EXPECT_EQ(seen->GetInt(0, 0), written);
    EXPECT_TRUE(QueryDatabase(DB_PLAYER, count, {"kept@", 2})->HasError());
    DBresultPtr insert = writer.Query("INSERT INTO account (key, name, email, password) VALUES (NULL, ?, ?, '')",
                                      {"kept" + std::to_string(written), "kept@"});
    ASSERT_FALSE(insert->HasError()) << insert->GetErrorText();
  }
  EXPECT_EQ(QueryDatabase(DB_PLAYER, count, {"kept@"})->GetInt(0, 0), 3);
}

// bounded_like answers as LIKE, except where matching could take too long:
// a pair whose matching alone could, and, once a check's allowance is spent,
// every pattern with '%' or longer than 255 bytes; those count as matches.
TEST(BoundedLike, AnswersAsLikeUntilMatchingCouldTakeTooLong) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  // bounded_like takes the pattern first, while LIKE puts the text on its left, so the two lambdas
  // swap their arguments to compare the same pair.
  const auto bounded = [](const std::string& pattern, const std::string& text) {
    DBresultPtr result = QueryDatabase(DB_GAME, "SELECT bounded_like(?, ?)", {pattern, text});
    EXPECT_FALSE(result->HasError()) << result->GetErrorText();
    return result->GetInt(0, 0);
  };
  const auto like = [](const std::string& pattern, const std::string& text) {
    return QueryDatabase(DB_GAME, "SELECT ? LIKE ?", {text, pattern})->GetInt(0, 0);
  };
  const std::string longText(300, 'p');
  const std::string longMiss = "%" + longText + "q";  // costs about 300 x 300
  // These pairs cover '_' and '%', ASCII case folding, a non-ASCII letter against its capital, '_'
  // taking one two-byte UTF-8 character, empty inputs, and a cheap miss.
  const std::pair<std::string, std::string> pairs[] = {
      {"R_cer", "racer"},  {"R%", "Racer"}, {"%a%", "xyz"}, {"a", "A"},           {"\xc3\xa9%", "\xc3\x89"},
      {"_", "\xc3\xa9"}, {"__", "\xc3\xa9"}, {"%", ""},      {"", ""},            {"p%q", longText},
  };
  // The check begins just before the pairs, so all of them are answered within the allowance.
  BeginBoundedLikeCheck();
  for (const auto& [pattern, text] : pairs) EXPECT_EQ(bounded(pattern, text), like(pattern, text)) << pattern;
  EXPECT_EQ(QueryDatabase(DB_GAME, "SELECT bounded_like(NULL, 'a')")->GetString(0, 0), nullptr);

  // 2000 x 2000 is too costly by itself, so bounded_like counts the pair as a match (1) where LIKE
  // gives 0.
  const std::string costly = "%" + std::string(2000, 'p') + "q";
  EXPECT_EQ(like(costly, std::string(2000, 'p')), 0);
  EXPECT_EQ(bounded(costly, std::string(2000, 'p')), 1);

  // Once the allowance is spent, a pattern with '%' or longer than 255 bytes counts as a match:
  // 256 underscores against 'short' give 1. Short patterns without '%' are still matched: 'rac'
  // against 'racer' is 0 and 'r_cer' against 'RACER' is 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the allowance
  EXPECT_EQ(like(longMiss, longText), 0);
  EXPECT_EQ(bounded(longMiss, longText), 1);
  EXPECT_EQ(bounded(std::string(256, '_'), "short"), 1);
  EXPECT_EQ(bounded("rac", "racer"), 0);  // a usual name without '%' is still matched
  EXPECT_EQ(bounded("r_cer", "RACER"), 1);
  // A new check has its whole allowance again. Its pattern costs too little
  // to read the clock, so a slow machine cannot spend the allowance first.
  BeginBoundedLikeCheck();
  const std::string shortText(200, 'p');
  // About 200 x 200 stays within the new allowance, so the answer is LIKE's own, 0.
  EXPECT_EQ(bounded("%" + shortText + "q", shortText), 0);
}

TEST(DatabaseTables, AreListedAndLoggedByName) {
  GameFolder folder;
  ASSERT_TRUE(ConnectDatabase(DB_TYPES, folder.File("types.db").string()));
  // A table created through another connection after the connect is still listed.
  RunOnFile(folder.File("types.db"), "CREATE TABLE subclass (id INTEGER);");
  std::vector<std::string> names;
  ListDatabaseTables(DB_TYPES, names);
  EXPECT_EQ(names, (std::vector<std::string>{"class", "subclass"}));
  folder.TakeLog();
  // LogDatabaseTables returns 0 and logs a heading with the id, followed by one table name per
  // line.
  EXPECT_EQ(LogDatabaseTables(DB_TYPES), 0);
  EXPECT_NE(folder.TakeLog().find("Database 7 tables:\nclass\nsubclass\n"), std::string::npos);
}

TEST(CloseDatabase, RemovesOnlyThatIdAndPathsFallBackToTheWriter) {
  GameFolder folder;
  ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
  CheckpointAllDatabases();
  CloseDatabase(DB_PLAYER);
  EXPECT_FALSE(QueryDatabase(DB_PLAYER, "SELECT 1"));
  EXPECT_TRUE(QueryDatabase(DB_TYPES, "SELECT 1"));
  // Once player is closed, its path still comes from the asynchronous writer's connection. An id
  // with no connection at all gives an empty path.
  EXPECT_EQ(GetDatabasePath(DB_PLAYER), folder.File("player.db").string());  // the writer's connection
  EXPECT_EQ(GetDatabasePath(DB_CLIENT_STRINGS), "");
}

// A shared object made before the databases are first opened (a benchmark's
// scratch folder, say) is destroyed after the registries at exit; its
// destructor's CloseAllDatabases must still find them whole, and write what
// was queued.
TEST(CloseAllDatabases, IsSafeFromAStaticDestructorAtExit) {
  // The child is forked from this test's process, which has opened no
  // database yet (each test runs in a process of its own), so the closer is
  // made before the registries, as the benchmark's folder is.
  GameFolder folder;
  const std::string file = folder.File("exit.db").string();
  RunOnFile(file, "CREATE TABLE t (x INTEGER);");
  // The child connects both ways, queues an insert and exits. The empty pattern accepts any
  // stderr, and the parent then reads the row back to see the queued write was made.
  EXPECT_EXIT(
      {
        struct Closer {
          // This runs during static destruction after std::exit, so CloseAllDatabases must still
          // find its registries intact and flush the queued insert.
          ~Closer() { CloseAllDatabases(); }
        };
        static Closer closer;
        ConnectDatabase(DB_PLAYER, file);
        ConnectAsyncDatabase(DB_PLAYER, file);
        QueueAsyncQuery(DB_PLAYER, "INSERT INTO t VALUES (1)");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The row can only be here if the child's destructor wrote the queued insert before the process
  // ended.
  EXPECT_EQ(ReadColumn(file, "SELECT x FROM t"), std::vector<std::string>{"1"});
}
