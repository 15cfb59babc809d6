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
// a connection is never used by two threads at once. The tickets and outcomes
// below may be asked from any thread.
//
// Nothing queued is dropped while its database is open: the worker drains the
// queue before it ends, and CloseAllAsyncDatabases writes whatever was queued
// after that before it closes. Statements for an id without an asynchronous
// database are dropped silently.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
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

// The number of a queued batch. Batches get consecutive tickets as they are
// queued and the writer finishes them in that order, so a finished ticket
// means every earlier batch is finished too. Never 0.
using AsyncTicket = std::uint64_t;

// A batch waiting in a writer connection's FIFO.
struct PendingBatch {
  AsyncTicket ticket = 0;
  bool watched = false;  // its outcome is kept for TakeAsyncOutcome
  AsyncBatch statements;
};

// What one pass over a connection's FIFO left behind.
struct PassFailures {
  std::uint64_t statements = 0;  // failed statements (one per failed batch)
  std::string last;              // the last failure: SQLite's message and the statement
  std::vector<AsyncTicket> watched;  // failed batches whose outcome is kept
};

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
//
// A batch waits for a lock that another connection holds at most once, for
// DB_BUSY_TIMEOUT_MS in all: the shared transaction's BEGIN IMMEDIATE and the
// batch's own statements draw on the same allowance, which starts afresh for
// each batch. A batch that finds the file still locked then fails (and is
// reported like any failure); it never waits a second time.
class AsyncDatabase : public Database {
 public:
  AsyncDatabase() = default;
  ~AsyncDatabase() override;  // pending batches are discarded, then closes
  // As Database::Open, with the waits for locks bounded per batch.
  bool Open(const std::string& path, int id) override;
  void Close() override;

  void Enqueue(PendingBatch batch) { pending_.push_back(std::move(batch)); }
  bool HasPending() const { return !pending_.empty(); }
  // Runs every pending batch in queue order and empties the FIFO; the
  // failures are added to failures.
  void RunPending(PassFailures& failures);
  // Runs one batch on its own, with its own wait for locks: each statement
  // in order, stopping at the first failure, which is logged with its
  // statement; a transaction left open is rolled back after a failure
  // (committed otherwise), so the connection is back in autocommit mode.
  // True when every statement succeeded.
  bool RunBatch(const AsyncBatch& batch);

 private:
  // A batch run inside the pass's shared transaction, with its result so far.
  struct GroupEntry {
    PendingBatch batch;
    bool ok = false;
    std::string failure;
  };

  bool RunBatch(const AsyncBatch& batch, std::string& failure);
  // The next batch's allowance for waiting on locks begins now.
  void StartLockWait();
  // SQLite's busy handler: retries, pausing a little longer each time, until
  // the allowance is spent.
  static int WaitForLock(void* self, int attempts);
  // failure: SQLite's message and the statement that failed.
  bool RunStatements(const AsyncBatch& batch, std::string& failure);
  // The statement text run with bound values, prepared once and kept in the
  // connection's statement cache: the game sends the same few texts over and
  // over.
  int RunBound(const AsyncStatement& statement, std::string& error);
  struct sqlite3_stmt* Prepared(const std::string& sql, int& rc, std::string& error);
  void EndOpenTransaction(bool failed);
  bool BeginGroup();
  void CommitGroup(std::vector<GroupEntry>& group, PassFailures& failures);
  void RunEachAlone(std::vector<GroupEntry>& group, PassFailures& failures);

  std::deque<PendingBatch> pending_;
  std::int64_t lockWaitEndsMs_ = 0;  // on the writer's clock
};

// Queue fixed SQL text, one statement with its values, or a whole batch.
// The batch's ticket (never 0, so it also reads as true). The writer thread
// starts a pass as soon as something is queued.
AsyncTicket QueueAsyncQuery(int databaseId, const std::string& sql);
AsyncTicket QueueAsyncQuery(int databaseId, const std::string& sql, DBParams params);
AsyncTicket QueueAsyncQuery(int databaseId, AsyncBatch batch);
// The same, and the writer keeps whether the batch failed until
// TakeAsyncOutcome asks (for a caller that answers someone once it is written).
AsyncTicket QueueWatchedAsyncQuery(int databaseId, AsyncBatch batch);

enum class AsyncOutcome { PENDING, WRITTEN, FAILED };
// Whether the batch of ticket has been run (written, failed, or dropped for
// want of its database), and so every batch queued before it.
bool IsAsyncTicketDone(AsyncTicket ticket);
// A watched batch's outcome; once it is WRITTEN or FAILED the writer forgets
// it. A dropped batch counts as FAILED.
AsyncOutcome TakeAsyncOutcome(AsyncTicket ticket);
// Waits until the batch of ticket is done, at most timeoutMs: the writer
// thread is woken at once, and when no writer thread runs the calling thread
// makes the pass itself. True when done.
bool AwaitAsyncTicket(AsyncTicket ticket, int timeoutMs);

// Opens an existing file as the asynchronous database id; false for an empty
// path or when the file does not open (an id already open is kept: true).
bool ConnectAsyncDatabase(int id, const std::string& path);

// The database thread: a pass as soon as something is queued or someone
// waits for a ticket, and at least every ASYNC_PASS_INTERVAL_MS, until *quit
// is set; then a last pass that writes everything queued by then.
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

// The longest pause between two passes of the database thread.
constexpr int ASYNC_PASS_INTERVAL_MS = 15;

// Failed writes are forced onto the console at most this often, each time
// with the count of statements that failed since the last report.
constexpr std::int64_t WRITE_FAILURE_REPORT_INTERVAL_MS = 60000;
// The clock of those reports and of a batch's wait for locks, in
// milliseconds; a steady clock by default. Tests point it elsewhere; null
// restores the default. Either way the reports start afresh.
void SetAsyncWriterClock(std::int64_t (*nowMs)());
