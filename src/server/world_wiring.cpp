#include "server/world_wiring.h"

#include "object/native_object.h"
#include "script/world_registrations.h"
#include "world/map/path_script.h"
#include "world/map/server_map.h"
#include "world/map/tile.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"

namespace {

void RegisterPawnClasses() { ServerPawn::RegisterScriptClasses({&RegisterPathScriptMembers}); }

Pawn* CreatePawnForMap(const SquirrelObject& classOrInstance) { return CreateServerPawn(classOrInstance); }

}  // namespace

void InstallWorld() {
  WorldRegistrations registrations{};
  registrations.maps = &ServerMap::RegisterScriptClass;
  registrations.pawns = &RegisterPawnClasses;
  registrations.tiles = &Tile::RegisterScriptClass;
  SetWorldRegistrations(registrations);

  PawnWorld pawns{};
  pawns.findMap = &FindServerMapObject;
  pawns.sendToMap = &SendToServerMapPlayers;
  SetPawnWorld(pawns);

  WorldDirectory directory{};
  directory.tileClass = &GetTileClass;
  directory.pawnClass = &GetPawnClass;
  directory.mapClass = &GetMapClass;
  directory.createPawn = &CreatePawnForMap;
  directory.findOrCreateMap = &FindOrCreateServerMap;
  SetWorldDirectory(directory);
}
