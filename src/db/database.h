// The game's SQLite databases, each opened once at start under a small id and
// addressed by that id in every query.
//
// Used by the thread that runs the frame loop (and by main() during start-up);
// the registries are written only during start-up and shutdown. The writer
// thread's own connection lives in db/async_database.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/settings.h"

// Database ids.
enum DatabaseID {
  DB_GAME = 1,            // game.vok
  DB_PLAYER = 2,          // player.db
  DB_STRINGS = 4,         // strings_u.db
  DB_CLIENT_STRINGS = 5,  // a script constant only; nothing is opened under it
  DB_SERVER_STRINGS = 6,  // strings_s.db
  DB_TYPES = 7,           // types.db
};

// The result of one query: every row at once, cells as text (NULL cells are
// absent). Getters return null / 0 for anything out of range, for NULL cells
// and when the query failed.
class DBresult {
 public:
  DBresult() = default;
  ~DBresult();
  DBresult(const DBresult&) = delete;
  DBresult& operator=(const DBresult&) = delete;

  bool HasError() const { return error_; }
  const char* GetErrorText() const { return errorText_; }
  int GetRowCount() const { return rows_; }        // -1 before the query ran
  int GetColumnCount() const { return columns_; }  // -1 before the query ran

  const char* GetString(int row, int column) const;
  int GetInt(int row, int column) const;
  std::int64_t GetInt64(int row, int column) const;

  // Runs sql through SQLite's table query; returns the SQLite result code.
  int Run(struct sqlite3* connection, const std::string& sql);

 private:
  char** table_ = nullptr;  // header row, then the data rows
  char* errorText_ = nullptr;
  int columns_ = -1;
  int rows_ = -1;
  bool error_ = false;
};

using DBresultPtr = std::shared_ptr<DBresult>;

// Prints the SQLite banner and opens every database of the game folder.
// 0 when all opened, 1 otherwise (each failure is logged).
int InitDatabases(const configStruct& settings);

// The result of sql on database id; null when no database has that id.
DBresultPtr QueryDatabase(int id, const std::string& sql);

// Closes every synchronous and asynchronous database (checkpointing first).
void CloseAllDatabases();
