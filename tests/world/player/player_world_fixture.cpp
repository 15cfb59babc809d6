/*
 * Builds a live player world for tests on the real engine and a scratch player database. SetUp
 * writes a temporary map file, registers the native script classes, installs the pawn and world
 * hook tables, and runs a script that defines the tile, map, player and Note classes plus the
 * login and map callbacks. It then initialises Player and empties the global login, creation and
 * logout state. TearDown undoes these steps in reverse order. The helpers push packets in through
 * Receive and read results back from the script root table, the database and the sent-frame
 * queues.
 */
#include "world/player/player_world_fixture.h"

#include <unistd.h>

#include <fstream>

#include "net/connection_identity.h"
#include "object/class_directory.h"
#include "script/class_registry.h"
#include "support/outgoing_packets.h"
#include "world/map/path_script.h"
#include "world/map/server_map.h"
#include "world/map/tile.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"
#include "world/player/accounts.h"
#include "world/player/player_life_cycle.h"
#include "world/player/player_world.h"
#include "world/player/players.h"

namespace playertest {

namespace {

// These adapters match the hook signatures. The two lookups find classes by native kind and
// subtype, so Floor (tile subtype 1) and Meadow (map subtype 11) are found only after the script
// has passed them to testRecordClass.
SquirrelObject RecordedTile(int subtype) { return GetClassDirectory().classById(NATIVE_TILE, subtype); }
SquirrelObject RecordedMap(int subtype) { return GetClassDirectory().classById(NATIVE_MAP, subtype); }
Pawn* CreatePawn(const SquirrelObject& classOrInstance) { return CreateServerPawn(classOrInstance); }

// The hook tables as the server fills them.
void InstallWorld() {
  // Value-initialised, so any hook not assigned here stays null. FillPlayerAnswers must run before
  // SetPawnWorld so that the installed table carries the players module's hooks as well.
  PawnWorld world{};
  world.findMap = &FindServerMapObject;
  world.sendToMap = &SendToServerMapPlayers;
  FillPlayerAnswers(world);
  SetPawnWorld(world);
  WorldDirectory directory{};
  directory.tileClass = &RecordedTile;
  directory.pawnClass = &GetPawnClass;
  directory.mapClass = &RecordedMap;
  directory.createPawn = &CreatePawn;
  directory.findOrCreateMap = &FindOrCreateServerMap;
  FillPlayerAnswers(directory);
  SetWorldDirectory(directory);
}

// A 2 x 2 map of tile 1 with a border of tile 1.
void WriteTileFile(const std::string& path) {
  // The bytes are written in binary mode, so they reach the file unchanged, with no newline
  // translation.
  const unsigned char bytes[] = {0, 1, 0, 1, 0, 2, 0, 2, 1, 1, 1, 1, 1, 1, 0, 11, 0, 1, 0, 1};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

void PlayerWorldTest::SetUp() {
  ObjectModelTest::SetUp();
  Open(false);
  // The process id in the name keeps separate test processes from sharing one map file.
  mapFile_ = "/tmp/vok_player_world_" + std::to_string(getpid()) + ".map";
  // The file must exist before the script runs, because Meadow's s_strFilename points at it.
  WriteTileFile(mapFile_);
  BALANCED({
    Tile::RegisterScriptClass();
    ServerMap::RegisterScriptClass();
    ServerPawn::RegisterScriptClasses({&RegisterPathScriptMembers, &RegisterPlayerPawnMembers});
    ServerPlayer::RegisterScriptFunctions();
    RegisterPlayerLifeCycleScriptAPI();
  });
  // The hooks are installed before the script runs, so classes and maps created from then on can
  // use them.
  InstallWorld();
  const std::string script =
      "class Floor extends vokTile { static __cid = 2; static __sid = 1; }"
      "class Meadow extends vokMap { static __cid = 4; static __sid = 11; static __name = \"Meadow\";"
      "  static s_strFilename = \"" + mapFile_ + "\"; }"
      "class Player extends vokCreature { initialized = 0; function onInitialized() { ++initialized; } }"
      "received <- []; logins <- []; logouts <- [];"
      "class Note { static __cid = 1; static __sid = 3; text = \"\";"
      "  function onRecv(socket) { received.append(text); } }"
      "testRecordClass(Floor); testRecordClass(Meadow); testRecordClass(Note);"
      "function onPlayerLogin(socket, name, key) { logins.append(name); }"
      "function onPlayerLogout(socket) { logouts.append(socket); }"
      "function vokGetInstanceIDForMap(pawn, mapClass) { return 0; }"
      "function vokPlayerEnteredMap(pawn, map) {} function vokPlayerLeavingMap(pawn, map) {}";
  Run(script.c_str());
  // Runs after the script, which defines the Player class that the root class is built on.
  ASSERT_EQ(Player::Init(), 0);
  // These containers are global and outlive a single test, so both SetUp and TearDown empty them.
  LoggedInAccounts.clear();
  PendingPlayerCreations.clear();
  LogoutQueue.clear();
  DropHeldPlayerRequests();
}

void PlayerWorldTest::TearDown() {
  // Players go before maps and hooks, the database is closed before its file is removed, and the
  // base fixture is torn down last because it was set up first.
  Player::RemoveAll();
  ServerMap::UnloadAll();
  SetPlayerInventoryLoader(nullptr);
  SetPlayerCreationClock(nullptr);
  SetPawnWorld(PawnWorld{});
  SetWorldDirectory(WorldDirectory{});
  LoggedInAccounts.clear();
  PendingPlayerCreations.clear();
  LogoutQueue.clear();
  DropHeldPlayerRequests();
  Close();
  std::remove(mapFile_.c_str());
  ObjectModelTest::TearDown();
}

std::string PlayerWorldTest::AddPlayerRow(const std::string& name, std::int32_t accountKey, int map, int x, int y) {
  Sql("INSERT INTO player (account_key, name, status, datetime, map, posx, posy) VALUES (" +
      std::to_string(accountKey) + ", '" + name + "', 0, DATETIME('NOW'), " + std::to_string(map) + ", " +
      std::to_string(x) + ", " + std::to_string(y) + ")");
  // at(0) throws std::out_of_range if no row has that name. Otherwise the key of the first match
  // comes back as text.
  return Column("SELECT key FROM player WHERE name = '" + name + "'").at(0);
}

// Sets the account directly, without sending the login packet.
void PlayerWorldTest::LogInAccount(int socket, std::int64_t accountKey) { LoggedInAccounts[socket] = accountKey; }

void PlayerWorldTest::LogInPlayer(int socket, const std::string& name) {
  LogInAccount(socket);
  Receive(socket, Frame(10, {name}));
}

ServerPawn* PlayerWorldTest::StartPlayer(int socket, const std::string& name, int x, int y) {
  LogInPlayer(socket, name);
  ServerPawn* pawn = PawnOf(socket);
  // On failure the test records an error and returns null, instead of crashing on the calls below.
  EXPECT_NE(pawn, nullptr) << name << " did not log in";
  if (!pawn) return nullptr;
  // Instance 0 matches the instance id that the script's vokGetInstanceIDForMap returns.
  EXPECT_EQ(PutPlayerOnMap(pawn, MEADOW_MAP_ID, 0, x, y), 0);
  Flush();
  // Flushes, then drains every player's queue, so later SentTypes calls see only frames sent after
  // the start.
  for (const auto& entry : Player::All()) TakeSent(entry.first);
  return pawn;
}

ServerPawn* PlayerWorldTest::PawnOf(int socket) {
  const Player* player = Player::Find(socket);
  const Pawn* pawn = player ? Player::GetPawn(*player) : nullptr;
  // Goes from socket to Player to pawn, then looks the pawn up again by universal id to get the
  // ServerPawn. A missing step at any point gives null.
  return pawn ? FindServerPawn(pawn->GetUniversalID()) : nullptr;
}

void PlayerWorldTest::SendNote(int socket, const std::string& text, const char* className) {
  // The class is read from the root table by name, so a subclass defined by a test's own script
  // works as well.
  SquirrelObject note = CreateScriptInstance(ScriptVM::GetRootTable().GetValue(className));
  note.SetValue("text", text.c_str());
  Receive(socket, RawFrame(26, Tagged(note)));
}

std::vector<std::string> PlayerWorldTest::Received() {
  const SquirrelObject received = ScriptVM::GetRootTable().GetValue("received");
  std::vector<std::string> texts;
  for (SQInteger i = 0; i < received.Len(); ++i) texts.emplace_back(received.GetString(i));
  return texts;
}

long long PlayerWorldTest::Number(const std::string& sql) {
  const std::vector<std::string> cells = Column(sql);
  // An empty result or the "<null>" cell both give -99. A non-numeric cell makes std::stoll throw.
  if (cells.empty() || cells[0] == "<null>") return -99;
  return std::stoll(cells[0]);
}

std::vector<int> PlayerWorldTest::SentTypes(int socket) {
  std::vector<int> types;
  // Byte 2 is read as the packet type. A frame of {0, 3, 26} gives 26, and a frame of two bytes or
  // fewer gives -1.
  for (const Bytes& frame : TakeSent(socket)) types.push_back(frame.size() > 2 ? frame[2] : -1);
  return types;
}

}  // namespace playertest
