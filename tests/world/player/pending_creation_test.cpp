// Creations waiting for their insert: names compared as the table check
// compares them, and each creation settled from the writer's word, with no
// read of the table while its insert has not run.
#include "world/player/pending_creation.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "world/player/player_database.h"
#include "world/player/player_db_fixture.h"

namespace {

using playertest::PlayerDatabaseTest;

// Whether the name check of the table and that of the waiting creations
// agree: a name waiting to be created is refused exactly when the same
// name in the table would be, the asked name matched as a LIKE pattern.
TEST_F(PlayerDatabaseTest, WaitingPlayerNamesCompareAsTheTableDoes) {
  struct Case {
    const char* waiting;
    const char* asked;
    bool taken;
  } const cases[] = {
      {"Racer", "rACER", true},  {"Racer", "Racer", true}, {"Racer", "Race", false},
      {"Racer", "R_cer", true},  {"Racer", "R%", true},    {"Racer", "%x%", false},
      {"a_c", "abc", false},     {"500", "50%", true},     {"Ärger", "ärger", false},  // LIKE folds ASCII only
      {"Ärger", "_rger", true},  {"Ärger", "Ärger", true}, {"x y", "X Y", true},
      // Runs of wildcards, as short as they are checked and as sent.
      {"Racer", "%%_a%%%_%r", true},  {"Racer", "%_%_%_%_%_%", true},  {"Racer", "%_%_%_%_%_%_", false},
      {"Racer", "r%%%%", true},       {"Racer", "%%%%z%%", false},    {"Racer", "_%_%%c_r", true},
  };
  int key = 0;
  for (const Case& c : cases) {
    PendingCreations pending;
    pending[1] = PendingCreation{c.waiting, {}, 0, 0};
    EXPECT_EQ(NameIsBeingCreated(pending, c.asked, &NameIsLike), c.taken) << c.waiting << " / " << c.asked;
    Sql("DELETE FROM player; INSERT INTO player (key, account_key, name) VALUES (" + std::to_string(++key) +
        ", 1, '" + c.waiting + "')");
    const DBresultPtr count = CountPlayersNamedLike(c.asked);
    ASSERT_TRUE(HasRow(count));
    EXPECT_EQ(count->GetInt(0, 0) > 0, c.taken) << "the table check: " << c.waiting << " / " << c.asked;
  }
  PendingCreations accounts;
  accounts[1] = PendingCreation{"Racer", {}, 0, 0};
  EXPECT_FALSE(NameIsBeingCreated(accounts, "rACER")) << "account names are compared exactly";
}

int reads = 0;
DBresultPtr CountedSelect(const std::string& name) {
  ++reads;
  return SelectPlayerKey(name);
}

std::vector<std::pair<std::uint8_t, std::string>> replies;
void Reply(std::uint8_t code, const PendingCreation& settled) { replies.emplace_back(code, settled.name); }

constexpr std::uint8_t CREATED = 0;
constexpr std::uint8_t FAILED = 1;
constexpr std::uint8_t TIMED_OUT = 5;

TEST_F(PlayerDatabaseTest, CreationsSettleFromTheWritersWordOnePerFrame) {
  reads = 0;
  replies.clear();
  const CreationRules rules{&CountedSelect, 10.0, CREATED, TIMED_OUT, FAILED, &Reply};
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON player WHEN NEW.name = 'bob' BEGIN SELECT RAISE(ABORT, 'full'); END");
  PendingCreations pending;
  pending[1] = PendingCreation{"ann", {}, 0, QueuePlayerInsert(7, "ann")};
  pending[2] = PendingCreation{"bob", {}, 0, QueuePlayerInsert(7, "bob")};
  for (int frame = 0; frame < 3; ++frame) SettleOneCreation(pending, 1000, rules);
  EXPECT_EQ(reads, 0) << "nothing written, nothing read";
  EXPECT_TRUE(replies.empty());

  Flush();
  SettleOneCreation(pending, 1000, rules);
  SettleOneCreation(pending, 1000, rules);
  using Replies = std::vector<std::pair<std::uint8_t, std::string>>;
  EXPECT_EQ(replies, (Replies{{CREATED, "ann"}, {FAILED, "bob"}})) << "one a frame, the failure at once";
  EXPECT_EQ(reads, 1) << "only the written insert's row is read";

  // A creation that knows no ticket looks for its row each frame, and one
  // whose insert never runs times out.
  replies.clear();
  pending[3] = PendingCreation{"cid", {}, 0, 0};
  pending[4] = PendingCreation{"dan", {}, 0, QueuePlayerInsert(7, "dan")};
  SettleOneCreation(pending, 10000, rules);
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(replies.empty());
  SettleOneCreation(pending, 10001, rules);
  SettleOneCreation(pending, 10001, rules);
  EXPECT_EQ(replies, (Replies{{TIMED_OUT, "cid"}, {TIMED_OUT, "dan"}}));
  EXPECT_TRUE(pending.empty());
}

}  // namespace
