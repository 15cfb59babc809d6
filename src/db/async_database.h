// The asynchronous writer: statements whose result nobody waits for (the
// inserts, updates and deletes of player.db made while the game runs) are
// queued by the game and written by the database thread on a connection of
// its own. See db/README.md for the design.
//
// Threads: QueueAsyncQuery may be called from any thread and never waits for
// a write (one short lock). AsyncDatabaseWorker is the body of the database
// thread (StartDatabaseThread), which uses the writer's connections while it runs.
// ConnectAsyncDatabase and CloseAllAsyncDatabases run during start-up and
// shutdown; they, the worker and RunAsyncDatabasePass exclude one another, so
// a connection is never used by two threads at once.
//
// Nothing queued is dropped while its database is open: the worker drains the
// queue before it ends, and CloseAllAsyncDatabases writes whatever was queued
// after that before it closes. Statements for an id without an asynchronous
// database are dropped silently.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/database.h"

// One statement of a batch with the values for its "?"s. Without values the
// text may hold several statements (fixed SQL only).
struct AsyncStatement {
  std::string sql;
  DBParams params;
};

// One caller's statements, run in order and on their own: a failure stops
// this batch only.
using AsyncBatch = std::vector<AsyncStatement>;

// The writer's connection with the batches waiting for its next pass.
//
// A pass writes its batches in one transaction where it can: consecutive
// batches whose statements all carry bound values share one transaction
// (such statements are never transaction control). Any other batch runs on
// its own in autocommit mode, so its own BEGIN ... COMMIT works as written.
// Within the shared transaction a failing statement is undone by SQLite on
// its own and stops only its batch, as in autocommit mode; when the
// transaction itself is lost (a failed commit, an I/O error), every batch of
// it is written again on its own, so no batch pays for another's failure.
class AsyncDatabase : public Database {
 public:
  AsyncDatabase() = default;
  ~AsyncDatabase() override;  // pending batches are discarded, then closes
  void Close() override;

  void Enqueue(AsyncBatch batch) { pending_.push_back(std::move(batch)); }
  bool HasPending() const { return !pending_.empty(); }
  // Runs every pending batch in queue order and empties the FIFO.
  void RunPending();
  // Runs one batch on its own: each statement in order, stopping at the first
  // failure, which is logged with its statement; a transaction left open is
  // rolled back after a failure (committed otherwise), so the connection is
  // back in autocommit mode. True when every statement succeeded.
  bool RunBatch(const AsyncBatch& batch);

 private:
  bool RunStatements(const AsyncBatch& batch);
  // The statement text run with bound values, prepared once and kept:
  // the game sends the same few texts over and over.
  int RunBound(const AsyncStatement& statement, std::string& error);
  struct sqlite3_stmt* Prepared(const std::string& sql, int& rc, std::string& error);
  void FinalizeStatements();
  void EndOpenTransaction(bool failed);
  bool BeginGroup();
  void CommitGroup(std::vector<AsyncBatch>& group);
  void RunEachAlone(std::vector<AsyncBatch>& group);

  std::deque<AsyncBatch> pending_;
  std::unordered_map<std::string, struct sqlite3_stmt*> statements_;
};

// Queue fixed SQL text, one statement with its values, or a whole batch.
// Always true.
bool QueueAsyncQuery(int databaseId, const std::string& sql);
bool QueueAsyncQuery(int databaseId, const std::string& sql, DBParams params);
bool QueueAsyncQuery(int databaseId, AsyncBatch batch);

// Opens an existing file as the asynchronous database id; false for an empty
// path or when the file does not open (an id already open is kept: true).
bool ConnectAsyncDatabase(int id, const std::string& path);

// The database thread: one pass every 15 ms until *quit is set, then a last
// pass that writes everything queued by then.
void AsyncDatabaseWorker(const std::atomic<bool>* quit);

// Starts the database thread (AsyncDatabaseWorker), which runs until *quit is
// set and then writes everything still queued. Throws std::system_error when
// the thread cannot start.
std::thread StartDatabaseThread(const std::atomic<bool>* quit);

// One pass on the calling thread: takes everything queued and writes it.
void RunAsyncDatabasePass();

// Writes what is still queued, then closes and deletes every asynchronous
// database.
void CloseAllAsyncDatabases();
void CheckpointAllAsyncDatabases();
// The path of asynchronous database id, or "".
std::string GetAsyncDatabasePath(int id);

// The pause between two passes of the database thread.
constexpr int ASYNC_PASS_INTERVAL_MS = 15;
