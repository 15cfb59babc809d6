// The live players: received script objects (packet 26) and their queues,
// the players' script functions, position and property saves, through the
// real engine, maps, pawns and dispatch.
#include "world/player/players.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "net/connection_identity.h"
#include "object/native_object.h"
#include "support/outgoing_packets.h"
#include "world/map/server_map.h"
#include "world/pawn/server_pawn.h"
#include "world/player/player_life_cycle.h"
#include "world/player/player_world_fixture.h"

namespace playertest {
namespace {

class PlayersTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    // All three rows use the default account and map -1, so any of them can be logged in on a
    // socket logged in to ACCOUNT_KEY.
    AddPlayerRow("alice");
    AddPlayerRow("bob");
    AddPlayerRow("carol");
  }
  // Dereferences without a check, so it may only be called for a socket that has a player.
  ServerPlayer& PlayerOf(int socket) { return *GetServerPlayer(socket); }
  void Pop(int socket) { PlayerOf(socket).PopPacket(); }
};

// --- received script objects -----------------------------------------------------

TEST_F(PlayersTest, FirstObjectWaitsForTheScriptsFirstPop) {
  StartPlayer(5, "alice");
  SendNote(5, "first");
  EXPECT_TRUE(Received().empty());  // a player starts not ready
  // The first pop, made through the script function, makes the player ready and delivers the
  // queued object.
  Run("vokGetPlayer(5).vokPopPacket();");
  EXPECT_EQ(Received(), std::vector<std::string>{"first"});
  // Delivering cleared readiness: the next one waits for the next pop.
  SendNote(5, "second");
  EXPECT_EQ(Received().size(), 1u);
  Pop(5);
  EXPECT_EQ(Received(), (std::vector<std::string>{"first", "second"}));
  // Ready with nothing queued: delivered at once.
  Pop(5);
  SendNote(5, "third");
  EXPECT_EQ(Received().size(), 3u);
}

TEST_F(PlayersTest, ThirtyThirdQueuedObjectIsDroppedAndTheRestComeInOrder) {
  StartPlayer(5, "alice");
  // No pop is made while sending, so the first 32 objects queue and the 33rd is dropped with one
  // log line.
  for (int i = 0; i < 33; ++i) SendNote(5, std::to_string(i));
  EXPECT_EQ(CountInLog("Player with socket 5 has queued too many incoming packets, dropping new arrival"), 1);
  // Each of the first 32 pops delivers one object in arrival order. The 8 left over find the queue
  // empty and only leave the player ready.
  for (int i = 0; i < 40; ++i) Pop(5);
  std::vector<std::string> expected;
  for (int i = 0; i < 32; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(Received(), expected);
}

TEST_F(PlayersTest, PopInsideOnRecvDeliversTheNextAndFailuresMakeThePlayerReady) {
  Run("class Chain extends Note { static __sid = 4;"
      "  function onRecv(socket) { received.append(text); vokGetPlayer(socket).vokPopPacket(); } }"
      "class Broken extends Note { static __sid = 5; function onRecv(socket) { throw \"bad\"; } }"
      "testRecordClass(Chain); testRecordClass(Broken);");
  StartPlayer(5, "alice");
  SendNote(5, "a", "Chain");
  SendNote(5, "b", "Chain");
  SendNote(5, "c", "Chain");
  // Chain pops from inside its own onRecv, so this one pop delivers a, b and c in turn.
  Run("vokGetPlayer(5).vokPopPacket();");
  EXPECT_EQ(Received(), (std::vector<std::string>{"a", "b", "c"}));
  // A failing onRecv leaves the player ready: the next object goes through.
  ServerPlayer& player = PlayerOf(5);
  // Makes the player ready first, so the later check shows that the failed call did not clear
  // readiness.
  Pop(5);
  EXPECT_FALSE(player.CallOnRecv(Run("return Broken();")));
  EXPECT_EQ(CountInLog("Error: Call to script function onRecv() failed: "), 1);
  EXPECT_TRUE(player.IsReady());
  SendNote(5, "d");
  EXPECT_EQ(Received().back(), "d");
  // Not an instance with an onRecv: nothing called, readiness unchanged.
  EXPECT_FALSE(player.CallOnRecv(SquirrelObject(3)));
}

// Every client's script objects reach onRecv (a player on no map yet gets
// them queued, a socket without a player has them handed over at once,
// after a log line), and none of them builds a world object.
TEST_F(PlayersTest, ScriptObjectsReachOnRecvAndNoneBuildsAWorldObject) {
  Run("class Hero extends Player { static __cid = 5; static __sid = 1; static __name = \"Hero\"; }"
      "class Box { static __cid = 1; static __sid = 6; inner = null; function onRecv(socket) { received.append(\"box\"); } }"
      "class Sender extends Note { static __sid = 7; function onRecv(socket) { received.append(\"from \" + socket); } }"
      "testRecordClass(Hero); testRecordClass(Box); testRecordClass(Sender);"
      "function Wrapped(value) { local box = Box(); box.inner = value; return box; }");
  StartPlayer(5, "alice");
  Pop(5);
  LogInPlayer(6, "bob");  // logged in, not started: waits for its first pop
  LogInAccount(7);        // no player
  // Wraps the expression in a return statement and sends the resulting object as packet 26.
  const auto tagged = [this](const char* expression) {
    return RawFrame(26, Tagged(Run((std::string("return ") + expression + ";").c_str())));
  };
  struct Case {
    const char* what;
    int socket;
    const char* value;
    const char* logLine;  // null: nothing logged
    std::vector<std::string> received;  // what onRecv has seen after the packet (and socket 6's pop)
  } const cases[] = {
      {"no player: logged, then handed over", 7, "Sender()", "Attempt to queue packets for unknown player socket 7",
       {"from 7"}},
      {"a player on no map yet", 6, "Note()", nullptr, {"from 7", ""}},
      {"a map class", 5, "Meadow()", "Refused a script object from socket 5: class Meadow may not be sent",
       {"from 7", ""}},
      {"a class built on Player", 7, "Hero()", "class Hero may not be sent", {"from 7", ""}},
      {"a map inside a script object", 5, "Wrapped(Meadow())", "class Meadow may not be sent", {"from 7", ""}},
      {"a script object", 5, "Note()", nullptr, {"from 7", "", ""}},
      {"a script object holding one", 5, "Wrapped(Note())", nullptr, {"from 7", "", "", "box"}},
  };
  // Taken once, to show that no case created a map instance.
  const std::size_t maps = ServerMap::RegisteredMapCount();
  for (const Case& c : cases) {
    const std::size_t objects = RegisteredObjectCount();
    const int logged = c.logLine ? CountInLog(c.logLine) : 0;
    Receive(c.socket, tagged(c.value));
    // Socket 6 is not ready yet, so its object arrives only on this pop. Note's empty text then
    // adds "".
    if (c.socket == 6) Pop(6);
    if (c.logLine) {
      EXPECT_EQ(CountInLog(c.logLine), logged + 1) << c.what;
    }
    EXPECT_EQ(Received(), c.received) << c.what;
    EXPECT_EQ(RegisteredObjectCount(), objects) << c.what;
    // Delivering cleared socket 5's readiness, so this pop re-arms it for the next case. A refused
    // object adds nothing to received.
    Pop(5);
  }
  EXPECT_EQ(ServerMap::RegisteredMapCount(), maps);
  // A newcomer on the socket number of a client that has gone is not its
  // player.
  RetireConnection(5);
  // The retired socket number is treated as unknown: the object is logged and handed over anyway,
  // so Sender records "from 5".
  SendNote(5, "stale", "Sender");
  EXPECT_EQ(CountInLog("Attempt to queue packets for unknown player socket 5"), 1);
  EXPECT_EQ(Received().back(), "from 5");
}

// --- script functions ----------------------------------------------------------

TEST_F(PlayersTest, LookUpsByNameAndAllPlayers) {
  StartPlayer(5, "alice");
  StartPlayer(6, "bob");
  StartPlayer(7, "carol");
  // Name lookup ignores case, since "ALICE" finds alice's pawn. A non-string argument gives null
  // instead of an error.
  EXPECT_TRUE(Run("return vokGetPlayerByName(\"ALICE\") == vokGetPlayer(5);").ToBool());
  EXPECT_EQ(Run("return vokGetPlayerByName(\"dave\");").GetType(), OT_NULL);
  EXPECT_EQ(Run("return vokGetPlayerByName(5);").GetType(), OT_NULL);
  EXPECT_EQ(Run("return vokGetPlayer(8);").GetType(), OT_NULL);
  EXPECT_EQ(Run("return vokGetPlayer(6).vokGetSocket();").ToInteger(), 6);
  FreeObject(PawnOf(6), true);  // bob's pawn is gone
  const SquirrelObject all = Run("return vokGetAllPlayers();");
  // Bob's entry stays as a null slot, last in the array, so the length remains 3.
  ASSERT_EQ(all.Len(), 3);
  EXPECT_TRUE(all.GetValue(0).SameHandle(PawnOf(5)->GetScriptInstance()));
  EXPECT_TRUE(all.GetValue(1).SameHandle(PawnOf(7)->GetScriptInstance()));
  EXPECT_EQ(all.GetValue(2).GetType(), OT_NULL);
  EXPECT_EQ(Run("return vokGetPlayerByName(\"Bob\");").GetType(), OT_NULL);
  // A pawn without a player.
  EXPECT_EQ(Run("local p = vokCreature(); return [p.vokGetSocket(), p.vokPopPacket(), p.vokSend(Note())];")
                .GetValue(0)
                .ToInteger(),
            -1);
}

TEST_F(PlayersTest, SendFunctionsReachTheRightClients) {
  StartPlayer(5, "alice");
  StartPlayer(6, "bob");
  LogInAccount(7);
  struct Case {
    const char* call;
    int result;
    std::vector<int> socketsReached;
  } const cases[] = {
      {"vokSendGlobal(Note())", 0, {5, 6}},
      {"vokSendGlobal(3)", 1, {}},
      {"vokSendPrivate(6, Note())", 0, {6}},
      {"vokSendPrivate(7, Note())", 0, {7}},  // a client without a player
      {"vokSendPrivate(6, \"text\")", 1, {}},
      {"vokGetPlayer(5).vokSend(Note())", 0, {5}},
      {"vokGetPlayer(5).vokSend(null)", 1, {}},
  };
  for (const Case& c : cases) {
    // A non-instance argument (an integer, a string or null) gives 1 and reaches no one.
    EXPECT_EQ(Run((std::string("return ") + c.call + ";").c_str()).ToInteger(), c.result) << c.call;
    for (int socket : {5, 6, 7}) {
      const bool expected =
          std::find(c.socketsReached.begin(), c.socketsReached.end(), socket) != c.socketsReached.end();
      // SentTypes takes the frames, so each case starts with empty queues and checks for exactly
      // one type-26 frame per reached socket.
      EXPECT_EQ(SentTypes(socket), expected ? std::vector<int>{26} : std::vector<int>{}) << c.call << " " << socket;
    }
  }
}

// --- position and property saves ---------------------------------------------------

TEST_F(PlayersTest, PositionIsWrittenEveryTenthMoveAndAtLogout) {
  ServerPawn* pawn = StartPlayer(5, "alice", 0, 0);
  Sql("UPDATE player SET posx = -1, posy = -1");
  ServerPlayer& player = PlayerOf(5);
  const std::string key = player.GetKey();
  const auto stored = [&] {
    Flush();
    return std::make_pair(Number("SELECT posx FROM player WHERE key = " + key),
                          Number("SELECT posy FROM player WHERE key = " + key));
  };
  while (player.GetMoveCount() != 0) pawn->SetPosition(1, 0);  // the start's own move
  Flush();
  Sql("UPDATE player SET posx = -1, posy = -1");
  // Nine moves alternate between (1, 1) and (0, 1). None of them is written, so the stored values
  // stay -1.
  for (int move = 1; move <= 9; ++move) pawn->SetPosition(move % 2, 1);
  EXPECT_EQ(stored(), std::make_pair(-1LL, -1LL));
  pawn->SetPosition(0, 1);  // the tenth
  EXPECT_EQ(stored(), std::make_pair(0LL, 1LL));
  // Three moves end at (1, 0). That is below ten, so the explicit save below is what writes it.
  for (int move = 0; move < 3; ++move) pawn->SetPosition(1, move % 2);
  Sql("UPDATE player SET posx = -1, posy = -1");
  player.SavePositionIfMoved(pawn->GetPosition());
  EXPECT_EQ(stored(), std::make_pair(1LL, 0LL));
  // A disconnect writes the position whatever the move count.
  Sql("UPDATE player SET posx = -1, posy = -1");
  EXPECT_TRUE(DisconnectPlayer(5));
  EXPECT_EQ(stored(), std::make_pair(1LL, 0LL));
  EXPECT_EQ(CountInLog("Disconnecting player: alice [PID " + key + "]"), 1);
  // The player is already gone, so a second disconnect returns false.
  EXPECT_FALSE(DisconnectPlayer(5));
}

TEST_F(PlayersTest, PlayerWhoNeverStoodOnAMapKeepsTheStoredPosition) {
  // alice logs in but is never put on a map, so her logout must not overwrite this stored map and
  // position.
  Sql("UPDATE player SET map = 11, posx = 1, posy = 1 WHERE name = 'alice'");
  LogInPlayer(5, "alice");
  ASSERT_NE(PawnOf(5), nullptr);
  // Packet 7 only queues the logout, and ProcessLogoutQueue carries it out.
  Receive(5, Frame(7, {}));
  ProcessLogoutQueue();
  Flush();
  EXPECT_EQ(Column("SELECT map || ',' || posx || ',' || posy FROM player WHERE name = 'alice'"),
            std::vector<std::string>{"11,1,1"});
}

TEST_F(PlayersTest, PersistentPropertiesAreInsertedThenUpdatedAndLoadedByPriority) {
  Run("class Gold extends vokProperty { static __cid = 100; static __sid = 5; static s_iPriority = 3; }"
      "class Title extends vokProperty { static __cid = 100; static __sid = 6; static s_iPriority = 9; }"
      "testRecordClass(Gold); testRecordClass(Title);");
  StartPlayer(5, "alice");
  ServerPlayer& player = PlayerOf(5);
  const SquirrelObject gold = Run("return Gold;");
  player.SavePersistentProperty(5, gold, SquirrelObject(10));
  // The row key is read back only on Flush, so it stays empty right after the insert.
  EXPECT_EQ(player.GetPropertyRowKey(5), "");  // inserted, key not read yet
  Flush();
  // Now that a key is known, this save updates the existing row instead of inserting a second one,
  // which the single row for 5 below confirms.
  player.SavePersistentProperty(5, gold, SquirrelObject(0.1f));
  EXPECT_NE(player.GetPropertyRowKey(5), "");
  player.SavePersistentProperty(6, Run("return Title;"), SquirrelObject("Sir"));
  Flush();
  EXPECT_EQ(Column("SELECT property_id || ':' || value_type || ':' || value || ':' || priority"
                   " FROM player_properties ORDER BY property_id"),
            (std::vector<std::string>{"5:83886084:0.100000001:3", "6:134217744:Sir:9"}));

  // The next login loads both onto the new pawn.
  Receive(5, Frame(7, {}));
  ProcessLogoutQueue();
  LogInPlayer(5, "alice");
  ServerPawn* pawn = PawnOf(5);
  ASSERT_NE(pawn, nullptr);
  EXPECT_FLOAT_EQ(pawn->GetProperty(5, SquirrelObject()).ToFloat(), 0.1f);
  EXPECT_STREQ(pawn->GetProperty(6, SquirrelObject()).ToString(), "Sir");
  EXPECT_NE(PlayerOf(5).GetPropertyRowKey(6), "");
}

}  // namespace
}  // namespace playertest
