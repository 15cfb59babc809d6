// Reads arbitrary bytes as a map's tile file. Whatever the bytes, the reader
// stays inside them, allocates no grid the file cannot hold, and a grid it
// keeps matches the size it declares.
#include "world_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = fuzz_world::Start();
  if (!started) return 0;
  Map map;
  ResourceLoader loader;
  loader.SetData(data, static_cast<std::uint32_t>(size));
  map.SerializeTiles(loader);
  if (map.GetCellCount() != static_cast<std::uint32_t>(map.GetRows()) * map.GetColumns()) __builtin_trap();
  if (map.GetCellCount() > size) __builtin_trap();
  map.Release();
  return 0;
}
