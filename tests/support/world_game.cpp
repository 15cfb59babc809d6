/*
 * Drives the world game end to end. Step, Gift, Hand and Travel build NATIVE_BROADCAST instances
 * whose subtype the game's script answers, and DecodeWhere reads that answer back. WorldGameServer
 * copies the game at construction, and Start runs vok_server on it. Enter then uses Ask for each
 * login reply and AwaitPlacement for the placement packets, after which Tell can send messages and
 * wait for their Where. QueryRow and RunSql open player.db directly, beside the server or after
 * it.
 */
#include "support/world_game.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace worldgame {

using namespace vokclient;

namespace {

// Start treats the server as running once this line appears in its output.
constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";

// A missing or non-integer member gives -1, the same as Where's defaults.
int IntegerMember(const ScriptValue& value, const char* name) {
  const ScriptValue* member = value.Member(name);
  return member && member->kind == ScriptValue::Kind::Integer ? member->integer : -1;
}

// The pawn id is the payload's first 8 bytes, so shorter payloads are rejected before anything is
// read.
bool IsOwnPawnPacket(const Packet& packet, std::uint8_t type, std::uint64_t pawn) {
  if (packet.type != type || packet.payload.size() < 8) return false;
  PayloadReader in(packet.payload);
  return in.U64() == pawn;
}

}  // namespace

ScriptValue Step(int dx, int dy) {
  return ScriptValue::Instance(NATIVE_BROADCAST, STEP_SUBTYPE)
      .Set("dx", ScriptValue::Integer(dx))
      .Set("dy", ScriptValue::Integer(dy));
}

ScriptValue Gift(int coins, int points, int mint) {
  return ScriptValue::Instance(NATIVE_BROADCAST, GIFT_SUBTYPE)
      .Set("coins", ScriptValue::Integer(coins))
      .Set("points", ScriptValue::Integer(points))
      .Set("mint", ScriptValue::Integer(mint));
}

// The order is sent as its int32 value, e.g. GIVEN_BACK as 7.
ScriptValue Hand(const std::string& to, HandOrder order) {
  return ScriptValue::Instance(NATIVE_BROADCAST, HAND_SUBTYPE)
      .Set("to", ScriptValue::String(to))
      .Set("order", ScriptValue::Integer(static_cast<std::int32_t>(order)));
}

ScriptValue Travel(int instance) {
  return ScriptValue::Instance(NATIVE_BROADCAST, TRAVEL_SUBTYPE).Set("instance", ScriptValue::Integer(instance));
}

std::optional<Where> DecodeWhere(const Packet& packet) {
  const std::optional<ScriptValue> value = DecodeScriptObject(packet);
  if (!value || value->kind != ScriptValue::Kind::Instance || value->subtypeId != WHERE_SUBTYPE) return std::nullopt;
  return Where{IntegerMember(*value, "x"), IntegerMember(*value, "y"), IntegerMember(*value, "result"),
               IntegerMember(*value, "score"), IntegerMember(*value, "coins")};
}

// Only the first row is read; a failed open, a failed prepare or a query with no rows leaves row
// empty. sqlite3_close runs even after a failed open, since the open can still allocate a handle.
std::vector<std::string> QueryRow(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> row;
  // Read-write, so a log left by a crashed server is recovered first.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return row;
}

// The && keeps sqlite3_exec from running when the open failed.
bool RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// folder_ is declared before game_, so the scratch folder exists when game_ is built from it.
WorldGameServer::WorldGameServer() : game_(folder_.File("game")) { testsupport::CopyWorldGame(game_); }

// Each call takes a new port and replaces any earlier process, whose destructor kills it.
bool WorldGameServer::Start(int fps) {
  port_ = testsupport::FreeLoopbackPort();
  process_ = std::make_unique<testsupport::ServerProcess>(
      folder_.Path(), std::vector<std::string>{"-game", game_, "-port", std::to_string(port_), "-fps",
                                               std::to_string(fps)});
  return process_->WaitForOutput(RUNNING_LINE, START_TIMEOUT);
}

// With no started process there is nothing to stop, so it counts as stopped.
bool WorldGameServer::Stop(int signal) {
  if (!process_) return true;
  process_->Signal(signal);
  return process_->WaitForExit(START_TIMEOUT);
}

void WorldGameServer::Signal(int signal) {
  if (process_) process_->Signal(signal);
}

// EXPECT rather than ASSERT, so the test goes on and the caller gets an empty Packet to fail on.
Packet Ask(TestClient& client, const Packet& request, std::uint8_t replyType) {
  std::optional<Packet> reply = client.Ask(request, replyType, REPLY_TIMEOUT);
  EXPECT_TRUE(reply) << client.Error();
  return reply.value_or(Packet{});
}

// Three waits in order, each up to REPLY_TIMEOUT: the player info for this socket gives the pawn
// id, the on-map packet gives x and y, and that pawn's light-range packet ends the placement.
bool AwaitPlacement(TestClient& client, std::uint16_t socket, EnteredPlayer& entered) {
  entered.socket = socket;
  const std::optional<Packet> own = client.WaitFor(
      [socket](const Packet& packet) {
        const auto info = DecodePlayerInfo(packet);
        return info && info->socket == socket;
      },
      REPLY_TIMEOUT);
  if (!own) return false;
  entered.pawn = DecodePlayerInfo(*own)->pawn;
  const std::optional<Packet> onMap = client.WaitFor(
      [socket](const Packet& packet) {
        const auto placed = DecodePlayerOnMap(packet);
        return placed && placed->socket == socket;
      },
      REPLY_TIMEOUT);
  if (!onMap) return false;
  entered.x = DecodePlayerOnMap(*onMap)->x;
  entered.y = DecodePlayerOnMap(*onMap)->y;
  // Its own state is the last of the placement's packets.
  const std::uint64_t pawn = entered.pawn;
  return client
      .WaitFor([pawn](const Packet& packet) { return IsOwnPawnPacket(packet, PACKET_PAWN_LIGHT_RANGE, pawn); },
               REPLY_TIMEOUT)
      .has_value();
}

// Each ASSERT here returns only from Enter, so a caller must check for a fatal failure before
// using entered. The socket comes from the account login reply.
void Enter(TestClient& client, int port, const std::string& name, bool isNew, EnteredPlayer& entered) {
  if (!client.Connected()) {
    ASSERT_TRUE(client.Connect("127.0.0.1", port, START_TIMEOUT)) << client.Error();
  }
  if (isNew) {
    const Packet created = Ask(client, CreateAccountPacket(name, "", "secret"), PACKET_ACCOUNT_CREATE_RESULT);
    ASSERT_EQ(DecodeCode(created), std::optional<std::uint8_t>(0)) << name;
  }
  const std::optional<AccountLogin> login =
      DecodeAccountLogin(Ask(client, LoginAccountPacket(name, "secret"), PACKET_ACCOUNT_LOGIN_RESULT));
  ASSERT_TRUE(login && login->code == 0) << name;
  if (isNew) {
    const std::optional<PlayerCreated> created =
        DecodePlayerCreated(Ask(client, CreatePlayerPacket(name), PACKET_PLAYER_CREATE_RESULT));
    ASSERT_TRUE(created && created->code == 0) << name;
  }
  const std::optional<PlayerLogin> result =
      DecodePlayerLogin(Ask(client, LoginPlayerPacket(name), PACKET_PLAYER_LOGIN_RESULT));
  ASSERT_TRUE(result && result->code == 0) << name;
  ASSERT_TRUE(AwaitPlacement(client, login->socket, entered)) << name << ": " << client.Error();
}

// The first packet that decodes as a Where is taken as the answer.
Where Tell(TestClient& client, const ScriptValue& message) {
  EXPECT_TRUE(client.Send(ScriptObjectPacket(message))) << client.Error();
  const std::optional<Packet> answer =
      client.WaitFor([](const Packet& packet) { return DecodeWhere(packet).has_value(); }, REPLY_TIMEOUT);
  EXPECT_TRUE(answer) << client.Error();
  return answer ? *DecodeWhere(*answer) : Where{};
}

}  // namespace worldgame
