/*
 * Holds the one installed WorldDirectory; until SetWorldDirectory runs, each hook answers with
 * nothing: a null class, no pawn, no player, no map.
 */
#include "world/map/world_directory.h"

namespace {

// NoTile also fills the mapClass slot, since both hooks take one subtype.
SquirrelObject NoTile(int) { return SquirrelObject(); }
SquirrelObject NoPawnClass(int, int) { return SquirrelObject(); }
Pawn* NoPawn(const SquirrelObject&) { return nullptr; }
bool NoPlayer(int) { return false; }
Pawn* NoPlayerPawn(int) { return nullptr; }
Map* NoMap(int, int) { return nullptr; }

WorldDirectory g_directory{&NoTile, &NoPawnClass, &NoTile, &NoPawn, &NoPlayer, &NoPlayerPawn, &NoMap};

}  // namespace

// The table is copied, then each null hook gets its default back, so callers of GetWorldDirectory
// can call any hook without checking it first.
void SetWorldDirectory(const WorldDirectory& directory) {
  g_directory = directory;
  if (!g_directory.tileClass) g_directory.tileClass = &NoTile;
  if (!g_directory.pawnClass) g_directory.pawnClass = &NoPawnClass;
  if (!g_directory.mapClass) g_directory.mapClass = &NoTile;
  if (!g_directory.createPawn) g_directory.createPawn = &NoPawn;
  if (!g_directory.hasPlayer) g_directory.hasPlayer = &NoPlayer;
  if (!g_directory.playerPawn) g_directory.playerPawn = &NoPlayerPawn;
  if (!g_directory.findOrCreateMap) g_directory.findOrCreateMap = &NoMap;
}

const WorldDirectory& GetWorldDirectory() { return g_directory; }
