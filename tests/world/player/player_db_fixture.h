// A scratch game folder whose player.db is made from the fixture game's own
// schema (tests/support/game/db/player.db.sql), opened as the server opens
// it: synchronous database 2 and the writer's database 2. Packets are fed to
// the real dispatch and the replies taken from the outgoing queue.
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

class PlayerDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path PlayerDb() const { return folder_ / "player.db"; }
  // Fixed SQL on player.db through a connection of its own.
  void Sql(const std::string& sql);
  // One column of every row, NULL as "<null>".
  std::vector<std::string> Column(const std::string& sql);
  // Runs everything queued for the writer now.
  void Flush();

  // The frame dispatched as received from socket.
  void Receive(int socket, const Bytes& frame);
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

}  // namespace playertest
