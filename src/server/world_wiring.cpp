#include "server/world_wiring.h"

#include "object/native_object.h"
#include "script/world_registrations.h"
#include "world/map/path_script.h"
#include "world/map/server_map.h"
#include "world/map/tile.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"
#include "world/player/player_life_cycle.h"
#include "world/player/player_world.h"
#include "world/player/players.h"

namespace {

void RegisterPawnClasses() {
  ServerPawn::RegisterScriptClasses({&RegisterPathScriptMembers, &RegisterPlayerPawnMembers});
}

Pawn* CreatePawnForMap(const SquirrelObject& classOrInstance) { return CreateServerPawn(classOrInstance); }

}  // namespace

void InstallWorld() {
  WorldRegistrations registrations{};
  registrations.maps = &ServerMap::RegisterScriptClass;
  registrations.pawns = &RegisterPawnClasses;
  registrations.tiles = &Tile::RegisterScriptClass;
  registrations.playerLifeCycle = &RegisterPlayerLifeCycleScriptAPI;
  registrations.players = &ServerPlayer::RegisterScriptFunctions;
  SetWorldRegistrations(registrations);

  PawnWorld pawns{};
  pawns.findMap = &FindServerMapObject;
  pawns.sendToMap = &SendToServerMapPlayers;
  FillPlayerAnswers(pawns);
  SetPawnWorld(pawns);

  WorldDirectory directory{};
  directory.tileClass = &GetTileClass;
  directory.pawnClass = &GetPawnClass;
  directory.mapClass = &GetMapClass;
  directory.createPawn = &CreatePawnForMap;
  directory.findOrCreateMap = &FindOrCreateServerMap;
  FillPlayerAnswers(directory);
  SetWorldDirectory(directory);
}
