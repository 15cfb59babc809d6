// bench_server_load CASE PLAYERS [seconds] [--server-cores LIST]
// [--client-cores LIST] [--max-resident-mib N]: the demo
// game under PLAYERS clients at its own frame rate, each player moving once a
// second, as a game author planning a launch would try it.
//
// Cases:
//   demo       the demo game as shipped (games/demo): every player is new and
//              its script starts it on the town's public instance by the west
//              wall, at (2, 5), where they all stand together;
//   spread     the same scripts, but every player has stood in the town before
//              and starts where it left: on a tile of its own, drawn (with a
//              fixed seed) from the town's floor;
//   instances  as spread, with the players in instances of 100: the demo has
//              no instances, so its init.nut gets one function replaced,
//              vokGetInstanceIDForMap, which puts a player named
//              "load-K-..." on instance K of the town.
//
// The process forks before anything starts: the parent is the server, the
// child runs the clients, so the server's memory and CPU hold nothing of
// theirs. The server's threads run on two cores (by default 0 and 1), the
// clients' on all the others the process may use (or the cores given), as
// an independent client would; the table says on which cores each side's
// threads were seen to run.
//
// The server: the demo game folder copied to a scratch folder, its player.db
// seeded with one account and one player per client (a login still checks
// the password hash in full), then started in-process by the server's own
// steps (OpenGameFolder, StartWorld), its network thread listening on
// loopback and its database thread running, and frames run by the real frame
// loop at the game's rate, 10 per second, from the first login on. A frame's
// work is timed from the scheduler to the deferred frees; the network
// thread's CPU time, the frame thread's and the whole server's are read from
// the system, since the network thread's work is the players' as much as the
// frame's is.
//
// The clients (one thread per client core, each with its share of the
// clients and an epoll set): every client connects, then logs in to its
// account (packet 5) and its player (10), at most LOGINS_IN_FLIGHT at a
// time, and counts as arrived once packet 16 says its pawn stands on the map.
// A server that logs in fewer than LOGIN_PACE_PER_SECOND players a second
// over LOGIN_PACE_SECONDS cannot hold the case: the run stops there, as it
// does after LOGIN_TIMEOUT_SECONDS in all, and says how far the logins got.
// From then on it sends the demo's Move message (packet 26, one tile east,
// then west, and so on) once a second at its own phase of the second, and
// reads everything the server sends it.
//
// Once every client has arrived and the server has run SETTLE_SECONDS more,
// the run proper takes the given seconds (20 by default): every frame is
// timed, and the clients count the packets and bytes each way and, for every
// pawn position update (packet 22) a client receives about another client's
// move, the delay from that client's send to the arrival. Resident memory per
// player is the server's growth from before the first client connected, when
// all have arrived and after the run.
//
// After the real server has stopped, the ideal broadcaster (ideal_broadcaster.h)
// serves as many fresh clients on the server's cores for IDEAL_SECONDS,
// sending each the bytes per frame the real server sent each client during
// the run: its CPU is the least the network work of the run can cost, and
// the table sets the network thread's (with its send helper) beside it.
//
// Each run ends with its table, the goals beside the figures, and one
// "summary |" line for scripts (bench/compare.sh) that collect runs.
#include "bench_server.h"
#include "ideal_broadcaster.h"
#include "load_client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "support/client/client_packets.h"

namespace {

using benchserver::Milliseconds;
using benchserver::Number;
using benchserver::PrintRow;

enum class Case { Demo, Spread, Instances };

constexpr int FRAMES_PER_SECOND = 10;  // the demo's own rate (the server's default)
constexpr double DEFAULT_SECONDS = 20.0;
constexpr double SETTLE_SECONDS = 3.0;
constexpr double MOVE_PERIOD_SECONDS = 1.0;
constexpr int LOGINS_IN_FLIGHT = 40;
constexpr double LOGIN_TIMEOUT_SECONDS = 900.0;
// One login a frame, over three progress lines: far below what a sound
// server manages with LOGINS_IN_FLIGHT waiting, far above the trickle of one
// that is falling behind its clients.
constexpr double LOGIN_PACE_PER_SECOND = 10.0;
constexpr double LOGIN_PACE_SECONDS = 30.0;
constexpr double PROGRESS_SECONDS = 10.0;
constexpr int PLAYERS_PER_INSTANCE = 100;
constexpr int MAX_PLAYERS = 10000;

// The Town's map id in the demo (games/demo/db/types.db.sql).
constexpr int TOWN_MAP_ID = 1;

// Goals on this machine, with two cores for the server.
constexpr double GOAL_FPS = 9.9;  // "10 fps held", less rounding
constexpr double GOAL_MEDIAN_1000 = 0.005;
constexpr double GOAL_P99_1000 = 0.020;
constexpr double GOAL_P99_2500 = 0.050;
constexpr double GOAL_NETWORK_CORES_1000 = 0.5;
constexpr double GOAL_UPDATE_MEDIAN = 1.0 / FRAMES_PER_SECOND + 0.010;
constexpr double GOAL_UPDATE_P99 = 1.5 / FRAMES_PER_SECOND;
constexpr double GOAL_BYTES_PER_PLAYER = 64.0 * 1024.0;
constexpr double GOAL_IDEAL_RATIO = 1.2;

// Seed of the spread case's tiles.
constexpr unsigned SPREAD_SEED = 4711;

// The bytes on the pipes between the two processes.
constexpr char ALL_ON_MAP = 'R';     // up: every client has arrived
constexpr char RUN_STARTED = 'G';    // down: count from now
constexpr char RUN_ENDED = 'S';      // down: stop counting, report, leave
constexpr char LOGINS_FAILED = 'F';  // up: a login failed; ClientReport follows
constexpr char REPORT = 'D';         // up: the run's ClientReport follows
constexpr char IDEAL = 'I';          // down: the ideal broadcaster's port and client count follow
constexpr char IDEAL_READY = 'C';    // up: every reader has connected
constexpr char IDEAL_ENDED = 'E';    // down: the broadcast is over

constexpr double IDEAL_SECONDS = 10.0;
constexpr double IDEAL_CONNECT_SECONDS = 120.0;

struct Options {
  Case which = Case::Demo;
  int players = 0;
  double seconds = DEFAULT_SECONDS;
  benchserver::CorePlan cores;
};

const char* CaseName(Case which) {
  switch (which) {
    case Case::Demo: return "demo";
    case Case::Spread: return "spread";
    case Case::Instances: return "instances";
  }
  return "";
}

int InstanceOf(const Options& options, int index) {
  return options.which == Case::Instances ? index / PLAYERS_PER_INSTANCE : 0;
}

std::string PlayerName(const Options& options, int index) {
  return "load-" + std::to_string(InstanceOf(options, index)) + "-" + std::to_string(index);
}

// What the clients saw during the run, from the child to the parent.
struct ClientReport {
  double seconds = 0.0;
  std::uint64_t packetsSent = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t packetsReceived = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t moves = 0;
  std::uint64_t updates = 0;  // delays measured
  double updateMedian = 0.0;
  double updateP99 = 0.0;
  double updateMax = 0.0;
  double loginSeconds = 0.0;
  int onMap = 0;
  int failed = 0;
  bool tooSlow = false;  // the logins fell under LOGIN_PACE_PER_SECOND
  benchserver::CoreSet coresSeen;
};

// ---- the game folder -------------------------------------------------------

// The floor tiles of the demo's town (games/demo/maps/town.txt) whose east
// neighbour is floor too, so that a player there can step east and back.
std::vector<std::pair<int, int>> SteppingTiles() {
  std::ifstream map(VOK_DEMO_TOWN_SOURCE);
  std::vector<std::string> grid;
  bool inGrid = false;
  for (std::string line; std::getline(map, line);) {
    if (inGrid) grid.push_back(line);
    if (line == "grid") inGrid = true;
  }
  std::vector<std::pair<int, int>> tiles;
  for (std::size_t y = 0; y < grid.size(); ++y) {
    for (std::size_t x = 0; x + 1 < grid[y].size(); ++x) {
      if (grid[y][x] == '.' && grid[y][x + 1] == '.') tiles.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
  }
  return tiles;
}

// The one function the instance case replaces; defined after the demo's
// own, so it is the one the server calls.
constexpr const char* INSTANCE_RULE = R"(
// Added by bench_server_load: a player named "load-K-..." plays on instance K.
function vokGetInstanceIDForMap(pawn, mapClass)
{
    local name = pawn.vokGetPlayerName();
    local end = name.find("-", 5);
    return end == null ? ::vokPUBLIC_INSTANCE : name.slice(5, end).tointeger();
}
)";

bool PrepareGame(const Options& options, const std::string& game) {
  std::vector<benchserver::SeededPlayer> players;
  const std::vector<std::pair<int, int>> tiles = SteppingTiles();
  if (options.which != Case::Demo && tiles.empty()) {
    std::cerr << "No floor in " << VOK_DEMO_TOWN_SOURCE << "\n";
    return false;
  }
  std::mt19937 random(SPREAD_SEED);
  for (int i = 0; i < options.players; ++i) {
    benchserver::SeededPlayer player;
    player.name = PlayerName(options, i);
    if (options.which != Case::Demo) {
      const auto& tile = tiles[random() % tiles.size()];
      player.map = TOWN_MAP_ID;
      player.x = tile.first;
      player.y = tile.second;
    }
    players.push_back(player);
  }
  if (!benchserver::SeedPlayers(game + "/player.db", players, benchclient::SEEDED_PASSWORD)) return false;
  if (options.which != Case::Instances) return true;
  std::ofstream script(game + "/scripts/init.nut", std::ios::app);
  script << INSTANCE_RULE;
  return static_cast<bool>(script);
}

// ---- the clients (child process) -------------------------------------------

// A client's latest move, for the others to time its update by: the send time
// in 10 us steps from the run's origin, and the target tile.
std::uint64_t PackMove(double sinceOrigin, int x, int y) {
  const auto ticks = static_cast<std::uint64_t>(sinceOrigin * 1e5);
  return (ticks << 24) | (static_cast<std::uint64_t>(x & 0xFFF) << 12) | static_cast<std::uint64_t>(y & 0xFFF);
}

// What the client threads share: every client's latest move and, from the
// run's start on, whose pawn is whose.
struct Shared {
  explicit Shared(int players) : lastMove(static_cast<std::size_t>(players)) {}
  double origin = benchclient::Now();
  std::atomic<bool> counting{false};
  std::vector<std::atomic<std::uint64_t>> lastMove;
  std::unordered_map<std::uint64_t, int> indexOfPawn;  // written before counting starts, read-only after
};

// One thread's share of the delays: every position update a client receives
// about another client's latest move.
struct UpdateTimer {
  Shared& shared;
  benchclient::Histogram delays;

  void Take(const benchclient::SimPlayer& player, const benchclient::PacketView& packet) {
    if (packet.type != PACKET_PAWN_POSITION || !shared.counting.load(std::memory_order_acquire)) return;
    const auto found = shared.indexOfPawn.find(packet.Unsigned(0, 8));
    if (found == shared.indexOfPawn.end() || found->second == player.index) return;
    const std::uint64_t move =
        shared.lastMove[static_cast<std::size_t>(found->second)].load(std::memory_order_acquire);
    const std::uint64_t where = (packet.Unsigned(8, 2) & 0xFFF) << 12 | (packet.Unsigned(10, 2) & 0xFFF);
    if ((move & 0xFFFFFF) != where) return;  // not about its latest move
    const double sent = static_cast<double>(move >> 24) * 1e-5;
    delays.Add(benchclient::Now() - shared.origin - sent);
  }
};

void SendReport(int up, char marker, const ClientReport& report) {
  benchserver::WriteAll(up, &marker, 1);
  benchserver::WriteAll(up, &report, sizeof report);
}

// After the run: readers for the ideal broadcaster, as many as the players,
// from its port's arrival until it is over.
void ReadIdealBroadcast(const Options& options, int threads, int down, int up) {
  if (benchserver::PollByte(down, 600000, RUN_ENDED) != IDEAL) return;
  int port = 0;
  if (!benchserver::ReadAll(down, &port, sizeof port)) return;
  benchideal::Readers readers;
  if (!readers.Connect(port, options.players, threads)) std::cerr << "clients: the ideal broadcaster refused some\n";
  benchserver::WriteAll(up, &IDEAL_READY, 1);
  while (benchserver::PollByte(down, 1000, RUN_ENDED) == 0) {
  }
}

// The client threads: one per client core, at most 8.
int ClientThreads(const Options& options) {
  return std::max(1, std::min<int>(8, static_cast<int>(options.cores.Clients().size())));
}

// The logins and the run.
int RunClientsOnce(const Options& options, int down, int up, benchserver::CoreWatch& watch) {
  const int port = benchserver::ReceivePort(down);
  if (port == 0) return 1;
  Shared shared(options.players);
  const int count = ClientThreads(options);
  std::vector<std::unique_ptr<UpdateTimer>> timers;
  std::vector<std::unique_ptr<benchclient::PlayerThread>> threads;
  for (int t = 0; t < count; ++t) {
    timers.push_back(std::make_unique<UpdateTimer>(UpdateTimer{shared, {}}));
    benchclient::PlayerHooks hooks;
    UpdateTimer& timer = *timers.back();
    hooks.playing = [&timer](benchclient::SimPlayer& player, const benchclient::PacketView& packet) {
      timer.Take(player, packet);
    };
    hooks.moving = [&shared](const benchclient::SimPlayer& player) {
      // Timed from just before the send; the target is where the step goes.
      shared.lastMove[static_cast<std::size_t>(player.index)].store(
          PackMove(benchclient::Now() - shared.origin, player.x + player.step, player.y), std::memory_order_release);
    };
    threads.push_back(std::make_unique<benchclient::PlayerThread>(port, MOVE_PERIOD_SECONDS, hooks));
  }
  for (int i = 0; i < options.players; ++i) {
    // Each client moves at its own phase of the second, spread evenly.
    threads[static_cast<std::size_t>(i % count)]->Add(i, PlayerName(options, i), std::fmod(i * 0.6180339887, 1.0));
  }
  for (auto& thread : threads) {
    thread->LogIn(thread->Players(), std::max(1, LOGINS_IN_FLIGHT / count));
    thread->Start();
  }

  ClientReport report;
  const double loginStart = benchclient::Now();
  const auto finish = [&](char marker) {
    for (auto& thread : threads) thread->Stop();
    const benchclient::Traffic total = benchclient::TrafficOf(threads);
    report.onMap = total.arrived;
    report.failed = total.failed;
    report.coresSeen = watch.Seen();
    SendReport(up, marker, report);
    return marker == REPORT ? 0 : 1;
  };
  double nextProgress = loginStart + PROGRESS_SECONDS;
  std::vector<int> arrivedAtProgress{0};  // at each progress line
  const auto paceLines = static_cast<std::size_t>(LOGIN_PACE_SECONDS / PROGRESS_SECONDS);
  for (benchclient::Traffic total; total.arrived + total.failed < options.players;
       total = benchclient::TrafficOf(threads)) {
    report.loginSeconds = benchclient::Now() - loginStart;
    if (report.loginSeconds > LOGIN_TIMEOUT_SECONDS ||
        benchserver::PollByte(down, 100, LOGINS_FAILED) == LOGINS_FAILED) {
      return finish(LOGINS_FAILED);
    }
    if (benchclient::Now() >= nextProgress) {
      nextProgress += PROGRESS_SECONDS;
      std::cerr << "clients: " << total.arrived << " of " << options.players << " arrived\n";
      arrivedAtProgress.push_back(total.arrived);
      const std::size_t lines = arrivedAtProgress.size();
      if (lines > paceLines &&
          total.arrived - arrivedAtProgress[lines - 1 - paceLines] < LOGIN_PACE_PER_SECOND * LOGIN_PACE_SECONDS) {
        report.tooSlow = true;
        return finish(LOGINS_FAILED);
      }
    }
  }
  report.loginSeconds = benchclient::Now() - loginStart;
  if (benchclient::TrafficOf(threads).failed > 0) return finish(LOGINS_FAILED);
  for (auto& thread : threads) {
    for (std::size_t i = 0; i < thread->Players(); ++i) {
      shared.indexOfPawn[thread->Player(i).pawn] = thread->Player(i).index;
    }
  }
  benchserver::WriteAll(up, &ALL_ON_MAP, 1);

  benchclient::Traffic before;
  double countStart = 0.0;
  for (char command = 0; command != RUN_ENDED && command != LOGINS_FAILED;) {
    command = benchserver::PollByte(down, 100, LOGINS_FAILED);
    if (command == RUN_STARTED) {
      before = benchclient::TrafficOf(threads);
      countStart = benchclient::Now();
      shared.counting.store(true, std::memory_order_release);
    }
  }
  const benchclient::Traffic during = benchclient::TrafficOf(threads) - before;
  report.seconds = countStart > 0.0 ? benchclient::Now() - countStart : 0.0;
  for (auto& thread : threads) thread->Stop();
  benchclient::Histogram delays;
  for (const auto& timer : timers) delays.Merge(timer->delays);
  report.packetsSent = during.packetsOut;
  report.bytesSent = during.bytesOut;
  report.packetsReceived = during.packetsIn;
  report.bytesReceived = during.bytesIn;
  report.moves = during.moves;
  report.updates = delays.Count();
  report.updateMedian = delays.Quantile(0.5);
  report.updateP99 = delays.Quantile(0.99);
  report.updateMax = delays.Max();
  return finish(REPORT);
}

// The child's whole life: the port from the parent, the logins, the run,
// then the ideal broadcaster's readers.
int RunClients(const Options& options, int down, int up) {
  benchserver::RaiseDescriptorLimit();
  benchserver::PinToCores(options.cores.Clients());
  benchserver::CoreWatch watch;
  const int result = RunClientsOnce(options, down, up, watch);
  if (result == 0) ReadIdealBroadcast(options, ClientThreads(options), down, up);
  return result;
}

// ---- the server (parent process) -------------------------------------------

struct ServerFigures {
  std::vector<double> loginFrames;
  std::vector<double> loginFramesCpu;
  double loginSeconds = 0.0;
  double loginProcessCpu = 0.0;  // every server thread's, the password worker's too
  std::vector<double> frames;
  double runSeconds = 0.0;
  double residentBefore = 0.0;
  double residentOnMap = 0.0;
  double residentAfter = 0.0;
  double frameThreadCpu = 0.0;
  double networkCpu = 0.0;
  double databaseCpu = 0.0;
  double processCpu = 0.0;
  benchserver::CoreSet coresSeen;  // during the logins and the run
  std::size_t idealBytesPerFrame = 0;
  benchideal::BroadcastFigures ideal;
};

std::string Kibibytes(double bytes) { return Number(bytes / 1024.0, 1) + " KiB"; }
std::string Cores(double cpuSeconds, double seconds) { return Number(cpuSeconds / seconds, 2) + " core"; }

// One row with its goal; met is printed only where a goal applies.
void GoalRow(const std::string& what, const std::string& value, const std::string& goal, bool applies, bool met,
             bool& all) {
  if (!applies) return PrintRow(what, value);
  all = all && met;
  PrintRow(what, value + std::string(value.size() < 14 ? 14 - value.size() : 1, ' ') + "goal " + goal +
                     (met ? "  met" : "  NOT met"));
}

void PrintTable(const Options& options, const ServerFigures& server, const ClientReport& clients) {
  const benchserver::Spread work = benchserver::SpreadOf(server.frames);
  const benchserver::Spread loginWork = benchserver::SpreadOf(server.loginFrames);
  const benchserver::Spread loginCpu = benchserver::SpreadOf(server.loginFramesCpu);
  const double seconds = server.runSeconds > 0.0 ? server.runSeconds : 1.0;
  const double fps = static_cast<double>(server.frames.size()) / seconds;
  const double players = options.players;
  const double perPlayerOnMap = (server.residentOnMap - server.residentBefore) / players;
  const double perPlayerAfter = (server.residentAfter - server.residentBefore) / players;
  const double clientSeconds = clients.seconds > 0.0 ? clients.seconds : 1.0;
  const bool thousand = options.players == 1000;
  const bool oneMap = options.which != Case::Instances;
  const double networkCores = server.networkCpu / seconds;
  const double otherCpu = server.processCpu - server.frameThreadCpu - server.networkCpu - server.databaseCpu;
  bool all = true;

  const double idealCores = server.ideal.seconds > 0.0 ? server.ideal.cpuSeconds / server.ideal.seconds : 0.0;
  const double idealRatio = idealCores > 0.0 ? networkCores / idealCores : 0.0;

  std::cout << "\nbench_server_load: " << CaseName(options.which) << ", " << options.players << " players"
            << (oneMap ? " on one map" : " on instances of " + std::to_string(PLAYERS_PER_INSTANCE)) << ", "
            << Number(seconds, 1) << " s at " << FRAMES_PER_SECOND << " frames per second\n";
  PrintRow("server cores, asked / ran on", benchserver::CoresText(options.cores.server) + " / " +
                                               benchserver::CoresText(server.coresSeen.Cores()));
  PrintRow("client cores, asked / ran on", benchserver::CoresText(options.cores.Clients()) + " / " +
                                               benchserver::CoresText(clients.coresSeen.Cores()));
  PrintRow("logins", std::to_string(clients.onMap) + " in " + Number(clients.loginSeconds, 1) + " s, frame work max " +
                         Milliseconds(loginWork.max) + " (frame thread CPU in a frame, max " +
                         Milliseconds(loginCpu.max) + ")");
  PrintRow("login CPU, all server threads",
           Cores(server.loginProcessCpu, server.loginSeconds > 0.0 ? server.loginSeconds : 1.0));
  GoalRow("frames per second", Number(fps, 2), "10 held", true, fps >= GOAL_FPS, all);
  GoalRow("frame work, median", Milliseconds(work.median), "< 5 ms", thousand, work.median < GOAL_MEDIAN_1000, all);
  GoalRow("frame work, p99", Milliseconds(work.p99), thousand ? "< 20 ms" : "< 50 ms",
          thousand || (oneMap && options.players >= 2500), work.p99 < (thousand ? GOAL_P99_1000 : GOAL_P99_2500), all);
  PrintRow("frame work, max", Milliseconds(work.max));
  PrintRow("frame thread CPU", Cores(server.frameThreadCpu, seconds));
  GoalRow("network thread CPU", Cores(server.networkCpu, seconds), "< 0.5 core", thousand,
          networkCores < GOAL_NETWORK_CORES_1000, all);
  PrintRow("ideal broadcaster CPU", Number(idealCores, 3) + " core, " + std::to_string(server.idealBytesPerFrame) +
                                        " bytes per client per frame, " + std::to_string(server.ideal.clients) +
                                        " clients, " + Number(static_cast<double>(server.ideal.sends) /
                                                                  std::max(server.ideal.seconds, 1e-9), 0) +
                                        " sends/s");
  GoalRow("network thread / ideal", Number(idealRatio, 2), "<= 1.2", options.players == 1000 || options.players == 2500,
          idealRatio > 0.0 && idealRatio <= GOAL_IDEAL_RATIO, all);
  PrintRow("database thread CPU", Cores(server.databaseCpu, seconds));
  PrintRow("other server threads CPU", Cores(std::max(0.0, otherCpu), seconds));
  PrintRow("server CPU, all threads", Cores(server.processCpu, seconds) + " of " +
                                          std::to_string(options.cores.server.size()));
  GoalRow("move to update, median", Milliseconds(clients.updateMedian), "< 110 ms", clients.updates > 0,
          clients.updateMedian < GOAL_UPDATE_MEDIAN, all);
  GoalRow("move to update, p99", Milliseconds(clients.updateP99), "< 150 ms", clients.updates > 0,
          clients.updateP99 < GOAL_UPDATE_P99, all);
  PrintRow("move to update, max", Milliseconds(clients.updateMax));
  PrintRow("updates timed", std::to_string(clients.updates));
  PrintRow("resident before the clients", Kibibytes(server.residentBefore));
  GoalRow("resident per player, arrived", Kibibytes(perPlayerOnMap), "< 64 KiB", true,
          perPlayerOnMap < GOAL_BYTES_PER_PLAYER, all);
  GoalRow("resident per player, after run", Kibibytes(perPlayerAfter), "< 64 KiB", true,
          perPlayerAfter < GOAL_BYTES_PER_PLAYER, all);
  PrintRow("moves sent per second", Number(static_cast<double>(clients.moves) / clientSeconds, 0));
  PrintRow("packets in per second", Number(static_cast<double>(clients.packetsSent) / clientSeconds, 0));
  PrintRow("packets out per second", Number(static_cast<double>(clients.packetsReceived) / clientSeconds, 0));
  PrintRow("bytes in per second", Number(static_cast<double>(clients.bytesSent) / clientSeconds, 0));
  PrintRow("bytes out per second", Number(static_cast<double>(clients.bytesReceived) / clientSeconds, 0));
  if (benchserver::ResidentCapPassed()) {
    all = false;
    PrintRow("stopped early", "the server's resident memory passed the cap");
  }
  PrintRow("goals", all ? "all met" : "NOT all met");
  std::cout << "summary | " << CaseName(options.which) << " " << options.players << " | fps " << Number(fps, 1)
            << " | work " << Number(work.median * 1e3, 1) << "/" << Number(work.p99 * 1e3, 1) << "/"
            << Number(work.max * 1e3, 1) << " ms | login max " << Number(loginWork.max * 1e3, 1) << " ms, cpu "
            << Number(loginCpu.max * 1e3, 1) << " ms, server "
            << Number(server.loginProcessCpu / std::max(server.loginSeconds, 1e-9), 2) << " | net "
            << Number(networkCores, 2) << " | ideal " << Number(idealCores, 3) << " | ratio " << Number(idealRatio, 2)
            << " | server "
            << Number(server.processCpu / seconds, 2) << " | update " << Number(clients.updateMedian * 1e3, 0) << "/"
            << Number(clients.updateP99 * 1e3, 0) << " ms | " << Number(perPlayerAfter / 1024.0, 1)
            << " KiB/player | in " << Number(static_cast<double>(clients.bytesSent) / clientSeconds / 1e3, 0)
            << " kB/s | out " << Number(static_cast<double>(clients.bytesReceived) / clientSeconds / 1e6, 1)
            << " MB/s | " << (all ? "met" : "NOT met") << "\n";
  std::cout.flush();
}

// The ideal broadcaster on the server's cores, to as many readers as there
// were players, with what the server sent each per frame during the run.
void RunIdealBroadcast(const Options& options, const ClientReport& report, int down, int up, ServerFigures& figures) {
  if (report.seconds <= 0.0) return;
  figures.idealBytesPerFrame = static_cast<std::size_t>(static_cast<double>(report.bytesReceived) / report.seconds /
                                                        options.players / FRAMES_PER_SECOND +
                                                        0.5);
  int port = 0;
  const int listenSocket = benchideal::ListenOnLoopback(port);
  if (listenSocket < 0 || !benchserver::WriteAll(down, &IDEAL, 1) || !benchserver::WriteAll(down, &port, sizeof port)) {
    std::cerr << "The ideal broadcaster could not listen\n";
    return;
  }
  std::cerr << "ideal broadcaster: " << figures.idealBytesPerFrame << " bytes per client per frame\n";
  figures.ideal = benchideal::Broadcast(listenSocket, options.players, figures.idealBytesPerFrame, FRAMES_PER_SECOND,
                                        IDEAL_SECONDS);
  benchserver::WriteAll(down, &IDEAL_ENDED, 1);
  if (benchserver::PollByte(up, static_cast<int>(IDEAL_CONNECT_SECONDS * 1000), 0) != IDEAL_READY) {
    std::cerr << "The ideal broadcaster's readers did not say they were ready\n";
  }
}

int RunServer(const Options& options, int down, int up) {
  benchserver::RaiseDescriptorLimit();
  benchserver::PinToCores(options.cores.server);
  benchserver::CoreWatch watch;
  ServerFigures figures;
  benchserver::BenchServer server;
  if (!server.Start(VOK_DEMO_GAME_DIR, [&](const std::string& game) { return PrepareGame(options, game); })) {
    return 1;
  }
  const int port = server.StartNetwork();
  if (port == 0) return 1;
  figures.residentBefore = static_cast<double>(benchserver::ResidentBytes());
  if (!benchserver::SendPort(down, port)) return 1;
  const double loginStart = platform::MonotonicSeconds();
  const double loginCpuStart = benchserver::ProcessCpuSeconds();
  const char loginEnd = benchserver::RunFramesUntilByte(server.Settings(), FRAMES_PER_SECOND, up, LOGINS_FAILED,
                                                        &figures.loginFrames, &figures.loginFramesCpu);
  figures.loginSeconds = platform::MonotonicSeconds() - loginStart;
  figures.loginProcessCpu = benchserver::ProcessCpuSeconds() - loginCpuStart;
  if (loginEnd != ALL_ON_MAP) {
    ClientReport report;
    if (!benchserver::ResidentCapPassed()) benchserver::ReadAll(up, &report, sizeof report);
    std::cerr << "The logins failed: " << report.onMap << " of " << options.players << " arrived in "
              << Number(report.loginSeconds, 0) << " s, " << report.failed << " failed\n";
    std::string why;
    if (benchserver::ResidentCapPassed()) {
      why = " (resident memory passed the cap)";
    } else if (report.tooSlow) {
      why = " (" + std::to_string(report.onMap) + " of " + std::to_string(options.players) + " in " +
            Number(report.loginSeconds, 0) + " s, under " + Number(LOGIN_PACE_PER_SECOND, 0) + " a second over the last " +
            Number(LOGIN_PACE_SECONDS, 0) + " s)";
    }
    std::cout << "summary | " << CaseName(options.which) << " " << options.players << " | logins FAILED" << why
              << "\n";
    return 1;
  }
  figures.residentOnMap = static_cast<double>(benchserver::ResidentBytes());

  const double settled = platform::MonotonicSeconds() + SETTLE_SECONDS;
  benchserver::TimedFrameSteps settle(server.Settings(), [&] { return platform::MonotonicSeconds() < settled; });
  settle.Run(FRAMES_PER_SECOND);

  benchserver::WriteAll(down, &RUN_STARTED, 1);
  const double frameCpu = platform::CurrentThreadCpuSeconds();
  const double networkCpu = server.NetworkThreadCpuSeconds();
  const double databaseCpu = server.DatabaseThreadCpuSeconds();
  const double processCpu = benchserver::ProcessCpuSeconds();
  const double start = platform::MonotonicSeconds();
  const double end = start + options.seconds;
  benchserver::TimedFrameSteps run(server.Settings(), [&] { return platform::MonotonicSeconds() < end; });
  run.SetRecording(true);
  run.Run(FRAMES_PER_SECOND);
  figures.runSeconds = platform::MonotonicSeconds() - start;
  figures.frameThreadCpu = platform::CurrentThreadCpuSeconds() - frameCpu;
  figures.networkCpu = server.NetworkThreadCpuSeconds() - networkCpu;
  figures.databaseCpu = server.DatabaseThreadCpuSeconds() - databaseCpu;
  figures.processCpu = benchserver::ProcessCpuSeconds() - processCpu;
  figures.coresSeen = watch.Seen();
  benchserver::WriteAll(down, &RUN_ENDED, 1);
  figures.residentAfter = static_cast<double>(benchserver::ResidentBytes());
  figures.frames = run.FrameSeconds();

  ClientReport report;
  // The frames go on (unless the memory cap has ended them) while the
  // clients stop; anything but the report means they have gone without one.
  char marker = benchserver::RunFramesUntilByte(server.Settings(), FRAMES_PER_SECOND, up, LOGINS_FAILED);
  if (marker == 0) marker = benchserver::PollByte(up, 60000, LOGINS_FAILED);
  if (marker != REPORT || !benchserver::ReadAll(up, &report, sizeof report)) report = ClientReport();
  server.Stop();
  RunIdealBroadcast(options, report, down, up, figures);
  PrintTable(options, figures, report);
  return 0;
}

int Usage() {
  std::cerr << "usage: bench_server_load demo|spread|instances PLAYERS [seconds] [--server-cores LIST]\n"
               "                         [--client-cores LIST] [--max-resident-mib N]\n"
               "  e.g. bench_server_load demo 1000; bench_server_load instances 5000 30 --server-cores 2,3\n";
  return 2;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool bad = false;
    if (options.cores.TakeOption(argc, argv, i, bad)) {
      if (bad) return false;
    } else if (arg == "--max-resident-mib") {
      if (!benchserver::TakeResidentCapOption(argc, argv, i)) return false;
    } else {
      plain.push_back(arg);
    }
  }
  if (plain.size() < 2 || plain.size() > 3) return false;
  if (plain[0] == "demo") {
    options.which = Case::Demo;
  } else if (plain[0] == "spread") {
    options.which = Case::Spread;
  } else if (plain[0] == "instances") {
    options.which = Case::Instances;
  } else {
    return false;
  }
  options.players = std::atoi(plain[1].c_str());
  if (plain.size() == 3) options.seconds = std::atof(plain[2].c_str());
  return options.players >= 1 && options.players <= MAX_PLAYERS && options.seconds > 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  // Settled before either side pins itself.
  options.cores.clients = options.cores.Clients();
  // Writes to a client or a child that has gone must fail, not end the
  // bench, as in the server.
  platform::IgnoreBrokenPipes();
  // Whatever happened, the clients learn the run is over.
  return benchserver::RunServerAndClients([&](int down, int up) { return RunServer(options, down, up); },
                                          [&](int down, int up) { return RunClients(options, down, up); },
                                          RUN_ENDED);
}
