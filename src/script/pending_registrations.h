// Registrations of the server's script API whose components are not built
// yet. Each registers nothing; the component that fills it replaces the call
// in RegisterServerScriptAPI with its own registration and deletes the stub.
#pragma once

void RegisterPlayerLifeCycleFunctions();  // vokPlayerLogin, vokPlayerLogout, vokPlayerStart: world/player
void RegisterServerMapScriptClass();       // ServerMap::RegisterScriptClass: world/map
void RegisterServerPawnScriptClasses();    // ServerPawn::RegisterScriptClasses: world/pawn
void RegisterServerPlayerScriptFunctions();  // ServerPlayer::RegisterScriptFunctions: world/player
void RegisterServerInventoryScriptClass();   // ServerInventory::RegisterScriptClass: world/inventory
void RegisterTileScriptClass();              // Tile::RegisterScriptClass: world/map
