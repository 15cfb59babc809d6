// The points where start-up, the frame loop and shutdown call into the script
// runtime and the game world.
//
// Each function is one call of the server's sequence, in the order the server
// makes them: the VM, onInit, onTick and scheduler steps call the script
// runtime (src/script); the deferred and final frees the object registry
// (src/object); the Init steps, the map tick and the unloads the world's
// modules (src/world: tiles, pawns, inventory, properties, maps, players);
// the pending work and the logouts the players' life cycle and accounts.
// StartVirtualMachine first wires the world's modules to each other
// (server/world_wiring.h). Every function here is called on the thread that
// runs the server, except the shutdown group (main thread, after the loop's
// thread has joined the others).
#pragma once

namespace seams {

// --- start-up, in RunServer's order; each returns 0 on success -----------
int StartVirtualMachine();  // the server VM (id 0): registrations, init.nut, class records
int InitTiles();
int InitPawns();
int InitInventory();
int InitProperties();
int InitMaps();     // also creates the maps flagged to load at start
int InitPlayers();
int CallOnInit();   // the script's global onInit with the seconds since start

// Held from the banner until the loop has ended: a handle on the script root
// table.
void HoldRootTable();
void ReleaseRootTable();

// --- one frame ------------------------------------------------------------
// Also starts the frame's time for waits on players' writes.
void UpdateScheduler();
// Pending player creations, queued logouts and pending account creations,
// each settled only when its queue is not empty.
void SettlePendingWork();
// The script's global onTick(seconds since start); a script error is logged
// as "Error: Call to script function onTick() failed: " + its text.
void CallOnTick();
void TickMaps();           // unloads maps left empty for long enough
void FlushDeferredFrees(); // objects freed by scripts two seconds ago

// --- shutdown, in ShutdownServer's order ------------------------------------
void ProcessLogoutQueue();
void ClearScheduler();
void UnloadAllMaps();
void RemoveAllPlayers();
void FreeAllObjects();
void DropPasswordChecks();  // requests still waiting for their password work
void ShutdownVirtualMachines();

}  // namespace seams
