// Tile: the native class behind vokTile. A map refers to tile classes (script
// classes derived from vokTile), never to instances; the server reads only
// their statics vokIsCollision, s_bBlocksLOS and s_fWeight. Also the tile size
// in pixels that scripts keep for the clients (32 x 32 at start).
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

class Tile {
 public:
  // vokGet/SetTilePixelHeight, vokGet/SetTilePixelWidth, then vokTile.
  static void RegisterScriptClass();
  // The tiles' start-up step; nothing to prepare. 0.
  static int Init() { return 0; }

  static int GetPixelWidth();
  static int GetPixelHeight();
  static void SetPixelWidth(int width);
  static void SetPixelHeight(int height);
};

VOK_BIND_CLASS_TYPE(Tile, "vokTile");

// The tile class of that subtype recorded under vokTile in the current VM,
// or a null object.
SquirrelObject GetTileClass(int subtype);

constexpr int DEFAULT_TILE_PIXELS = 32;
