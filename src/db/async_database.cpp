#include "db/async_database.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "db/sqlite_values.h"

namespace {

struct QueuedQuery {
  int databaseId;
  AsyncBatch batch;
};

// Lock order: WriterMutex before QueueMutex, never the other way round.
// The queue lock is held only to append or to swap the queue out, so the
// game thread never waits for a write.
//
// The queue, the registry and their locks are never destroyed: a shutdown
// call made by a static object's destructor at exit still finds them whole.
std::mutex& QueueMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::deque<QueuedQuery>& Queue() {
  static std::deque<QueuedQuery>* queue = new std::deque<QueuedQuery>;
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

void Enqueue(QueuedQuery query) {
  std::lock_guard<std::mutex> lock(QueueMutex());
  Queue().push_back(std::move(query));
}

// Moves everything queued so far into the pending FIFOs. WriterMutex held.
void DistributeQueued() {
  std::deque<QueuedQuery> taken;
  {
    std::lock_guard<std::mutex> lock(QueueMutex());
    taken.swap(Queue());
  }
  for (QueuedQuery& query : taken) {
    auto found = AsyncDatabases().find(query.databaseId);
    if (found != AsyncDatabases().end()) found->second->Enqueue(std::move(query.batch));
  }
}

void RunPassLocked() {
  DistributeQueued();
  for (auto& entry : AsyncDatabases()) {
    if (entry.second->HasPending()) entry.second->RunPending();
  }
}

}  // namespace

// ---------------------------------------------------------------- AsyncDatabase

AsyncDatabase::~AsyncDatabase() {
  pending_.clear();
  Close();
}

// Kept statements would keep the connection from closing (and the
// write-ahead log from being folded back), so they go first.
void AsyncDatabase::Close() {
  FinalizeStatements();
  Database::Close();
}

void AsyncDatabase::FinalizeStatements() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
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

void AsyncDatabase::RunPending() {
  std::vector<AsyncBatch> group;  // the batches inside the open transaction
  bool inGroup = false;
  while (!pending_.empty()) {
    AsyncBatch batch = std::move(pending_.front());
    pending_.pop_front();
    if (!CanShareTransaction(batch)) {
      if (inGroup) CommitGroup(group);
      inGroup = false;
      RunBatch(batch);
      continue;
    }
    if (!inGroup) inGroup = BeginGroup();
    if (!inGroup) {  // no shared transaction to be had: autocommit it is
      RunBatch(batch);
      continue;
    }
    RunStatements(batch);
    group.push_back(std::move(batch));
    if (sqlite3_get_autocommit(GetConnection()) != 0) {
      WriteProgramLog("The writer's transaction was lost; writing its batches one by one", LOG_INFO, false);
      RunEachAlone(group);
      inGroup = false;
    }
  }
  if (inGroup) CommitGroup(group);
}

bool AsyncDatabase::BeginGroup() { return Exec(GetConnection(), "BEGIN IMMEDIATE"); }

void AsyncDatabase::CommitGroup(std::vector<AsyncBatch>& group) {
  sqlite3* connection = GetConnection();
  if (Exec(connection, "COMMIT")) {
    group.clear();
    return;
  }
  WriteProgramLog(std::string("Failed to commit the writer's transaction (") + sqlite3_errmsg(connection) +
                      "); writing its batches one by one",
                  LOG_INFO, false);
  if (sqlite3_get_autocommit(connection) == 0) Exec(connection, "ROLLBACK");
  RunEachAlone(group);
}

void AsyncDatabase::RunEachAlone(std::vector<AsyncBatch>& group) {
  for (const AsyncBatch& batch : group) RunBatch(batch);
  group.clear();
}

bool AsyncDatabase::RunStatements(const AsyncBatch& batch) {
  for (const AsyncStatement& statement : batch) {
    std::string error;
    int rc;
    if (statement.params.empty()) {
      DBresult result;
      rc = result.Execute(GetConnection(), statement.sql, statement.params);
      if (rc != SQLITE_OK) error = result.GetErrorText();
    } else {
      rc = RunBound(statement, error);
    }
    if (rc != SQLITE_OK) {
      WriteProgramLog("Asynchronous statement failed (" + error + "): " + statement.sql, LOG_INFO, false);
      return false;
    }
  }
  return true;
}

// A bound cap: scripts could build many distinct texts.
constexpr std::size_t MAX_KEPT_STATEMENTS = 64;

sqlite3_stmt* AsyncDatabase::Prepared(const std::string& sql, int& rc, std::string& error) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;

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
  if (statements_.size() >= MAX_KEPT_STATEMENTS) FinalizeStatements();
  statements_.emplace(sql, statement);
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
  const bool ok = RunStatements(batch);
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

bool QueueAsyncQuery(int databaseId, const std::string& sql) {
  return QueueAsyncQuery(databaseId, AsyncBatch{AsyncStatement{sql, {}}});
}

bool QueueAsyncQuery(int databaseId, const std::string& sql, DBParams params) {
  return QueueAsyncQuery(databaseId, AsyncBatch{AsyncStatement{sql, std::move(params)}});
}

bool QueueAsyncQuery(int databaseId, AsyncBatch batch) {
  Enqueue(QueuedQuery{databaseId, std::move(batch)});
  return true;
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
  while (!quit->load()) {
    RunAsyncDatabasePass();
    sqlite3_sleep(ASYNC_PASS_INTERVAL_MS);
  }
  // Whatever the game queued up to the quit is written before the thread ends.
  RunAsyncDatabasePass();
}

std::thread StartDatabaseThread(const std::atomic<bool>* quit) {
  return std::thread(AsyncDatabaseWorker, quit);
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
