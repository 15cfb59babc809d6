/*
 * Gives the world code a directory and a pawn world backed by four file-level maps: tile classes
 * and pawn classes that scripts record, players a test seats, and maps a test makes. SetUp
 * installs the lookup functions, registers the world classes and the test natives, then runs a
 * script that defines and records the Floor and Wall tiles and defines the Field, Orc and Rock
 * classes. MakeMap, Place and SeatPlayer fill the maps from C++. TearDown releases the made maps,
 * empties all four and clears the hooks, so each test starts from nothing.
 */
#include "support/world_fixture.h"

#include "world/map/path_script.h"
#include "world/map/tile.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"

#include <map>
#include <utility>

namespace {

std::map<int, SquirrelObject> g_tiles;
std::map<std::pair<int, int>, SquirrelObject> g_pawnClasses;
std::map<int, Pawn*> g_players;
std::map<std::pair<int, int>, Map*> g_maps;

// Lookups on an unknown key give an empty SquirrelObject or nullptr rather than inserting an
// entry.
SquirrelObject TileClass(int id) {
  auto found = g_tiles.find(id);
  return found == g_tiles.end() ? SquirrelObject() : found->second;
}

SquirrelObject PawnClass(int type, int id) {
  auto found = g_pawnClasses.find({type, id});
  return found == g_pawnClasses.end() ? SquirrelObject() : found->second;
}

// A class or an instance goes through CreateServerPawn first. Only when that gives none is a class
// instantiated and its native Pawn taken, and a pawn still without a universal ID (0) is
// registered under a fresh server one.
Pawn* CreatePawn(const SquirrelObject& classOrInstance) {
  if (ServerPawn* pawn = CreateServerPawn(classOrInstance)) return pawn;
  SquirrelObject instance =
      classOrInstance.GetType() == OT_CLASS ? CreateScriptObject(classOrInstance) : classOrInstance;
  Pawn* pawn = GetInstance<Pawn>(instance);
  if (pawn && pawn->GetUniversalID() == 0) RegisterObject(pawn, NewServerUniversalID());
  return pawn;
}

bool HasPlayer(int socket) { return g_players.count(socket) != 0; }
// Checked through HasPlayer first because operator[] would add a null entry for an unknown socket.
Pawn* PlayerPawn(int socket) { return HasPlayer(socket) ? g_players[socket] : nullptr; }

Map* FindMap(int id, int instance) {
  auto found = g_maps.find({id, instance});
  return found == g_maps.end() ? nullptr : found->second;
}

// Adapts FindMap to the NativeObject* signature that PawnWorld::findMap takes.
NativeObject* FindMapObject(int id, int instance) { return FindMap(id, instance); }

SquirrelObject CreatePawnForScript(SquirrelObject pawnClass) {
  Pawn* pawn = CreatePawn(pawnClass);
  return pawn ? pawn->GetScriptInstance() : SquirrelObject();
}

void RecordTile(int id, SquirrelObject tileClass) { g_tiles[id] = tileClass; }
void RecordPawn(int type, int id, SquirrelObject pawnClass) { g_pawnClasses[{type, id}] = pawnClass; }

// Argument 2 is the map, 3 the rows, 4 the columns and 5 the wrapping; a value that isn't a Map
// changes nothing. Sizes are cut to 16 bits, so 70000 rows become 4464.
void ShapeGrid(HSQUIRRELVM v) {
  StackArgs args(v);
  Map* map = static_cast<Map*>(args.InstanceAt(2, TypeTagOf<Map>()));
  if (!map) return;
  map->ResizeGrid(static_cast<std::uint16_t>(args.IntAt(3)), static_cast<std::uint16_t>(args.IntAt(4)));
  map->SetWrapping(args.BoolAt(5));
}

// For testTile(map, x, y, class), x and y are arguments 3 and 4, and the tile class is argument 5.
void ShapeTile(HSQUIRRELVM v) {
  StackArgs args(v);
  Map* map = static_cast<Map*>(args.InstanceAt(2, TypeTagOf<Map>()));
  SquirrelObject tile;
  tile = args.ObjectAt(5);
  if (map) map->SetTileClass(static_cast<int>(args.IntAt(3)), static_cast<int>(args.IntAt(4)), tile);
}

}  // namespace

void WorldTest::SetUp() {
  ObjectModelTest::SetUp();
  SetWorldDirectory(WorldDirectory{&TileClass, &PawnClass, &TileClass, &CreatePawn, &HasPlayer, &PlayerPawn,
                                   &FindMap});
  PawnWorld world{};
  world.findMap = &FindMapObject;
  SetPawnWorld(world);
  BALANCED({
    Map::RegisterScriptAPI();
    ServerPawn::RegisterScriptClasses({&RegisterPathScriptMembers});
    Tile::RegisterScriptClass();
    ClassDef<TestPawn> pawn("testPawn", "Pawn_Base");
    RegisterPathScriptMembers(pawn.GetClassObject());
    ClassDef<TestMap> map("testMap", "Map_Base");
    RegisterGlobalNative(&RecordTile, "testRecordTile");
    RegisterGlobalNative(&RecordPawn, "testRecordPawn");
    RegisterGlobalNative(&CreatePawnForScript, "testCreatePawn");
    RegisterGlobalNative(&ShapeGrid, "testGrid");
    RegisterGlobalNative(&ShapeTile, "testTile");
  });
  Run("class Floor extends vokTile { static __sid = 1; static function vokIsCollision(p) { return false; } }"
      "class Wall extends vokTile { static __sid = 2; static s_bBlocksLOS = true;"
      "  static function vokIsCollision(p) { return true; } }"
      "testRecordTile(1, Floor); testRecordTile(2, Wall);"
      "class Field extends testMap { static __sid = 7; }"
      "class Orc extends testPawn { static __sid = 4; }"
      "class Rock extends testPawn { static __sid = 5; static s_bBlocksLOS = true;"
      "  function vokIsCollision(mover) { return true; } }");
}

void WorldTest::TearDown() {
  FlushPawnReleases();
  // Pending pawn releases are flushed before the maps go, and all entries are cleared before
  // ObjectModelTest::TearDown runs, so no held script object is dropped after it.
  for (auto& entry : g_maps) entry.second->Release();
  g_maps.clear();
  g_players.clear();
  g_tiles.clear();
  g_pawnClasses.clear();
  SetPawnWorld(PawnWorld{});
  SetWorldDirectory(WorldDirectory{});
  ObjectModelTest::TearDown();
}

TestMap* WorldTest::MakeMap(const char* className, int rows, int columns, bool wraps, const char* tileName) {
  SquirrelObject instance = CreateScriptObject(ScriptVM::GetRootTable().GetValue(className));
  TestMap* map = GetInstance<TestMap>(instance);
  if (!map) return nullptr;
  RegisterObject(map, NewServerUniversalID());
  map->ResizeGrid(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(columns));
  map->SetWrapping(wraps);
  SquirrelObject tile = ScriptVM::GetRootTable().GetValue(tileName);
  // x runs over the columns and y over the rows, matching SetTileClass(x, y).
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) map->SetTileClass(x, y, tile);
  }
  g_maps[{map->GetMapID(), map->GetInstanceID()}] = map;
  return map;
}

Pawn* WorldTest::Place(TestMap* map, const char* className, int x, int y) {
  Pawn* pawn = CreatePawn(ScriptVM::GetRootTable().GetValue(className));
  if (!pawn) return nullptr;
  pawn->SetPosition(x, y);
  if (map) map->AddPawn(pawn);
  return pawn;
}

void WorldTest::SeatPlayer(int socket, Pawn* pawn) {
  g_players[socket] = pawn;
  pawn->SetPlayerSocket(socket);
}

void WorldTest::Expose(const char* name, NativeObject* object) {
  ScriptVM::GetRootTable().SetValue(name, object->GetScriptInstance());
}
