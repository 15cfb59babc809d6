// The live world of players through the real engine: a VM with the object
// model, the server pawn classes (Pawn with its player members, vokCreature)
// and the map instances, the root class Player, a loaded 2 x 2 map class
// Meadow (map id 11), a script object class Note whose onRecv records its
// text, and a scratch player.db. The hook tables are installed the way the
// server wires its world, with the players module's answers.
#pragma once

#include "support/object_fixture.h"
#include "world/player/player_db_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

class Pawn;
class ServerPawn;

namespace playertest {

constexpr int MEADOW_MAP_ID = 11;
constexpr std::int32_t ACCOUNT_KEY = 7;

class PlayerWorldTest : public ObjectModelTest, protected ScratchPlayerDb {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A player row of the account; its key.
  std::string AddPlayerRow(const std::string& name, std::int32_t accountKey = ACCOUNT_KEY, int map = -1,
                           int x = -1, int y = -1);
  // The socket is logged in to the account (as packet 5 would leave it).
  void LogInAccount(int socket, std::int64_t accountKey = ACCOUNT_KEY);
  // The account login, then packet 10 with the name; the sent frames are
  // left in place.
  void LogInPlayer(int socket, const std::string& name);
  // LogInPlayer, then the pawn on Meadow at (x, y); every frame sent so far
  // is dropped.
  ServerPawn* StartPlayer(int socket, const std::string& name, int x = 1, int y = 1);
  ServerPawn* PawnOf(int socket);
  // Packet 26 from socket with an instance of the class (Note or one built
  // on it) whose text is text.
  void SendNote(int socket, const std::string& text, const char* className = "Note");
  // The texts the Notes' onRecv has seen, in order.
  std::vector<std::string> Received();
  // One integer cell (NULL as -99).
  long long Number(const std::string& sql);
  // Every frame sent to socket, taken and flattened into one type list.
  std::vector<int> SentTypes(int socket);

 private:
  std::string mapFile_;
};

}  // namespace playertest
