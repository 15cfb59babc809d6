// The player life cycle through the real dispatch, engine, maps and pawns:
// creation, login, start, logout and deletion with their result codes and
// packets, against a player.db with the fixture game's schema.
#include "world/player/player_life_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "db/async_database.h"
#include "db/game_folder.h"
#include "net/connection_identity.h"
#include "net/packet_dispatch.h"
#include "net/world_packet_handlers.h"

#include "world/map/server_map.h"
#include "world/pawn/server_pawn.h"
#include "world/player/accounts.h"
#include "world/player/player_database.h"
#include "world/player/player_world_fixture.h"
#include "world/player/players.h"

#include "support/outgoing_packets.h"

namespace playertest {
namespace {

std::int64_t fakeNowMs = 0;
std::int64_t FakeClock() { return fakeNowMs; }

Bytes Text(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
using ::Join;
using ::U16;
using ::U64;

class PlayerLifeCycleTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    fakeNowMs = 1000;
    SetPlayerCreationClock(&FakeClock);
  }
  void Create(int socket, const std::string& name) { Receive(socket, Frame(8, {name})); }
  void Settle() {
    Flush();
    CheckPendingPlayerCreations();
  }
  static Bytes CreateReply(std::uint8_t code, const std::string& name) {
    return RawFrame(9, Join({{code}, Text(name)}));
  }
  static Bytes LoginReply(int socket, std::uint8_t code) { return RawFrame(11, Join({U16(socket), {code}})); }
  int Count(const std::string& table) { return static_cast<int>(Number("SELECT COUNT(*) FROM " + table)); }
};

// --- creation --------------------------------------------------------------------

// A new name is matched as an SQL LIKE pattern against the stored, the
// restricted and the waiting names; one that its answer cannot carry, or
// that is too long to be a pattern, is refused.
TEST_F(PlayerLifeCycleTest, CreationCodes) {
  AddPlayerRow("alice");
  AddPlayerRow("b_b");
  // A long name and a long pattern with '%' that it does not match: matching
  // the two would take about their product (seconds at the pattern limit).
  const std::string longStored = std::string(4999, 'p') + "x";
  AddPlayerRow(longStored);
  Sql("INSERT INTO restricted_names (name) VALUES ('Admin')");
  LogInAccount(5);
  const std::string unpatterned(static_cast<std::size_t>(PlayerNamePatternLimit()) + 1, 'z');
  const std::string costly = "%" + std::string(4998, 'p') + "q";
  const std::string longPlain = std::string(4999, 'p') + "y";
  const std::string unechoed(MAX_PACKET_SIZE - PACKET_HEADER_SIZE - 1, 'z');  // the longest a packet 8 holds
  struct Case {
    const char* what;
    int socket;
    std::string name;
    Bytes reply;  // empty: accepted, nothing sent yet
  } const cases[] = {
      {"no account login", 6, "zed", CreateReply(1, "zed")},
      {"empty name", 5, "", CreateReply(3, "")},
      {"taken, other letter case", 5, "ALICE", CreateReply(2, "ALICE")},
      {"a wildcard that matches a stored name", 5, "a_ice", CreateReply(2, "a_ice")},
      {"a pattern that matches a stored name", 5, "AL%", CreateReply(2, "AL%")},
      {"restricted, other letter case", 5, "admin", CreateReply(3, "admin")},
      {"a pattern that matches a restricted name", 5, "%dmi%", CreateReply(3, "%dmi%")},
      {"longer than a pattern may be", 5, unpatterned, CreateReply(2, unpatterned)},
      {"too long for its answer: cut to fit", 5, unechoed, CreateReply(3, unechoed.substr(0, unechoed.size() - 1))},
      {"too costly a pattern to match is taken", 5, costly, CreateReply(2, costly)},
      {"a short pattern against the long name", 5, "%x", CreateReply(2, "%x")},
      {"a stored name is no pattern for a new one", 5, "bob", {}},
      {"a second creation of the socket", 5, "zed", CreateReply(1, "zed")},
  };
  for (const Case& c : cases) {
    Create(c.socket, c.name);
    const std::vector<Bytes> sent = TakeSent(c.socket);
    EXPECT_EQ(sent, c.reply.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.reply}) << c.what;
  }
  LogInAccount(6);
  Create(6, "BO_");  // "bob" is being created by socket 5
  EXPECT_EQ(TakeSent(6), std::vector<Bytes>{CreateReply(2, "BO_")});
  LogInAccount(8);
  Create(8, longPlain);  // a long name without wildcards is matched in full
  EXPECT_TRUE(TakeSent(8).empty());
  Settle();
  EXPECT_EQ(TakeSent(5), std::vector<Bytes>{CreateReply(0, "bob")});
  EXPECT_EQ(Column("SELECT account_key || ',' || status || ',' || map || ',' || posx || ',' || posy"
                   " FROM player WHERE name = 'bob'"),
            std::vector<std::string>{"7,0,-1,-1,-1"});
  Settle();
  EXPECT_EQ(TakeSent(8), std::vector<Bytes>{CreateReply(0, longPlain)});
  EXPECT_EQ(Count("player"), 5);
}

TEST_F(PlayerLifeCycleTest, CreationTimesOutAndDisconnectDropsIt) {
  LogInAccount(5);
  LogInAccount(6);
  Create(5, "zoe");
  Create(6, "yan");
  // Nothing written: the rows never appear.
  PendingPlayerCreations.at(5).stampMs = fakeNowMs;
  fakeNowMs += 10000;
  CheckPendingPlayerCreations();
  EXPECT_TRUE(TakeSent(5).empty());  // not more than ten seconds yet
  fakeNowMs += 1;
  ReceiveClose(6);  // its creation goes
  EXPECT_EQ(PendingPlayerCreations.count(6), 0u);
  CheckPendingPlayerCreations();
  EXPECT_EQ(TakeSent(5), std::vector<Bytes>{CreateReply(5, "zoe")});
  EXPECT_TRUE(PendingPlayerCreations.empty());
}

// --- login -----------------------------------------------------------------------

TEST_F(PlayerLifeCycleTest, LoginCodes) {
  AddPlayerRow("alice");
  AddPlayerRow("bob");
  AddPlayerRow("other", 8);
  struct Case {
    const char* what;
    int socket;
    bool account;
    std::string name;
    std::uint8_t code;
  } const cases[] = {
      {"no account login", 5, false, "alice", 1},
      {"empty name", 5, true, "", 2},
      {"no such player", 5, true, "nobody", 3},
      {"another account's player", 5, true, "other", 3},
      {"logged in", 5, true, "alice", 0},
      {"the socket already has a player", 5, true, "bob", 1},
      {"live on another socket", 6, true, "alice", 1},
      {"a second player on its own socket", 6, true, "bob", 0},
  };
  for (const Case& c : cases) {
    if (c.account) LogInAccount(c.socket);
    Receive(c.socket, Frame(10, {c.name}));
    const std::vector<Bytes> sent = TakeSent(c.socket);
    bool answered = false;
    for (const Bytes& frame : sent) answered = answered || frame == LoginReply(c.socket, c.code);
    EXPECT_TRUE(answered) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(sent.size(), 1u) << c.what;
    }
  }
  EXPECT_EQ(Player::All().size(), 2u);
  EXPECT_EQ(Run("return logins.len();").ToInteger(), 2);
  Flush();
  EXPECT_EQ(Column("SELECT status FROM player ORDER BY key"), (std::vector<std::string>{"1", "1", "0"}));
  // The script's login of a socket without an account reaches account 0.
  AddPlayerRow("orphan", 0);
  EXPECT_EQ(Run("return vokPlayerLogin(9, \"orphan\");").ToInteger(), 0);
  EXPECT_EQ(Run("return vokPlayerLogin(10, 5);").ToInteger(), 1);
  EXPECT_EQ(GetServerPlayer(9)->GetName(), "orphan");
}

TEST_F(PlayerLifeCycleTest, LoginPacketsInOrder) {
  const std::string bobKey = AddPlayerRow("bob");
  const std::string aliceKey = AddPlayerRow("alice");
  ServerPawn* bob = StartPlayer(6, "bob", 1, 0);
  ASSERT_NE(bob, nullptr);
  LogInPlayer(5, "alice");
  ServerPawn* alice = PawnOf(5);
  ASSERT_NE(alice, nullptr);
  const Bytes aliceInfo = RawFrame(15, Join({Text("alice"), U16(5), U64(alice->GetUniversalID())}));
  EXPECT_EQ(TakeSent(5), (std::vector<Bytes>{aliceInfo, LoginReply(5, 0)}));
  EXPECT_EQ(TakeSent(6), std::vector<Bytes>{aliceInfo});

  EXPECT_EQ(Run("return vokPlayerStart(5, Meadow, 0, vokPos(0, 1));").ToInteger(), 0);
  const std::uint64_t mapId = ServerMap::FindMap(MEADOW_MAP_ID, 0)->GetUniversalID();
  const std::vector<Bytes> sent = TakeSent(5);
  ASSERT_GE(sent.size(), 3u);
  // The players already there come first, then the newcomer's own entry.
  EXPECT_EQ(sent[0], RawFrame(15, Join({Text("bob"), U16(6), U64(bob->GetUniversalID())})));
  EXPECT_EQ(sent[1], RawFrame(16, Join({U16(6), U16(MEADOW_MAP_ID), U64(mapId), U16(1), U16(0)})));
  const Bytes aliceOnMap = RawFrame(16, Join({U16(5), U16(MEADOW_MAP_ID), U64(mapId), U16(0), U16(1)}));
  EXPECT_NE(std::find(sent.begin(), sent.end(), aliceOnMap), sent.end());
  // Its own state last: visibility, state, light range.
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[sent.size() - 3][2], 25);
  EXPECT_EQ(sent[sent.size() - 2][2], 24);
  EXPECT_EQ(sent[sent.size() - 1][2], 21);
  EXPECT_EQ(Run("return vokGetPlayer(5).initialized;").ToInteger(), 1);
  (void)bobKey;
  (void)aliceKey;
}

// --- start -------------------------------------------------------------------------

TEST_F(PlayerLifeCycleTest, StartArguments) {
  AddPlayerRow("fresh");
  AddPlayerRow("back", ACCOUNT_KEY, MEADOW_MAP_ID, 1, 0);
  LogInPlayer(5, "fresh");
  LogInPlayer(6, "back");
  // A new player has no stored map: the map must be given.
  EXPECT_EQ(Run("return vokPlayerStart(5);").ToInteger(), 1);
  EXPECT_EQ(PawnOf(5)->GetMapID(), -1);
  EXPECT_EQ(Run("return vokPlayerStart(vokGetPlayer(5), Meadow, 0, 1, 1);").ToInteger(), 0);
  EXPECT_EQ(PawnOf(5)->GetPosition(), Position(1, 1));
  // A returning player starts where it was stored.
  EXPECT_EQ(Run("return vokPlayerStart(6);").ToInteger(), 0);
  EXPECT_EQ(PawnOf(6)->GetMapID(), MEADOW_MAP_ID);
  EXPECT_EQ(PawnOf(6)->GetPosition(), Position(1, 0));
  // A stored position off its map (an older server's row) counts as none:
  // the script places the player itself.
  AddPlayerRow("stranded", ACCOUNT_KEY, MEADOW_MAP_ID, -1, -1);
  LogInPlayer(7, "stranded");
  EXPECT_EQ(Run("return vokPlayerStart(7);").ToInteger(), 1);
  EXPECT_EQ(PawnOf(7)->GetMapID(), -1);
  EXPECT_TRUE(LogContains("Warning: The stored position -1,-1 of player stranded"));
  EXPECT_EQ(Run("return vokPlayerStart(7, Meadow, 0, vokPos(1, 0));").ToInteger(), 0);
  // Not a player.
  EXPECT_EQ(Run("return vokPlayerStart(9);").ToInteger(), 1);
  EXPECT_EQ(Run("return vokPlayerStart(\"x\");").ToInteger(), 1);
  EXPECT_EQ(Run("return vokPlayerStart();").ToInteger(), 1);
}

TEST_F(PlayerLifeCycleTest, PuttingOnAnotherMapLeavesTheOldOneAndAFailedAddIsReported) {
  AddPlayerRow("alice");
  ServerPawn* pawn = StartPlayer(5, "alice");
  ServerMap* open = ServerMap::FindMap(MEADOW_MAP_ID, 0);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(PutPlayerOnMap(pawn, MEADOW_MAP_ID, 2, 0, 0), 0);
  ServerMap* second = ServerMap::FindMap(MEADOW_MAP_ID, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(open->GetPawns().count(pawn->GetUniversalID()), 0u);
  EXPECT_EQ(open->GetPlayers().count(5), 0u);
  EXPECT_EQ(second->GetPlayers().count(5), 1u);
  EXPECT_EQ(pawn->GetInstanceID(), 2u);
  // A pawn whose socket has no player is refused by the map.
  ServerPawn* stray = CreateServerPawn(Player::GetPlayerClass());
  ASSERT_NE(stray, nullptr);
  stray->SetPlayerSocket(42);
  EXPECT_EQ(PutPlayerOnMap(stray, MEADOW_MAP_ID, 0, 0, 0), 1);
  EXPECT_EQ(stray->GetScriptInstance().GetValue("initialized").ToInteger(), 0);
  EXPECT_EQ(PutPlayerOnMap(pawn, -1, 0, 0, 0), 1);
  EXPECT_EQ(PutPlayerOnMap(nullptr, MEADOW_MAP_ID, 0, 0, 0), 1);
  EXPECT_EQ(PutPlayerOnMap(pawn, 99, 0, 0, 0), 1);  // no such map class
}

// --- logout ----------------------------------------------------------------------

TEST_F(PlayerLifeCycleTest, LogoutWritesThePlayerAndAnswersEachQueuedLogout) {
  const std::string key = AddPlayerRow("alice");
  ServerPawn* pawn = StartPlayer(5, "alice", 0, 0);
  pawn->SetPosition(1, 1);
  TakeSent(5);
  Receive(5, Frame(7, {}));
  ReceiveClose(5);
  EXPECT_NE(Player::Find(5), nullptr);  // carried out after the frame's packets
  EXPECT_EQ(Run("return logouts.len();").ToInteger(), 2);
  ProcessLogoutQueue();
  EXPECT_EQ(Player::Find(5), nullptr);
  EXPECT_EQ(ServerMap::FindMap(MEADOW_MAP_ID, 0)->GetPlayers().count(5), 0u);
  // Leaving the map tells the player so (packet 19), then each logout is
  // answered.
  std::vector<Bytes> sent = TakeSent(5);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0][2], 19);
  sent.erase(sent.begin(), sent.end() - 2);
  EXPECT_EQ(sent, (std::vector<Bytes>{RawFrame(13, U16(5)), RawFrame(13, U16(5))}));
  EXPECT_EQ(LoggedInAccounts.count(5), 0u);
  Flush();
  EXPECT_EQ(Column("SELECT status || ',' || map || ',' || posx || ',' || posy FROM player WHERE key = " + key),
            std::vector<std::string>{"0,11,1,1"});
}

TEST_F(PlayerLifeCycleTest, LogoutThenLoginInOneFrameLogsTheNewPlayerIn) {
  AddPlayerRow("alice");
  AddPlayerRow("bob");
  StartPlayer(5, "alice");
  Receive(5, Frame(7, {}));
  LogInAccount(5);  // packet 5 again
  Receive(5, Frame(10, {"bob"}));
  const std::vector<int> types = SentTypes(5);
  const auto done = std::find(types.begin(), types.end(), 13);
  const auto loggedIn = std::find(types.begin(), types.end(), 11);
  ASSERT_NE(done, types.end());
  ASSERT_NE(loggedIn, types.end());
  EXPECT_LT(done, loggedIn);  // alice left first
  EXPECT_EQ(GetServerPlayer(5)->GetName(), "bob");
  ProcessLogoutQueue();  // nothing left for socket 5
  EXPECT_EQ(GetServerPlayer(5)->GetName(), "bob");
  EXPECT_TRUE(SentTypes(5).empty());
}

// A player back at once reads what its logout wrote, though no writer pass
// ran in between; one whose old connection closed comes back on a new
// socket in the same frame instead of being refused as still logged in.
TEST_F(PlayerLifeCycleTest, APlayerBackInTheSameFrameReadsWhatItsLogoutWrote) {
  struct Case {
    const char* what;
    const char* name;
    Bytes leave;  // from socket 5; empty: its connection closes
    int backOn;
  } const cases[] = {
      {"logout and login on one socket", "alice", Frame(7, {}), 5},
      {"closed, and back on another socket", "bob", {}, 6},
  };
  for (const Case& c : cases) {
    AddPlayerRow(c.name);
    ServerPawn* pawn = StartPlayer(5, c.name, 0, 0);
    ASSERT_NE(pawn, nullptr) << c.what;
    pawn->SetPosition(1, 1);  // a move, written only by the logout
    if (c.leave.empty()) {
      ReceiveClose(5);
    } else {
      Receive(5, c.leave);
    }
    LogInAccount(c.backOn);
    Receive(c.backOn, Frame(10, {c.name}));
    ASSERT_NE(PawnOf(c.backOn), nullptr) << c.what;
    EXPECT_EQ(Run(("return vokPlayerStart(" + std::to_string(c.backOn) + ");").c_str()).ToInteger(), 0) << c.what;
    EXPECT_EQ(PawnOf(c.backOn)->GetPosition(), Position(1, 1)) << c.what;
    ProcessLogoutQueue();
    Receive(c.backOn, Frame(7, {}));
    ProcessLogoutQueue();
    for (int socket : {5, 6}) TakeSent(socket);
  }
}

// --- requests held for a player's writes -------------------------------------------

// The database thread running while another connection holds player.db's
// write lock, so nothing queued is written until Release.
class StalledWriter {
 public:
  explicit StalledWriter(const std::filesystem::path& file) : lock_(file) {
    EXPECT_TRUE(lock_.Held());
    thread_ = StartDatabaseThread(&quit_);
  }
  ~StalledWriter() {
    Release();
    quit_ = true;
    thread_.join();
  }
  void Release() { lock_.Release(); }

 private:
  dbtest::WriteLock lock_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// A player logs out and its client asks at once for its login or deletion
// (then for the patch information) while the writer cannot write: the
// request is held and the socket's next packet kept, and a later dispatch
// settles it as its player's writes and its client allow.
TEST_F(PlayerLifeCycleTest, ARequestWhosePlayersWritesAreInFlightIsHeld) {
  enum class Then { WRITTEN, TIME_LIMIT, CLIENT_GONE };
  struct Case {
    const char* what;
    std::uint8_t request;
    Then then;
    int loginCode;  // packet 11's code, -1 for none
    bool rowKept;
  } const cases[] = {
      {"login, its writes then done", 10, Then::WRITTEN, 0, true},
      {"login past the time limit", 10, Then::TIME_LIMIT, 1, true},
      {"login whose client has gone", 10, Then::CLIENT_GONE, -1, true},
      {"deletion, its writes then done", 14, Then::WRITTEN, -1, false},
      {"deletion past the time limit", 14, Then::TIME_LIMIT, -1, true},
      {"deletion whose client has gone", 14, Then::CLIENT_GONE, -1, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "held" + std::to_string(++round);
    const std::string key = AddPlayerRow(name);
    ASSERT_NE(StartPlayer(5, name), nullptr);
    Flush();
    TakeSent(5);
    const ConnectionId client = CurrentConnection(5);
    {
      StalledWriter writer(PlayerDb());
      Receive(5, Frame(7, {}));
      LogInAccount(5);
      Queue(5, Frame(c.request, {name}));
      Queue(5, Frame(1, {}));
      Dispatch();
      EXPECT_TRUE(HasRequestInFlight(5));
      EXPECT_EQ(KeptPacketCount(), 1u);
      EXPECT_EQ(SentTypes(5), (std::vector<int>{19, 13})) << "only the logout answered";
      Dispatch();
      EXPECT_TRUE(HasRequestInFlight(5)) << "nothing changes while the writes wait";

      switch (c.then) {
        case Then::WRITTEN: {
          writer.Release();
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (HasRequestInFlight(5) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Dispatch();
          }
          break;
        }
        case Then::TIME_LIMIT:
          fakeNowMs += static_cast<std::int64_t>(PLAYER_HELD_REQUEST_TIMEOUT_SECONDS * 1000) - 1;
          Dispatch();
          EXPECT_TRUE(HasRequestInFlight(5));
          ++fakeNowMs;
          Dispatch();
          break;
        case Then::CLIENT_GONE:
          // Its close notice, behind the kept packet, reaches the held
          // request at once: nothing waits for the writes any more.
          Queue(5, {});
          Dispatch();
          EXPECT_FALSE(IsCurrentConnection(client));
          break;
      }
      EXPECT_FALSE(HasRequestInFlight(5));
      EXPECT_EQ(KeptPacketCount(), 0u);
    }
    std::vector<int> expected;
    if (c.loginCode == 0) expected.push_back(15);  // the player's entry, to every client
    if (c.loginCode >= 0) expected.push_back(11);
    expected.push_back(2);  // the kept packet, after the answer if there is one
    EXPECT_EQ(SentTypes(5), expected);
    if (c.request == 10) {
      EXPECT_EQ(PawnOf(5) != nullptr, c.loginCode == 0);
    }
    const int refusals = CountInLog("[PID " + key + "] were not read: its last writes are still waiting");
    EXPECT_EQ(refusals, c.then == Then::TIME_LIMIT ? 1 : 0);
    Flush();
    EXPECT_EQ(Column("SELECT COUNT(*) FROM player WHERE key = " + key), std::vector<std::string>{c.rowKept ? "1" : "0"});
    Receive(5, Frame(7, {}));
    ProcessLogoutQueue();
    TakeSent(5);
  }
}

// The start that follows a login does not wait for the login's own write
// (its stamp): with the writer unable to write it still puts the pawn on
// its map at once.
TEST_F(PlayerLifeCycleTest, TheStartAfterALoginDoesNotWaitForTheLoginsWrite) {
  AddPlayerRow("alice");
  StalledWriter writer(PlayerDb());
  LogInPlayer(5, "alice");
  ASSERT_NE(PawnOf(5), nullptr);
  EXPECT_EQ(Run("return vokPlayerStart(5, Meadow, 0, vokPos(1, 1));").ToInteger(), 0);
  EXPECT_EQ(CountInLog("were not read: its last writes are still waiting"), 0);
}

// With the writer unable to write, starts that name their map and place
// need nothing stored and never wait; starts that read the stored row wait
// for their player's writes, all of one frame together at most the frame's
// time for it, and the rest are refused at once (logged).
TEST_F(PlayerLifeCycleTest, AStartWaitsOnlyToReadItsRowAndAFramesStartsAtMostAFramesTime) {
  constexpr int PLAYERS = 4;
  std::vector<std::string> keys;
  for (int i = 0; i < PLAYERS; ++i) {
    keys.push_back(AddPlayerRow("s" + std::to_string(i)));
    ASSERT_NE(StartPlayer(10 + i, "s" + std::to_string(i)), nullptr);
  }
  StalledWriter writer(PlayerDb());
  StartFrameOfPlayerWaits();
  for (const char* place : {"vokPos(0, 1)", "1, 0"}) {  // each writes the place, which cannot be written
    for (int i = 0; i < PLAYERS; ++i) {
      const std::string start = "return vokPlayerStart(" + std::to_string(10 + i) + ", Meadow, 0, " + place + ");";
      EXPECT_EQ(Run(start.c_str()).ToInteger(), 0) << place;
    }
  }
  EXPECT_EQ(CountInLog("were not read"), 0);
  for (int i = 0; i < PLAYERS; ++i) {
    EXPECT_EQ(Run(("return vokPlayerStart(" + std::to_string(10 + i) + ");").c_str()).ToInteger(), 1);
  }
  EXPECT_EQ(CountInLog("were not read: its last writes are still waiting for the database"), 1);
  EXPECT_EQ(CountInLog("were not read: this frame has waited for the database as long as it may"), PLAYERS - 1);

  writer.Release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (PlayerHasWritesInFlight(std::stoll(keys[0])) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  StartFrameOfPlayerWaits();
  EXPECT_EQ(Run("return vokPlayerStart(10);").ToInteger(), 0);
  EXPECT_EQ(PawnOf(10)->GetPosition(), Position(1, 0));
}

// --- deletion --------------------------------------------------------------------

TEST_F(PlayerLifeCycleTest, Deletion) {
  const std::string key = AddPlayerRow("alice");
  AddPlayerRow("other", 8);
  AddPlayerRow("live");
  Sql("INSERT INTO player_properties (property_id, value_type, value, player_key, priority) VALUES (5, 1, 'x', " +
      key + ", 0)");
  Sql("INSERT INTO inventory (key, player_key, inventory_id) VALUES (70, " + key + ", 1)");
  Sql("INSERT INTO inventory_properties (key, inventory_key, property_id, value_type, value) VALUES (1, 70, 2, 1, 'y')");
  StartPlayer(6, "live");
  struct Case {
    const char* what;
    int socket;
    bool account;
    std::string name;
  } const ignored[] = {
      {"no account login", 5, false, "alice"},
      {"empty name", 5, true, ""},
      {"another account's player", 5, true, "other"},
      {"a live player", 5, true, "live"},
  };
  for (const Case& c : ignored) {
    if (c.account) LogInAccount(c.socket);
    Receive(c.socket, Frame(14, {c.name}));
    Flush();
    EXPECT_EQ(Count("player"), 3) << c.what;
    EXPECT_TRUE(TakeSent(c.socket).empty()) << c.what;
  }
  Receive(5, Frame(14, {"alice"}));
  Flush();
  EXPECT_EQ(Column("SELECT name FROM player ORDER BY key"), (std::vector<std::string>{"other", "live"}));
  EXPECT_EQ(Count("player_properties") + Count("inventory") + Count("inventory_properties"), 0);
  EXPECT_TRUE(TakeSent(5).empty());
  EXPECT_NE(GetServerPlayer(6), nullptr);
}

}  // namespace
}  // namespace playertest
