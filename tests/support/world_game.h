// The world game (tests/support/world-game) as its end-to-end tests play it:
// the real vok_server run on a copy of the game, the messages its script
// answers, clients that enter the world, and reads of its player.db.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/client/test_client.h"
#include "support/test_support.h"

namespace worldgame {

// Generous for a loaded two-core machine and the sanitizer build.
constexpr double START_TIMEOUT = 30.0;
constexpr double REPLY_TIMEOUT = 20.0;

// The game's ids (tests/support/world-game/db/types.db.sql).
constexpr std::int32_t STEP_SUBTYPE = 1;
constexpr std::int32_t WHERE_SUBTYPE = 2;
constexpr std::int32_t GIFT_SUBTYPE = 3;
constexpr std::int32_t HAND_SUBTYPE = 4;
constexpr std::int32_t TRAVEL_SUBTYPE = 5;
constexpr std::uint16_t FIELD_MAP_ID = 1;
// Where a new player starts, and the field's floor (inside its walls).
constexpr int START_X = 2;
constexpr int START_Y = 2;
constexpr int FLOOR_MIN_X = 1;
constexpr int FLOOR_MAX_X = 14;
constexpr int FLOOR_MIN_Y = 1;
constexpr int FLOOR_MAX_Y = 4;

// A request to move by (dx, dy), and one for coins and points (with none of
// either, only the answer); with a mint other than 0 each coin carries it as
// its stored property Mint.
vokclient::ScriptValue Step(int dx, int dy);
vokclient::ScriptValue Gift(int coins, int points, int mint = 0);

// The orders in which a Hand gives the sender's first coin to another
// player (see the game's init.nut).
enum class HandOrder : std::int32_t {
  TAKE_THEN_GIVE = 0,
  GIVE_THEN_TAKE = 1,
  THROUGH_CHEST_GIVE_FIRST = 2,
  THROUGH_CHEST_TAKE_FIRST = 3,
  INTO_CHEST = 4,
  TAKEN_BY_NON_HOLDER = 5,
  GIVEN_AGAIN = 6,
  GIVEN_BACK = 7,
};
// A request to hand the sender's first coin to the player named to, and one
// to journey to an instance of the field (a souvenir coin and a point on
// leaving); both answered with a Where.
vokclient::ScriptValue Hand(const std::string& to, HandOrder order);
vokclient::ScriptValue Travel(int instance);

// The script's answer to both: where the pawn stands, the result of what was
// asked, the player's score and its number of coins.
struct Where {
  int x = -1;
  int y = -1;
  int result = -1;
  int score = -1;
  int coins = -1;
};
std::optional<Where> DecodeWhere(const vokclient::Packet& packet);

// The first row of a query on a database file, as text (NULL as "NULL");
// empty when there is none.
std::vector<std::string> QueryRow(const std::string& path, const std::string& sql);
// Fixed SQL run on a database file through a connection of its own; false
// on an error.
bool RunSql(const std::string& path, const std::string& sql);

// The server on its own copy of the world game in a scratch folder.
class WorldGameServer {
 public:
  WorldGameServer();
  // Starts the server (on a fresh port) and waits until its frame loop runs;
  // false with the output in Error() when it does not.
  bool Start(int fps = 50);
  // Sends the signal and waits for the end; false when the process did not
  // end in time. A SIGKILL is a crash: nothing is saved.
  bool Stop(int signal);
  // Only sends the signal (from any thread).
  void Signal(int signal);
  int ExitCode() const { return process_ ? process_->ExitCode() : -1; }
  std::string Output() const { return process_ ? process_->Output() : std::string(); }
  int Port() const { return port_; }
  const std::string& Game() const { return game_; }
  std::string PlayerDb() const { return game_ + "/player.db"; }

 private:
  testsupport::ScratchFolder folder_;
  std::string game_;
  int port_ = 0;
  std::unique_ptr<testsupport::ServerProcess> process_;
};

// A request and the reply of the type wanted; a failed test and an empty
// packet when none came.
vokclient::Packet Ask(vokclient::TestClient& client, const vokclient::Packet& request, std::uint8_t replyType);

// A client in the world as one player.
struct EnteredPlayer {
  std::uint16_t socket = 0;
  std::uint64_t pawn = 0;
  int x = -1;  // where the login placed the pawn
  int y = -1;
};

// Connects (when not connected), creates the account and the player when
// isNew (password "secret"), logs both in and waits until the pawn is placed
// with its own state sent. Failed test assertions when any step fails.
void Enter(vokclient::TestClient& client, int port, const std::string& name, bool isNew, EnteredPlayer& entered);
// After the player login was sent: waits for the player's own packet 15 and
// 16 and the last packet of its placement. False (with the client's error)
// when one does not come.
bool AwaitPlacement(vokclient::TestClient& client, std::uint16_t socket, EnteredPlayer& entered);

// Sends a message the script answers with a Where and gives that answer
// (a failed test and a default Where when none came).
Where Tell(vokclient::TestClient& client, const vokclient::ScriptValue& message);

}  // namespace worldgame
