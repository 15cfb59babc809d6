// vok_makedb OUT.db SCRIPT.sql...: builds a fresh SQLite database from SQL text
// files. Used to turn the demo game's and the test fixtures' text sources into
// database files at build time.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.db SCRIPT.sql...\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  std::remove(out.c_str());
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
      std::remove(out.c_str());
      return 1;
    }
  }
  sqlite3_close(db);
  return 0;
}
