/*
 * Builds each test's player.db in a fresh temporary folder, tears it down again, and feeds
 * hand-made frames to the real packet dispatch. Open makes the folder, fills player.db from the
 * fixture schema, optionally sends the logs there, then connects both the synchronous and the
 * asynchronous DB_PLAYER connection and empties the packet queues; Close undoes this. Frames taken
 * from the outgoing queue wait per socket in sent_ until asked for, and logRead_ marks how much of
 * vok.log was already returned. Every receive or dispatch first starts a new frame of player
 * waits.
 */
#include "world/player/player_db_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "db/async_database.h"
#include "db/database.h"
#include "db/game_folder.h"
#include "net/packet_dispatch.h"
#include "net/packet_queue.h"
#include "world/player/player_database.h"

namespace fs = std::filesystem;

namespace playertest {

namespace {

// A file that cannot be read gives an empty string, which Open's schema check turns into a
// failure.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path FixtureSchema() { return VOK_FIXTURE_PLAYER_SCHEMA; }

}  // namespace

// The two header bytes hold the whole frame length, high byte first, counting the three header
// bytes: a 2-byte payload gives 0x00 0x05. Only the low 16 bits of the length are kept.
Bytes RawFrame(std::uint8_t type, const Bytes& payload) {
  const std::size_t size = payload.size() + 3;
  Bytes frame(size);
  frame[0] = static_cast<std::uint8_t>(size >> 8);
  frame[1] = static_cast<std::uint8_t>(size & 0xFF);
  frame[2] = type;
  std::copy(payload.begin(), payload.end(), frame.begin() + 3);
  return frame;
}

// Fields {"ab", ""} give the payload a, b, 0, 0.
Bytes Frame(std::uint8_t type, const std::vector<std::string>& fields) {
  Bytes payload;
  for (const std::string& field : fields) {
    payload.insert(payload.end(), field.begin(), field.end());
    payload.push_back(0);
  }
  return RawFrame(type, payload);
}

void ScratchPlayerDb::Open(bool withLogs) {
  std::string pattern = (fs::temp_directory_path() / "vok-player-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so pattern then names the folder actually made.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  const std::string schema = ReadWhole(FixtureSchema());
  ASSERT_FALSE(schema.empty()) << "no schema at " << FixtureSchema();
  // The schema runs before any connection opens, so both connections see the finished tables.
  dbtest::RunOnFile(PlayerDb(), schema);
  if (withLogs) {
    InitLogs((folder_ / "vok.log").string(), (folder_ / "chat.log").string(), (folder_ / "player.log").string());
  }
  ASSERT_TRUE(ConnectDatabase(DB_PLAYER, PlayerDb().string()));
  ASSERT_TRUE(ConnectAsyncDatabase(DB_PLAYER, PlayerDb().string()));
  // Drops packets left by earlier tests; TakeLog then moves the log mark past whatever opening
  // wrote.
  PacketQueue::FreeAll();
  TakeLog();
}

void ScratchPlayerDb::Close() {
  CloseAllDatabases();
  FreeKeptPackets();
  PacketQueue::FreeAll();
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(folder_, error);
}

void ScratchPlayerDb::Sql(const std::string& sql) { dbtest::RunOnFile(PlayerDb(), sql); }

std::vector<std::string> ScratchPlayerDb::Column(const std::string& sql) {
  return dbtest::ReadColumn(PlayerDb(), sql);
}

void ScratchPlayerDb::Flush() { RunAsyncDatabasePass(); }

void ScratchPlayerDb::Receive(int socket, const Bytes& frame) {
  StartFrameOfPlayerWaits();
  const RawPacket raw(frame.data(), static_cast<int>(frame.size()), socket);
  HandleReceivedPacket(settings_, raw);
}

void ScratchPlayerDb::ReceiveClose(int socket) {
  StartFrameOfPlayerWaits();
  HandleReceivedPacket(settings_, MakeCloseNotice(socket));
}

void ScratchPlayerDb::Queue(int socket, const Bytes& frame) {
  // An empty frame stands for the socket's close notice.
  PacketQueue::Push(RECEIVED_QUEUE, frame.empty() ? MakeCloseNotice(socket)
                                                  : RawPacket(frame.data(), static_cast<int>(frame.size()), socket));
}

void ScratchPlayerDb::Dispatch() {
  StartFrameOfPlayerWaits();
  DispatchReceivedPackets(settings_);
}

std::vector<Bytes> ScratchPlayerDb::TakeSent(int socket) {
  RawPacketList queued;
  PacketQueue::TakeAll(OUTGOING_QUEUE, queued);
  // Everything taken joins sent_ under its socket, so frames for other sockets survive until their
  // own call.
  for (const RawPacket& packet : queued) {
    // A departed client's number handed back to the network is no frame.
    if (packet.kind == RawPacketKind::ReleaseSocket) continue;
    sent_.emplace_back(packet.socket, Bytes(packet.Data(), packet.Data() + packet.size));
  }
  std::vector<Bytes> mine;
  std::vector<std::pair<int, Bytes>> others;
  for (auto& entry : sent_) {
    if (entry.first == socket) {
      mine.push_back(std::move(entry.second));
    } else {
      others.push_back(std::move(entry));
    }
  }
  sent_ = std::move(others);
  return mine;
}

std::string ScratchPlayerDb::TakeLog() {
  const std::string all = ReadWhole(folder_ / "vok.log");
  // Only what lies past logRead_ is new; a log shorter than the mark returns nothing and the mark
  // follows the new size.
  const std::string fresh = logRead_ < all.size() ? all.substr(logRead_) : std::string();
  logRead_ = all.size();
  return fresh;
}

}  // namespace playertest
