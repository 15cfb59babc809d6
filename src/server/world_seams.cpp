// The script runtime's steps, and the empty-world behaviour of each step
// whose module has not landed yet; see the header.
#include "server/world_seams.h"

#include "script/binding/script_vm.h"
#include "script/binding/squirrel_object.h"
#include "script/scheduler.h"
#include "script/script_errors.h"
#include "script/vm_registry.h"

namespace seams {

namespace {
// The handle on the root table held while the frame loop runs.
SquirrelObject* heldRootTable = nullptr;
}  // namespace

int StartVirtualMachine() { return ::StartVirtualMachine(SERVER_VM_ID); }
int InitTiles() { return 0; }
int InitPawns() { return 0; }
int InitInventory() { return 0; }
int InitProperties() { return 0; }
int InitMaps() { return 0; }
int InitPlayers() { return 0; }
int CallOnInit() { return CallScriptFunctionWithClock("onInit"); }

void HoldRootTable() {
  if (!heldRootTable) heldRootTable = new SquirrelObject(ScriptVM::GetRootTable());
}
void ReleaseRootTable() {
  delete heldRootTable;
  heldRootTable = nullptr;
}

void UpdateScheduler() { ::UpdateScheduler(); }
void SettlePendingWork() {}
void CallOnTick() { CallScriptFunctionWithClock("onTick"); }
void TickMaps() {}
void FlushDeferredFrees() {}

void ProcessLogoutQueue() {}
void ClearScheduler() { ::ClearScheduler(); }
void UnloadAllMaps() {}
void RemoveAllPlayers() {}
void FreeAllObjects() {}
void ShutdownVirtualMachines() { ::ShutdownVirtualMachines(); }

}  // namespace seams
