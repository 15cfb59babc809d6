#include "world/inventory/inventory_fixture.h"

#include "world/inventory/inventory.h"
#include "world/inventory/item_answers.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"

#include "core/log.h"
#include "db/async_database.h"
#include "db/database.h"
#include "db/game_folder.h"
#include "net/packet_queue.h"
#include "object/native_object.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/scheduler.h"
#include "script/vm_registry.h"
#include "script/world_registrations.h"
#include "stream/packet.h"
#include "stream/resource.h"

#include <map>

namespace invtest {

namespace {

// Rows under 8 hold the item class names and rows under 9 the property names, with subtypes equal
// to the ItemClass and PropertyId values the tests use.
const char* const TYPES_ROWS =
    "INSERT INTO subclass VALUES (8, 1, 'Sword'), (8, 2, 'Coin'), (8, 3, 'Lamp'), (8, 4, 'Rock'),"
    "(9, 1, 'Damage'), (9, 2, 'Blessed'), (9, 3, 'Title'), (9, 4, 'Weight'), (9, 5, 'Mood');";

// Each scope flag (private, global, regional) sits on its own persistent class, and Rock and Mood
// lack persistent, so the tests have a class for each scope and for the unstored case.
const char* const INIT_SCRIPT =
    "class PropertyBase extends vokProperty {}\n"
    "class Damage extends PropertyBase { static persistent = true; }\n"
    "class Blessed extends PropertyBase { static persistent = true; }\n"
    "class Title extends PropertyBase { static persistent = true; }\n"
    "class Weight extends PropertyBase { static persistent = true; }\n"
    "class Mood extends PropertyBase {}\n"
    "class ItemBase extends vokInventory {}\n"
    "class Sword extends ItemBase { static persistent = true; static private = true; }\n"
    "class Coin extends ItemBase { static persistent = true; static global = true; }\n"
    "class Lamp extends ItemBase { static persistent = true; static regional = true; }\n"
    "class Rock extends ItemBase {}\n"
    "class Hero extends vokCreature {}\n"
    "class Chest extends vokWidget {}\n"
    "function onInit(seconds) {}\n";

// The stand-in players: socket -> (player key, map id).
struct SeatedPlayer {
  std::string key;
  int mapId;
};
// A function-local static, so MakePawn and every callback share one map; StopWorld clears it, and
// seating a socket again replaces its entry.
std::map<int, SeatedPlayer>& Seated() {
  static std::map<int, SeatedPlayer> players;
  return players;
}

bool IsSeated(int socket) { return Seated().count(socket) != 0; }
// IsSeated is checked first so operator[] never inserts an entry for an unknown socket, which gets
// an empty key instead.
std::string KeyOf(int socket) { return IsSeated(socket) ? Seated()[socket].key : std::string(); }
void SendToSocket(int socket, Packet& packet) { packet.Send(socket); }
// std::map iterates by ascending socket, which fixes the order of the queued packets the tests
// compare, for example 5, 6, 8.
void SendToAll(Packet& packet) {
  for (const auto& entry : Seated()) packet.Send(entry.first);
}
void SendToMap(int mapId, int, Packet& packet, int exceptSocket) {
  for (const auto& [socket, player] : Seated()) {
    if (player.mapId == mapId && socket != exceptSocket) packet.Send(socket);
  }
}

// Starts from a value-initialised PawnWorld, so members set neither here nor by AddItemAnswers
// stay empty; the whole struct replaces the installed one.
void InstallWorld() {
  PawnWorld world{};
  world.sendToMap = &SendToMap;
  world.sendToPlayer = &SendToSocket;
  world.sendToAllPlayers = &SendToAll;
  world.isPlayerRegistered = &IsSeated;
  world.playerKey = &KeyOf;
  AddItemAnswers(world);
  SetPawnWorld(world);
}

void RegisterPawnClasses() { ServerPawn::RegisterScriptClasses({}); }

// Only SquirrelError becomes false; any other exception reaches the test.
bool RunScript(const char* source) {
  try {
    ScriptVM::RunScript(ScriptVM::CompileBuffer(source, "test"));
    return true;
  } catch (const SquirrelError&) {
    return false;
  }
}

}  // namespace

// The files must exist before StartWorld opens the databases and starts the VM on this folder; the
// logs are opened only here, so they keep growing across Restart.
void InventoryWorldTest::SetUp() {
  testsupport::CopyFixtureGame(game_.Path());
  dbtest::RunOnFile(game_.File("types.db"), TYPES_ROWS);
  testsupport::WriteFile(game_.File("scripts/init.nut"), INIT_SCRIPT);
  settings_.gameFolder = game_.Path();
  InitLogs(game_.File("vok.log"), game_.File("chat.log"), game_.File("player.log"));
  // Nothing waits for the deferred frees of a world that is torn down.
  SetObjectRegistryClock(nullptr, [](int) {});
  ASSERT_NO_FATAL_FAILURE(StartWorld());
}

// The clock is reset only after StopWorld, whose FreeAllObjects still runs with the no-op clock.
void InventoryWorldTest::TearDown() {
  StopWorld();
  SetObjectRegistryClock(nullptr, nullptr);
}

void InventoryWorldTest::StartWorld() {
  // The settings global must point at this folder before OpenDatabases, and the registrations must
  // be in place before the VM starts.
  ActiveServerSettings = &settings_;
  ASSERT_EQ(OpenDatabases(settings_), 0) << Log();
  WorldRegistrations registrations{};
  registrations.pawns = &RegisterPawnClasses;
  registrations.inventory = &ServerInventory::RegisterScriptClass;
  SetWorldRegistrations(registrations);
  ASSERT_EQ(StartVirtualMachine(SERVER_VM_ID), 0) << Log();
  InstallWorld();
  // Drops packets queued while starting, so tests see only their own.
  PacketQueue::FreeAll();
}

void InventoryWorldTest::StopWorld() {
  // Objects are freed while the VM and pawn world still exist; the databases close only after the
  // VM is shut down.
  FreeAllObjects();
  SetPawnWorld(PawnWorld{});
  Seated().clear();
  ClearScheduler();
  ShutdownVirtualMachines();
  SetWorldRegistrations(WorldRegistrations{});
  CloseAllDatabases();
  PacketQueue::FreeAll();
  ActiveServerSettings = nullptr;
}

void InventoryWorldTest::Restart() {
  StopWorld();
  ASSERT_NO_FATAL_FAILURE(StartWorld());
}

ServerPawn* InventoryWorldTest::MakePawn(const char* className, int socket, const std::string& playerKey,
                                         int mapId) {
  // Returns null without seating anyone when the class makes no pawn; socket 0 leaves the pawn
  // unseated, as for a chest.
  ServerPawn* pawn = CreateServerPawn(ScriptVM::GetRootTable().GetValue(className));
  if (!pawn) return nullptr;
  if (socket != 0) {
    Seated()[socket] = {playerKey, mapId};
    pawn->SetPlayerSocket(socket);
  }
  pawn->SetMapID(mapId);
  return pawn;
}

ServerInventory* InventoryWorldTest::MakeItem(const char* className) {
  return CreateServerInventory(ScriptVM::GetRootTable().GetValue(className));
}

bool InventoryWorldTest::Run(const std::string& source) { return RunScript(source.c_str()); }

SquirrelObject InventoryWorldTest::Eval(const std::string& expression) {
  // Each call overwrites the root slot evaluated; on a raise a null SquirrelObject is returned
  // rather than the stale slot.
  if (!RunScript(("evaluated <- " + expression + ";").c_str())) return SquirrelObject();
  return ScriptVM::GetRootTable().GetValue("evaluated");
}

void InventoryWorldTest::Expose(const char* name, const NativeObject& object) {
  ScriptVM::GetRootTable().SetValue(name, object.GetScriptInstance());
}

void InventoryWorldTest::Flush() { RunAsyncDatabasePass(); }

void InventoryWorldTest::Sql(const std::string& sql) { dbtest::RunOnFile(game_.File("player.db"), sql); }

Rows InventoryWorldTest::Column(const std::string& sql) { return dbtest::ReadColumn(game_.File("player.db"), sql); }

Rows InventoryWorldTest::ItemRows() {
  return Column("SELECT key || ':' || player_key || ':' || inventory_id FROM inventory ORDER BY key");
}

Rows InventoryWorldTest::PropertyRows() {
  return Column(
      "SELECT key || ':' || inventory_key || ':' || property_id || ':' || value_type || ':' || value"
      " FROM inventory_properties ORDER BY key");
}

// Reads the whole log on each call; counts cover the whole test, including lines logged before any
// Restart.
std::string InventoryWorldTest::Log() const { return testsupport::ReadFile(game_.File("vok.log")); }

int InventoryWorldTest::CountInLog(const std::string& text) const {
  return testsupport::CountOccurrences(Log(), text);
}

}  // namespace invtest
