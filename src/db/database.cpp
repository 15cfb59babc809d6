/*
 * Runs SQL on SQLite connections and hands back DBresult objects whose cells are all kept as text,
 * with NULL kept apart from an empty text. Query sends SQL without values to Execute, which may
 * run several statements, and SQL with values to ExecuteCached, which needs a single statement and
 * keeps it prepared in the connection's StatementCache. The synchronous connections live in a
 * registry keyed by database id. OpenDatabases connects the game files and both connections of
 * player.db, then seeds the key counters from player.db. CloseAllDatabases first runs a writer
 * pass, then closes the synchronous connections and then the asynchronous ones.
 */
#include "db/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <iostream>
#include <limits>
#include <map>

#include "core/log.h"
#include "core/text_util.h"
#include "db/async_database.h"
#include "db/bounded_like.h"
#include "db/localized_strings.h"
#include "db/sqlite_values.h"
#include "platform/console.h"

namespace fs = std::filesystem;

namespace {

using DatabaseRegistry = std::map<int, std::unique_ptr<Database>>;

// Never destroyed, like the writer's registry: CloseAllDatabases stays safe
// when a static object's destructor calls it at exit.
DatabaseRegistry& SyncDatabases() {
  // The pointer is set on the first call, so a lookup made from another static object's
  // initialiser also finds a registry.
  static DatabaseRegistry* databases = new DatabaseRegistry;
  return *databases;
}

// Counter number to the next key to hand out; a missing counter, or one at 0, gives no key (see
// TakeNextKey).
std::map<int, std::int64_t>& KeyCounters() {
  static std::map<int, std::int64_t> counters;
  return counters;
}

// The tables whose highest keys seed the counters, by counter number.
const char* const KEY_TABLES[] = {"account", "player", "player_properties", "inventory",
                                  "inventory_properties"};

// CollectRows' own code for rows whose width differs from the first ones.
constexpr int COLUMN_COUNT_MISMATCH = -1;

// Frees a prepared statement however its function returns.
struct StatementGuard {
  // sqlite3_finalize on null does nothing, so setting this to null hands ownership elsewhere, as
  // ExecuteCached does before caching.
  sqlite3_stmt* statement = nullptr;
  ~StatementGuard() { sqlite3_finalize(statement); }
};

std::string JoinPath(const std::string& folder, const char* name) {
  return (fs::path(folder) / name).string();
}

}  // namespace

// ---------------------------------------------------------------- binding

int BindValues(sqlite3_stmt* statement, const DBParams& params) {
  // SQLite numbers parameters from 1, so params[0] binds ?1. SQLITE_STATIC means SQLite does not
  // copy the bytes: params must outlive the run, which is why ExecuteCached clears the bindings
  // afterwards. The first failing code is returned and the values before it stay bound.
  for (std::size_t i = 0; i < params.size(); ++i) {
    const DBValue& value = params[i];
    const int index = static_cast<int>(i) + 1;
    const std::string& bytes = value.GetBytes();
    int rc = SQLITE_OK;
    switch (value.GetKind()) {
      case DBValue::Kind::Null: rc = sqlite3_bind_null(statement, index); break;
      case DBValue::Kind::Integer: rc = sqlite3_bind_int64(statement, index, value.GetInteger()); break;
      case DBValue::Kind::Real: rc = sqlite3_bind_double(statement, index, value.GetReal()); break;
      case DBValue::Kind::Text:
        rc = sqlite3_bind_text64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      case DBValue::Kind::Blob:
        rc = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// True when text holds nothing but white space and comments, so a
// parameterised text cannot smuggle a second statement after the first.
bool OnlyTrailingSpace(sqlite3* connection, const char* tail) {
  sqlite3_stmt* next = nullptr;
  const int rc = sqlite3_prepare_v2(connection, tail, -1, &next, nullptr);
  const bool empty = rc == SQLITE_OK && next == nullptr;
  sqlite3_finalize(next);
  return empty;
}

// Example: "INSERT INTO t VALUES (?,?)" with three values gives "statement expects 2 values, 3
// given: INSERT INTO t VALUES (?,?)".
std::string ValueCountMismatch(sqlite3_stmt* statement, const DBParams& params, const std::string& sql) {
  return "statement expects " + std::to_string(sqlite3_bind_parameter_count(statement)) + " values, " +
         std::to_string(params.size()) + " given: " + sql;
}

// ---------------------------------------------------------------- DBValue

DBValue DBValue::Blob(const void* data, std::size_t size) {
  // With size 0 data is never read, so a null pointer with size 0 makes an empty blob.
  DBValue value;
  value.kind_ = Kind::Blob;
  if (size > 0) value.bytes_.assign(static_cast<const char*>(data), size);
  return value;
}

// ---------------------------------------------------------------- DBresult

int DBresult::Fail(int code, std::string text) {
  // Discards any rows collected so far, so a failed result never carries partial rows; returns
  // code so callers can write return Fail(...).
  error_ = true;
  errorText_ = std::move(text);
  columnNames_.clear();
  cells_.clear();
  rows_ = 0;
  columns_ = 0;
  return code;
}

// Steps one prepared statement to its end, appending its rows. The header
// comes from the first statement that returns a row; later ones must match.
int DBresult::CollectRows(sqlite3_stmt* statement) {
  // NULL cells are stored as nullopt; every other cell is stored as the text SQLite gives for it,
  // row after row in cells_. Example: SELECT 1, NULL stores "1" and nullopt with columns_ 2. A
  // statement's width never changes, so a mismatch only arises when Execute runs several
  // statements, e.g. "SELECT 1; SELECT 1,2".
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const int count = sqlite3_column_count(statement);
    if (columnNames_.empty()) {
      for (int c = 0; c < count; ++c) {
        const char* name = sqlite3_column_name(statement, c);
        columnNames_.emplace_back(name != nullptr ? name : "");
      }
      columns_ = count;
    } else if (count != columns_) {
      return COLUMN_COUNT_MISMATCH;
    }
    for (int c = 0; c < count; ++c) {
      if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
        cells_.emplace_back(std::nullopt);
        continue;
      }
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      // Read after sqlite3_column_text, so the size counts the text form of the value.
      const int size = sqlite3_column_bytes(statement, c);
      cells_.emplace_back(text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string());
    }
    ++rows_;
  }
  // SQLITE_DONE is the normal end; any other code, such as SQLITE_BUSY or a constraint failure, is
  // passed on.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void DBresult::Clear() {
  error_ = false;
  errorText_.clear();
  columnNames_.clear();
  cells_.clear();
  rows_ = 0;
  columns_ = 0;
}

int DBresult::RunBound(sqlite3* connection, sqlite3_stmt* statement, const std::string& sql,
                       const DBParams& params) {
  // Both too many values (binding would fail) and too few (the rest would run as NULL) are refused
  // before anything is bound.
  if (sqlite3_bind_parameter_count(statement) != static_cast<int>(params.size())) {
    return Fail(SQLITE_RANGE, ValueCountMismatch(statement, params, sql));
  }
  int rc = BindValues(statement, params);
  if (rc != SQLITE_OK) return Fail(rc, sqlite3_errmsg(connection));
  rc = CollectRows(statement);
  if (rc == COLUMN_COUNT_MISMATCH) {
    return Fail(SQLITE_ERROR, "statements with different column counts in one query: " + sql);
  }
  if (rc != SQLITE_OK) return Fail(rc, sqlite3_errmsg(connection));
  return SQLITE_OK;
}

// The cache is keyed by the exact SQL text. A miss prepares it as persistent, refuses text that is
// empty or holds a second statement, and only then moves ownership to the cache; on every failure
// path the guard finalizes the new statement.
int DBresult::ExecuteCached(sqlite3* connection, const std::string& sql, const DBParams& params,
                            StatementCache& cache) {
  Clear();
  if (connection == nullptr) return Fail(SQLITE_MISUSE, "database is not open");
  sqlite3_stmt* statement = cache.Find(sql);
  if (statement == nullptr) {
    StatementGuard guard;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(connection, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &guard.statement, &tail);
    if (rc != SQLITE_OK) return Fail(rc, sqlite3_errmsg(connection));
    if (guard.statement == nullptr || !OnlyTrailingSpace(connection, tail)) {
      return Fail(SQLITE_MISUSE, "a statement with bound values must stand alone: " + sql);
    }
    statement = guard.statement;
    guard.statement = nullptr;
    cache.Keep(sql, statement);
  }
  // The reset and unbinding below happen whether the run failed or not.
  const int rc = RunBound(connection, statement, sql, params);
  // Kept reset and unbound: a statement left stepping holds its read open,
  // and the values bound point into params.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc;
}

// Failures are logged as information only; the caller still sees them through HasError.
int DBresult::Run(sqlite3* connection, const std::string& sql, const DBParams& params, StatementCache& cache) {
  const int rc = params.empty() ? Execute(connection, sql) : ExecuteCached(connection, sql, params, cache);
  if (rc != SQLITE_OK) WriteProgramLog(errorText_, LOG_INFO, false);
  return rc;
}

// Each statement is prepared, stepped to its end and finalized before the next is prepared, so a
// later statement sees an earlier one's changes. A failure stops the loop, but statements already
// run keep their effects, as no transaction wraps them. Rows of every row-returning statement go
// into this one result.
int DBresult::Execute(sqlite3* connection, const std::string& sql) {
  Clear();
  if (connection == nullptr) return Fail(SQLITE_MISUSE, "database is not open");

  const char* next = sql.c_str();
  while (next != nullptr && *next != '\0') {
    StatementGuard guard;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(connection, next, -1, &guard.statement, &tail);
    if (rc != SQLITE_OK) return Fail(rc, sqlite3_errmsg(connection));
    next = tail;
    if (guard.statement == nullptr) continue;  // white space or a comment

    rc = CollectRows(guard.statement);
    if (rc == COLUMN_COUNT_MISMATCH) {
      return Fail(SQLITE_ERROR, "statements with different column counts in one query: " + sql);
    }
    if (rc != SQLITE_OK) return Fail(rc, sqlite3_errmsg(connection));
  }
  return SQLITE_OK;
}

// A null result, an error and zero rows all give false.
bool HasRow(const DBresultPtr& result) { return result && !result->HasError() && result->GetRowCount() > 0; }

std::string CellText(const DBresultPtr& result, int row, int column) {
  const char* text = result ? result->GetString(row, column) : nullptr;
  return text != nullptr ? text : "";
}

const char* DBresult::GetString(int row, int column) const {
  // An error, an empty result or any index out of range gives nullptr. Cells are row-major: with
  // columns_ 3, row 2 column 1 is cells_[7].
  if (error_ || rows_ <= 0 || row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
  const auto& cell = cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                            static_cast<std::size_t>(column)];
  return cell ? cell->c_str() : nullptr;
}

// Row 0 is the header and data rows are shifted by one, so GetCell(1, c) is GetString(0, c); a
// result without rows has no header either.
const char* DBresult::GetCell(int row, int column) const {
  if (row == 0 && !error_ && rows_ > 0 && column >= 0 && column < columns_) {
    return columnNames_[static_cast<std::size_t>(column)].c_str();
  }
  return GetString(row - 1, column);
}

int DBresult::GetInt(int row, int column) const {
  return LeadingDecimal(GetString(row, column));
}

std::int64_t DBresult::GetInt64(int row, int column) const { return LeadingInteger(GetString(row, column)); }

// ---------------------------------------------------------------- Database

Database::~Database() { Close(); }

// Opening an open Database closes it first; on failure it stays closed.
bool Database::Open(const std::string& path, int id) {
  if (open_) Close();
  if (path.empty()) return false;

  // Read-write but never create: a missing game file must not turn into an
  // empty database that fails later with "no such table".
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 usually returns a handle holding the error message even when it fails; it is
    // null only when memory ran out, and must be closed in either case.
    WriteProgramLog(connection != nullptr ? sqlite3_errmsg(connection) : "out of memory", LOG_ERROR, false);
    sqlite3_close(connection);
    return false;
  }
  connection_ = connection;
  open_ = true;
  path_ = path;
  id_ = id;
  sqlite3_busy_timeout(connection_, DB_BUSY_TIMEOUT_MS);
  // The result is not checked; a file that cannot switch to WAL stays in its old journal mode.
  sqlite3_exec(connection_, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
  return true;
}

// The cached statements are finalized first, because sqlite3_close refuses a connection that still
// has prepared statements.
void Database::Close() {
  if (!open_) return;
  statements_.Clear();
  Checkpoint();
  if (sqlite3_close(connection_) != SQLITE_OK) {
    // Something still holds a statement: let SQLite close once it is freed.
    WriteProgramLog("Failed to close database " + path_ + ": " + sqlite3_errmsg(connection_), LOG_ERROR, false);
    // sqlite3_close_v2 leaves the connection to be freed once its last statement is finalized.
    sqlite3_close_v2(connection_);
  }
  connection_ = nullptr;
  open_ = false;
  path_.clear();
  id_ = -1;
}

DBresultPtr Database::Query(const std::string& sql) { return Query(sql, DBParams()); }

// Always returns a result, never null; on a closed Database it carries the error "database is not
// open".
DBresultPtr Database::Query(const std::string& sql, const DBParams& params) {
  auto result = std::make_shared<DBresult>();
  result->Run(connection_, sql, params, statements_);
  return result;
}

sqlite3_stmt* StatementCache::Find(const std::string& sql) const {
  const auto found = statements_.find(sql);
  return found != statements_.end() ? found->second : nullptr;
}

// When full, the entry kept longest is evicted, however recently it was used. Only called after
// Find missed, so sql is never already present.
void StatementCache::Keep(const std::string& sql, sqlite3_stmt* statement) {
  if (order_.size() >= CAPACITY) {
    const auto oldest = statements_.find(order_.front());
    sqlite3_finalize(oldest->second);
    statements_.erase(oldest);
    order_.pop_front();
  }
  statements_.emplace(sql, statement);
  order_.push_back(sql);
}

void StatementCache::Clear() {
  for (const auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  order_.clear();
}

// A passive checkpoint copies what it can without waiting on other readers or writers; returns
// SQLite's code, or SQLITE_MISUSE when closed.
int Database::Checkpoint() {
  if (!open_) return SQLITE_MISUSE;
  return sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool Database::tableExists(const std::string& name) {
  DBresultPtr result = Query("SELECT name FROM sqlite_master WHERE type='table' AND name=? LIMIT 1", {name});
  if (!result) {
    WriteProgramLog("DB::tableExists query failed", LOG_INFO, false);
    return false;
  }
  if (result->HasError()) {
    WriteProgramLog(result->GetErrorText(), LOG_INFO, false);
    return false;
  }
  return result->GetRowCount() > 0;
}

// ---------------------------------------------------------------- registry

bool ConnectDatabase(int id, const std::string& path) {
  if (path.empty()) return false;
  // A repeated id keeps the existing connection and reports success, even when the path differs.
  if (SyncDatabases().count(id) != 0) {
    WriteProgramLog("Already requested a connection for database " + path, LOG_WARNING, false);
    return true;
  }
  WriteProgramLog("Connecting to database " + fs::path(path).string(), LOG_INFO, false);
  auto database = std::make_unique<Database>();
  if (!database->Open(path, id)) return false;
  // A failure is logged but the connection is kept; SQL calling bounded_like on it then fails.
  if (!RegisterBoundedLike(database->GetConnection())) {
    WriteProgramLog("Failed to register bounded_like on " + path, LOG_ERROR, false);
  }
  database->Checkpoint();
  SyncDatabases()[id] = std::move(database);
  return true;
}

namespace {

int Connect(int id, const std::string& path, bool async) {
  const bool ok = async ? ConnectAsyncDatabase(id, path) : ConnectDatabase(id, path);
  if (ok) return 0;
  WriteProgramLog("Failed to connect to database " + path, LOG_INFO, false);
  return 1;
}

// The strings databases are optional: without the file there are simply no
// texts from it, which is better than creating an empty file in the game
// folder. A file that exists but does not open still fails the start.
int ConnectStrings(int id, const std::string& path) {
  std::error_code error;
  // The error_code overload keeps a file-system error from throwing; it is treated like a missing
  // file.
  if (!fs::exists(path, error)) {
    WriteProgramLog("Warning: strings database not found, its texts are unavailable: " + path, LOG_WARNING,
                    false);
    return 0;
  }
  return Connect(id, path, false);
}

// Seeds the counters from the highest keys. A failed read fails the start:
// an unset counter would hand out key 0 to every new row.
int SetKeyCounters() {
  int result = 0;
  // counter indexes KEY_TABLES directly, so the counter numbers must follow the array's order.
  for (int counter = KEY_ACCOUNT; counter <= KEY_INVENTORY_PROPERTIES; ++counter) {
    const std::string table = KEY_TABLES[counter];
    DBresultPtr keys = QueryDatabase(DB_PLAYER, "SELECT max(key) FROM " + table);
    if (!keys || keys->HasError()) {
      WriteProgramLog("Failed to read the highest key of table " + table + " in player.db: " +
                          (keys ? keys->GetErrorText() : "the database is not open"),
                      LOG_ERROR, true);
      result = 1;
      continue;
    }
    // Example: a highest key of 41 sets the counter to 42.
    const std::int64_t highest = keys->GetRowCount() > 0 ? keys->GetInt64(0, 0) : 0;
    // A table whose keys reach the end of the 64-bit range has none to give.
    SetKeyCounter(counter, highest < std::numeric_limits<std::int64_t>::max() ? highest + 1 : 0);
  }
  return result;
}

}  // namespace

int InitDatabases(const configStruct& settings) {
  {
    // Holding the console mutex keeps the banner from being interleaved with another thread's
    // output.
    std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
    std::cout << std::endl
              << "Initializing SQLite version " << sqlite3_libversion()
              << (sqlite3_threadsafe() != 0 ? " (threadsafe)" : " (not threadsafe)") << std::endl;
  }
  return OpenDatabases(settings);
}

int OpenDatabases(const configStruct& settings) {
  const std::string& folder = settings.gameFolder;
  const std::string playerPath = JoinPath(folder, "player.db");
  int result = 0;
  // Every file is tried even after a failure; the results are OR-ed, so any failure makes the
  // result non-zero. player.db is opened twice under one id: once synchronously and once for the
  // writer thread.
  result |= Connect(DB_GAME, JoinPath(folder, "game.vok"), false);
  result |= ConnectStrings(DB_STRINGS, JoinPath(folder, "strings_u.db"));
  result |= ConnectStrings(DB_SERVER_STRINGS, JoinPath(folder, "strings_s.db"));
  result |= Connect(DB_TYPES, JoinPath(folder, "types.db"), false);
  result |= Connect(DB_PLAYER, playerPath, false);
  result |= Connect(DB_PLAYER, playerPath, true);
  SetDefaultStringsDatabase(DB_SERVER_STRINGS);
  // Must follow the synchronous player.db connect, because the counters are read through it.
  result |= SetKeyCounters();
  return result;
}

DBresultPtr QueryDatabase(int id, const std::string& sql) { return QueryDatabase(id, sql, DBParams()); }

DBresultPtr QueryDatabase(int id, const std::string& sql, const DBParams& params) {
  auto found = SyncDatabases().find(id);
  // An unknown id gives null rather than a result with an error.
  if (found == SyncDatabases().end()) return nullptr;
  return found->second->Query(sql, params);
}

int LikePatternLimit(int id) {
  auto found = SyncDatabases().find(id);
  if (found == SyncDatabases().end() || !found->second->IsOpen()) return 0;
  return sqlite3_limit(found->second->GetConnection(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
}

// Example: a counter at 42 returns 42 and moves to 43. At the largest 64-bit value it returns that
// value and drops to 0, after which it gives 0.
std::int64_t TakeNextKey(int counter) {
  auto found = KeyCounters().find(counter);
  // A counter below 1 has no key to give: 0 is nobody's key.
  if (found == KeyCounters().end() || found->second <= 0) return 0;
  const std::int64_t key = found->second;
  found->second = key < std::numeric_limits<std::int64_t>::max() ? key + 1 : 0;
  return key;
}

void SetKeyCounter(int counter, std::int64_t value) { KeyCounters()[counter] = value; }

void CloseAllDatabases() {
  // The writer's queue first: a logout settled during shutdown queues its
  // saves after the database thread has ended.
  RunAsyncDatabasePass();
  // Each database is closed explicitly before the registry is cleared.
  for (auto& entry : SyncDatabases()) entry.second->Close();
  SyncDatabases().clear();
  CloseAllAsyncDatabases();
}

// Erasing destroys the Database, and its destructor closes the connection.
void CloseDatabase(int id) { SyncDatabases().erase(id); }

std::string GetDatabasePath(int id) {
  auto found = SyncDatabases().find(id);
  if (found != SyncDatabases().end()) return found->second->GetPath();
  // The synchronous registry is looked up first, so for player.db the synchronous connection's
  // path is returned.
  return GetAsyncDatabasePath(id);
}

void CheckpointAllDatabases() {
  for (auto& entry : SyncDatabases()) entry.second->Checkpoint();
}

namespace {
DBresultPtr TableNames(int id) {
  return QueryDatabase(id, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
}
}  // namespace

int LogDatabaseTables(int id) {
  std::string text = "Database " + std::to_string(id) + " tables:\n";
  DBresultPtr names = TableNames(id);
  // When the database is not open, names is null and only the heading line is logged.
  for (int row = 0; names && row < names->GetRowCount(); ++row) {
    const char* name = names->GetString(row, 0);
    text.append(name != nullptr ? name : "").append("\n");
  }
  return WriteProgramLog(text, LOG_INFO, false);
}

void ListDatabaseTables(int id, std::vector<std::string>& names) {
  DBresultPtr result = TableNames(id);
  for (int row = 0; result && row < result->GetRowCount(); ++row) {
    const char* name = result->GetString(row, 0);
    if (name != nullptr) names.emplace_back(name);
  }
}
