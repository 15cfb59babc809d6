// The player database's fixed statements against a player.db with the
// fixture game's schema: what each read finds and what each queued write
// leaves in the file.
#include "world/player/player_database.h"

#include <gtest/gtest.h>

#include "world/player/player_db_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Adds nothing to the shared fixture; it only gives these statement tests a suite name of their
// own.
class PlayerStatementsTest : public playertest::PlayerDatabaseTest {};

std::string Cell(const DBresultPtr& result, int row = 0, int column = 0) {
  if (!result || result->HasError() || row >= result->GetRowCount()) return "<none>";
  const char* text = result->GetString(row, column);
  return text != nullptr ? text : "<null>";
}

// The new name is the LIKE pattern: its % and _ are wildcards, letter case
// is ignored, and the stored names are plain strings.
TEST_F(PlayerStatementsTest, NameReservationMatchesTheNewNameAsAPattern) {
  // In C++ "back\\slash" is one backslash, and SQLite string literals have no escapes, so the
  // stored name holds a single plain backslash.
  Sql("INSERT INTO player (account_key, name) VALUES (1, 'Bob'), (1, 'a_c'), (1, '50%'), (1, 'back\\slash');"
      "INSERT INTO restricted_names (name) VALUES ('admin'), ('gm_%')");
  struct Case {
    const char* name;
    const char* players;
    const char* restricted;
  } cases[] = {
      {"bob", "1", "0"},          {"BOB", "1", "0"},    {"B%", "2", "0"},        {"%", "4", "2"},
      {"_ob", "1", "0"},          {"a_c", "1", "0"},    {"abc", "0", "0"},       {"50%", "1", "0"},
      {"500", "0", "0"},          {"back\\slash", "1", "0"}, {"back\\", "0", "0"}, {"Admin", "0", "1"},
      {"adm%", "0", "1"},         {"gm_x", "0", "0"},   {"GM_%", "0", "1"},      {"it's", "0", "0"},
  };
  // Counts come back as text. "%" matches all four players and both restricted names; "B%" finds
  // Bob and back\slash; "gm_x" misses 'gm_%' because a stored name is no pattern, while "GM_%"
  // matches it through its own wildcards.
  for (const Case& c : cases) {
    EXPECT_EQ(Cell(CountPlayersNamedLike(c.name)), c.players) << c.name;
    EXPECT_EQ(Cell(CountRestrictedNamesLike(c.name)), c.restricted) << c.name;
  }
}

TEST_F(PlayerStatementsTest, APlayersRowThroughItsLife) {
  // Two inserts queued for accounts 4 and 5; nothing is in the file until Flush. The second name's
  // quotes and semicolon are found back whole under key 2, so the name went in as a value.
  QueuePlayerInsert(4, "Ann");
  QueuePlayerInsert(5, "it's \"me\"; DROP TABLE player");
  Flush();
  EXPECT_EQ(Column("SELECT status || ' ' || map || ' ' || posx || ' ' || posy || ' ' || (datetime IS NOT NULL)"
                   " FROM player WHERE name = 'Ann'"),
            Rows{"0 -1 -1 -1 1"});
  // Keys follow the queue order: Ann 1, the odd name 2.
  const std::string key = Cell(SelectPlayerKey("Ann"));
  EXPECT_EQ(key, "1");
  EXPECT_EQ(Cell(SelectPlayerKey("it's \"me\"; DROP TABLE player")), "2");
  // Account keys bound as text still meet the integer column.
  EXPECT_EQ(Cell(SelectPlayerForLogin("Ann", "4")), "1");
  // The login lookup matches name and account together, so Ann under account 5 finds no row.
  EXPECT_EQ(Cell(SelectPlayerForLogin("Ann", "5")), "<none>");
  EXPECT_EQ(Cell(SelectPlayerNamesOfAccount("4")), "Ann");

  // The stamp is set to a known value first so the login stamp's write can be seen replacing it.
  Sql("UPDATE player SET datetime = 'then' WHERE key = 1");
  QueuePlayerLoginStamp(1);
  QueuePlayerMap(1, 7);
  // The two ends of a 32-bit int, stored and read back unchanged.
  QueuePlayerPosition(1, 2147483647, -2147483647 - 1);
  Flush();
  // Column 1 of the login row reads 1 after the stamp; the deletion row's column 1 reads 0 after
  // the logout.
  EXPECT_EQ(Cell(SelectPlayerForLogin("Ann", "4"), 0, 1), "1");
  EXPECT_EQ(Column("SELECT datetime <> 'then' FROM player WHERE key = 1"), Rows{"1"});
  const DBresultPtr place = SelectPlayerPosition(key);
  EXPECT_EQ(Cell(place, 0, 0) + " " + Cell(place, 0, 1) + " " + Cell(place, 0, 2), "7 2147483647 -2147483648");

  QueuePlayerLogoutStatus(1);
  Flush();
  EXPECT_EQ(Cell(SelectPlayerForDeletion(4, "Ann"), 0, 1), "0");
  // The deletion lookup takes the account key too: account 5 has no Ann.
  EXPECT_EQ(Cell(SelectPlayerForDeletion(5, "Ann")), "<none>");
}

TEST_F(PlayerStatementsTest, DeletionRemovesThePlayersRowsInOneTransaction) {
  Sql("INSERT INTO player (key, account_key, name) VALUES (1, 1, 'Ann'), (2, 1, 'Bob'), (3, 1, 'Cy');"
      "INSERT INTO player_properties (property_id, player_key) VALUES (9, 1), (9, 2), (9, 3);"
      "INSERT INTO inventory (key, player_key, inventory_id) VALUES (10, 1, 5), (11, 1, 5), (12, 2, 5);"
      "INSERT INTO inventory_properties (key, inventory_key, property_id) VALUES (1, 10, 1), (2, 11, 1), (3, 12, 1)");
  // Ann's item keys are read first and handed to the deletion, which removes their property rows
  // by these keys.
  std::vector<std::int64_t> items;
  const DBresultPtr held = SelectInventoryKeysForDeletion(1);
  for (int row = 0; row < held->GetRowCount(); ++row) items.push_back(held->GetInt64(row, 0));
  EXPECT_EQ(items, (std::vector<std::int64_t>{10, 11}));
  QueuePlayerDeletion(1, "Ann", items);
  QueuePlayerDeletion(3, "Cy", {});  // no items: the inventory table is not touched
  // One flush runs both deletions; only Bob's rows remain in all four tables.
  Flush();
  EXPECT_EQ(Column("SELECT name FROM player"), Rows{"Bob"});
  EXPECT_EQ(Column("SELECT player_key FROM player_properties"), Rows{"2"});
  EXPECT_EQ(Column("SELECT key FROM inventory"), Rows{"12"});
  EXPECT_EQ(Column("SELECT key FROM inventory_properties"), Rows{"3"});

  // A deletion that fails half-way leaves everything as it was.
  Sql("CREATE TRIGGER keep BEFORE DELETE ON player BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger aborts the player delete, so the whole deletion rolls back: the item property row
  // 3 and player 2's property row survive.
  QueuePlayerDeletion(2, "Bob", {12});
  Flush();
  EXPECT_EQ(Column("SELECT key FROM inventory_properties"), Rows{"3"});
  EXPECT_EQ(Column("SELECT player_key FROM player_properties"), Rows{"2"});
  // ... and the writer is out of the transaction: later writes land.
  QueuePlayerMap(2, 3);
  // The map write queued after the failed deletion lands, so the writer did not stay inside that
  // transaction.
  Flush();
  EXPECT_EQ(Column("SELECT map FROM player"), Rows{"3"});
}

TEST_F(PlayerStatementsTest, PlayerPropertiesInsertFindUpdateAndLoadByPriority) {
  // Property 5 is given to players 1 and 2, so the lookup by property and player must tell them
  // apart; the last argument orders the loading.
  QueuePlayerPropertyInsert("5", {"83886082", "1"}, "1", "0");
  QueuePlayerPropertyInsert("6", {"134217744", "low"}, "1", "-3");
  QueuePlayerPropertyInsert("7", {"134217744", "high"}, "1", "9");
  QueuePlayerPropertyInsert("5", {"83886082", "2"}, "2", "0");
  Flush();
  const std::string rowKey = Cell(SelectPlayerPropertyKey("5", "1"));
  EXPECT_EQ(rowKey, "1");
  // One update by row key, one by property id and player; the second also changes the value type.
  QueuePlayerPropertyUpdate(rowKey, "1", {"83886082", "10"});
  QueuePlayerPropertyUpdateById("6", "1", {"83886084", "0.5"});
  Flush();
  const DBresultPtr loaded = SelectPlayerProperties("1");
  ASSERT_EQ(loaded->GetRowCount(), 3);
  Rows seen;
  for (int row = 0; row < 3; ++row) {
    seen.push_back(Cell(loaded, row, 1) + ":" + Cell(loaded, row, 2) + ":" + Cell(loaded, row, 3));
  }
  // Loaded from the highest priority down: 7 at 9, 5 at 0, 6 at -3; player 2's row of property 5
  // keeps its value.
  EXPECT_EQ(seen, (Rows{"7:134217744:high", "5:83886082:10", "6:83886084:0.5"}));
  EXPECT_EQ(Column("SELECT value FROM player_properties WHERE player_key = 2"), Rows{"2"});
}

TEST_F(PlayerStatementsTest, InventoryItemsAndTheirProperties) {
  // The property key counter starts at 40 so the two new property rows can be seen to take 40 and
  // 41 from it.
  SetKeyCounter(KEY_INVENTORY_PROPERTIES, 40);
  QueueInventoryInsert("100", "3", "1", {{"1", {"83886082", "5"}}, {"2", {"134217744", "red"}}});
  QueueInventoryInsert("101", "4", "1", {});
  Flush();
  const DBresultPtr items = SelectInventoryOfPlayer("1");
  ASSERT_EQ(items->GetRowCount(), 2);
  EXPECT_EQ(Cell(items, 0, 0) + "/" + Cell(items, 0, 1), "100/3");
  EXPECT_EQ(Column("SELECT key FROM inventory_properties ORDER BY key"), (Rows{"40", "41"}));

  // The update finds its row by item and property id; the owner change moves item 101 to player 2.
  QueueInventoryPropertyUpdate("100", "2", {"134217744", "blue"});
  QueueInventoryOwner("101", "2");
  Flush();
  const DBresultPtr properties = SelectInventoryProperties("100");
  ASSERT_EQ(properties->GetRowCount(), 2);
  EXPECT_EQ(Cell(properties, 1, 0) + ":" + Cell(properties, 1, 2), "2:blue");
  EXPECT_EQ(Cell(SelectInventoryOfPlayer("2")), "101");

  // Deleting item 100 takes its property rows with it; item 101, which has none, stays.
  QueueInventoryDeletion("100");
  Flush();
  EXPECT_EQ(Column("SELECT key FROM inventory"), Rows{"101"});
  EXPECT_TRUE(Column("SELECT key FROM inventory_properties").empty());
}

}  // namespace
