// What player.db keeps of a player through the real vok_server on the world
// game, played over loopback: a logout and a new login in one write (also
// while the writer cannot write), a reconnect at once, a crash right after a
// first login, player names that differ only in letter case, and writes the
// database refuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/game_folder.h"
#include "support/world_game.h"

using namespace vokclient;
using namespace worldgame;

namespace {

constexpr const char* PASSWORD = "secret";

Bytes Frames(std::initializer_list<Packet> packets) {
  Bytes bytes;
  for (const Packet& packet : packets) {
    const Bytes frame = Frame(packet);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

std::string Count(const std::string& table, const std::string& playerKey) {
  return "SELECT COUNT(*) FROM " + table + " WHERE player_key = " + playerKey;
}

bool OnFloor(int x, int y) { return x >= FLOOR_MIN_X && x <= FLOOR_MAX_X && y >= FLOOR_MIN_Y && y <= FLOOR_MAX_Y; }

// How a session is cut short before the player comes back.
enum class Cut {
  LOGOUT_AND_LOGIN_IN_ONE_WRITE,  // packets 7, 5 and 10 in one TCP write
  CLOSE_AND_RECONNECT,            // the connection closed, a new one logs in at once
  KILL,                           // SIGKILL, then a restart
};

class PlayerDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Output(); }

  void Restart(int signal) {
    ASSERT_TRUE(server_.Stop(signal)) << server_.Output();
    ASSERT_TRUE(server_.Start()) << server_.Output();
  }

  std::string PlayerKey(const std::string& name) {
    const std::vector<std::string> row =
        QueryRow(server_.PlayerDb(), "SELECT key FROM player WHERE name = '" + name + "'");
    return row.empty() ? std::string("0") : row[0];
  }

  // The player's map, x and y as stored.
  std::vector<std::string> StoredPlace(const std::string& name) {
    return QueryRow(server_.PlayerDb(), "SELECT map, posx, posy FROM player WHERE name = '" + name + "'");
  }

  // Logs the account and the player in on a new connection.
  void ComeBack(TestClient& client, const std::string& name, EnteredPlayer& entered) {
    Enter(client, server_.Port(), name, false, entered);
  }

  WorldGameServer server_;
};

// Each cut comes after the player got points and a coin and took some steps;
// the player then comes back where it was, with what it had, and a change
// after the return updates the rows it has (no second property row).
TEST_F(PlayerDataTest, APlayerComesBackWithWhatItHadHoweverItsSessionEnded) {
  struct Case {
    const char* what;
    Cut cut;
    int steps;
    int coins;
    int points;
  } const cases[] = {
      {"logout, account login and player login in one write", Cut::LOGOUT_AND_LOGIN_IN_ONE_WRITE, 3, 1, 5},
      {"closed and reconnected at once", Cut::CLOSE_AND_RECONNECT, 4, 2, 7},
      {"killed after two steps of a new player", Cut::KILL, 2, 0, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "runner" + std::to_string(++round);
    TestClient first;
    EnteredPlayer entered;
    Enter(first, server_.Port(), name, true, entered);
    ASSERT_EQ(entered.x, START_X);
    if (c.coins > 0 || c.points > 0) {
      const Where gifted = Tell(first, Gift(c.coins, c.points));
      ASSERT_EQ(gifted.coins, c.coins);
      ASSERT_EQ(gifted.score, c.points);
    }
    for (int step = 0; step < c.steps; ++step) ASSERT_EQ(Tell(first, Step(1, 0)).result, 0);
    const int walkedX = START_X + c.steps;

    TestClient second;
    TestClient* client = &first;
    EnteredPlayer back;
    switch (c.cut) {
      case Cut::LOGOUT_AND_LOGIN_IN_ONE_WRITE: {
        ASSERT_TRUE(first.SendRaw(
            Frames({LogoutPacket(), LoginAccountPacket(name, PASSWORD), LoginPlayerPacket(name)})));
        ASSERT_TRUE(first.WaitFor(PACKET_LOGOUT_DONE, REPLY_TIMEOUT)) << first.Error();
        const std::optional<Packet> account = first.WaitFor(PACKET_ACCOUNT_LOGIN_RESULT, REPLY_TIMEOUT);
        ASSERT_TRUE(account) << first.Error();
        const std::optional<Packet> login = first.WaitFor(PACKET_PLAYER_LOGIN_RESULT, REPLY_TIMEOUT);
        ASSERT_TRUE(login) << first.Error();
        ASSERT_EQ(DecodePlayerLogin(*login)->code, 0);
        ASSERT_TRUE(AwaitPlacement(first, DecodeAccountLogin(*account)->socket, back)) << first.Error();
        break;
      }
      case Cut::CLOSE_AND_RECONNECT:
        first.Close();
        ComeBack(second, name, back);
        client = &second;
        break;
      case Cut::KILL:
        Restart(SIGKILL);
        ComeBack(second, name, back);
        client = &second;
        break;
    }
    if (c.cut == Cut::KILL) {
      // Placed where the row says, on a real cell, at most nine steps back.
      const std::vector<std::string> stored = StoredPlace(name);
      ASSERT_EQ(stored.size(), 3u);
      EXPECT_EQ(stored[0], std::to_string(FIELD_MAP_ID));
      EXPECT_EQ(back.x, std::stoi(stored[1]));
      EXPECT_EQ(back.y, std::stoi(stored[2]));
      EXPECT_TRUE(OnFloor(back.x, back.y)) << back.x << "," << back.y;
      EXPECT_GE(back.x, walkedX - 9);
      EXPECT_LE(back.x, walkedX);
      EXPECT_EQ(back.y, START_Y);
    } else {
      EXPECT_EQ(back.x, walkedX);
      EXPECT_EQ(back.y, START_Y);
    }
    const Where returned = Tell(*client, Gift(0, 1));
    EXPECT_EQ(returned.x, back.x);
    EXPECT_EQ(returned.coins, c.coins);
    EXPECT_EQ(returned.score, c.points + 1);
    EXPECT_EQ(Tell(*client, Step(0, 1)).result, 0);
    ASSERT_TRUE(client->Ask(LogoutPacket(), PACKET_LOGOUT_DONE, REPLY_TIMEOUT)) << client->Error();

    // The same after a restart, and the rows in player.db.
    Restart(SIGTERM);
    const std::string key = PlayerKey(name);
    EXPECT_EQ(QueryRow(server_.PlayerDb(), Count("player_properties", key)), std::vector<std::string>{"1"});
    EXPECT_EQ(QueryRow(server_.PlayerDb(), "SELECT value FROM player_properties WHERE player_key = " + key),
              std::vector<std::string>{std::to_string(c.points + 1)});
    EXPECT_EQ(QueryRow(server_.PlayerDb(), Count("inventory", key)), std::vector<std::string>{std::to_string(c.coins)});
    EXPECT_EQ(StoredPlace(name), (std::vector<std::string>{std::to_string(FIELD_MAP_ID), std::to_string(back.x),
                                                           std::to_string(START_Y + 1)}));
    TestClient third;
    EnteredPlayer again;
    ComeBack(third, name, again);
    EXPECT_EQ(again.x, back.x);
    EXPECT_EQ(again.y, START_Y + 1);
    const Where kept = Tell(third, Gift(0, 0));
    EXPECT_EQ(kept.coins, c.coins);
    EXPECT_EQ(kept.score, c.points + 1);
  }
}

// While another program holds player.db's write lock (as a slow disk would
// keep the writer busy), a player logs out and in again in one write: its
// login waits for the logout's writes without holding up the frame, so
// another client is answered meanwhile, and once the writes are through the
// login goes ahead with what they wrote.
TEST_F(PlayerDataTest, ALoginWaitingForItsPlayersWritesHoldsUpNoOneElse) {
  TestClient first;
  EnteredPlayer entered;
  Enter(first, server_.Port(), "patient", true, entered);
  ASSERT_EQ(Tell(first, Gift(1, 4)).score, 4);
  for (int step = 0; step < 3; ++step) ASSERT_EQ(Tell(first, Step(1, 0)).result, 0);

  dbtest::WriteLock lock(server_.PlayerDb());
  ASSERT_TRUE(lock.Held());
  ASSERT_TRUE(first.SendRaw(
      Frames({LogoutPacket(), LoginAccountPacket("patient", PASSWORD), LoginPlayerPacket("patient")})));
  ASSERT_TRUE(first.WaitFor(PACKET_LOGOUT_DONE, REPLY_TIMEOUT)) << first.Error();
  const std::optional<Packet> account = first.WaitFor(PACKET_ACCOUNT_LOGIN_RESULT, REPLY_TIMEOUT);
  ASSERT_TRUE(account) << first.Error();

  // Another client is answered again and again, for longer than a wait on
  // the frame thread would have lasted before it gave up on the login
  // (which would have been answered with code 1 by then).
  TestClient other;
  ASSERT_TRUE(other.Connect("127.0.0.1", server_.Port(), START_TIMEOUT)) << other.Error();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(other.Ask(Packet{PACKET_PATCH_INFO_REQUEST, {}}, PACKET_PATCH_INFO, REPLY_TIMEOUT)) << other.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(first.WaitFor(PACKET_PLAYER_LOGIN_RESULT, 0.0)) << "the login went on before the writes";

  lock.Release();
  const std::optional<Packet> login = first.WaitFor(PACKET_PLAYER_LOGIN_RESULT, REPLY_TIMEOUT);
  ASSERT_TRUE(login) << first.Error();
  ASSERT_EQ(DecodePlayerLogin(*login)->code, 0);
  EnteredPlayer back;
  ASSERT_TRUE(AwaitPlacement(first, DecodeAccountLogin(*account)->socket, back)) << first.Error();
  EXPECT_EQ(back.x, START_X + 3);
  EXPECT_EQ(back.y, START_Y);
  const Where returned = Tell(first, Gift(0, 0));
  EXPECT_EQ(returned.coins, 1);
  EXPECT_EQ(returned.score, 4);
}

// As above, but the client leaves before the writes are through: its held
// login is dropped, so nobody hears of it logging in or leaving again, and
// its row keeps what its logout wrote.
TEST_F(PlayerDataTest, AHeldLoginOfAClientThatHasLeftIsDropped) {
  TestClient watcher;
  EnteredPlayer watching;
  Enter(watcher, server_.Port(), "watcher", true, watching);
  TestClient leaver;
  EnteredPlayer entered;
  Enter(leaver, server_.Port(), "leaver", true, entered);
  ASSERT_EQ(Tell(leaver, Step(1, 0)).result, 0);
  const auto roundTrips = [&watcher](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(watcher.Ask(Packet{PACKET_PATCH_INFO_REQUEST, {}}, PACKET_PATCH_INFO, REPLY_TIMEOUT))
          << watcher.Error();
    }
  };
  {
    dbtest::WriteLock lock(server_.PlayerDb());
    ASSERT_TRUE(lock.Held());
    ASSERT_TRUE(leaver.SendRaw(
        Frames({LogoutPacket(), LoginAccountPacket("leaver", PASSWORD), LoginPlayerPacket("leaver")})));
    ASSERT_TRUE(leaver.WaitFor(PACKET_LOGOUT_DONE, REPLY_TIMEOUT)) << leaver.Error();
    ASSERT_TRUE(leaver.WaitFor(PACKET_ACCOUNT_LOGIN_RESULT, REPLY_TIMEOUT)) << leaver.Error();
    leaver.Close();
    roundTrips(5);  // frames enough for the close notice to be handled
    watcher.TakeKept();
  }
  // The writes go through now; a login still held would go ahead at the
  // next frame.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(REPLY_TIMEOUT));
  while (StoredPlace("leaver") != std::vector<std::string>{std::to_string(FIELD_MAP_ID), std::to_string(START_X + 1),
                                                            std::to_string(START_Y)} &&
         std::chrono::steady_clock::now() < deadline) {
    roundTrips(1);
  }
  roundTrips(10);
  for (const Packet& packet : watcher.TakeKept()) {
    EXPECT_NE(packet.type, PACKET_PLAYER_INFO) << "told of a login of the client that left";
    EXPECT_NE(packet.type, PACKET_PLAYER_ON_MAP) << "told of a placement of the client that left";
  }
  EXPECT_EQ(testsupport::CountOccurrences(server_.Output(), "Player login: leaver "), 1) << server_.Output();
  EXPECT_EQ(QueryRow(server_.PlayerDb(), "SELECT status FROM player WHERE name = 'leaver'"),
            std::vector<std::string>{"0"});
}

// Two clients create "Racer" and "rACER" at the same moment: the table's
// check ignores letter case, and so does the check of the creations that
// wait for their row. A new name is a LIKE pattern: one whose wildcards
// match the stored "Racer" is taken too.
TEST_F(PlayerDataTest, NamesThatDifferOnlyInLetterCaseAreCreatedOnce) {
  TestClient clients[2];
  const char* const names[2] = {"Racer", "rACER"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(clients[i].Connect("127.0.0.1", server_.Port(), START_TIMEOUT)) << clients[i].Error();
    const std::string account = std::string("account") + std::to_string(i);
    ASSERT_EQ(DecodeCode(Ask(clients[i], CreateAccountPacket(account, "", PASSWORD), PACKET_ACCOUNT_CREATE_RESULT)),
              std::optional<std::uint8_t>(0));
    ASSERT_EQ(DecodeAccountLogin(Ask(clients[i], LoginAccountPacket(account, PASSWORD), PACKET_ACCOUNT_LOGIN_RESULT))
                  ->code,
              0);
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(clients[i].Send(CreatePlayerPacket(names[i])));
  std::vector<int> codes;
  for (TestClient& client : clients) {
    const std::optional<Packet> reply = client.WaitFor(PACKET_PLAYER_CREATE_RESULT, REPLY_TIMEOUT);
    ASSERT_TRUE(reply) << client.Error();
    codes.push_back(DecodePlayerCreated(*reply)->code);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, 2})) << "one created, the other's name taken";
  EXPECT_EQ(QueryRow(server_.PlayerDb(), "SELECT COUNT(*) FROM player WHERE name LIKE 'racer'"),
            std::vector<std::string>{"1"});
  for (const char* pattern : {"R_cer", "R%", "%a%"}) {
    const std::optional<PlayerCreated> created =
        DecodePlayerCreated(Ask(clients[0], CreatePlayerPacket(pattern), PACKET_PLAYER_CREATE_RESULT));
    ASSERT_TRUE(created) << pattern;
    EXPECT_EQ(created->code, 2) << pattern;
  }
  EXPECT_EQ(QueryRow(server_.PlayerDb(), "SELECT COUNT(*) FROM player"), std::vector<std::string>{"1"});
}

// Inserts the database refuses (a trigger stands in for a full disk): the
// creations waiting on them get the failure code at once, the operator sees
// the failure on the console once, with its count, and the next good
// creation goes through.
TEST_F(PlayerDataTest, RefusedWritesAreAnsweredAtOnceAndShownOnTheConsole) {
  ASSERT_TRUE(server_.Stop(SIGTERM));
  ASSERT_TRUE(RunSql(server_.PlayerDb(),
                     "CREATE TRIGGER refuse_accounts BEFORE INSERT ON account WHEN NEW.name LIKE 'broken%'"
                     " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                     "CREATE TRIGGER refuse_players BEFORE INSERT ON player WHEN NEW.name LIKE 'broken%'"
                     " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  ASSERT_TRUE(server_.Start()) << server_.Output();
  TestClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server_.Port(), START_TIMEOUT)) << client.Error();
  struct Case {
    const char* what;
    Packet request;
    std::uint8_t replyType;
    int code;  // a failure: the time-out's code (6 or 5), given as soon as the insert fails
  } const cases[] = {
      {"a refused account", CreateAccountPacket("broken1", "", PASSWORD), PACKET_ACCOUNT_CREATE_RESULT, 6},
      {"another refused account", CreateAccountPacket("broken2", "", PASSWORD), PACKET_ACCOUNT_CREATE_RESULT, 6},
      {"a good account", CreateAccountPacket("fine", "", PASSWORD), PACKET_ACCOUNT_CREATE_RESULT, 0},
      {"its account login", LoginAccountPacket("fine", PASSWORD), PACKET_ACCOUNT_LOGIN_RESULT, 0},
      {"a refused player", CreatePlayerPacket("broken hero"), PACKET_PLAYER_CREATE_RESULT, 5},
      {"a good player", CreatePlayerPacket("hero"), PACKET_PLAYER_CREATE_RESULT, 0},
  };
  for (const Case& c : cases) {
    const Packet reply = Ask(client, c.request, c.replyType);
    const int code = c.replyType == PACKET_PLAYER_CREATE_RESULT ? DecodePlayerCreated(reply)->code
                                                                : static_cast<int>(reply.payload.at(0));
    EXPECT_EQ(code, c.code) << c.what;
  }
  const std::string console = server_.Output();
  EXPECT_EQ(testsupport::CountOccurrences(console, "Error: The database writer failed "), 1) << console;
  EXPECT_NE(console.find("failed 1 statement(s) since its last report; the last: (disk full)"), std::string::npos)
      << console;
  EXPECT_EQ(QueryRow(server_.PlayerDb(), "SELECT COUNT(*) FROM account"), std::vector<std::string>{"1"});
}

// --- crashes in the middle of walking -------------------------------------------

// The walkers' loop on the field: eight steps east, one south, eight west,
// one north; 18 distinct cells, (2, 2) first.
constexpr int LOOP_LENGTH = 18;
struct Cell {
  int x;
  int y;
};
Cell LoopCell(int index) {
  index %= LOOP_LENGTH;
  if (index <= 8) return {START_X + index, START_Y};
  if (index == 9) return {START_X + 8, START_Y + 1};
  return {START_X + 8 - (index - 9), START_Y + 1};
}
int LoopIndexOf(int x, int y) {
  for (int index = 0; index < LOOP_LENGTH; ++index) {
    if (LoopCell(index).x == x && LoopCell(index).y == y) return index;
  }
  return -1;
}
ScriptValue StepFrom(int index) {
  const Cell from = LoopCell(index);
  const Cell to = LoopCell(index + 1);
  return Step(to.x - from.x, to.y - from.y);
}

using Clock = std::chrono::steady_clock;

struct Walker {
  std::string name;
  TestClient client;
  EnteredPlayer entered;
  int start = 0;                             // loop index where this round began
  std::vector<Clock::time_point> confirmed;  // when each step of this round was answered
};

// Every walker enters at once (each phase sent by all, then awaited by all).
void EnterAll(std::vector<Walker>& walkers, int port, bool isNew) {
  auto each = [&walkers](const std::function<Packet(Walker&)>& request, std::uint8_t replyType,
                         const std::function<void(Walker&, const Packet&)>& check) {
    for (Walker& walker : walkers) ASSERT_TRUE(walker.client.Send(request(walker))) << walker.client.Error();
    for (Walker& walker : walkers) {
      const std::optional<Packet> reply = walker.client.WaitFor(replyType, REPLY_TIMEOUT);
      ASSERT_TRUE(reply) << walker.name << ": " << walker.client.Error();
      check(walker, *reply);
    }
  };
  for (Walker& walker : walkers) {
    walker.client.TakeKept();  // what came before the last crash
    ASSERT_TRUE(walker.client.Connect("127.0.0.1", port, START_TIMEOUT)) << walker.client.Error();
  }
  if (isNew) {
    each([](Walker& w) { return CreateAccountPacket(w.name, "", PASSWORD); }, PACKET_ACCOUNT_CREATE_RESULT,
         [](Walker& w, const Packet& reply) {
           ASSERT_EQ(DecodeCode(reply), std::optional<std::uint8_t>(0)) << w.name;
         });
  }
  each([](Walker& w) { return LoginAccountPacket(w.name, PASSWORD); }, PACKET_ACCOUNT_LOGIN_RESULT,
       [](Walker& w, const Packet& reply) {
         const std::optional<AccountLogin> login = DecodeAccountLogin(reply);
         ASSERT_TRUE(login && login->code == 0) << w.name;
         w.entered.socket = login->socket;
       });
  if (isNew) {
    each([](Walker& w) { return CreatePlayerPacket(w.name); }, PACKET_PLAYER_CREATE_RESULT,
         [](Walker& w, const Packet& reply) { ASSERT_EQ(DecodePlayerCreated(reply)->code, 0) << w.name; });
  }
  each([](Walker& w) { return LoginPlayerPacket(w.name); }, PACKET_PLAYER_LOGIN_RESULT,
       [](Walker& w, const Packet& reply) {
         ASSERT_EQ(DecodePlayerLogin(reply)->code, 0) << w.name;
         ASSERT_TRUE(AwaitPlacement(w.client, w.entered.socket, w.entered)) << w.name << ": " << w.client.Error();
       });
}

// Every walker steps along the loop, each step answered before the next,
// until the connections end.
void WalkUntilTheEnd(std::vector<Walker>& walkers) {
  std::vector<bool> walking(walkers.size(), true);
  for (bool anyone = true; anyone;) {
    anyone = false;
    for (std::size_t i = 0; i < walkers.size(); ++i) {
      Walker& walker = walkers[i];
      const int at = walker.start + static_cast<int>(walker.confirmed.size());
      if (walking[i]) walking[i] = walker.client.Send(ScriptObjectPacket(StepFrom(at)));
    }
    for (std::size_t i = 0; i < walkers.size(); ++i) {
      if (!walking[i]) continue;
      Walker& walker = walkers[i];
      const std::optional<Packet> answer =
          walker.client.WaitFor([](const Packet& packet) { return DecodeWhere(packet).has_value(); }, REPLY_TIMEOUT);
      walker.client.TakeKept();  // the others' moves
      if (!answer) {
        walking[i] = false;
        continue;
      }
      anyone = true;
      const Where where = *DecodeWhere(*answer);
      const Cell expected = LoopCell(walker.start + static_cast<int>(walker.confirmed.size()) + 1);
      ASSERT_EQ(where.result, 0) << walker.name;
      ASSERT_EQ(where.x, expected.x) << walker.name;
      ASSERT_EQ(where.y, expected.y) << walker.name;
      walker.confirmed.push_back(Clock::now());
    }
  }
}

// 20 players walk a fixed loop; the server is killed at a random moment, ten
// times. After each crash every player's stored map and position name a real
// cell, at most nine steps behind the last step it was told of, and the file
// is sound; the next login puts it exactly there. A step answered in the last
// moments before the crash may not have reached the disk yet, so the nine
// steps count from the last answer received WRITE_LAG before the kill.
TEST_F(PlayerDataTest, KilledWhileTwentyPlayersWalkNoOneIsLostOrStranded) {
  constexpr int PLAYERS = 20;
  constexpr int ROUNDS = 10;
  constexpr auto WRITE_LAG = std::chrono::milliseconds(200);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Long enough for a round to pass a save (every tenth step) most times.
  std::uniform_int_distribution<int> killAfterMs(400, 2400);

  std::vector<Walker> walkers(PLAYERS);
  for (int i = 0; i < PLAYERS; ++i) walkers[i].name = "walker" + std::to_string(i);
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(EnterAll(walkers, server_.Port(), round == 0));
    for (Walker& walker : walkers) {
      if (round == 0) {
        ASSERT_EQ(walker.entered.x, START_X);
        ASSERT_EQ(walker.entered.y, START_Y);
      } else {
        // Exactly where it was stored after the last crash.
        const std::vector<std::string> stored = StoredPlace(walker.name);
        ASSERT_EQ(walker.entered.x, std::stoi(stored[1])) << walker.name;
        ASSERT_EQ(walker.entered.y, std::stoi(stored[2])) << walker.name;
      }
      walker.start = LoopIndexOf(walker.entered.x, walker.entered.y);
      ASSERT_GE(walker.start, 0) << walker.name << " at " << walker.entered.x << "," << walker.entered.y;
      walker.confirmed.clear();
    }

    const auto walkingSince = Clock::now();
    const auto killAt = walkingSince + std::chrono::milliseconds(killAfterMs(random));
    std::atomic<Clock::rep> killedAt{0};
    std::thread killer([&] {
      std::this_thread::sleep_until(killAt);
      killedAt = Clock::now().time_since_epoch().count();
      server_.Signal(SIGKILL);
    });
    WalkUntilTheEnd(walkers);
    killer.join();
    ASSERT_TRUE(server_.Stop(SIGKILL));
    const Clock::time_point killed{Clock::duration(killedAt.load())};

    EXPECT_EQ(QueryRow(server_.PlayerDb(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    for (const Walker& walker : walkers) {
      const std::vector<std::string> stored = StoredPlace(walker.name);
      ASSERT_EQ(stored.size(), 3u) << walker.name;
      ASSERT_EQ(stored[0], std::to_string(FIELD_MAP_ID)) << walker.name;
      const int x = std::stoi(stored[1]);
      const int y = std::stoi(stored[2]);
      ASSERT_TRUE(OnFloor(x, y)) << walker.name << " stored at " << x << "," << y;
      const int told = static_cast<int>(walker.confirmed.size());
      const int settled = static_cast<int>(
          std::count_if(walker.confirmed.begin(), walker.confirmed.end(),
                        [&](const Clock::time_point& at) { return at <= killed - WRITE_LAG; }));
      // Steps since the round began that the stored cell may stand for: from
      // nine behind the settled ones to one ahead of all it was told of (a
      // step carried out but not answered before the end).
      bool found = false;
      for (int step = std::max(0, settled - 9); step <= told + 1 && !found; ++step) {
        const Cell cell = LoopCell(walker.start + step);
        found = cell.x == x && cell.y == y;
      }
      EXPECT_TRUE(found) << walker.name << " stored at " << x << "," << y << " after " << told << " steps ("
                         << settled << " settled) from loop cell " << walker.start;
    }
    ASSERT_TRUE(server_.Start()) << server_.Output();
  }
}

}  // namespace
