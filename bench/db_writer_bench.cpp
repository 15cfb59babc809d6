// Statements per second through the asynchronous writer, next to the same
// inserts made directly in one transaction (what this disk allows at best).
// The databases live in a fresh folder under $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "db/async_database.h"
#include "db/database.h"

namespace fs = std::filesystem;

namespace {

const char* const PLAYER_TABLE =
    "CREATE TABLE player (key INTEGER PRIMARY KEY, account_key INTEGER, name TEXT, status INTEGER,"
    " datetime TEXT, map INTEGER, posx INTEGER, posy INTEGER);";
const char* const INSERT_PLAYER =
    "INSERT INTO player (key, account_key, name, status, datetime, map, posx, posy)"
    " VALUES (NULL, ?, ?, 0, DATETIME('NOW'), -1, -1, -1)";
const char* const SAVE_POSITION = "UPDATE player SET posx = ?, posy = ? WHERE key = ?";

// A player.db of its own, opened as the game opens it (both connections).
class BenchFolder {
 public:
  BenchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "vok-db-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    InitLogs((path_ / "vok.log").string(), (path_ / "chat.log").string(), (path_ / "player.log").string());
  }
  ~BenchFolder() {
    CloseAllDatabases();
    std::error_code error;
    fs::remove_all(path_, error);
  }
  std::string NewPlayerDb(const char* name) const {
    const std::string file = (path_ / name).string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, PLAYER_TABLE, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return file;
  }

 private:
  fs::path path_;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

void OpenPlayerDb() {
  static bool opened = false;
  if (opened) return;
  const std::string file = Folder().NewPlayerDb("player.db");
  ConnectDatabase(DB_PLAYER, file);
  ConnectAsyncDatabase(DB_PLAYER, file);
  opened = true;
}

// Rows per second for single-row inserts bound and stepped directly inside
// one transaction with one prepared statement: the best of a few runs, as
// this machine is shared.
double DirectInsertRate() {
  static double rate = 0.0;
  if (rate > 0.0) return rate;
  const std::string file = Folder().NewPlayerDb("direct.db");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, INSERT_PLAYER, -1, &insert, nullptr);
  constexpr int ROWS = 20000;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < ROWS; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, "some player", -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (ROWS / elapsed.count() > rate) rate = ROWS / elapsed.count();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rate;
}

void Report(benchmark::State& state, double seconds) {
  const double statements = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  const double rate = seconds > 0.0 ? statements / seconds : 0.0;
  state.SetItemsProcessed(static_cast<std::int64_t>(statements));
  state.counters["direct_per_s"] = DirectInsertRate();
  state.counters["ratio_to_direct"] = rate / DirectInsertRate();
}

// One round: what the game queues between two passes (the benchmark's
// argument), then the writer's pass.
template <typename QueueOne>
void RunRounds(benchmark::State& state, QueueOne queueOne) {
  OpenPlayerDb();
  double seconds = 0.0;
  int next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < state.range(0); ++i) queueOne(next++);
    RunAsyncDatabasePass();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, seconds);
}

void BM_WriterInserts(benchmark::State& state) {
  RunRounds(state, [](int i) {
    QueueAsyncQuery(DB_PLAYER, INSERT_PLAYER, {i, "some player"});
  });
}
BENCHMARK(BM_WriterInserts)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterPositionUpdates(benchmark::State& state) {
  OpenPlayerDb();
  QueryDatabase(DB_PLAYER, "INSERT INTO player (key, name) VALUES (1, 'mover')");
  RunRounds(state, [](int i) {
    QueueAsyncQuery(DB_PLAYER, SAVE_POSITION, {i % 64, i % 32, 1});
  });
}
BENCHMARK(BM_WriterPositionUpdates)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fixed text runs batch by batch in autocommit mode: one commit each.
void BM_WriterPlainTextInserts(benchmark::State& state) {
  RunRounds(state, [](int) {
    QueueAsyncQuery(DB_PLAYER, "INSERT INTO player (key, name, status) VALUES (NULL, 'fixed', 0)");
  });
}
BENCHMARK(BM_WriterPlainTextInserts)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectInsertsOneTransaction(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DirectInsertRate());
  state.counters["direct_per_s"] = DirectInsertRate();
}
BENCHMARK(BM_DirectInsertsOneTransaction)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
