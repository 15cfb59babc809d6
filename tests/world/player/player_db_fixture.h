// A scratch game folder whose player.db is made from the fixture game's own
// schema (tests/support/game/db/player.db.sql), opened as the server opens
// it: synchronous database 2 and the writer's database 2. Packets are fed to
// the real dispatch and the replies taken from the outgoing queue; each
// packet or dispatch is a frame of its own.
// ScratchPlayerDb is the folder and its helpers; PlayerDatabaseTest the
// fixture of tests that need nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"

namespace playertest {

using Bytes = std::vector<std::uint8_t>;

// A frame of that type whose payload is each field followed by a zero byte.
Bytes Frame(std::uint8_t type, const std::vector<std::string>& fields);
// A frame with exactly these payload bytes.
Bytes RawFrame(std::uint8_t type, const Bytes& payload);

class ScratchPlayerDb {
 public:
  // withLogs: the program, chat and player logs go to the scratch folder
  // (a fixture that has logs of its own leaves them).
  void Open(bool withLogs);
  void Close();

  std::filesystem::path PlayerDb() const { return folder_ / "player.db"; }
  // Fixed SQL on player.db through a connection of its own.
  void Sql(const std::string& sql);
  // One column of every row, NULL as "<null>".
  std::vector<std::string> Column(const std::string& sql);
  // Runs everything queued for the writer now.
  void Flush();

  // The frame dispatched as received from socket.
  void Receive(int socket, const Bytes& frame);
  // The network thread's notice that socket's client has gone, dispatched.
  void ReceiveClose(int socket);
  // The frame (or, empty, the close notice of socket) put on the received
  // queue, for the next Dispatch.
  void Queue(int socket, const Bytes& frame);
  // One frame's dispatch, as the frame loop runs it.
  void Dispatch();
  // Every frame sent to socket since the last call (frames for other sockets stay).
  std::vector<Bytes> TakeSent(int socket);
  // The program log written since the last call.
  std::string TakeLog();

 private:
  std::filesystem::path folder_;
  configStruct settings_;
  std::vector<std::pair<int, Bytes>> sent_;
  std::size_t logRead_ = 0;
};

class PlayerDatabaseTest : public ::testing::Test, protected ScratchPlayerDb {
 protected:
  void SetUp() override { Open(true); }
  void TearDown() override { Close(); }
};

}  // namespace playertest
