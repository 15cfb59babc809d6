// The game's SQLite databases, each opened once at start under a small id and
// addressed by that id in every query.
//
// Threads: the synchronous databases are used by the thread that runs the
// frame loop (and by main() during start-up and shutdown). The registries and
// the key counters are written only by OpenDatabases and the close functions,
// before the other threads start and after they have been joined. The
// writer thread's own connection lives in db/async_database.h.
//
// Files are opened read-write and never created: a missing file is an error.
// Every connection runs in write-ahead-log mode with a busy timeout, so the
// two connections to player.db never meet a lock as an error.
//
// Text that comes from a client or a script is always bound as a parameter
// (the DBValue forms below); the plain-text forms are for fixed SQL only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/settings.h"

struct sqlite3;
struct sqlite3_stmt;

// Database ids.
enum DatabaseID {
  DB_GAME = 1,            // game.vok
  DB_PLAYER = 2,          // player.db
  DB_STRINGS = 4,         // strings_u.db
  DB_CLIENT_STRINGS = 5,  // a script constant only; nothing is opened under it
  DB_SERVER_STRINGS = 6,  // strings_s.db
  DB_TYPES = 7,           // types.db
};

// Key counter numbers: one per player.db table.
enum KeyCounter {
  KEY_ACCOUNT = 0,
  KEY_PLAYER = 1,
  KEY_PLAYER_PROPERTIES = 2,
  KEY_INVENTORY = 3,
  KEY_INVENTORY_PROPERTIES = 4,
};

// One value bound to a "?" of a statement. Integers of any width bind as
// SQLite's 64-bit integers, so a 32-bit id and a 64-bit key compare alike
// (unsigned values above the signed 64-bit range wrap).
class DBValue {
 public:
  enum class Kind { Null, Integer, Real, Text, Blob };

  DBValue() = default;  // NULL
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  DBValue(T value) : kind_(Kind::Integer), integer_(static_cast<std::int64_t>(value)) {}
  DBValue(double value) : kind_(Kind::Real), real_(value) {}
  DBValue(const char* text) : kind_(Kind::Text), bytes_(text != nullptr ? text : "") {}
  DBValue(std::string text) : kind_(Kind::Text), bytes_(std::move(text)) {}

  static DBValue Null() { return DBValue(); }
  static DBValue Blob(const void* data, std::size_t size);

  Kind GetKind() const { return kind_; }
  std::int64_t GetInteger() const { return integer_; }
  double GetReal() const { return real_; }
  const std::string& GetBytes() const { return bytes_; }  // text or blob bytes

 private:
  Kind kind_ = Kind::Null;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
  std::string bytes_;
};

// Values for the "?"s of one statement, in order.
using DBParams = std::vector<DBValue>;

// Statements of one connection kept prepared for the next query with the
// same text: the game runs the same few queries with bound values again and
// again (every login reads its account, player, properties and items), and
// preparing one costs as much as running it. Only statements with bound
// values are kept, so the texts are few; past the capacity the oldest goes.
class StatementCache {
 public:
  static constexpr std::size_t CAPACITY = 64;
  StatementCache() = default;
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement kept for sql, reset and unbound, or null.
  sqlite3_stmt* Find(const std::string& sql) const;
  // Takes the statement over, for the next Find of sql.
  void Keep(const std::string& sql, sqlite3_stmt* statement);
  // Finalizes every statement kept (before its connection closes).
  void Clear();
  std::size_t Size() const { return order_.size(); }

 private:
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::deque<std::string> order_;  // oldest first
};

// The result of one query: every row at once, cells as text (NULL cells are
// absent). Getters return null / 0 for anything out of range, for NULL cells
// and when the query failed. Shared by reference count (DBresultPtr); the
// texts it hands out live as long as the result.
class DBresult {
 public:
  DBresult() = default;
  DBresult(const DBresult&) = delete;
  DBresult& operator=(const DBresult&) = delete;

  bool HasError() const { return error_; }
  const char* GetErrorText() const { return error_ ? errorText_.c_str() : nullptr; }
  // -1 before the query ran; 0 after a failure or when no row came back.
  int GetRowCount() const { return rows_; }
  int GetColumnCount() const { return columns_; }

  const char* GetString(int row, int column) const;
  // The cell's leading decimal integer (0 when absent or none; saturated).
  int GetInt(int row, int column) const;
  std::int64_t GetInt64(int row, int column) const;
  // Like GetString, but row 0 is the header row of column names.
  const char* GetCell(int row, int column) const;

  // Runs sql (one or more statements, their rows collected together, as
  // SQLite's table query does) without bound values; no log line, for callers
  // that log the failure themselves. Returns the SQLite result code (0
  // success).
  int Execute(sqlite3* connection, const std::string& sql);
  // Runs sql with params bound to its "?"s, or as Execute without them; a
  // failure is logged at level 0. With values, sql must hold exactly one
  // statement, so bound text can never reach a second one, and its prepared
  // statement is taken from cache (and kept there).
  int Run(sqlite3* connection, const std::string& sql, const DBParams& params, StatementCache& cache);

 private:
  int Fail(int code, std::string text);
  int CollectRows(struct sqlite3_stmt* statement);
  void Clear();
  // Binds params to the one statement and collects its rows.
  int RunBound(sqlite3* connection, sqlite3_stmt* statement, const std::string& sql, const DBParams& params);
  int ExecuteCached(sqlite3* connection, const std::string& sql, const DBParams& params, StatementCache& cache);

  std::vector<std::string> columnNames_;
  std::vector<std::optional<std::string>> cells_;  // row by row
  std::string errorText_;
  int columns_ = -1;
  int rows_ = -1;
  bool error_ = false;
};

using DBresultPtr = std::shared_ptr<DBresult>;

// Whether the query ran and gave at least one row.
bool HasRow(const DBresultPtr& result);
// A cell's text; empty for NULL and for a cell the result does not have.
std::string CellText(const DBresultPtr& result, int row, int column);

// One connection. Not thread-safe: one thread uses a connection at a time.
class Database {
 public:
  Database() = default;
  virtual ~Database();  // closes first
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens an existing file (closing any earlier one); false, with SQLite's
  // message logged at level 2, when it does not open.
  virtual bool Open(const std::string& path, int id);
  // Checkpoints the write-ahead log and closes. Safe when closed.
  virtual void Close();
  // Never null; test the result's error flag.
  DBresultPtr Query(const std::string& sql);
  DBresultPtr Query(const std::string& sql, const DBParams& params);
  // A write-ahead-log checkpoint of every attached database; SQLite's code.
  int Checkpoint();
  // Whether a table of that name exists (logged and false when the lookup fails).
  bool tableExists(const std::string& name);

  int GetId() const { return id_; }
  const std::string& GetPath() const { return path_; }
  bool IsOpen() const { return open_; }
  sqlite3* GetConnection() const { return connection_; }

 protected:
  // The connection's kept statements (cleared first by Close).
  StatementCache& Statements() { return statements_; }

 private:
  int id_ = -1;
  std::string path_;
  bool open_ = false;
  sqlite3* connection_ = nullptr;
  StatementCache statements_;
};

// How long a connection waits for a lock held by the other connection; the
// writer's connection waits this long once per batch (db/async_database.h).
constexpr int DB_BUSY_TIMEOUT_MS = 5000;

// Prints the SQLite banner and opens every database of the game folder.
// 0 when all opened, 1 otherwise (each failure is logged).
int InitDatabases(const configStruct& settings);
// Opens the game file (1), strings_u.db (4), strings_s.db (6), types.db (7),
// player.db (2) and player.db again for the writer, then sets the key
// counters from player.db. Every step runs; 1 when any failed. A strings
// database that is missing is skipped with a warning (queries on its id give
// null); one that exists but does not open is a failure.
int OpenDatabases(const configStruct& settings);
// True when a database is open under id (also when one already was).
bool ConnectDatabase(int id, const std::string& path);

// The result of sql on database id; null when no database has that id.
DBresultPtr QueryDatabase(int id, const std::string& sql);
DBresultPtr QueryDatabase(int id, const std::string& sql, const DBParams& params);

// The longest pattern, in bytes, that LIKE takes on database id (a longer one
// fails the statement); 0 when no database is open under id.
int LikePatternLimit(int id);

// Returns the counter's next key and advances it; 0 when the counter is unset
// or has no key left (the 64-bit range is used up).
std::int64_t TakeNextKey(int counter);
void SetKeyCounter(int counter, std::int64_t value);

// Writes out everything still queued for the writer, then closes every
// synchronous and asynchronous database (checkpointing first). Safe at any
// point of process exit, also from a static object's destructor.
void CloseAllDatabases();
void CloseDatabase(int id);
// The path of synchronous database id, else of asynchronous one, else "".
std::string GetDatabasePath(int id);
void CheckpointAllDatabases();
// Logs "Database <id> tables:" and the table names; WriteProgramLog's result.
int LogDatabaseTables(int id);
void ListDatabaseTables(int id, std::vector<std::string>& names);
