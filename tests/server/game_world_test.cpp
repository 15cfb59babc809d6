// The real vok_server on the world game, played over loopback by test
// clients: the whole road of a player (account, player, map, moves, script
// objects, logout) and what player.db keeps of it, a stop in the middle of
// moves, who sees whose moves on two instances of one map, and requests the
// server must refuse or survive.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/raw_packet.h"
#include "stream/resource.h"
#include "support/client/test_client.h"
#include "support/test_support.h"
#include "support/world_game.h"

using namespace vokclient;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;
using worldgame::FIELD_MAP_ID;
using worldgame::QueryRow;
using worldgame::REPLY_TIMEOUT;
using worldgame::START_TIMEOUT;
using worldgame::START_X;
using worldgame::START_Y;
using worldgame::Step;
using worldgame::STEP_SUBTYPE;
using worldgame::WHERE_SUBTYPE;

namespace {

constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";

// Writes reach player.db from the database thread a pass later: waits until
// the row reads as expected (at most REPLY_TIMEOUT) and gives what it read.
std::vector<std::string> RowOnceWritten(const std::string& path, const std::string& sql,
                                        const std::vector<std::string>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(REPLY_TIMEOUT);
  std::vector<std::string> row = QueryRow(path, sql);
  while (row != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    row = QueryRow(path, sql);
  }
  return row;
}

std::string PlayerRowQuery(const std::string& name) {
  return "SELECT map, posx, posy, status FROM player WHERE name = '" + name + "'";
}

std::vector<std::string> Texts(std::initializer_list<int> numbers) {
  std::vector<std::string> texts;
  for (int number : numbers) texts.push_back(std::to_string(number));
  return texts;
}

// A client that has entered the world as one player.
struct Player {
  TestClient client;
  std::uint16_t socket = 0;
  std::uint64_t pawn = 0;
};

class GameWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = folder_.File("game");
    testsupport::CopyWorldGame(game_);
    Start();
  }

  void Start() {
    port_ = testsupport::FreeLoopbackPort();
    server_ = std::make_unique<ServerProcess>(
        folder_.Path(), std::vector<std::string>{"-game", game_, "-port", std::to_string(port_), "-fps", "50"});
    ASSERT_TRUE(server_->WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server_->Output();
  }

  void Stop(int signal) {
    server_->Signal(signal);
    ASSERT_TRUE(server_->WaitForExit(START_TIMEOUT));
    ASSERT_EQ(server_->ExitCode(), 0) << server_->Output();
  }

  std::string PlayerDb() const { return game_ + "/player.db"; }

  void Connect(TestClient& client) { ASSERT_TRUE(client.Connect("127.0.0.1", port_, START_TIMEOUT)) << client.Error(); }

  // Sends a request and gives its reply of the type wanted.
  static Packet Ask(TestClient& client, const Packet& request, std::uint8_t replyType) {
    std::optional<Packet> reply = client.Ask(request, replyType, REPLY_TIMEOUT);
    EXPECT_TRUE(reply) << client.Error();
    return reply.value_or(Packet{});
  }

  static AccountLogin LogInToAccount(TestClient& client, const std::string& account) {
    const Packet reply = Ask(client, LoginAccountPacket(account, "secret"), PACKET_ACCOUNT_LOGIN_RESULT);
    return DecodeAccountLogin(reply).value_or(AccountLogin{0xFF, 0, {}});
  }

  // Account and player made when new; logged in and placed on the map.
  void Enter(Player& player, const std::string& name, bool isNew = true) {
    Connect(player.client);
    if (isNew) {
      const Packet created = Ask(player.client, CreateAccountPacket(name, "", "secret"), PACKET_ACCOUNT_CREATE_RESULT);
      ASSERT_EQ(DecodeCode(created), std::optional<std::uint8_t>(0));
    }
    const AccountLogin login = LogInToAccount(player.client, name);
    ASSERT_EQ(login.code, 0);
    player.socket = login.socket;
    if (isNew) {
      const Packet created = Ask(player.client, CreatePlayerPacket(name), PACKET_PLAYER_CREATE_RESULT);
      ASSERT_EQ(CodeOf(DecodePlayerCreated(created)), 0);
    }
    const Packet result = Ask(player.client, LoginPlayerPacket(name), PACKET_PLAYER_LOGIN_RESULT);
    ASSERT_EQ(CodeOf(DecodePlayerLogin(result)), 0);
    std::optional<Packet> own = player.client.WaitFor(
        [&](const Packet& packet) {
          const auto info = DecodePlayerInfo(packet);
          return info && info->socket == player.socket;
        },
        REPLY_TIMEOUT);
    ASSERT_TRUE(own) << player.client.Error();
    player.pawn = DecodePlayerInfo(*own)->pawn;
    // Placed: its own state is the last of the login's packets.
    ASSERT_TRUE(WaitForPawnPacket(player.client, PACKET_PAWN_LIGHT_RANGE, player.pawn)) << player.client.Error();
  }

  static std::optional<Packet> WaitForPawnPacket(TestClient& client, std::uint8_t type, std::uint64_t pawn) {
    return client.WaitFor(
        [&](const Packet& packet) {
          if (packet.type != type || packet.payload.size() < 8) return false;
          PayloadReader in(packet.payload);
          return in.U64() == pawn;
        },
        REPLY_TIMEOUT);
  }

  // A decoded reply's code, -1 when no such reply came.
  template <typename Reply>
  static int CodeOf(const std::optional<Reply>& reply) {
    return reply ? reply->code : -1;
  }

  // The result a Where answer carries, -1 when there is none.
  static int ResultOf(const ScriptValue& answer) {
    const ScriptValue* result = answer.Member("result");
    return result ? result->integer : -1;
  }

  // Sends a Step and gives the Where that answers it.
  static ScriptValue StepAndAnswer(TestClient& client, int dx, int dy) {
    EXPECT_TRUE(client.Send(ScriptObjectPacket(Step(dx, dy)))) << client.Error();
    const std::optional<Packet> answer = client.WaitFor(PACKET_SCRIPT_OBJECT, REPLY_TIMEOUT);
    EXPECT_TRUE(answer) << client.Error();
    return answer ? DecodeScriptObject(*answer).value_or(ScriptValue()) : ScriptValue();
  }

  static PawnPosition Moved(TestClient& client, std::uint64_t pawn) {
    const std::optional<Packet> packet = WaitForPawnPacket(client, PACKET_PAWN_POSITION, pawn);
    EXPECT_TRUE(packet) << client.Error();
    return packet ? DecodePawnPosition(*packet).value_or(PawnPosition{}) : PawnPosition{};
  }

  static void LogOut(Player& player) {
    const Packet done = Ask(player.client, LogoutPacket(), PACKET_LOGOUT_DONE);
    EXPECT_EQ(DecodeLoggedOut(done), std::optional<std::uint16_t>(player.socket));
  }

  ScratchFolder folder_;
  std::string game_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

std::vector<int> Types(const std::vector<Packet>& packets) {
  std::vector<int> types;
  for (const Packet& packet : packets) types.push_back(packet.type);
  return types;
}

TEST_F(GameWorldTest, APlayerEntersMovesTalksToTheScriptAndLeavesItsRowBehind) {
  TestClient client;
  Connect(client);
  EXPECT_EQ(DecodeCode(Ask(client, CreateAccountPacket("ann", "ann@example.org", "secret"),
                           PACKET_ACCOUNT_CREATE_RESULT)),
            std::optional<std::uint8_t>(0));
  const AccountLogin account = LogInToAccount(client, "ann");
  ASSERT_EQ(account.code, 0);
  EXPECT_TRUE(account.players.empty());
  const std::optional<PlayerCreated> created =
      DecodePlayerCreated(Ask(client, CreatePlayerPacket("Ann"), PACKET_PLAYER_CREATE_RESULT));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->code, 0);
  EXPECT_EQ(created->name, "Ann");

  // The login's packets, in order, up to the player's own state on the map.
  ASSERT_TRUE(client.Send(LoginPlayerPacket("Ann")));
  std::vector<Packet> login;
  while (login.empty() || login.back().type != PACKET_PAWN_LIGHT_RANGE) {
    std::optional<Packet> next = client.Next(REPLY_TIMEOUT);
    ASSERT_TRUE(next) << client.Error();
    login.push_back(*next);
  }
  ASSERT_EQ(Types(login), (std::vector<int>{PACKET_PLAYER_INFO, PACKET_PLAYER_LOGIN_RESULT, PACKET_PLAYER_ON_MAP,
                                            PACKET_PAWNS_ADDED, PACKET_PAWNS_ADDED, PACKET_PAWN_VISIBILITY,
                                            PACKET_PAWN_STATE, PACKET_PAWN_LIGHT_RANGE}));
  const PlayerInfo info = DecodePlayerInfo(login[0]).value();
  EXPECT_EQ(info.name, "Ann");
  EXPECT_EQ(info.socket, account.socket);
  const PlayerLogin result = DecodePlayerLogin(login[1]).value();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.socket, account.socket);
  const PlayerOnMap onMap = DecodePlayerOnMap(login[2]).value();
  EXPECT_EQ(onMap.socket, account.socket);
  EXPECT_EQ(onMap.mapId, FIELD_MAP_ID);
  EXPECT_EQ(onMap.x, START_X);
  EXPECT_EQ(onMap.y, START_Y);
  for (const Packet* added : {&login[3], &login[4]}) {
    const std::vector<PawnRecord> records = DecodePawnsAdded(*added).value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pawn, info.pawn);
    EXPECT_EQ(records[0].x, START_X);
    EXPECT_EQ(records[0].y, START_Y);
    EXPECT_TRUE(records[0].visible);
  }
  for (std::size_t i = 5; i < login.size(); ++i) EXPECT_EQ(DecodePawnValue(login[i])->pawn, info.pawn);

  // A Step moves the pawn; the script answers with a Where.
  const ScriptValue answer = StepAndAnswer(client, 1, 0);
  EXPECT_EQ(answer.kind, ScriptValue::Kind::Instance);
  EXPECT_EQ(answer.classId, NATIVE_BROADCAST);
  EXPECT_EQ(answer.subtypeId, WHERE_SUBTYPE);
  ASSERT_TRUE(answer.Member("x") && answer.Member("y") && answer.Member("result"));
  EXPECT_EQ(answer.Member("x")->integer, START_X + 1);
  EXPECT_EQ(answer.Member("y")->integer, START_Y);
  EXPECT_EQ(answer.Member("result")->integer, 0);
  const PawnPosition moved = Moved(client, info.pawn);
  EXPECT_EQ(moved.x, START_X + 1);
  EXPECT_EQ(moved.y, START_Y);
  // Into the wall: refused, and the pawn stays.
  EXPECT_EQ(ResultOf(StepAndAnswer(client, 0, -2)), 5) << "farther than one tile";
  EXPECT_EQ(ResultOf(StepAndAnswer(client, 0, -1)), 0);
  EXPECT_EQ(ResultOf(StepAndAnswer(client, 0, -1)), 2) << "the wall's tile collision";

  const std::optional<std::uint16_t> loggedOut =
      DecodeLoggedOut(Ask(client, LogoutPacket(), PACKET_LOGOUT_DONE));
  EXPECT_EQ(loggedOut, std::optional<std::uint16_t>(account.socket));

  EXPECT_EQ(QueryRow(PlayerDb(), "SELECT name, email FROM account"),
            (std::vector<std::string>{"ann", "ann@example.org"}));
  EXPECT_EQ(RowOnceWritten(PlayerDb(), PlayerRowQuery("Ann"), Texts({FIELD_MAP_ID, START_X + 1, START_Y - 1, 0})),
            Texts({FIELD_MAP_ID, START_X + 1, START_Y - 1, 0}));
}

// A stop is a logout for every player still connected: its last position is
// stored, whatever its count of moves since the last save.
TEST_F(GameWorldTest, AStopInTheMiddleOfMovesKeepsTheLastPosition) {
  Player bob;
  Enter(bob, "bob");
  // Moves one at a time, each confirmed, then one more sent with the stop:
  // the stored position is the last confirmed one, or the move after it
  // when the server carried that out.
  constexpr int CONFIRMED_MOVES = 6;
  for (int i = 0; i < CONFIRMED_MOVES; ++i) ASSERT_EQ(ResultOf(StepAndAnswer(bob.client, 1, 0)), 0);
  const int confirmedX = START_X + CONFIRMED_MOVES;
  ASSERT_TRUE(bob.client.Send(ScriptObjectPacket(Step(1, 0))));
  Stop(SIGTERM);
  bool lastMoveSeen = false;
  while (std::optional<Packet> packet = bob.client.Next(REPLY_TIMEOUT)) {
    const auto position = DecodePawnPosition(*packet);
    if (position && position->pawn == bob.pawn && position->x == confirmedX + 1) lastMoveSeen = true;
  }
  EXPECT_FALSE(bob.client.Connected()) << "the server closes its connections when it stops";

  const std::vector<std::string> stored = QueryRow(PlayerDb(), PlayerRowQuery("bob"));
  ASSERT_EQ(stored.size(), 4u);
  const int storedX = std::stoi(stored[1]);
  if (lastMoveSeen) {
    EXPECT_EQ(storedX, confirmedX + 1);
  }
  EXPECT_TRUE(storedX == confirmedX || storedX == confirmedX + 1) << "stored x " << storedX;
  EXPECT_EQ(stored[0], std::to_string(FIELD_MAP_ID));
  EXPECT_EQ(stored[2], std::to_string(START_Y));

  // Back after the restart, the player stands where it was stored.
  Start();
  Player again;
  Connect(again.client);
  ASSERT_EQ(LogInToAccount(again.client, "bob").code, 0);
  ASSERT_TRUE(again.client.Send(LoginPlayerPacket("bob")));
  const std::optional<Packet> onMap = again.client.WaitFor(PACKET_PLAYER_ON_MAP, REPLY_TIMEOUT);
  ASSERT_TRUE(onMap) << again.client.Error();
  const std::optional<PlayerOnMap> placed = DecodePlayerOnMap(*onMap);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->x, storedX);
  EXPECT_EQ(placed->y, START_Y);
}

TEST_F(GameWorldTest, PlayersSeeTheMovesOfTheirInstanceOnly) {
  Player ann;
  Player bob;
  Player far;  // its name puts it on instance 1 of the same map
  Enter(ann, "ann");
  Enter(bob, "bob");
  Enter(far, "faraway");

  // Each sees the other's pawn arrive, and its moves.
  std::optional<Packet> bobArrives = ann.client.WaitFor(
      [&](const Packet& packet) {
        const auto records = DecodePawnsAdded(packet);
        return records && records->size() == 1 && records->front().pawn == bob.pawn;
      },
      REPLY_TIMEOUT);
  EXPECT_TRUE(bobArrives) << ann.client.Error();
  ASSERT_EQ(ResultOf(StepAndAnswer(ann.client, 1, 0)), 0);
  EXPECT_EQ(Moved(bob.client, ann.pawn).x, START_X + 1);
  ASSERT_EQ(ResultOf(StepAndAnswer(bob.client, 0, 1)), 0);
  EXPECT_EQ(Moved(ann.client, bob.pawn).y, START_Y + 1);

  // The far player's own move comes after theirs: had it been sent theirs,
  // they would have come first.
  ASSERT_EQ(ResultOf(StepAndAnswer(far.client, 1, 1)), 0);
  EXPECT_EQ(Moved(far.client, far.pawn).x, START_X + 1);
  for (const Packet& packet : far.client.Kept()) {
    if (const auto position = DecodePawnPosition(packet)) {
      EXPECT_NE(position->pawn, ann.pawn);
      EXPECT_NE(position->pawn, bob.pawn);
    }
    if (const auto records = DecodePawnsAdded(packet)) {
      for (const PawnRecord& record : *records) {
        EXPECT_NE(record.pawn, ann.pawn);
        EXPECT_NE(record.pawn, bob.pawn);
      }
    }
  }
  for (const Packet& packet : ann.client.Kept()) {
    if (const auto position = DecodePawnPosition(packet)) {
      EXPECT_NE(position->pawn, far.pawn);
    }
  }
}

// A value nested deeper than any reader goes: arrays in arrays.
ScriptValue Nested(int depth) {
  ScriptValue value = ScriptValue::Integer(1);
  for (int i = 0; i < depth; ++i) {
    ScriptValue outer;
    outer.kind = ScriptValue::Kind::Array;
    outer.elements.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Hostile packet 26 payloads: counts far beyond the bytes sent, and nesting.
std::vector<Bytes> HostileScriptObjects() {
  std::vector<Bytes> payloads;
  for (std::uint32_t tag : {TAG_ARRAY, TAG_TABLE}) {
    payloads.push_back(PayloadWriter().U32(tag).U32(0xFFFFFFFFu).U32(TAG_INTEGER).U32(1).Payload());
    // The same inside a Step the script would run.
    PayloadWriter step;
    step.U32(TAG_INSTANCE).U32(NATIVE_BROADCAST).U32(STEP_SUBTYPE);
    step.U32(tag).String("dx").U32(0x7FFFFFFFu).U32(0);
    payloads.push_back(step.Payload());
  }
  // Arrays nested in one full packet, each claiming as many elements as the
  // bytes after its count could hold on their own.
  PayloadWriter wide;
  const std::uint32_t payloadBytes = MAX_PACKET_SIZE - PACKET_HEADER_SIZE;
  for (std::uint32_t level = 1; level <= 64; ++level) wide.U32(TAG_ARRAY).U32((payloadBytes - 8 * level) / 4);
  Bytes widePayload = wide.Payload();
  widePayload.resize(payloadBytes, 0);
  payloads.push_back(widePayload);
  PayloadWriter deep;
  WriteTagged(deep, Nested(5000));
  payloads.push_back(deep.Payload());
  PayloadWriter deepStep;
  WriteTagged(deepStep, Step(0, 0).Set("dy", Nested(5000)));
  payloads.push_back(deepStep.Payload());
  return payloads;
}

TEST_F(GameWorldTest, RefusesRequestsOutOfTurnAndSurvivesHostileScriptObjects) {
  TestClient stranger;
  Connect(stranger);
  const std::optional<PlayerLogin> early =
      DecodePlayerLogin(Ask(stranger, LoginPlayerPacket("nobody"), PACKET_PLAYER_LOGIN_RESULT));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->code, 1) << "a player login before an account login";
  ASSERT_EQ(DecodeCode(Ask(stranger, CreateAccountPacket("eve", "", "right"), PACKET_ACCOUNT_CREATE_RESULT)),
            std::optional<std::uint8_t>(0));
  EXPECT_EQ(DecodeCode(Ask(stranger, LoginAccountPacket("eve", "wrong"), PACKET_ACCOUNT_LOGIN_RESULT)),
            std::optional<std::uint8_t>(5));
  // Hostile objects from a socket that has no player yet.
  for (const Bytes& payload : HostileScriptObjects()) ASSERT_TRUE(stranger.Send(Packet{PACKET_SCRIPT_OBJECT, payload}));

  Player ann;
  Enter(ann, "ann");
  for (const Bytes& payload : HostileScriptObjects()) ASSERT_TRUE(ann.client.Send(Packet{PACKET_SCRIPT_OBJECT, payload}));
  // The server is still there, and the player still gets its answers.
  const ScriptValue answer = StepAndAnswer(ann.client, 1, 0);
  ASSERT_TRUE(answer.Member("result") && answer.Member("x"));
  EXPECT_EQ(answer.Member("result")->integer, 0);
  EXPECT_EQ(answer.Member("x")->integer, START_X + 1) << "no hostile Step moved the pawn";
  EXPECT_FALSE(server_->WaitForExit(0.0));
}

}  // namespace
