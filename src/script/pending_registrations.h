// Registrations of the server's script API whose components are not built
// yet. Each registers nothing; the component that fills it replaces the call
// in RegisterServerScriptAPI with its own registration and deletes the stub.
#pragma once

void RegisterPlayerLifeCycleFunctions();  // vokPlayerLogin, vokPlayerLogout, vokPlayerStart: world/player
void RegisterUniversalIDScriptClass();     // UniversalID::RegisterScriptClass: object
void RegisterGeometryScriptClasses();      // object geometry value types
void RegisterNativeObjectScriptClass();    // NativeObject::RegisterScriptClass: object
void RegisterServerMapScriptClass();       // ServerMap::RegisterScriptClass: world/map
void RegisterResourceScriptClasses();      // Resource::RegisterScriptClasses: stream
void RegisterServerPawnScriptClasses();    // ServerPawn::RegisterScriptClasses: world/pawn
void RegisterServerPlayerScriptFunctions();  // ServerPlayer::RegisterScriptFunctions: world/player
void RegisterServerInventoryScriptClass();   // ServerInventory::RegisterScriptClass: world/inventory
void RegisterPropertyScriptClass();          // Property::RegisterScriptClass: object
void RegisterTileScriptClass();              // Tile::RegisterScriptClass: world/map
