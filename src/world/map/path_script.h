// Path finding for pawns: the search a pawn runs on its map with its own
// finder, and the script members that go with it. The server pawn class
// registers the members on its script class. Game thread only.
#pragma once

#include "object/geometry.h"
#include "script/binding/squirrel_object.h"

class Pawn;

// Makes the pawn's finder at its first search; the cost limit is twice the
// maximum distance. False when no path was found or the pawn is on no map.
bool FindPawnPath(Pawn& pawn, const Position& target, unsigned maximum, int mode);

// vokFollowPath, vokForgetPath, vokGetPathPosition, vokHasPath and
// vokFindPath (target [, maximum = 11 [, mode = 1]]) on pawnClass, in that
// order. vokFindPath, vokForgetPath and vokFollowPath called on a pawn from
// inside its own search (by the collision and harm scripts it runs) are
// refused, logged once per search: false, nothing, (0, 0).
void RegisterPathScriptMembers(const SquirrelObject& pawnClass);
