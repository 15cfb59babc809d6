/*
 * Checks the queue of write batches that a separate writer connection applies to the game's SQLite
 * files. Statements are queued per database id as fixed text, text with bound values, or an
 * AsyncBatch. RunAsyncDatabasePass applies everything queued so far; a thread from
 * StartDatabaseThread does the same until its quit flag is set. Tickets order the batches, and
 * watched ones report whether they failed. Results are read through the game's own connection, or
 * straight from the file after CloseAllDatabases. A replaceable writer clock lets tests drive the
 * failure-report interval and the lock wait.
 */
#include "db/async_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/game_folder.h"

namespace fs = std::filesystem;
using dbtest::GameFolder;
using dbtest::ReadColumn;
using Names = std::vector<std::string>;

namespace {

// Builds fixed statement text, which failing tests also search for in the log.
std::string InsertPlayer(int key, const char* name) {
  return "INSERT INTO player (key, name) VALUES (" + std::to_string(key) + ", '" + name + "')";
}

// A one-statement batch with two bound values. The verb lets a conflict clause such as INSERT OR
// ROLLBACK go in front.
AsyncBatch BoundInsert(int key, const char* name, const char* verb = "INSERT") {
  return {{std::string(verb) + " INTO player (key, name) VALUES (?, ?)", {key, name}}};
}

// Player names as the game's own connection sees them, by key.
Names SyncPlayerNames() {
  Names names;
  DBresultPtr rows = QueryDatabase(DB_PLAYER, "SELECT name FROM player ORDER BY key");
  // A null result gives an empty list.
  for (int row = 0; rows && row < rows->GetRowCount(); ++row) names.emplace_back(rows->GetString(row, 0));
  return names;
}

class AsyncDatabaseTest : public testing::Test {
 protected:
  // Opens every database of the scratch game folder (0 means success), then empties the log so
  // each test sees only its own lines.
  void SetUp() override {
    ASSERT_EQ(OpenDatabases(folder.Settings()), 0);
    folder.TakeLog();
  }
  // Reads player.db through a new connection. Used after CloseAllDatabases to see what reached the
  // file.
  Names PlayerNamesOnDisk() { return ReadColumn(folder.File("player.db"), "SELECT name FROM player ORDER BY key"); }

  GameFolder folder;
};

}  // namespace

TEST_F(AsyncDatabaseTest, QueuedStatementsRunInOrderInTheNextPass) {
  QueueAsyncQuery(DB_PLAYER, "INSERT INTO player (name) VALUES ('first')");
  QueueAsyncQuery(DB_PLAYER, "INSERT INTO player (name) VALUES (?)", {"second"});
  QueueAsyncQuery(DB_PLAYER, AsyncBatch{{"INSERT INTO player (name) VALUES (?)", {"third"}}});
  // Queuing writes nothing until a pass runs. The three forms then land in queue order.
  EXPECT_EQ(SyncPlayerNames(), Names{});
  RunAsyncDatabasePass();
  EXPECT_EQ(SyncPlayerNames(), (Names{"first", "second", "third"}));
  EXPECT_EQ(folder.TakeLog(), "");
}

TEST_F(AsyncDatabaseTest, FailingStatementLeavesTheOthersWritten) {
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(1, "a"));
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(1, "duplicate"));
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(2, "c"));
  RunAsyncDatabasePass();
  // Each plain statement stands alone. The duplicate key fails and is logged with both the SQLite
  // message and the statement text, while "a" and "c" stay written.
  EXPECT_EQ(SyncPlayerNames(), (Names{"a", "c"}));
  const std::string log = folder.TakeLog();
  EXPECT_NE(log.find("UNIQUE constraint failed: player.key"), std::string::npos) << log;
  EXPECT_NE(log.find(InsertPlayer(1, "duplicate")), std::string::npos) << log;
}

TEST_F(AsyncDatabaseTest, FailureInsideATransactionIsRolledBackAndLaterBatchesCommit) {
  // The same failure as fixed text and as a batch of bound statements.
  QueueAsyncQuery(DB_PLAYER, "BEGIN; " + InsertPlayer(10, "rolled back") + "; " + InsertPlayer(10, "dup") +
                                 "; COMMIT;");
  QueueAsyncQuery(DB_PLAYER, AsyncBatch{{"BEGIN", {}},
                                        {"INSERT INTO player (key, name) VALUES (?, ?)", {11, "rolled back"}},
                                        {"INSERT INTO player (key, name) VALUES (?, ?)", {11, "dup"}},
                                        {"COMMIT", {}}});
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(20, "later"));
  RunAsyncDatabasePass();
  // Both forms hit a duplicate key inside their own BEGIN, so even the first row of each is gone.
  // The batch queued after them still commits.
  EXPECT_EQ(SyncPlayerNames(), Names{"later"});  // committed: the other connection sees it
  CloseAllDatabases();
  EXPECT_EQ(PlayerNamesOnDisk(), Names{"later"});
}

TEST_F(AsyncDatabaseTest, BatchLeavesTheConnectionInAutocommit) {
  AsyncDatabase writer;
  ASSERT_TRUE(writer.Open(folder.File("player.db").string(), DB_PLAYER));
  struct Case { const char* what; AsyncBatch batch; bool succeeds; Names written; };
  const Case cases[] = {
      {"failure inside", {{"BEGIN", {}}, {InsertPlayer(1, "x"), {}}, {"INSERT INTO nowhere VALUES (1)", {}}},
       false, {}},
      {"commit forgotten", {{"BEGIN", {}}, {InsertPlayer(2, "kept"), {}}}, true, {"kept"}},
      {"plain", {{InsertPlayer(3, "plain"), {}}}, true, {"kept", "plain"}},
  };
  // After each batch, autocommit is on again. A failure rolls the batch back. A batch with BEGIN
  // but no COMMIT still ends with its row visible to the other connection.
  for (const Case& c : cases) {
    EXPECT_EQ(writer.RunBatch(c.batch), c.succeeds) << c.what;
    EXPECT_NE(sqlite3_get_autocommit(writer.GetConnection()), 0) << c.what;
    EXPECT_EQ(SyncPlayerNames(), c.written) << c.what;
  }
}

TEST_F(AsyncDatabaseTest, BoundAndPlainBatchesKeepTheirOrderAcrossTransactions) {
  QueueAsyncQuery(DB_PLAYER, BoundInsert(1, "one"));
  QueueAsyncQuery(DB_PLAYER, "UPDATE player SET name = name || '+' WHERE key = 1");
  QueueAsyncQuery(DB_PLAYER, BoundInsert(2, "two"));
  QueueAsyncQuery(DB_PLAYER, BoundInsert(2, "duplicate"));
  QueueAsyncQuery(DB_PLAYER, AsyncBatch{{"UPDATE player SET name = ? WHERE key = ?", {"three", 2}},
                                        {"INSERT INTO nowhere VALUES (?)", {1}},
                                        {"UPDATE player SET name = ? WHERE key = ?", {"not run", 2}}});
  QueueAsyncQuery(DB_PLAYER, "UPDATE player SET name = name || '!'");
  RunAsyncDatabasePass();
  // Trace: key 1 becomes "one+". The duplicate of key 2 fails alone. The last batch renames key 2
  // to "three", then fails on the missing table, so "not run" never applies but "three" stays.
  // Finally "!" is added to both rows.
  EXPECT_EQ(SyncPlayerNames(), (Names{"one+!", "three!"}));
}

TEST_F(AsyncDatabaseTest, LostTransactionWritesEachBatchAgainOnItsOwn) {
  // OR ROLLBACK throws away the whole shared transaction, not just its batch.
  QueueAsyncQuery(DB_PLAYER, BoundInsert(1, "first"));
  QueueAsyncQuery(DB_PLAYER, BoundInsert(1, "conflict", "INSERT OR ROLLBACK"));
  QueueAsyncQuery(DB_PLAYER, BoundInsert(2, "after"));
  RunAsyncDatabasePass();
  // Both the row queued before the conflict and the one after it end up written.
  EXPECT_EQ(SyncPlayerNames(), (Names{"first", "after"}));
  EXPECT_NE(folder.TakeLog().find("transaction was lost"), std::string::npos);
}

TEST_F(AsyncDatabaseTest, BatchFailingOnlyAtCommitTakesNoOtherDown) {
  dbtest::RunOnFile(folder.File("player.db"),
                    "CREATE TABLE link (id INTEGER PRIMARY KEY,"
                    " player_key INTEGER REFERENCES player(key) DEFERRABLE INITIALLY DEFERRED);");
  QueueAsyncQuery(DB_PLAYER, "PRAGMA foreign_keys = ON");
  QueueAsyncQuery(DB_PLAYER, BoundInsert(1, "kept"));
  QueueAsyncQuery(DB_PLAYER, "INSERT INTO link (id, player_key) VALUES (?, ?)", {1, 999});
  QueueAsyncQuery(DB_PLAYER, BoundInsert(2, "kept too"));
  RunAsyncDatabasePass();
  // The rows on either side of the failing batch are still written, and the log names both the
  // commit failure and the constraint.
  EXPECT_EQ(SyncPlayerNames(), (Names{"kept", "kept too"}));
  const std::string log = folder.TakeLog();
  EXPECT_NE(log.find("Failed to commit the writer's transaction"), std::string::npos) << log;
  EXPECT_NE(log.find("FOREIGN KEY constraint failed"), std::string::npos) << log;
}

TEST_F(AsyncDatabaseTest, StatementsForAnotherIdAreDroppedSilently) {
  // No writer is connected for DB_TYPES, so its batch is dropped: the table is never made and
  // nothing is logged.
  QueueAsyncQuery(DB_TYPES, "CREATE TABLE dropped (x)");
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(1, "kept"));
  RunAsyncDatabasePass();
  EXPECT_EQ(SyncPlayerNames(), Names{"kept"});
  EXPECT_EQ(ReadColumn(folder.File("types.db"), "SELECT count(*) FROM sqlite_master WHERE name='dropped'"),
            Names{"0"});
  EXPECT_EQ(folder.TakeLog(), "");
}

TEST_F(AsyncDatabaseTest, RunningWorkerWritesWithinAFewPasses) {
  std::atomic<bool> quit{false};
  std::thread worker = StartDatabaseThread(&quit);
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(1, "live"));
  // The worker runs on its own; the test polls for up to five seconds, then stops it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (SyncPlayerNames().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  quit = true;
  worker.join();
  EXPECT_EQ(SyncPlayerNames(), Names{"live"});
}

TEST_F(AsyncDatabaseTest, NothingQueuedBeforeOrAfterTheQuitIsLost) {
  std::atomic<bool> quit{true};
  // The quit flag is already set, so the worker makes just this last pass.
  QueueAsyncQuery(DB_PLAYER, InsertPlayer(1, "before quit"));  // the worker's last pass
  QueueAsyncQuery(DB_PLAYER, BoundInsert(2, "bound before quit"));
  std::thread worker = StartDatabaseThread(&quit);
  worker.join();
  QueueAsyncQuery(DB_PLAYER, BoundInsert(3, "during shutdown"));  // the close writes it
  CloseAllDatabases();

  // No write-ahead log file is left for any of the four databases once they are closed.
  for (const char* file : {"player.db-wal", "game.vok-wal", "types.db-wal", "strings_u.db-wal"}) {
    EXPECT_FALSE(fs::exists(folder.File(file))) << file;
  }
  EXPECT_EQ(PlayerNamesOnDisk(), (Names{"before quit", "bound before quit", "during shutdown"}));
}

TEST_F(AsyncDatabaseTest, SecondConnectKeepsTheOpenOne) {
  // An empty path and a missing file both fail, and the missing file is not created.
  EXPECT_FALSE(ConnectAsyncDatabase(3, ""));
  EXPECT_FALSE(ConnectAsyncDatabase(3, folder.File("missing.db").string()));
  EXPECT_FALSE(fs::exists(folder.File("missing.db")));
  // DB_PLAYER is already connected by OpenDatabases. A second request returns true and logs a
  // line, keeping the open connection.
  EXPECT_TRUE(ConnectAsyncDatabase(DB_PLAYER, folder.File("player.db").string()));
  EXPECT_NE(folder.TakeLog().find("Already requested a connection for database "), std::string::npos);
}

TEST_F(AsyncDatabaseTest, TicketsSayWhenABatchIsDoneAndWatchedOnesWhetherItFailed) {
  const AsyncTicket written = QueueWatchedAsyncQuery(DB_PLAYER, BoundInsert(1, "written"));
  const AsyncTicket failed = QueueWatchedAsyncQuery(DB_PLAYER, BoundInsert(1, "duplicate"));
  const AsyncTicket plain = QueueAsyncQuery(DB_PLAYER, BoundInsert(1, "unwatched duplicate"));
  const AsyncTicket nowhere = QueueWatchedAsyncQuery(DB_TYPES, BoundInsert(2, "no writer for this id"));
  // Tickets rise in queue order, and before a pass they are neither done nor decided.
  EXPECT_LT(written, failed);
  EXPECT_LT(failed, plain);
  EXPECT_FALSE(IsAsyncTicketDone(written));
  EXPECT_EQ(TakeAsyncOutcome(written), AsyncOutcome::PENDING);

  RunAsyncDatabasePass();
  struct Case {
    const char* what;
    AsyncTicket ticket;
    AsyncOutcome outcome;
  } const cases[] = {
      {"written", written, AsyncOutcome::WRITTEN},
      {"failed", failed, AsyncOutcome::FAILED},
      {"failed, asked again: forgotten", failed, AsyncOutcome::WRITTEN},
      {"not watched", plain, AsyncOutcome::WRITTEN},
      {"dropped for want of its database", nowhere, AsyncOutcome::FAILED},
  };
  // Taking a failed outcome forgets it, so asking again gives WRITTEN. An unwatched batch reports
  // WRITTEN even though its duplicate failed. A batch for an id with no writer counts as FAILED.
  for (const Case& c : cases) {
    EXPECT_TRUE(IsAsyncTicketDone(c.ticket)) << c.what;
    EXPECT_EQ(TakeAsyncOutcome(c.ticket), c.outcome) << c.what;
  }
  EXPECT_EQ(SyncPlayerNames(), Names{"written"});
}

TEST_F(AsyncDatabaseTest, AnOutcomeSurvivesTheSharedTransactionBeingLost) {
  // The group is written again batch by batch: only the conflicting one fails.
  const AsyncTicket first = QueueWatchedAsyncQuery(DB_PLAYER, BoundInsert(1, "first"));
  const AsyncTicket conflict = QueueWatchedAsyncQuery(DB_PLAYER, BoundInsert(1, "conflict", "INSERT OR ROLLBACK"));
  const AsyncTicket after = QueueWatchedAsyncQuery(DB_PLAYER, BoundInsert(2, "after"));
  RunAsyncDatabasePass();
  EXPECT_EQ(TakeAsyncOutcome(first), AsyncOutcome::WRITTEN);
  EXPECT_EQ(TakeAsyncOutcome(conflict), AsyncOutcome::FAILED);
  EXPECT_EQ(TakeAsyncOutcome(after), AsyncOutcome::WRITTEN);
}

TEST_F(AsyncDatabaseTest, AwaitingATicketSeesItsWriteWithOrWithoutTheWriterThread) {
  // No writer thread: the caller makes the pass itself.
  const AsyncTicket alone = QueueAsyncQuery(DB_PLAYER, BoundInsert(1, "alone"));
  // Without a writer thread, the await makes the pass itself, so a zero wait is enough.
  EXPECT_TRUE(AwaitAsyncTicket(alone, 0));
  EXPECT_EQ(SyncPlayerNames(), Names{"alone"});

  std::atomic<bool> quit{false};
  std::thread worker = StartDatabaseThread(&quit);
  for (int key = 2; key < 6; ++key) {
    const AsyncTicket ticket = QueueAsyncQuery(DB_PLAYER, BoundInsert(key, "threaded"));
    EXPECT_TRUE(AwaitAsyncTicket(ticket, 5000));
    // Each awaited write is already visible to the game's connection.
    EXPECT_EQ(SyncPlayerNames().size(), static_cast<std::size_t>(key)) << "visible once awaited";
  }
  quit = true;
  worker.join();
  const AsyncTicket late = QueueAsyncQuery(DB_PLAYER, BoundInsert(9, "after the thread"));
  EXPECT_TRUE(AwaitAsyncTicket(late, 0));
  EXPECT_EQ(SyncPlayerNames().back(), "after the thread");
}

std::int64_t fakeWriterMs = 0;
// A writer clock that moves only when the test moves fakeWriterMs.
std::int64_t FakeWriterClock() { return fakeWriterMs; }

TEST_F(AsyncDatabaseTest, FailuresAreReportedAtOnceThenAtMostOncePerInterval) {
  fakeWriterMs = 1000000;
  SetAsyncWriterClock(&FakeWriterClock);
  const std::string report = "Error: The database writer failed ";
  // A fresh key each time, so only the second insert of the pair fails.
  auto failOnce = [](int key) {
    QueueAsyncQuery(DB_PLAYER, BoundInsert(key, "first"));
    QueueAsyncQuery(DB_PLAYER, BoundInsert(key, "again"));  // fails: the key is taken
    RunAsyncDatabasePass();
  };
  struct Step {
    std::int64_t advanceMs;
    int failures;
    std::string reported;  // "" for no report line
  } const steps[] = {
      {0, 1, report + "1 statement(s)"},  // the first at once
      {1000, 1, ""},
      {WRITE_FAILURE_REPORT_INTERVAL_MS - 2000, 1, ""},
      {1000, 0, report + "2 statement(s)"},  // the interval has passed: the count since
      {WRITE_FAILURE_REPORT_INTERVAL_MS, 0, ""},  // nothing new, nothing said
      {1, 1, report + "1 statement(s)"},
  };
  int key = 0;
  for (const Step& step : steps) {
    fakeWriterMs += step.advanceMs;
    folder.TakeLog();
    if (step.failures > 0) {
      failOnce(++key);
    } else {
      RunAsyncDatabasePass();
    }
    const std::string log = folder.TakeLog();
    if (step.reported.empty()) {
      EXPECT_EQ(log.find(report), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(step.reported + " since its last report; the last: (UNIQUE constraint failed: player.key)"),
                std::string::npos)
          << log;
    }
  }
  // Puts back the default clock for later tests.
  SetAsyncWriterClock(nullptr);
}

// A writer clock that moves 100 ms on each read, and asks for the test's
// lock to be released once it reaches releaseAtMs.
std::atomic<std::int64_t> steppingMs{0};
std::atomic<std::int64_t> releaseAtMs{0};
std::atomic<bool> releaseAsked{false};
std::int64_t SteppingWriterClock() {
  // Each read moves the clock 100 ms, so the writer's busy wait passes fake time quickly.
  const std::int64_t now = steppingMs += 100;
  if (now >= releaseAtMs) releaseAsked = true;
  return now;
}

// Another program holds player.db's write lock. A batch waits for it once,
// DB_BUSY_TIMEOUT_MS on the writer's clock, for the shared transaction and
// its own statements together: a lock released within that time lets it
// through; one held longer fails it, without a second wait that would let a
// release after the allowance through. Each batch has an allowance of its own.
TEST_F(AsyncDatabaseTest, ABatchWaitsForALockedFileOnceAndNoLonger) {
  struct Case {
    const char* what;
    std::int64_t releaseAfterMs;  // on the writer's clock, from the batch's start
    AsyncOutcome outcome;
  } const cases[] = {
      {"still locked when its allowance is spent", DB_BUSY_TIMEOUT_MS + 2000, AsyncOutcome::FAILED},
      {"released within its allowance", DB_BUSY_TIMEOUT_MS - 2000, AsyncOutcome::WRITTEN},
  };
  SetAsyncWriterClock(&SteppingWriterClock);
  std::atomic<bool> quit{false};
  std::thread worker = StartDatabaseThread(&quit);
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds player.db's write lock from another connection while this case's batch is queued.
    dbtest::WriteLock lock(folder.File("player.db"));
    ASSERT_TRUE(lock.Held());
    releaseAsked = false;
    // The release point on the writer's clock, measured from its current reading.
    releaseAtMs = steppingMs + c.releaseAfterMs;
    const AsyncTicket ticket = QueueWatchedAsyncQuery(DB_PLAYER, BoundInsert(++key, c.what));
    // A writer that waited past its allowance would see the lock released
    // after a few seconds and write the batch.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3 * DB_BUSY_TIMEOUT_MS / 2000);
    while (!IsAsyncTicketDone(ticket) && std::chrono::steady_clock::now() < giveUp) {
      // Releases the lock as soon as the writer's clock reaches the release point.
      if (releaseAsked) lock.Release();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Releases the lock in any case, so a failed batch leaves no lock for the next case. A
    // generous await then collects the outcome.
    lock.Release();
    ASSERT_TRUE(AwaitAsyncTicket(ticket, 4 * DB_BUSY_TIMEOUT_MS));
    EXPECT_EQ(TakeAsyncOutcome(ticket), c.outcome);
  }
  quit = true;
  worker.join();
  SetAsyncWriterClock(nullptr);
  // Only the batch whose lock was released within its allowance reached the file.
  EXPECT_EQ(PlayerNamesOnDisk(), Names{cases[1].what});
}
