// Reads arbitrary bytes as a map's pawn file onto a 16 x 16 map. Whatever
// the bytes, the reader stays inside them and makes no more pawns than the
// file has records for; the pawns read are freed with the map.
#include "world_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = fuzz_world::Start();
  if (!started) return 0;
  Map map;
  map.ResizeGrid(16, 16);
  ResourceLoader loader;
  loader.SetData(data, static_cast<std::uint32_t>(size));
  map.SerializePawns(loader);
  // Every record takes at least its type, class id and position.
  if (map.GetPawns().size() * 7 > size) __builtin_trap();
  map.Release();
  return 0;
}
