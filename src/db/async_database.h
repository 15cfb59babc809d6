// The asynchronous writer: statements whose result nobody waits for (the
// inserts, updates and deletes of player.db made while the game runs) are
// queued by the game and written by the database thread on a connection of
// its own. See db/README.md for the design.
//
// Threads: QueueAsyncQuery may be called from any thread and never waits for
// a write (one short lock). AsyncDatabaseWorker is the database thread's body.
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
class AsyncDatabase : public Database {
 public:
  AsyncDatabase() = default;
  ~AsyncDatabase() override;  // pending batches are discarded, then closes

  void Enqueue(AsyncBatch batch) { pending_.push_back(std::move(batch)); }
  bool HasPending() const { return !pending_.empty(); }
  // Runs every pending batch in queue order and empties the FIFO.
  void RunPending();
  // Runs each statement in order and stops at the first failure, which is
  // logged with its statement; a transaction left open is rolled back after a
  // failure (committed otherwise), so the next batch runs in autocommit mode.
  // True when every statement succeeded.
  bool RunBatch(const AsyncBatch& batch);

 private:
  void EndOpenTransaction(bool failed);

  std::deque<AsyncBatch> pending_;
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
