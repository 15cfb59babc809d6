// The name check of a player creation (packet 8) on the frame thread: the new
// name matched as an SQL LIKE pattern against every stored player name and
// the restricted names, as CheckPlayerNameReservation runs it, with 10,000
// players stored. The names are the costliest a client can send: patterns of
// the longest length the check takes, made of wildcards and of letters that
// match some stored names in part. The stored names are of the usual kind
// ("player01234"), once more of 200 bytes each, and once of the usual kind
// with one more as long as a pattern may be ("ppp...x"), the costliest for
// "%ppp...q".
//
// Each figure is the time of one whole check (both counts); a frame must not
// spend more than a few milliseconds on one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "db/database.h"
#include "world/player/player_database.h"
#include "world/player/player_life_cycle.h"

namespace fs = std::filesystem;

namespace {

constexpr int STORED_PLAYERS = 10000;

const char* const TABLES =
    "CREATE TABLE player (key INTEGER PRIMARY KEY, account_key INTEGER, name TEXT, status INTEGER,"
    " datetime TEXT, map INTEGER, posx INTEGER, posy INTEGER);"
    "CREATE TABLE restricted_names (name TEXT);"
    "INSERT INTO restricted_names (name) VALUES ('admin'), ('moderator'), ('gamemaster');";

// A player.db of its own with the stored players, opened as database 2.
class StoredPlayers {
 public:
  StoredPlayers(std::size_t nameBytes, bool oneLongest) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "vok-name-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    InitLogs((folder_ / "vok.log").string(), (folder_ / "chat.log").string(), (folder_ / "player.log").string());
    const std::string file = (folder_ / "player.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, TABLES, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO player (account_key, name) VALUES (1, ?)", -1, &insert, nullptr);
    for (int i = 0; i < STORED_PLAYERS; ++i) {
      std::string name = "player" + std::to_string(100000 + i).substr(1);
      if (name.size() < nameBytes) name.insert(0, nameBytes - name.size(), 'p');
      sqlite3_bind_text(insert, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    if (oneLongest) {
      const int limit = sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
      const std::string name = std::string(static_cast<std::size_t>(limit) - 1, 'p') + "x";
      sqlite3_bind_text(insert, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!ConnectDatabase(DB_PLAYER, file)) std::abort();
  }
  ~StoredPlayers() {
    CloseAllDatabases();
    std::error_code error;
    fs::remove_all(folder_, error);
  }

 private:
  fs::path folder_;
};

// text repeated to the longest name the check takes as a pattern.
std::string Longest(const std::string& text) {
  const auto limit = static_cast<std::size_t>(PlayerNamePatternLimit());
  std::string name;
  while (name.size() + text.size() <= limit) name += text;
  return name;
}

struct Name {
  const char* label;
  std::string (*make)();
};

const Name NAMES[] = {
    {"short plain name", [] { return std::string("newcomer"); }},
    {"longest plain name", [] { return Longest("a"); }},
    {"all %", [] { return Longest("%"); }},
    {"all _", [] { return Longest("_"); }},
    {"%_ repeated", [] { return Longest("%_"); }},
    {"%p repeated", [] { return Longest("%p"); }},
    {"p% repeated", [] { return Longest("p%"); }},
    {"%player0 repeated", [] { return Longest("%player0"); }},
    {"player% then _ repeated", [] { return "player%" + Longest("_").substr(7); }},
    {"% then x", [] { return Longest("%").substr(1) + "x"; }},
    {"%p_ repeated", [] { return Longest("%p_"); }},
    {"%_p repeated", [] { return Longest("%_p"); }},
    {"% then p then q", [] { return "%" + Longest("p").substr(2) + "q"; }},
};

void CheckName(benchmark::State& state, std::size_t storedNameBytes, bool oneLongest = false) {
  const StoredPlayers stored(storedNameBytes, oneLongest);
  const Name& name = NAMES[state.range(0)];
  const std::string candidate = name.make();
  state.SetLabel(std::string(name.label) + ", " + std::to_string(candidate.size()) + " bytes");
  int code = 0;
  for (auto _ : state) {
    code = CheckPlayerNameReservation(candidate);
    benchmark::DoNotOptimize(code);
  }
  state.counters["code"] = code;
}

void BM_NameCheck(benchmark::State& state) { CheckName(state, 0); }
void BM_NameCheckLongStoredNames(benchmark::State& state) { CheckName(state, 200); }
void BM_NameCheckOneLongestStoredName(benchmark::State& state) { CheckName(state, 0, true); }

constexpr int NAME_COUNT = static_cast<int>(sizeof NAMES / sizeof NAMES[0]);

}  // namespace

BENCHMARK(BM_NameCheck)->DenseRange(0, NAME_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameCheckLongStoredNames)->DenseRange(0, NAME_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameCheckOneLongestStoredName)->DenseRange(0, NAME_COUNT - 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
