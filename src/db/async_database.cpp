#include "db/async_database.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/log.h"
#include "db/sqlite_values.h"

namespace {

struct QueuedQuery {
  int databaseId;
  PendingBatch batch;
};

// Lock order: WriterMutex before QueueMutex, never the other way round; the
// progress lock is taken alone. The queue lock is held only to append or to
// swap the queue out, so the game thread never waits for a write.
//
// The queue, the registry and their locks are never destroyed: a shutdown
// call made by a static object's destructor at exit still finds them whole.
std::mutex& QueueMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Everything below is guarded by QueueMutex.
struct WriterQueue {
  std::deque<QueuedQuery> queries;
  AsyncTicket lastTicket = 0;
  bool workerSleeping = false;  // the worker waits for work and needs a wake
  bool wakeRequested = false;   // someone waits for a ticket
  std::condition_variable work;
};

WriterQueue& Queue() {
  static WriterQueue* queue = new WriterQueue;
  return *queue;
}

// Held while the asynchronous registry or any of its connections is in use.
std::mutex& WriterMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::map<int, std::unique_ptr<AsyncDatabase>>& AsyncDatabases() {
  static auto* databases = new std::map<int, std::unique_ptr<AsyncDatabase>>;
  return *databases;
}

// How far the writer has come, for those who wait for a batch.
struct WriterProgress {
  std::mutex mutex;
  std::condition_variable advanced;
  AsyncTicket finished = 0;
  std::set<AsyncTicket> failedWatched;  // until TakeAsyncOutcome asks
};

WriterProgress& Progress() {
  static WriterProgress* progress = new WriterProgress;
  return *progress;
}

// Failures of watched batches nobody asked about (a client that left) must
// not pile up: the oldest are forgotten past this many.
constexpr std::size_t MAX_KEPT_FAILURES = 1024;

std::atomic<bool> workerRunning{false};

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::int64_t (*writerClock)() = &SteadyMilliseconds;

AsyncTicket Enqueue(int databaseId, AsyncBatch batch, bool watched) {
  WriterQueue& queue = Queue();
  bool wake = false;
  AsyncTicket ticket;
  {
    std::lock_guard<std::mutex> lock(QueueMutex());
    ticket = ++queue.lastTicket;
    queue.queries.push_back(QueuedQuery{databaseId, PendingBatch{ticket, watched, std::move(batch)}});
    wake = queue.workerSleeping;
    queue.workerSleeping = false;  // one wake per sleep is enough
  }
  if (wake) queue.work.notify_one();
  return ticket;
}

// Moves everything queued so far into the pending FIFOs; the last ticket
// taken (0 for none). WriterMutex held. Batches for an id without a writer
// connection are dropped; a watched one counts as failed.
AsyncTicket DistributeQueued(PassFailures& failures) {
  std::deque<QueuedQuery> taken;
  {
    std::lock_guard<std::mutex> lock(QueueMutex());
    taken.swap(Queue().queries);
  }
  AsyncTicket last = 0;
  for (QueuedQuery& query : taken) {
    last = query.batch.ticket;
    auto found = AsyncDatabases().find(query.databaseId);
    if (found != AsyncDatabases().end()) {
      found->second->Enqueue(std::move(query.batch));
    } else if (query.batch.watched) {
      failures.watched.push_back(query.batch.ticket);
    }
  }
  return last;
}

void PublishProgress(AsyncTicket finished, const PassFailures& failures) {
  WriterProgress& progress = Progress();
  {
    std::lock_guard<std::mutex> lock(progress.mutex);
    if (finished > progress.finished) progress.finished = finished;
    for (const AsyncTicket ticket : failures.watched) progress.failedWatched.insert(ticket);
    while (progress.failedWatched.size() > MAX_KEPT_FAILURES) {
      progress.failedWatched.erase(progress.failedWatched.begin());
    }
  }
  progress.advanced.notify_all();
}

// Failed writes reach the console, with their count, at most once per
// interval: a full disk fails every statement, and one line a statement
// would bury everything else. WriterMutex held.
struct FailureReport {
  std::uint64_t unreported = 0;
  std::string last;
  std::int64_t lastReportMs = 0;
  bool reportedOnce = false;
};

FailureReport& Report() {
  static FailureReport* report = new FailureReport;
  return *report;
}

void ReportFailures(const PassFailures& failures) {
  FailureReport& report = Report();
  report.unreported += failures.statements;
  if (failures.statements > 0) report.last = failures.last;
  if (report.unreported == 0) return;
  const std::int64_t now = writerClock();
  if (report.reportedOnce && now - report.lastReportMs < WRITE_FAILURE_REPORT_INTERVAL_MS) return;
  WriteProgramLog("Error: The database writer failed " + std::to_string(report.unreported) +
                      " statement(s) since its last report; the last: " + report.last,
                  LOG_ERROR, true);
  report.unreported = 0;
  report.lastReportMs = now;
  report.reportedOnce = true;
}

void RunPassLocked() {
  PassFailures failures;
  const AsyncTicket last = DistributeQueued(failures);
  for (auto& entry : AsyncDatabases()) {
    if (entry.second->HasPending()) entry.second->RunPending(failures);
  }
  PublishProgress(last, failures);
  ReportFailures(failures);
}

// Until something is queued, someone waits for a ticket, or at most the
// pass interval.
void WaitForWork() {
  WriterQueue& queue = Queue();
  std::unique_lock<std::mutex> lock(QueueMutex());
  if (!queue.queries.empty() || queue.wakeRequested) {
    queue.wakeRequested = false;
    return;
  }
  queue.workerSleeping = true;
  queue.work.wait_for(lock, std::chrono::milliseconds(ASYNC_PASS_INTERVAL_MS),
                      [&queue] { return !queue.queries.empty() || queue.wakeRequested; });
  queue.workerSleeping = false;
  queue.wakeRequested = false;
}

void WakeWorker() {
  WriterQueue& queue = Queue();
  {
    std::lock_guard<std::mutex> lock(QueueMutex());
    queue.wakeRequested = true;
  }
  queue.work.notify_one();
}

}  // namespace

// ---------------------------------------------------------------- AsyncDatabase

AsyncDatabase::~AsyncDatabase() {
  pending_.clear();
  Close();
}

bool AsyncDatabase::Open(const std::string& path, int id) {
  if (!Database::Open(path, id)) return false;
  // Replaces the connection's busy timeout.
  sqlite3_busy_handler(GetConnection(), &AsyncDatabase::WaitForLock, this);
  StartLockWait();
  return true;
}

void AsyncDatabase::StartLockWait() { lockWaitEndsMs_ = writerClock() + DB_BUSY_TIMEOUT_MS; }

int AsyncDatabase::WaitForLock(void* self, int attempts) {
  static constexpr int PAUSES_MS[] = {1, 2, 5, 10, 15, 20, 25};
  constexpr int LAST = static_cast<int>(sizeof PAUSES_MS / sizeof PAUSES_MS[0]) - 1;
  const std::int64_t left = static_cast<AsyncDatabase*>(self)->lockWaitEndsMs_ - writerClock();
  if (left <= 0) return 0;
  const int pause = PAUSES_MS[attempts < LAST ? attempts : LAST];
  sqlite3_sleep(static_cast<int>(left < pause ? left : pause));
  return 1;
}

void AsyncDatabase::Close() {
  StartLockWait();  // for the last checkpoint
  Database::Close();
}

namespace {

// Statements with bound values are single statements that cannot be BEGIN,
// COMMIT or the like, so their batch can share the pass's transaction.
bool CanShareTransaction(const AsyncBatch& batch) {
  for (const AsyncStatement& statement : batch) {
    if (statement.params.empty()) return false;
  }
  return !batch.empty();
}

bool Exec(sqlite3* connection, const char* sql) {
  return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

namespace {

void NoteOutcome(const PendingBatch& batch, bool ok, const std::string& failure, PassFailures& failures) {
  if (ok) return;
  ++failures.statements;
  failures.last = failure;
  if (batch.watched) failures.watched.push_back(batch.ticket);
}

}  // namespace

void AsyncDatabase::RunPending(PassFailures& failures) {
  std::vector<GroupEntry> group;  // the batches inside the open transaction
  bool inGroup = false;
  while (!pending_.empty()) {
    PendingBatch batch = std::move(pending_.front());
    pending_.pop_front();
    std::string failure;
    if (!CanShareTransaction(batch.statements)) {
      if (inGroup) CommitGroup(group, failures);
      inGroup = false;
      StartLockWait();
      NoteOutcome(batch, RunBatch(batch.statements, failure), failure, failures);
      continue;
    }
    // The batch's one wait for locks goes to the shared transaction's BEGIN;
    // should that fail, its statements have what is left of it. A batch
    // inside the transaction waits for nothing: the lock is held.
    if (!inGroup) {
      StartLockWait();
      inGroup = BeginGroup();
    }
    if (!inGroup) {  // no shared transaction to be had: autocommit it is
      NoteOutcome(batch, RunBatch(batch.statements, failure), failure, failures);
      continue;
    }
    const bool ok = RunStatements(batch.statements, failure);
    group.push_back(GroupEntry{std::move(batch), ok, std::move(failure)});
    if (sqlite3_get_autocommit(GetConnection()) != 0) {
      WriteProgramLog("The writer's transaction was lost; writing its batches one by one", LOG_INFO, false);
      RunEachAlone(group, failures);
      inGroup = false;
    }
  }
  if (inGroup) CommitGroup(group, failures);
}

bool AsyncDatabase::BeginGroup() { return Exec(GetConnection(), "BEGIN IMMEDIATE"); }

void AsyncDatabase::CommitGroup(std::vector<GroupEntry>& group, PassFailures& failures) {
  sqlite3* connection = GetConnection();
  if (Exec(connection, "COMMIT")) {
    for (const GroupEntry& entry : group) NoteOutcome(entry.batch, entry.ok, entry.failure, failures);
    group.clear();
    return;
  }
  WriteProgramLog(std::string("Failed to commit the writer's transaction (") + sqlite3_errmsg(connection) +
                      "); writing its batches one by one",
                  LOG_INFO, false);
  if (sqlite3_get_autocommit(connection) == 0) Exec(connection, "ROLLBACK");
  RunEachAlone(group, failures);
}

void AsyncDatabase::RunEachAlone(std::vector<GroupEntry>& group, PassFailures& failures) {
  for (const GroupEntry& entry : group) {
    std::string failure;
    StartLockWait();
    NoteOutcome(entry.batch, RunBatch(entry.batch.statements, failure), failure, failures);
  }
  group.clear();
}

bool AsyncDatabase::RunStatements(const AsyncBatch& batch, std::string& failure) {
  for (const AsyncStatement& statement : batch) {
    std::string error;
    int rc;
    if (statement.params.empty()) {
      DBresult result;
      rc = result.Execute(GetConnection(), statement.sql);
      if (rc != SQLITE_OK) error = result.GetErrorText();
    } else {
      rc = RunBound(statement, error);
    }
    if (rc != SQLITE_OK) {
      failure = "(" + error + "): " + statement.sql;
      WriteProgramLog("Asynchronous statement failed " + failure, LOG_INFO, false);
      return false;
    }
  }
  return true;
}

sqlite3_stmt* AsyncDatabase::Prepared(const std::string& sql, int& rc, std::string& error) {
  if (sqlite3_stmt* kept = Statements().Find(sql)) return kept;

  sqlite3* connection = GetConnection();
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  rc = sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, &tail);
  if (rc != SQLITE_OK || statement == nullptr || !OnlyTrailingSpace(connection, tail)) {
    error = rc != SQLITE_OK ? sqlite3_errmsg(connection) : "a statement with bound values must stand alone";
    if (rc == SQLITE_OK) rc = SQLITE_MISUSE;
    sqlite3_finalize(statement);
    return nullptr;
  }
  Statements().Keep(sql, statement);
  return statement;
}

int AsyncDatabase::RunBound(const AsyncStatement& statement, std::string& error) {
  sqlite3* connection = GetConnection();
  if (connection == nullptr) {
    error = "database is not open";
    return SQLITE_MISUSE;
  }
  int rc = SQLITE_OK;
  sqlite3_stmt* prepared = Prepared(statement.sql, rc, error);
  if (prepared == nullptr) return rc;
  if (sqlite3_bind_parameter_count(prepared) != static_cast<int>(statement.params.size())) {
    error = ValueCountMismatch(prepared, statement.params, statement.sql);
    return SQLITE_RANGE;
  }
  rc = BindValues(prepared, statement.params);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) error = sqlite3_errmsg(connection);
  sqlite3_reset(prepared);
  sqlite3_clear_bindings(prepared);  // the values are bound in place
  return rc;
}

bool AsyncDatabase::RunBatch(const AsyncBatch& batch) {
  std::string failure;
  StartLockWait();
  return RunBatch(batch, failure);
}

bool AsyncDatabase::RunBatch(const AsyncBatch& batch, std::string& failure) {
  const bool ok = RunStatements(batch, failure);
  EndOpenTransaction(!ok);
  return ok;
}

// A transaction still open after a batch would swallow every later batch
// and be lost at close: roll back the failed one's, commit a finished one's.
void AsyncDatabase::EndOpenTransaction(bool failed) {
  sqlite3* connection = GetConnection();
  if (connection == nullptr || sqlite3_get_autocommit(connection) != 0) return;
  if (failed) {
    WriteProgramLog("Rolled back the transaction that the failed statement left open", LOG_INFO, false);
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  WriteProgramLog("Warning: a queued batch left its transaction open; committing it", LOG_WARNING, false);
  if (sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    WriteProgramLog(std::string("Failed to commit it: ") + sqlite3_errmsg(connection), LOG_INFO, false);
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------- queue

AsyncTicket QueueAsyncQuery(int databaseId, const std::string& sql) {
  return QueueAsyncQuery(databaseId, AsyncBatch{AsyncStatement{sql, {}}});
}

AsyncTicket QueueAsyncQuery(int databaseId, const std::string& sql, DBParams params) {
  return QueueAsyncQuery(databaseId, AsyncBatch{AsyncStatement{sql, std::move(params)}});
}

AsyncTicket QueueAsyncQuery(int databaseId, AsyncBatch batch) { return Enqueue(databaseId, std::move(batch), false); }

AsyncTicket QueueWatchedAsyncQuery(int databaseId, AsyncBatch batch) {
  return Enqueue(databaseId, std::move(batch), true);
}

// ---------------------------------------------------------------- progress

bool IsAsyncTicketDone(AsyncTicket ticket) {
  WriterProgress& progress = Progress();
  std::lock_guard<std::mutex> lock(progress.mutex);
  return progress.finished >= ticket;
}

AsyncOutcome TakeAsyncOutcome(AsyncTicket ticket) {
  WriterProgress& progress = Progress();
  std::lock_guard<std::mutex> lock(progress.mutex);
  if (progress.finished < ticket) return AsyncOutcome::PENDING;
  return progress.failedWatched.erase(ticket) != 0 ? AsyncOutcome::FAILED : AsyncOutcome::WRITTEN;
}

bool AwaitAsyncTicket(AsyncTicket ticket, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  WriterProgress& progress = Progress();
  while (!IsAsyncTicketDone(ticket)) {
    // Without a writer thread (before it starts, after it ended) nobody
    // else would write it.
    if (!workerRunning.load()) {
      RunAsyncDatabasePass();
      return IsAsyncTicketDone(ticket);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WakeWorker();
    std::unique_lock<std::mutex> lock(progress.mutex);
    // In short slices: the writer thread may end meanwhile.
    progress.advanced.wait_for(lock, std::chrono::milliseconds(ASYNC_PASS_INTERVAL_MS),
                               [&progress, ticket] { return progress.finished >= ticket; });
  }
  return true;
}

void SetAsyncWriterClock(std::int64_t (*nowMs)()) {
  std::lock_guard<std::mutex> writer(WriterMutex());
  writerClock = nowMs != nullptr ? nowMs : &SteadyMilliseconds;
  Report() = FailureReport();  // the reports start afresh on the new clock
}

// ---------------------------------------------------------------- lifecycle

bool ConnectAsyncDatabase(int id, const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> writer(WriterMutex());
  if (AsyncDatabases().count(id) != 0) {
    WriteProgramLog("Already requested a connection for database " + path, LOG_WARNING, false);
    return true;
  }
  WriteProgramLog("Connecting to database (asynchronously) " + std::filesystem::path(path).string(), LOG_INFO,
                  false);
  auto database = std::make_unique<AsyncDatabase>();
  if (!database->Open(path, id)) return false;
  database->Checkpoint();
  AsyncDatabases()[id] = std::move(database);
  return true;
}

void RunAsyncDatabasePass() {
  std::lock_guard<std::mutex> writer(WriterMutex());
  RunPassLocked();
}

void AsyncDatabaseWorker(const std::atomic<bool>* quit) {
  workerRunning = true;
  while (!quit->load()) {
    RunAsyncDatabasePass();
    WaitForWork();
  }
  // Whatever the game queued up to the quit is written before the thread ends.
  RunAsyncDatabasePass();
  workerRunning = false;
}

std::thread StartDatabaseThread(const std::atomic<bool>* quit) {
  // Running from the start, so nobody makes a pass of its own meanwhile.
  workerRunning = true;
  try {
    return std::thread(AsyncDatabaseWorker, quit);
  } catch (...) {
    workerRunning = false;
    throw;
  }
}

void CloseAllAsyncDatabases() {
  std::lock_guard<std::mutex> writer(WriterMutex());
  RunPassLocked();
  for (auto& entry : AsyncDatabases()) entry.second->Close();
  AsyncDatabases().clear();
}

void CheckpointAllAsyncDatabases() {
  std::lock_guard<std::mutex> writer(WriterMutex());
  for (auto& entry : AsyncDatabases()) entry.second->Checkpoint();
}

std::string GetAsyncDatabasePath(int id) {
  std::lock_guard<std::mutex> writer(WriterMutex());
  auto found = AsyncDatabases().find(id);
  return found != AsyncDatabases().end() ? found->second->GetPath() : std::string();
}
