// Empty-world behaviour of each step until its module lands; see the header.
#include "server/world_seams.h"

namespace seams {

int StartVirtualMachine() { return 0; }
int InitTiles() { return 0; }
int InitPawns() { return 0; }
int InitInventory() { return 0; }
int InitProperties() { return 0; }
int InitMaps() { return 0; }
int InitPlayers() { return 0; }
int CallOnInit() { return 0; }

void HoldRootTable() {}
void ReleaseRootTable() {}

void UpdateScheduler() {}
void SettlePendingWork() {}
void CallOnTick() {}
void TickMaps() {}
void FlushDeferredFrees() {}

void ProcessLogoutQueue() {}
void ClearScheduler() {}
void UnloadAllMaps() {}
void RemoveAllPlayers() {}
void FreeAllObjects() {}
void ShutdownVirtualMachines() {}

}  // namespace seams
