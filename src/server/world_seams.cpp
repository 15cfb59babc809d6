// The server's calls into the script runtime and the game world; see the
// header.
#include "server/world_seams.h"

#include "object/native_object.h"
#include "object/property.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_object.h"
#include "script/scheduler.h"
#include "script/script_errors.h"
#include "script/vm_registry.h"
#include "server/world_wiring.h"
#include "world/inventory/inventory.h"
#include "world/map/server_map.h"
#include "world/map/tile.h"
#include "world/pawn/server_pawn.h"
#include "world/player/accounts.h"
#include "world/player/player_database.h"
#include "world/player/player_life_cycle.h"
#include "world/player/players.h"

namespace seams {

namespace {
// The handle on the root table held while the frame loop runs.
SquirrelObject* heldRootTable = nullptr;
}  // namespace

int StartVirtualMachine() {
  InstallWorld();
  return ::StartVirtualMachine(SERVER_VM_ID);
}
int InitTiles() { return Tile::Init(); }
int InitPawns() { return ServerPawn::Init(); }
int InitInventory() { return Inventory::Init(); }
int InitProperties() { return Property::Init(); }
int InitMaps() { return ServerMap::Init(RecordedMapClasses()); }
int InitPlayers() { return Player::Init(); }
int CallOnInit() { return CallScriptFunctionWithClock("onInit"); }

void HoldRootTable() {
  if (!heldRootTable) heldRootTable = new SquirrelObject(ScriptVM::GetRootTable());
}
void ReleaseRootTable() {
  delete heldRootTable;
  heldRootTable = nullptr;
}

void UpdateScheduler() {
  // The frame's first step: scheduled calls may already wait for players'
  // writes, within the new frame's time for such waits.
  StartFrameOfPlayerWaits();
  ::UpdateScheduler();
}
void SettlePendingWork() {
  if (!PendingPlayerCreations.empty()) CheckPendingPlayerCreations();
  if (!LogoutQueue.empty()) ProcessDueLogouts();
  if (!PendingAccountCreations.empty()) CheckPendingAccountCreations();
}
void CallOnTick() { CallScriptFunctionWithClock("onTick"); }
void TickMaps() { ServerMap::Tick(); }
void FlushDeferredFrees() { ::FlushDeferredFrees(); }

void ProcessLogoutQueue() { ::ProcessLogoutQueue(); }
void ClearScheduler() { ::ClearScheduler(); }
void UnloadAllMaps() { ServerMap::UnloadAll(); }
void RemoveAllPlayers() { Player::RemoveAll(); }
void FreeAllObjects() { ::FreeAllObjects(); }
void DropPasswordChecks() { ::DropPasswordChecks(); }
void ShutdownVirtualMachines() { ::ShutdownVirtualMachines(); }

}  // namespace seams
