/*
 * Keeps the tile size in pixels that scripts read and set through four global natives, and finds
 * tile classes by subtype in the vokTile record of the current VM.
 */
#include "world/map/tile.h"

#include "script/binding/binding.h"
#include "script/class_registry.h"

namespace {

// Both values are shared by every caller and change only through the setters, which accept any
// int, zero or negative included.
int g_pixelWidth = DEFAULT_TILE_PIXELS;
int g_pixelHeight = DEFAULT_TILE_PIXELS;

}  // namespace

int Tile::GetPixelWidth() { return g_pixelWidth; }
int Tile::GetPixelHeight() { return g_pixelHeight; }
void Tile::SetPixelWidth(int width) { g_pixelWidth = width; }
void Tile::SetPixelHeight(int height) { g_pixelHeight = height; }

void Tile::RegisterScriptClass() {
  RegisterGlobalNative(&Tile::GetPixelHeight, "vokGetTilePixelHeight");
  RegisterGlobalNative(&Tile::SetPixelHeight, "vokSetTilePixelHeight");
  RegisterGlobalNative(&Tile::GetPixelWidth, "vokGetTilePixelWidth");
  RegisterGlobalNative(&Tile::SetPixelWidth, "vokSetTilePixelWidth");
  ClassDef<Tile> def("vokTile");
}

SquirrelObject GetTileClass(int subtype) {
  return GetNativeSubclass("vokTile", subtype);
}
