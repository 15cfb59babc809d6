// bench_world_frame [seconds]: the work of one server frame with 1,000 server
// pawns and 200 players on one map.
//
// The bench game (bench/game) starts in-process as the server starts it
// (OpenGameFolder, StartWorld: the world wired by InstallWorld, the VM,
// init.nut, the Init steps and onInit), with the database thread running but
// no network thread: the players' connections are connection records only,
// and what the server sends them is counted where the network thread would
// take it, on the outgoing queue.
//
// 200 players log in through the life cycle: their rows are queued with the
// player database's own insert, each socket is logged in to an account as an
// account login leaves it, and each socket's packet 10 goes through the
// received queue. The script starts them on the Meadow, whose loading adds
// its herd of 1,000 wandering creatures.
//
// Then frames run under the real frame loop and pacing at FRAMES_PER_SECOND.
// Each frame does what a server frame does: the scheduler, the received
// packets (none come), the pending work, onTick, the map tick and the
// deferred frees. onTick is where the game moves its creatures: it steps 100
// of them (a tenth of the herd, in turn) a tile in a random direction, and one
// step in fifty also changes that creature's state, one in fifty its regional
// Mood; every change goes to the 200 players as a pawn update. A frame's work
// is timed from the scheduler to the deferred frees; after it, outside the
// timed work, the bench takes what the frame queued off the outgoing queue
// and counts it.
#include "bench_server.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <string>

#include <sqlite3.h>

#include "net/packet_queue.h"
#include "platform/clock.h"
#include "stream/packet_types.h"
#include "support/client/client_packets.h"
#include "world/player/accounts.h"
#include "world/player/player_database.h"
#include "world/player/players.h"

namespace {

using benchserver::Milliseconds;
using benchserver::Number;
using benchserver::PrintRow;

constexpr int PLAYERS = 200;
constexpr int HERD = 1000;
constexpr int FIRST_SOCKET = 1000;
constexpr int FRAMES_PER_SECOND = 20;
constexpr double DEFAULT_SECONDS = 15.0;
constexpr double SETUP_TIMEOUT_SECONDS = 60.0;
constexpr double GOAL_MEDIAN_SECONDS = 0.005;
constexpr double GOAL_P99_SECONDS = 0.020;

std::string PlayerName(int index) { return "meadow" + std::to_string(index); }

// What one frame queued for the clients.
struct FrameTraffic {
  std::size_t packets = 0;
  std::size_t bytes = 0;
  std::size_t pawnUpdates = 0;  // position, state, light, move type, visibility, properties
};

bool IsPawnUpdate(int type) {
  return type == int{PACKET_PROPERTY_UPDATE} ||
         (type >= int{PACKET_PAWN_LIGHT_RANGE} && type <= int{PACKET_PAWN_VISIBILITY});
}

// Takes the outgoing queue, as the network thread would, and counts it.
FrameTraffic TakeOutgoing() {
  RawPacketList sent;
  PacketQueue::TakeAll(OUTGOING_QUEUE, sent);
  FrameTraffic traffic;
  for (const RawPacket& packet : sent) {
    if (packet.kind != RawPacketKind::Data) continue;
    ++traffic.packets;
    traffic.bytes += static_cast<std::size_t>(packet.size);
    if (IsPawnUpdate(packet.Type())) ++traffic.pawnUpdates;
  }
  return traffic;
}

// The players' rows, written by the database thread; false when they did not
// appear in time.
bool InsertPlayers() {
  for (int i = 0; i < PLAYERS; ++i) QueuePlayerInsert(i + 1, PlayerName(i));
  const double deadline = platform::MonotonicSeconds() + SETUP_TIMEOUT_SECONDS;
  while (platform::MonotonicSeconds() < deadline) {
    const DBresultPtr found = SelectPlayerKey(PlayerName(PLAYERS - 1));
    if (found && found->GetRowCount() > 0) return true;
    sqlite3_sleep(10);
  }
  return false;
}

// Every socket logged in to its account and its packet 10 received.
void QueuePlayerLogins() {
  for (int i = 0; i < PLAYERS; ++i) {
    const int socket = FIRST_SOCKET + i;
    LoggedInAccounts[socket] = i + 1;
    const vokclient::Bytes frame = vokclient::Frame(vokclient::LoginPlayerPacket(PlayerName(i)));
    PacketQueue::Push(RECEIVED_QUEUE, RawPacket(frame.data(), static_cast<int>(frame.size()), socket));
  }
}

int PlayersOnMap() {
  int placed = 0;
  for (int i = 0; i < PLAYERS; ++i) {
    const ServerPlayer* player = GetServerPlayer(FIRST_SOCKET + i);
    if (player && player->HasStoodOnMap()) ++placed;
  }
  return placed;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = benchserver::DurationArgument(argc, argv, DEFAULT_SECONDS);
  if (seconds <= 0.0) {
    std::cerr << "usage: bench_world_frame [seconds]\n";
    return 2;
  }
  benchserver::BenchServer server;
  if (!server.Start(VOK_BENCH_GAME_DIR)) return 1;
  if (!InsertPlayers()) {
    std::cerr << "The players' rows did not appear\n";
    return 1;
  }
  QueuePlayerLogins();

  // Setup: the logins and the herd's arrival, then a second of frames so the
  // first measured frame is an ordinary one.
  const double setupEnd = platform::MonotonicSeconds() + SETUP_TIMEOUT_SECONDS;
  int warmFrames = FRAMES_PER_SECOND;
  benchserver::TimedFrameSteps setup(server.Settings(), [&] {
    TakeOutgoing();
    if (PlayersOnMap() < PLAYERS) return platform::MonotonicSeconds() < setupEnd;
    return --warmFrames > 0;
  });
  setup.Run(FRAMES_PER_SECOND);
  if (PlayersOnMap() < PLAYERS) {
    std::cerr << "Only " << PlayersOnMap() << " of " << PLAYERS << " players reached the map\n";
    return 1;
  }

  std::vector<FrameTraffic> traffic;
  const double end = platform::MonotonicSeconds() + seconds;
  benchserver::TimedFrameSteps measured(server.Settings(), [&] {
    traffic.push_back(TakeOutgoing());
    return platform::MonotonicSeconds() < end;
  });
  measured.SetRecording(true);
  measured.Run(FRAMES_PER_SECOND);

  const std::vector<double>& frames = measured.FrameSeconds();
  const benchserver::Spread work = benchserver::SpreadOf(frames);
  const double frameCount = static_cast<double>(std::max<std::size_t>(traffic.size(), 1));
  double packets = 0.0;
  double bytes = 0.0;
  double updates = 0.0;
  for (const FrameTraffic& frame : traffic) {
    packets += static_cast<double>(frame.packets);
    bytes += static_cast<double>(frame.bytes);
    updates += static_cast<double>(frame.pawnUpdates);
  }
  const double totalWork = std::accumulate(frames.begin(), frames.end(), 0.0);
  const bool met = work.median < GOAL_MEDIAN_SECONDS && work.p99 < GOAL_P99_SECONDS;

  std::cout << "\nbench_world_frame: " << HERD << " pawns and " << PLAYERS << " players on one map, "
            << frames.size() << " frames at " << FRAMES_PER_SECOND << " per second\n";
  PrintRow("frame work, median", Milliseconds(work.median));
  PrintRow("frame work, p99", Milliseconds(work.p99));
  PrintRow("frame work, max", Milliseconds(work.max));
  PrintRow("packets sent per frame", Number(packets / frameCount, 0));
  PrintRow("bytes sent per frame", Number(bytes / frameCount, 0));
  PrintRow("pawn updates sent per frame", Number(updates / frameCount, 0));
  PrintRow("frame work per pawn update sent", Number(updates > 0 ? totalWork / updates * 1e9 : 0.0, 0) + " ns");
  PrintRow("goal (median < 5 ms, p99 < 20 ms)", met ? "met" : "NOT met");
  server.Stop();
  return 0;
}
