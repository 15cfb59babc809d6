// vok_client [-host h] [-port p] account password player
//
// A command-line game client for the demo game: creates the account and the
// player when they do not exist yet, logs in, prints in plain words what the
// server sends and reads commands from standard input (type "help").
#include "support/client/test_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "world/player/accounts.h"

using namespace vokclient;

namespace {

constexpr double REPLY_TIMEOUT_SECONDS = 15.0;
constexpr int DEFAULT_PORT = 58888;

// The demo's message classes, subtypes of vokBroadcast by the ids its
// types.db gives them.
constexpr std::int32_t MOVE_SUBTYPE = 1;
constexpr std::int32_t CHAT_SUBTYPE = 2;

// Codes of the account and player replies that the entry steps act on.
constexpr std::uint8_t OK = 0;

const char* const HELP =
    "Commands:\n"
    "  move DX DY   step by DX, DY (one tile in any direction)\n"
    "  to X Y       walk to X, Y along a path\n"
    "  say TEXT     say something to the players on your map\n"
    "  quit         log out and end (also: logout, or the end of the input)\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = DEFAULT_PORT;
  std::string account;
  std::string password;
  std::string player;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-host" || arg == "-port") && i + 1 < argc) {
      if (arg == "-host") options.host = argv[++i];
      else options.port = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() != 3 || options.port <= 0 || options.port > 65535) return false;
  options.account = words[0];
  options.password = words[1];
  options.player = words[2];
  return true;
}

// Sends a request and waits for its reply; prints why when none comes.
std::optional<Packet> Ask(TestClient& client, const Packet& request, std::uint8_t replyType) {
  std::optional<Packet> reply = client.Ask(request, replyType, REPLY_TIMEOUT_SECONDS);
  if (!reply) std::cerr << "vok_client: " << client.Error() << "\n";
  return reply;
}

std::optional<AccountLogin> LogInToAccount(TestClient& client, const Options& options) {
  std::optional<Packet> reply = Ask(client, LoginAccountPacket(options.account, options.password),
                                    PACKET_ACCOUNT_LOGIN_RESULT);
  return reply ? DecodeAccountLogin(*reply) : std::nullopt;
}

// Account login, creating the account first when there is none.
bool EnterAccount(TestClient& client, const Options& options, AccountLogin& login) {
  std::optional<AccountLogin> answer = LogInToAccount(client, options);
  if (answer && answer->code == ACCOUNT_LOGIN_NOT_FOUND) {
    std::cout << "Creating account " << options.account << "\n";
    std::optional<Packet> created = Ask(client, CreateAccountPacket(options.account, "", options.password),
                                        PACKET_ACCOUNT_CREATE_RESULT);
    const std::optional<std::uint8_t> code = created ? DecodeCode(*created) : std::nullopt;
    if (code != OK) {
      std::cerr << "vok_client: the account could not be created (code " << (code ? int(*code) : -1) << ")\n";
      return false;
    }
    answer = LogInToAccount(client, options);
  }
  if (!answer || answer->code != OK) {
    std::cerr << "vok_client: account login failed (code " << (answer ? int(answer->code) : -1) << ")\n";
    return false;
  }
  login = *answer;
  return true;
}

// Player login, creating the player first when the account has none of
// that name.
bool EnterWorld(TestClient& client, const Options& options, const AccountLogin& account) {
  bool known = false;
  for (const std::string& name : account.players) known = known || name == options.player;
  if (!known) {
    std::cout << "Creating player " << options.player << "\n";
    std::optional<Packet> reply = Ask(client, CreatePlayerPacket(options.player), PACKET_PLAYER_CREATE_RESULT);
    const std::optional<PlayerCreated> created = reply ? DecodePlayerCreated(*reply) : std::nullopt;
    if (!created || created->code != OK) {
      std::cerr << "vok_client: the player could not be created (code " << (created ? int(created->code) : -1)
                << ")\n";
      return false;
    }
  }
  std::optional<Packet> reply = Ask(client, LoginPlayerPacket(options.player), PACKET_PLAYER_LOGIN_RESULT);
  const std::optional<PlayerLogin> login = reply ? DecodePlayerLogin(*reply) : std::nullopt;
  if (!login || login->code != OK) {
    std::cerr << "vok_client: player login failed (code " << (login ? int(login->code) : -1) << ")\n";
    return false;
  }
  std::cout << "Logged in as " << options.player << " (socket " << login->socket << "). Type help for commands.\n";
  return true;
}

// What the client has learnt of the world, to name things in plain words.
class WorldView {
 public:
  std::string Describe(const Packet& packet) {
    switch (packet.type) {
      case PACKET_PLAYER_INFO: return PlayerInfoText(packet);
      case PACKET_PLAYER_ON_MAP: return PlayerOnMapText(packet);
      case PACKET_PROPERTY_UPDATE: return PropertyText(packet);
      case PACKET_INVENTORY_ITEM: return ItemText(packet);
      case PACKET_PAWNS_REMOVED: return Valid(DecodePawnRemoved(packet), [&](std::uint64_t pawn) {
          return Name(pawn) + " left the map";
        });
      case PACKET_PAWNS_ADDED: return PawnsAddedText(packet);
      case PACKET_PAWN_POSITION: return Valid(DecodePawnPosition(packet), [&](const PawnPosition& position) {
          return Name(position.pawn) + " moved to " + At(position.x, position.y);
        });
      case PACKET_PAWN_LIGHT_RANGE:
      case PACKET_PAWN_MOVE_TYPE:
      case PACKET_PAWN_STATE:
      case PACKET_PAWN_VISIBILITY: return PawnValueText(packet);
      case PACKET_SCRIPT_OBJECT: return Valid(DecodeScriptObject(packet), [](const ScriptValue& value) {
          return "Script object: " + vokclient::Describe(value);
        });
      case PACKET_LOGOUT_DONE: return "Logged out";
      default: return "Packet " + std::to_string(packet.type) + " (" + std::to_string(packet.payload.size()) + " bytes)";
    }
  }

 private:
  template <typename Value, typename Text>
  static std::string Valid(const std::optional<Value>& value, Text text) {
    return value ? text(*value) : std::string("A malformed packet");
  }

  static std::string At(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

  std::string Name(std::uint64_t pawn) const {
    const auto found = pawnNames_.find(pawn);
    return found != pawnNames_.end() ? found->second : "pawn " + std::to_string(pawn & 0xFFFFFFFFu);
  }

  std::string PlayerInfoText(const Packet& packet) {
    return Valid(DecodePlayerInfo(packet), [&](const PlayerInfo& info) {
      playerBySocket_[info.socket] = info.name;
      pawnNames_[info.pawn] = info.name;
      return "Player " + info.name + " logged in";
    });
  }

  std::string PlayerOnMapText(const Packet& packet) {
    return Valid(DecodePlayerOnMap(packet), [&](const PlayerOnMap& onMap) {
      maps_.insert(onMap.map);
      const auto player = playerBySocket_.find(onMap.socket);
      const std::string who = player != playerBySocket_.end() ? player->second : "socket " + std::to_string(onMap.socket);
      return "Player " + who + " is on map " + std::to_string(onMap.mapId) + " at " + At(onMap.x, onMap.y);
    });
  }

  std::string PawnsAddedText(const Packet& packet) {
    return Valid(DecodePawnsAdded(packet), [&](const std::vector<PawnRecord>& records) {
      static const char* const KINDS[] = {"creature", "portal", "widget"};
      std::string text;
      for (const PawnRecord& record : records) {
        if (!pawnNames_.count(record.pawn)) {
          const std::string kind = record.kind < 3 ? KINDS[record.kind] : "pawn";
          pawnNames_[record.pawn] = kind + " " + std::to_string(record.pawn & 0xFFFFFFFFu);
        }
        if (!text.empty()) text += "\n";
        text += Name(record.pawn) + " appears at " + At(record.x, record.y) + (record.visible ? "" : " (hidden)") +
                ", state " + std::to_string(record.state);
      }
      return text.empty() ? std::string("No pawns added") : text;
    });
  }

  std::string PawnValueText(const Packet& packet) {
    return Valid(DecodePawnValue(packet), [&](const PawnValue& value) {
      const std::string who = Name(value.pawn);
      switch (packet.type) {
        case PACKET_PAWN_VISIBILITY: return who + (value.value ? " is visible" : " is hidden");
        case PACKET_PAWN_STATE: return who + " has state " + std::to_string(value.value);
        case PACKET_PAWN_MOVE_TYPE: return who + " has move type " + std::to_string(value.value);
        default: return who + " has light range " + std::to_string(value.value);
      }
    });
  }

  std::string PropertyText(const Packet& packet) {
    // The first eight bytes name the object; a map's update has another form.
    PayloadReader in(packet.payload);
    const bool ofMap = maps_.count(in.U64()) > 0;
    return Valid(DecodePropertyUpdate(packet, ofMap), [&](const PropertyUpdate& update) {
      const std::string owner = ofMap ? "the map" : Name(update.object);
      return "Property " + std::to_string(update.property) + " of " + owner + " is " +
             vokclient::Describe(update.value);
    });
  }

  std::string ItemText(const Packet& packet) {
    return Valid(DecodeInventoryItem(packet), [&](const InventoryItem& item) {
      return Name(item.pawn) + (item.added ? " got item " : " lost item ") + std::to_string(item.item & 0xFFFFFFFFu) +
             " of class " + std::to_string(item.itemClass);
    });
  }

  std::map<std::uint16_t, std::string> playerBySocket_;
  std::map<std::uint64_t, std::string> pawnNames_;
  std::set<std::uint64_t> maps_;
};

ScriptValue MoveMessage(int dx, int dy, int toX, int toY) {
  return ScriptValue::Instance(NATIVE_BROADCAST, MOVE_SUBTYPE)
      .Set("dx", ScriptValue::Integer(dx))
      .Set("dy", ScriptValue::Integer(dy))
      .Set("toX", ScriptValue::Integer(toX))
      .Set("toY", ScriptValue::Integer(toY));
}

enum class Outcome { Go, Quit };

// One command line: sends what it asks for.
Outcome RunCommand(TestClient& client, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command.empty()) return Outcome::Go;
  if (command == "quit" || command == "logout" || command == "exit") return Outcome::Quit;
  int a = 0;
  int b = 0;
  if ((command == "move" || command == "m") && words >> a >> b) {
    client.Send(ScriptObjectPacket(MoveMessage(a, b, -1, -1)));
  } else if (command == "to" && words >> a >> b && a >= 0 && b >= 0) {
    client.Send(ScriptObjectPacket(MoveMessage(0, 0, a, b)));
  } else if (command == "say") {
    std::string text;
    std::getline(words >> std::ws, text);
    client.Send(ScriptObjectPacket(
        ScriptValue::Instance(NATIVE_BROADCAST, CHAT_SUBTYPE).Set("text", ScriptValue::String(text))));
  } else {
    std::cout << HELP;
  }
  return Outcome::Go;
}

void PrintReceived(TestClient& client, WorldView& world) {
  for (const Packet& packet : client.TakeKept()) std::cout << world.Describe(packet) << "\n";
  std::cout.flush();
}

// Reads standard input without blocking the packets: lines are taken out of
// what has arrived. Returns false at the end of the input.
class InputLines {
 public:
  bool Read() {
    char chunk[4096];
    const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(count));
    return true;
  }
  bool NextLine(std::string& line) {
    const std::size_t end = buffered_.find('\n');
    if (end == std::string::npos) return false;
    line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return true;
  }
  std::string Rest() {
    std::string rest;
    rest.swap(buffered_);
    return rest;
  }

 private:
  std::string buffered_;
};

// Until quit, the end of the input or of the connection.
void Play(TestClient& client, WorldView& world) {
  InputLines input;
  bool inputOpen = true;
  while (inputOpen && client.Connected()) {
    pollfd entries[2] = {{client.Descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(entries, 2, -1) < 0 && errno != EINTR) break;
    if (entries[0].revents) client.Receive(0);
    PrintReceived(client, world);
    if (!entries[1].revents) continue;
    inputOpen = input.Read();
    std::string line;
    while (input.NextLine(line)) {
      if (RunCommand(client, line) == Outcome::Quit) return;
    }
    if (!inputOpen && RunCommand(client, input.Rest()) == Outcome::Quit) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "usage: vok_client [-host h] [-port p] account password player\n";
    return 2;
  }
  TestClient client;
  if (!client.Connect(options.host, options.port, REPLY_TIMEOUT_SECONDS)) {
    std::cerr << "vok_client: " << client.Error() << "\n";
    return 1;
  }
  AccountLogin account;
  if (!EnterAccount(client, options, account) || !EnterWorld(client, options, account)) return 1;
  WorldView world;
  PrintReceived(client, world);
  Play(client, world);
  if (!client.Connected()) {
    std::cerr << "vok_client: " << client.Error() << "\n";
    return 1;
  }
  client.Send(LogoutPacket());
  const bool loggedOut = client.WaitFor(PACKET_LOGOUT_DONE, REPLY_TIMEOUT_SECONDS).has_value();
  PrintReceived(client, world);
  if (loggedOut) std::cout << "Logged out\n";
  return loggedOut ? 0 : 1;
}
