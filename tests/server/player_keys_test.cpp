// Keys past 32 bits through the real vok_server on the world game: an
// account, a player, its stored property, its items and their properties
// whose keys lie above 2^31 or 2^32 are read and written under their own keys,
// never under a key cut to 32 bits.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/world_game.h"

using namespace vokclient;
using namespace worldgame;

namespace {

// Where a key cut to a signed 32-bit number lands.
const std::string CUT_KEY = "2147483647";

using Row = std::vector<std::string>;

// Every table holds a row under the cut key, which must stay as it is, and
// a player "older" (password "secret", stored in the clear as an older
// player.db has it) under base, with score 99 and one coin minted 7, so the
// keys the server gives next lie above base.
std::string SeedSql(const std::string& base) {
  const std::string rows[][2] = {{CUT_KEY, "decoy"}, {base, "older"}};
  std::string sql;
  for (const auto& row : rows) {
    const std::string& key = row[0];
    const std::string name = "'" + row[1] + "'";
    sql += "INSERT INTO account (key, name, email, password) VALUES (" + key + ", " + name + ", '', 'secret');"
           "INSERT INTO player (key, account_key, name, status, datetime, map, posx, posy) VALUES (" +
           key + ", " + key + ", " + name + ", 0, '', -1, -1, -1);"
           "INSERT INTO player_properties (key, property_id, value_type, value, player_key, priority)"
           " VALUES (" + key + ", 1, 83886082, '99', " + key + ", 0);"
           "INSERT INTO inventory (key, player_key, inventory_id) VALUES (" + key + ", " + key + ", 1);"
           "INSERT INTO inventory_properties (key, inventory_key, property_id, value_type, value)"
           " VALUES (" + key + ", " + key + ", 2, 83886082, '7');";
  }
  return sql;
}

// Every row of the cut key, table by table, as seeded.
std::vector<Row> CutKeyRows(const std::string& db) {
  return {
      QueryRow(db, "SELECT name, password FROM account WHERE key = " + CUT_KEY),
      QueryRow(db, "SELECT account_key, name, status, map, posx, posy FROM player WHERE key = " + CUT_KEY),
      QueryRow(db, "SELECT value, player_key FROM player_properties WHERE key = " + CUT_KEY),
      QueryRow(db, "SELECT player_key FROM inventory WHERE key = " + CUT_KEY),
      QueryRow(db, "SELECT inventory_key, value FROM inventory_properties WHERE key = " + CUT_KEY),
  };
}

std::string Plus(std::int64_t base, int offset) { return std::to_string(base + offset); }

void LogOut(TestClient& client) {
  ASSERT_TRUE(client.Ask(LogoutPacket(), PACKET_LOGOUT_DONE, REPLY_TIMEOUT)) << client.Error();
}

// A seeded player above base logs in with what it has, walks and logs out;
// a new account and player get the next keys, coins and points, walk and log
// out. After a restart every row is under its own key, the cut key's rows
// are untouched, and the new player comes back with what it had.
TEST(PlayerKeys, KeysPast32BitsAreReadAndWrittenWhole) {
  for (const std::int64_t base : {std::int64_t{3000000000}, std::int64_t{5000000000}}) {
    SCOPED_TRACE("keys above " + std::to_string(base));
    WorldGameServer server;
    const std::string db = server.PlayerDb();
    ASSERT_TRUE(RunSql(db, SeedSql(std::to_string(base))));
    const std::vector<Row> cutKeyRows = CutKeyRows(db);
    ASSERT_TRUE(server.Start()) << server.Output();

    TestClient older;
    EnteredPlayer olderAt;
    ASSERT_NO_FATAL_FAILURE(Enter(older, server.Port(), "older", false, olderAt));
    const Where had = Tell(older, Gift(0, 0));
    EXPECT_EQ(had.score, 99);
    EXPECT_EQ(had.coins, 1);
    ASSERT_EQ(Tell(older, Step(1, 0)).result, 0);
    LogOut(older);

    TestClient newcomer;
    EnteredPlayer entered;
    ASSERT_NO_FATAL_FAILURE(Enter(newcomer, server.Port(), "newcomer", true, entered));
    ASSERT_EQ(Tell(newcomer, Gift(2, 5, 3)).coins, 2);
    for (int step = 0; step < 3; ++step) ASSERT_EQ(Tell(newcomer, Step(1, 0)).result, 0);
    LogOut(newcomer);

    ASSERT_TRUE(server.Stop(SIGTERM)) << server.Output();
    EXPECT_EQ(CutKeyRows(db), cutKeyRows);
    const std::string field = std::to_string(FIELD_MAP_ID);
    EXPECT_EQ(QueryRow(db, "SELECT status, map, posx, posy FROM player WHERE name = 'older'"),
              (Row{"0", field, std::to_string(START_X + 1), std::to_string(START_Y)}));
    const std::string key = Plus(base, 1);
    EXPECT_EQ(QueryRow(db, "SELECT key FROM account WHERE name = 'newcomer'"), Row{key});
    EXPECT_EQ(QueryRow(db, "SELECT key, account_key, status, map, posx, posy FROM player WHERE name = 'newcomer'"),
              (Row{key, key, "0", field, std::to_string(START_X + 3), std::to_string(START_Y)}));
    EXPECT_EQ(QueryRow(db, "SELECT key, value FROM player_properties WHERE player_key = " + key), (Row{key, "5"}));
    EXPECT_EQ(QueryRow(db, "SELECT group_concat(key), count(*) FROM inventory WHERE player_key = " + key),
              (Row{key + "," + Plus(base, 2), "2"}));
    EXPECT_EQ(QueryRow(db, "SELECT group_concat(key), group_concat(inventory_key), group_concat(value)"
                           " FROM inventory_properties WHERE key > " + std::to_string(base)),
              (Row{key + "," + Plus(base, 2), key + "," + Plus(base, 2), "3,3"}));

    ASSERT_TRUE(server.Start()) << server.Output();
    TestClient again;
    EnteredPlayer back;
    ASSERT_NO_FATAL_FAILURE(Enter(again, server.Port(), "newcomer", false, back));
    EXPECT_EQ(back.x, START_X + 3);
    const Where kept = Tell(again, Gift(0, 1));
    EXPECT_EQ(kept.coins, 2);
    EXPECT_EQ(kept.score, 6);
    LogOut(again);
    ASSERT_TRUE(server.Stop(SIGTERM)) << server.Output();
    EXPECT_EQ(QueryRow(db, "SELECT group_concat(key), group_concat(value) FROM player_properties"
                           " WHERE player_key = " + key),
              (Row{key, "6"}))
        << "the row is updated under its own key, not inserted again";
    EXPECT_EQ(CutKeyRows(db), cutKeyRows);
  }
}

}  // namespace
