// vok_makedb OUT.db SCRIPT.sql...: builds a fresh SQLite database from SQL text
// files. Used to turn the demo game's and the test fixtures' text sources into
// database files at build time. An existing OUT.db is replaced, unless it
// holds accounts: a player.db that a server has used is never thrown away.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The accounts in an existing database; 0 when it has none, no account
// table, or cannot be read as a database.
long AccountsIn(const std::string& path) {
  sqlite3* db = nullptr;
  long accounts = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM account", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      accounts = static_cast<long>(sqlite3_column_int64(count, 0));
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return accounts;
}

// The database and the journal files SQLite keeps beside it: a stale
// write-ahead log left beside a new file would be read into it.
void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.db SCRIPT.sql...\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  if (const long accounts = AccountsIn(out); accounts > 0) {
    std::fprintf(stderr,
                 "%s holds %ld accounts and their players: it is not replaced. Move it away first to build a new "
                 "one.\n",
                 out.c_str(), accounts);
    return 1;
  }
  RemoveDatabase(out);
  sqlite3* db = nullptr;
  if (sqlite3_open(out.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      sqlite3_close(db);
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    char* error = nullptr;
    if (sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error ? error : "error");
      sqlite3_free(error);
      sqlite3_close(db);
      RemoveDatabase(out);
      return 1;
    }
  }
  sqlite3_close(db);
  return 0;
}
