// The packets of a scripted scene, pinned: the real vok_server on the golden
// game (tests/support/golden-game), four clients over loopback, and every
// packet each client receives, in its order, compared line by line with
// golden_packets.txt. Logins, steps that move or collide (with a wall, a
// player, the walker, too far), the walker's way round a wall, chat to a map,
// a pose with its regional property, a player on another instance, a logout
// and a dropped connection.
//
// Each step is one request. Its effects are complete once a packet the step
// must end with has arrived (the answer to a message, the reply to a
// request); then every connected client sends a patch-information request
// (packet 1), and what it receives before the reply (packet 2) is that
// client's share of the step. Nothing in the game's scripts depends on the
// clock, so the recording is the same on every run.
//
// Socket numbers and universal ids are the server's own handles, not part of
// what the game means: each is written as an alias (s1, s2, ... and u1, u2,
// ...) given in order of first appearance, so the recording pins which
// packets name the same player or pawn without pinning the numbers.
//
// When the server's packets are meant to change, record the scene again:
// VOK_GOLDEN_RECORD=1 ./server_golden_packets_test writes golden_packets.txt
// in the source tree; review its diff like code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/client/test_client.h"
#include "support/test_support.h"

using namespace vokclient;
using testsupport::ScratchFolder;
using testsupport::ServerProcess;

namespace {

constexpr double START_TIMEOUT = 30.0;  // generous for a loaded machine and the sanitizer build
constexpr double REPLY_TIMEOUT = 20.0;
constexpr int RECEIVE_SLICE_MS = 50;
constexpr const char* RUNNING_LINE = "Frame info displayed every: 15s";

// The golden game's message classes (tests/support/golden-game/db).
constexpr std::int32_t STEP_SUBTYPE = 1;
constexpr std::int32_t CHAT_SUBTYPE = 3;
constexpr std::int32_t NUDGE_SUBTYPE = 4;
constexpr std::int32_t POSE_SUBTYPE = 5;

// The clients, in the order they connect and are read.
enum Who { ANN, BOB, CAT, FARDAN, CLIENTS };
const char* const NAMES[CLIENTS] = {"ann", "bob", "cat", "fardan"};

// ---- rendering -------------------------------------------------------------

// Aliases for socket numbers and universal ids, by first appearance.
class Aliases {
 public:
  std::string Socket(std::uint64_t socket) { return Alias(sockets_, socket, "s"); }
  std::string Id(std::uint64_t id) { return Alias(ids_, id, "u"); }

 private:
  static std::string Alias(std::map<std::uint64_t, int>& known, std::uint64_t value, const char* prefix) {
    const auto found = known.emplace(value, static_cast<int>(known.size()) + 1).first;
    return prefix + std::to_string(found->second);
  }
  std::map<std::uint64_t, int> sockets_;
  std::map<std::uint64_t, int> ids_;
};

std::string Hex(const Bytes& bytes) {
  std::ostringstream text;
  text << std::hex << std::setfill('0');
  for (std::uint8_t byte : bytes) text << std::setw(2) << static_cast<int>(byte);
  return text.str();
}

// A serialized value: what it says, then a hash of its exact bytes.
std::string ValueText(const Bytes& bytes) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  PayloadReader in(bytes);
  const std::optional<ScriptValue> value = ReadTagged(in);
  std::ostringstream text;
  text << (value && in.Done() ? Describe(*value) : "(" + Hex(bytes) + ")") << " #" << std::hex << std::setw(8)
       << std::setfill('0') << hash;
  return text.str();
}

Bytes Rest(const Packet& packet, const PayloadReader& in) {
  return Bytes(packet.payload.end() - static_cast<std::ptrdiff_t>(in.Remaining()), packet.payload.end());
}

// One line per packet: its type and every payload field, handles aliased. A
// payload cut short or with bytes past its fields shows them in hex.
std::string Render(const Packet& packet, Aliases& aliases) {
  PayloadReader in(packet.payload);
  std::ostringstream text;
  text << static_cast<int>(packet.type);
  const auto u8 = [&in] { return static_cast<int>(in.U8()); };
  switch (packet.type) {
    case PACKET_PATCH_INFO: {
      const std::string server = in.String();
      const std::string path = in.String();
      text << " server=" << server << " path=" << path << " port=" << in.U16();
      break;
    }
    case PACKET_ACCOUNT_CREATE_RESULT:
      text << " code=" << u8();
      break;
    case PACKET_ACCOUNT_LOGIN_RESULT: {
      const int code = u8();
      text << " code=" << code;
      if (code != 0 || !in.Ok()) break;
      text << " socket=" << aliases.Socket(in.U16()) << " players=[";
      const int count = u8();
      for (int i = 0; i < count && in.Ok(); ++i) text << (i ? ", " : "") << in.String();
      text << "]";
      break;
    }
    case PACKET_PLAYER_CREATE_RESULT: {
      const int code = u8();
      text << " code=" << code << " name=" << in.String();
      break;
    }
    case PACKET_PLAYER_LOGIN_RESULT: {
      const std::string socket = aliases.Socket(in.U16());
      text << " socket=" << socket << " code=" << u8();
      break;
    }
    case PACKET_LOGOUT_DONE:
      text << " socket=" << aliases.Socket(in.U16());
      break;
    case PACKET_PLAYER_INFO: {
      const std::string name = in.String();
      const std::string socket = aliases.Socket(in.U16());
      text << " name=" << name << " socket=" << socket << " pawn=" << aliases.Id(in.U64());
      break;
    }
    case PACKET_PLAYER_ON_MAP: {
      const std::string socket = aliases.Socket(in.U16());
      const int mapId = in.U16();
      const std::string map = aliases.Id(in.U64());
      const int x = in.U16();
      text << " socket=" << socket << " map=" << mapId << " " << map << " at=" << x << "," << in.U16();
      break;
    }
    case PACKET_PROPERTY_UPDATE: {
      const std::string object = aliases.Id(in.U64());
      text << " object=" << object << " property=" << in.U32();
      if (in.Ok()) text << " value=" << ValueText(Rest(packet, in));
      return text.str();
    }
    case PACKET_INVENTORY_ITEM: {
      const std::string pawn = aliases.Id(in.U64());
      const std::string item = aliases.Id(in.U64());
      const std::uint32_t itemClass = in.U32();
      text << " pawn=" << pawn << " item=" << item << " class=" << itemClass << " added=" << u8();
      break;
    }
    case PACKET_PAWNS_REMOVED:
      text << " pawn=" << aliases.Id(in.U64());
      break;
    case PACKET_PAWNS_ADDED: {
      const std::uint32_t count = in.U32();
      text << " count=" << count;
      for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
        const std::string pawn = aliases.Id(in.U64());
        const int kind = u8();
        const std::uint32_t pawnClass = in.U32();
        const int x = in.U16();
        const int y = in.U16();
        const int visible = u8();
        const int moveType = in.U16();
        const int light = in.U16();
        text << " [" << pawn << " kind=" << kind << " class=" << pawnClass << " at=" << x << "," << y
             << " visible=" << visible << " move=" << moveType << " light=" << light << " state=" << in.U16() << "]";
      }
      break;
    }
    case PACKET_PAWN_POSITION: {
      const std::string pawn = aliases.Id(in.U64());
      const int x = in.U16();
      text << " pawn=" << pawn << " at=" << x << "," << in.U16();
      break;
    }
    case PACKET_PAWN_LIGHT_RANGE:
    case PACKET_PAWN_MOVE_TYPE:
    case PACKET_PAWN_STATE: {
      const std::string pawn = aliases.Id(in.U64());
      text << " pawn=" << pawn << " value=" << in.U16();
      break;
    }
    case PACKET_PAWN_VISIBILITY: {
      const std::string pawn = aliases.Id(in.U64());
      text << " pawn=" << pawn << " visible=" << u8();
      break;
    }
    case PACKET_SCRIPT_OBJECT:
      text << " " << ValueText(packet.payload);
      return text.str();
    default:
      break;
  }
  if (!in.Ok()) return text.str() + " cut short: " + Hex(packet.payload);
  if (in.Remaining() > 0) text << " then " << Hex(Rest(packet, in));
  return text.str();
}

// ---- the scene -------------------------------------------------------------

// One request of the scene, and the packet that shows it carried out.
struct SceneStep {
  std::string title;
  Who actor;
  std::optional<Packet> request;  // none: the actor closes its connection
  std::uint8_t doneType;
  Who doneAt;  // who receives that packet
};

Packet Message(std::int32_t subtype, std::initializer_list<std::pair<const char*, ScriptValue>> fields) {
  ScriptValue value = ScriptValue::Instance(NATIVE_BROADCAST, subtype);
  for (const auto& field : fields) value.Set(field.first, field.second);
  return ScriptObjectPacket(value);
}

SceneStep Step(Who who, int dx, int dy, const std::string& why) {
  return {std::string(NAMES[who]) + " steps by " + std::to_string(dx) + "," + std::to_string(dy) + ": " + why, who,
          Message(STEP_SUBTYPE, {{"dx", ScriptValue::Integer(dx)}, {"dy", ScriptValue::Integer(dy)}}),
          PACKET_SCRIPT_OBJECT, who};
}

SceneStep Nudge(Who who, const std::string& why) {
  return {std::string(NAMES[who]) + " nudges the walker: " + why, who, Message(NUDGE_SUBTYPE, {}),
          PACKET_SCRIPT_OBJECT, who};
}

// A new account and player, logged in and placed on its start tile.
void Enter(std::vector<SceneStep>& scene, Who who) {
  const std::string name = NAMES[who];
  scene.push_back({name + " creates an account", who, CreateAccountPacket(name, name + "@example.org", "secret"),
                   PACKET_ACCOUNT_CREATE_RESULT, who});
  scene.push_back(
      {name + " logs in to it", who, LoginAccountPacket(name, "secret"), PACKET_ACCOUNT_LOGIN_RESULT, who});
  scene.push_back({name + " creates a player", who, CreatePlayerPacket(name), PACKET_PLAYER_CREATE_RESULT, who});
  scene.push_back({name + " logs the player in", who, LoginPlayerPacket(name), PACKET_PLAYER_ON_MAP, who});
}

// ann (2,1), bob (3,1) and later cat (7,1) on the public instance of the
// field, fardan (2,1) on instance 1; the walker starts at (6,3) and goes
// below the wall at (5,2)-(5,3) to (4,3). ann ends up beside bob, who
// blocks her until he has logged out.
std::vector<SceneStep> Scene() {
  std::vector<SceneStep> scene;
  Enter(scene, ANN);
  Enter(scene, BOB);
  Enter(scene, FARDAN);
  scene.push_back(Step(ANN, 1, 0, "bob stands there"));
  scene.push_back(Step(ANN, 0, 1, "free"));
  scene.push_back(Step(ANN, -1, 0, "free"));
  scene.push_back(Step(ANN, -1, 0, "into the wall"));
  scene.push_back(Step(BOB, 2, 0, "too far"));
  scene.push_back(Step(BOB, 1, 1, "a diagonal step"));
  for (int i = 0; i < 4; ++i) scene.push_back(Nudge(ANN, "round the wall"));
  scene.push_back(Nudge(ANN, "at its goal"));
  scene.push_back(Step(BOB, 0, 1, "the walker stands there"));
  scene.push_back({"ann says hello", ANN,
                   Message(CHAT_SUBTYPE, {{"text", ScriptValue::String("hello")}}), PACKET_SCRIPT_OBJECT, ANN});
  scene.push_back({"bob poses", BOB, Message(POSE_SUBTYPE, {{"state", ScriptValue::Integer(2)}}),
                   PACKET_SCRIPT_OBJECT, BOB});
  Enter(scene, CAT);
  scene.push_back(Step(CAT, -1, 0, "free"));
  scene.push_back(Step(FARDAN, 1, 0, "free, on its own instance"));
  scene.push_back(Step(ANN, 1, 0, "free"));
  scene.push_back(Step(ANN, 1, 0, "free"));
  scene.push_back(Step(ANN, 1, 0, "bob stands there"));
  scene.push_back({"bob logs out", BOB, LogoutPacket(), PACKET_LOGOUT_DONE, BOB});
  scene.push_back(Step(ANN, 1, 0, "where bob stood"));
  scene.push_back({"cat's connection drops", CAT, std::nullopt, PACKET_PAWNS_REMOVED, ANN});
  return scene;
}

// ---- the run -----------------------------------------------------------------

struct Client {
  TestClient connection;
  std::vector<Packet> received;  // not yet given to a step
};

class GoldenPacketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string game = folder_.File("game");
    std::filesystem::copy(VOK_GOLDEN_GAME_DIR, game, std::filesystem::copy_options::recursive);
    port_ = testsupport::FreeLoopbackPort();
    server_ = std::make_unique<ServerProcess>(
        folder_.Path(), std::vector<std::string>{"-game", game, "-port", std::to_string(port_), "-fps", "50"});
    ASSERT_TRUE(server_->WaitForOutput(RUNNING_LINE, START_TIMEOUT)) << server_->Output();
    // All connect first, so the server numbers them in this order.
    for (Client& client : clients_) {
      ASSERT_TRUE(client.connection.Connect("127.0.0.1", port_, START_TIMEOUT)) << client.connection.Error();
    }
  }

  // Receives until a packet of that type is among the client's received
  // packets; false on time-out or a lost connection.
  static bool AwaitType(Client& client, std::uint8_t type) {
    const auto has = [&] {
      for (const Packet& packet : client.received) {
        if (packet.type == type) return true;
      }
      return false;
    };
    for (int waited = 0; !has(); waited += RECEIVE_SLICE_MS) {
      if (waited > REPLY_TIMEOUT * 1000 || !client.connection.Receive(RECEIVE_SLICE_MS)) return false;
      for (Packet& packet : client.connection.TakeKept()) client.received.push_back(std::move(packet));
    }
    return true;
  }

  // Runs one step and appends its lines: every connected client's packets up
  // to its barrier reply, clients in order.
  void Play(const SceneStep& step, Aliases& aliases, std::vector<std::string>& lines) {
    Client& actor = clients_[step.actor];
    if (step.request) {
      ASSERT_TRUE(actor.connection.Send(*step.request)) << step.title << ": " << actor.connection.Error();
    } else {
      actor.connection.Close();
    }
    ASSERT_TRUE(AwaitType(clients_[step.doneAt], step.doneType))
        << step.title << ": no packet " << static_cast<int>(step.doneType) << " for " << NAMES[step.doneAt] << " ("
        << clients_[step.doneAt].connection.Error() << ")";
    for (Client& client : clients_) {
      if (client.connection.Connected()) {
        ASSERT_TRUE(client.connection.Send(Packet{PACKET_PATCH_INFO_REQUEST, {}})) << client.connection.Error();
      }
    }
    lines.push_back("== " + step.title);
    for (int who = 0; who < CLIENTS; ++who) {
      Client& client = clients_[who];
      if (!client.connection.Connected()) continue;
      ASSERT_TRUE(AwaitType(client, PACKET_PATCH_INFO))
          << step.title << ": no barrier reply for " << NAMES[who] << " (" << client.connection.Error() << ")";
      std::size_t used = 0;
      while (client.received[used].type != PACKET_PATCH_INFO) {
        lines.push_back(std::string(NAMES[who]) + " " + Render(client.received[used++], aliases));
      }
      client.received.erase(client.received.begin(), client.received.begin() + static_cast<std::ptrdiff_t>(used + 1));
    }
  }

  ScratchFolder folder_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  Client clients_[CLIENTS];
};

// The recording's packet and step lines, each with its line number in the
// file.
struct Recording {
  std::vector<std::string> lines;
  std::vector<int> numbers;
};

Recording ReadRecording(const std::string& path) {
  Recording recording;
  std::ifstream file(path);
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    recording.lines.push_back(line);
    recording.numbers.push_back(number);
  }
  return recording;
}

void WriteRecording(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream file(path);
  file << "# Every packet each client of the golden scene receives, step by step\n"
          "# (tests/server/golden_packets_test.cpp). Socket numbers (s1, ...) and\n"
          "# universal ids (u1, ...) are aliases in order of first appearance; a\n"
          "# serialized value ends with a hash of its bytes.\n";
  for (const std::string& line : lines) file << line << "\n";
}

// The step title above line index, for the failure message.
std::string StepOf(const std::vector<std::string>& lines, std::size_t index) {
  for (std::size_t i = std::min(index, lines.size()); i-- > 0;) {
    if (lines[i].rfind("== ", 0) == 0) return lines[i].substr(3);
  }
  return "(before the first step)";
}

TEST_F(GoldenPacketsTest, EachClientReceivesTheRecordedPacketsInOrder) {
  Aliases aliases;
  std::vector<std::string> lines;
  for (const SceneStep& step : Scene()) {
    Play(step, aliases, lines);
    if (HasFatalFailure()) return;
  }

  if (std::getenv("VOK_GOLDEN_RECORD")) {
    WriteRecording(VOK_GOLDEN_RECORDING, lines);
    GTEST_SKIP() << "recorded " << lines.size() << " lines into " << VOK_GOLDEN_RECORDING;
  }
  const Recording recording = ReadRecording(VOK_GOLDEN_RECORDING);
  const std::vector<std::string>& expected = recording.lines;
  ASSERT_FALSE(expected.empty()) << "no recording at " << VOK_GOLDEN_RECORDING;
  std::size_t same = 0;
  while (same < lines.size() && same < expected.size() && lines[same] == expected[same]) ++same;
  if (same == lines.size() && same == expected.size()) return;
  const std::string actualPath = std::filesystem::absolute("golden_packets.actual.txt").string();
  WriteRecording(actualPath, lines);
  FAIL() << "the packets differ from the recording first in step \"" << StepOf(expected, same) << "\":\n"
         << "  recorded: " << (same < expected.size() ? expected[same] : "(nothing more)")
         << (same < expected.size() ? " (line " + std::to_string(recording.numbers[same]) + ")" : "") << "\n"
         << "  received: " << (same < lines.size() ? lines[same] : "(nothing more)") << "\n"
         << "the whole run is in " << actualPath << " (diff it with " << VOK_GOLDEN_RECORDING << ")";
}

}  // namespace
