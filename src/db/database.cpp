// Minimal stand-in until the full database layer lands: opens the game file
// only, so that start-up can read its settings.
#include "db/database.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/log.h"

namespace {
std::map<int, sqlite3*>& Connections() {
  static std::map<int, sqlite3*> connections;
  return connections;
}
bool InRange(int row, int column, int rows, int columns) {
  return row >= 0 && row < rows && column >= 0 && column < columns;
}
}  // namespace

DBresult::~DBresult() {
  if (table_ != nullptr) sqlite3_free_table(table_);
  if (errorText_ != nullptr) sqlite3_free(errorText_);
}

int DBresult::Run(sqlite3* connection, const std::string& sql) {
  const int rc = sqlite3_get_table(connection, sql.c_str(), &table_, &rows_, &columns_, &errorText_);
  if (rc != SQLITE_OK) {
    error_ = true;
    WriteProgramLog(errorText_ != nullptr ? errorText_ : "query failed", LOG_INFO, false);
  }
  return rc;
}

const char* DBresult::GetString(int row, int column) const {
  if (error_ || table_ == nullptr || !InRange(row, column, rows_, columns_)) return nullptr;
  return table_[(row + 1) * columns_ + column];
}

int DBresult::GetInt(int row, int column) const {
  const char* cell = GetString(row, column);
  return cell != nullptr ? static_cast<int>(std::strtol(cell, nullptr, 10)) : 0;
}

std::int64_t DBresult::GetInt64(int row, int column) const {
  const char* cell = GetString(row, column);
  return cell != nullptr ? std::strtoll(cell, nullptr, 10) : 0;
}

int InitDatabases(const configStruct& settings) {
  const std::string path = (std::filesystem::path(settings.gameFolder) / "game.vok").string();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    WriteProgramLog("Failed to connect to database " + path, LOG_INFO, false);
    return 1;
  }
  Connections()[DB_GAME] = db;
  return 0;
}

DBresultPtr QueryDatabase(int id, const std::string& sql) {
  auto found = Connections().find(id);
  if (found == Connections().end()) return nullptr;
  auto result = std::make_shared<DBresult>();
  result->Run(found->second, sql);
  return result;
}

void CloseAllDatabases() {
  for (auto& entry : Connections()) sqlite3_close(entry.second);
  Connections().clear();
}
