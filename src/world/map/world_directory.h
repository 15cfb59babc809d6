// What the map code asks of the rest of the server: the script classes of
// tiles, pawns and maps recorded in the class registry, the creation of
// server pawns, the players by socket and the map registry. The modules that
// own these install their answers with SetWorldDirectory when the VM starts;
// until then (and in tests that install nothing else) no class, pawn, player
// or map is found. Game thread only.
#pragma once

#include "script/binding/squirrel_object.h"

class Map;
class Pawn;

struct WorldDirectory {
  // The script class of subtype within the native class record "vokTile",
  // "vokCreature"/"vokPortal"/"vokWidget" (by pawn type) or "vokMap".
  SquirrelObject (*tileClass)(int subtype);
  SquirrelObject (*pawnClass)(int pawnType, int subtype);
  SquirrelObject (*mapClass)(int subtype);
  // A new registered server pawn of a pawn class, or over a pawn instance.
  Pawn* (*createPawn)(const SquirrelObject& classOrInstance);
  // Whether a player is registered under socket, and that player's pawn.
  bool (*hasPlayer)(int socket);
  Pawn* (*playerPawn)(int socket);
  // The registered map of (map id, instance id), created when missing.
  Map* (*findOrCreateMap)(int mapId, int instanceId);
};

void SetWorldDirectory(const WorldDirectory& directory);
const WorldDirectory& GetWorldDirectory();
