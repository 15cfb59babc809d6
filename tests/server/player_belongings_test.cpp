// What a player holds through the real vok_server on the world game, played
// over loopback: a coin handed from player to player, directly or through a
// chest, in every order a script may give and take in, and what a journey's
// vokPlayerLeavingMap gives. Each is checked in the session, in player.db
// once the players have logged out, and again after a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/world_game.h"

using namespace vokclient;
using namespace worldgame;

namespace {

class PlayerBelongingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Output(); }

  void Restart() {
    ASSERT_TRUE(server_.Stop(SIGTERM)) << server_.Output();
    ASSERT_TRUE(server_.Start()) << server_.Output();
  }

  std::string Number(const std::string& sql) {
    const std::vector<std::string> row = QueryRow(server_.PlayerDb(), sql);
    return row.empty() ? std::string("none") : row[0];
  }

  std::string PlayerKey(const std::string& name) {
    return Number("SELECT key FROM player WHERE name = '" + name + "'");
  }

  // The player's inventory rows and its Score, as "coins:score".
  std::string Stored(const std::string& name) {
    const std::string key = PlayerKey(name);
    return Number("SELECT COUNT(*) FROM inventory WHERE player_key = " + key) + ":" +
           Number("SELECT COALESCE(MAX(value), 0) FROM player_properties WHERE player_key = " + key);
  }

  // The writer writes a pass later: waits until the rows read as expected
  // (at most REPLY_TIMEOUT) and gives what they read.
  std::string StoredOnceWritten(const std::string& name, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(REPLY_TIMEOUT);
    std::string stored = Stored(name);
    while (stored != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stored = Stored(name);
    }
    return stored;
  }

  void LogOut(TestClient& client) {
    ASSERT_TRUE(client.Ask(LogoutPacket(), PACKET_LOGOUT_DONE, REPLY_TIMEOUT)) << client.Error();
  }

  // What the script says the player holds now, as "coins:score".
  static std::string Held(const Where& where) {
    return std::to_string(where.coins) + ":" + std::to_string(where.score);
  }

  WorldGameServer server_;
};

// The giver gets a coin and hands it to the taker; whatever the order of
// the script's calls, nobody loses it and nobody gets a second one: in the
// session, after both logged out, and after a restart.
TEST_F(PlayerBelongingsTest, AHandedCoinStaysWithItsHolderInEveryOrder) {
  struct Case {
    const char* what;
    HandOrder order;
    int giverCoins;  // what each holds afterwards
    int takerCoins;
  } const cases[] = {
      {"taken, then given", HandOrder::TAKE_THEN_GIVE, 0, 1},
      {"given, then taken", HandOrder::GIVE_THEN_TAKE, 0, 1},
      {"through the chest, each give first", HandOrder::THROUGH_CHEST_GIVE_FIRST, 0, 1},
      {"through the chest, each take first", HandOrder::THROUGH_CHEST_TAKE_FIRST, 0, 1},
      {"left in the chest", HandOrder::INTO_CHEST, 0, 0},
      {"taken by a player that does not hold it", HandOrder::TAKEN_BY_NON_HOLDER, 1, 0},
      {"given again to its holder", HandOrder::GIVEN_AGAIN, 1, 0},
      {"given back before the taker took it", HandOrder::GIVEN_BACK, 1, 0},
  };
  auto giver = [](int i) { return "giver" + std::to_string(i); };
  auto taker = [](int i) { return "taker" + std::to_string(i); };
  const int count = static_cast<int>(std::size(cases));
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    TestClient from;
    TestClient to;
    EnteredPlayer entered;
    Enter(from, server_.Port(), giver(i), true, entered);
    Enter(to, server_.Port(), taker(i), true, entered);
    ASSERT_EQ(Tell(from, Gift(1, 0)).coins, 1);
    EXPECT_EQ(Tell(from, Hand(taker(i), c.order)).coins, c.giverCoins);
    EXPECT_EQ(Tell(to, Gift(0, 0)).coins, c.takerCoins);
    LogOut(from);
    LogOut(to);
  }
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(StoredOnceWritten(giver(i), std::to_string(cases[i].giverCoins) + ":0"),
              std::to_string(cases[i].giverCoins) + ":0");
    EXPECT_EQ(StoredOnceWritten(taker(i), std::to_string(cases[i].takerCoins) + ":0"),
              std::to_string(cases[i].takerCoins) + ":0");
  }

  Restart();
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Stored(giver(i)), std::to_string(c.giverCoins) + ":0");
    EXPECT_EQ(Stored(taker(i)), std::to_string(c.takerCoins) + ":0");
    TestClient from;
    TestClient to;
    EnteredPlayer entered;
    Enter(from, server_.Port(), giver(i), false, entered);
    Enter(to, server_.Port(), taker(i), false, entered);
    EXPECT_EQ(Tell(from, Gift(0, 0)).coins, c.giverCoins);
    EXPECT_EQ(Tell(to, Gift(0, 0)).coins, c.takerCoins);
  }
}

// Each journey leaves a map, and the game's vokPlayerLeavingMap gives a
// souvenir coin and a point for it: both are the player's like anything else
// it is given.
TEST_F(PlayerBelongingsTest, WhatLeavingAMapGivesIsKept) {
  TestClient client;
  EnteredPlayer entered;
  Enter(client, server_.Port(), "rover", true, entered);
  const Where out = Tell(client, Travel(1));
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(Held(out), "1:1");
  const Where back = Tell(client, Travel(0));
  EXPECT_EQ(back.result, 0);
  EXPECT_EQ(Held(back), "2:2");
  LogOut(client);
  EXPECT_EQ(StoredOnceWritten("rover", "2:2"), "2:2");

  Restart();
  TestClient again;
  Enter(again, server_.Port(), "rover", false, entered);
  EXPECT_EQ(Held(Tell(again, Gift(0, 0))), "2:2");
}

}  // namespace
