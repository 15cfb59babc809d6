// A throw-away game folder with real SQLite files, and a program log of its
// own, for the database tests.
#pragma once


#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"

struct sqlite3;

namespace dbtest {

// Runs sql on a file with a connection of its own (creating the file); fails
// the test on an SQLite error.
void RunOnFile(const std::filesystem::path& file, const std::string& sql);

// Reads one column of every row of sql from a file, NULL cells as "<null>".
std::vector<std::string> ReadColumn(const std::filesystem::path& file, const std::string& sql);

// The write lock of a database file, taken on a connection of its own, as
// another program writing to the file would hold it: the server's writer
// waits (up to its busy time-out) until the lock is released.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& file);
  ~WriteLock() { Release(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool Held() const { return held_; }
  void Release();

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

class GameFolder {
 public:
  // Creates game.vok, strings_u.db, strings_s.db, types.db and player.db with
  // their tables (empty) and points the program log into the folder.
  GameFolder();
  ~GameFolder();  // closes every database and removes the folder
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path File(const char* name) const { return path_ / name; }
  const configStruct& Settings() const { return settings_; }
  // Everything written to the program log since the last call.
  std::string TakeLog();

 private:
  std::filesystem::path path_;
  configStruct settings_;
  std::size_t logRead_ = 0;
};

}  // namespace dbtest
