/*
 * Fills the world's hook tables with the functions of the modules that answer them, then sets the
 * player inventory loader. Each table is built as a local value, filled field by field, and handed
 * over whole by its Set call. FillPlayerAnswers fills both the pawn world and the world directory.
 */
#include "server/world_wiring.h"

#include "object/native_object.h"
#include "script/world_registrations.h"
#include "world/map/path_script.h"
#include "world/map/server_map.h"
#include "world/map/tile.h"
#include "world/inventory/inventory.h"
#include "world/inventory/item_answers.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"
#include "world/player/player_life_cycle.h"
#include "world/player/player_world.h"
#include "world/player/players.h"

namespace {

// Both member registrars go in one call, so the pawn script classes get the path-script and the
// player-pawn members together.
void RegisterPawnClasses() { ServerPawn::RegisterScriptClasses({&RegisterPathScriptMembers, &RegisterPlayerPawnMembers}); }

Pawn* CreatePawnForMap(const SquirrelObject& classOrInstance) { return CreateServerPawn(classOrInstance); }

// Adapts the pointer-taking LoadPlayerInventory to the reference-taking hook signature and returns
// its int result.
int LoadInventoryAtLogin(ServerPawn& pawn, const std::string& playerKey) { return LoadPlayerInventory(&pawn, playerKey); }

}  // namespace

void InstallWorld() {
  WorldRegistrations registrations{};
  registrations.playerLifeCycle = &RegisterPlayerLifeCycleScriptAPI;
  registrations.maps = &ServerMap::RegisterScriptClass;
  registrations.pawns = &RegisterPawnClasses;
  registrations.players = &ServerPlayer::RegisterScriptFunctions;
  registrations.inventory = &ServerInventory::RegisterScriptClass;
  registrations.tiles = &Tile::RegisterScriptClass;
  SetWorldRegistrations(registrations);

  PawnWorld pawns{};
  pawns.findMap = &FindServerMapObject;
  pawns.sendToMap = &SendToServerMapPlayers;
  FillPlayerAnswers(pawns);
  // Player answers and item answers go into the same table before SetPawnWorld receives it.
  AddItemAnswers(pawns);
  SetPawnWorld(pawns);

  WorldDirectory directory{};
  directory.tileClass = &GetTileClass;
  directory.pawnClass = &GetPawnClass;
  directory.mapClass = &GetMapClass;
  directory.createPawn = &CreatePawnForMap;
  directory.findOrCreateMap = &FindOrCreateServerMap;
  FillPlayerAnswers(directory);
  SetWorldDirectory(directory);

  SetPlayerInventoryLoader(&LoadInventoryAtLogin);
}
