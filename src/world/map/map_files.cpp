// The tile file and the pawn file of a map, both directions through one
// serializer each. Both files come from the game folder and are outside
// input: a grid the file cannot hold is refused before anything is
// allocated, and every read is bounded by the stream.
#include "world/map/map.h"

#include "world/map/world_directory.h"
#include "world/pawn/pawn.h"

#include "core/log.h"
#include "core/path_cache.h"
#include "object/class_directory.h"
#include "stream/resource.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace {

// Written into both mark fields of the tile header and of the pawn header; when loading, the
// values read back into these fields are not checked.
constexpr std::uint16_t FILE_MARK = 1;
// After the 9-byte header: the cells, then the border tile (1 byte) and the
// exit (6 bytes). The exit may be cut short: its fields keep their values.
constexpr std::uint32_t TILE_FILE_BORDER_BYTES = 1;
// Separator printed around the pawn load and save summaries and around the offset that ReadPawns
// logs when it stops.
const char* const DASH_LINE = "------------------------------------------------------------------------------";

// Gives a tile class its one-byte id in the file. Anything that is not a class is written as 0,
// and a class whose SubtypeIdOf is negative is written as 0xFF.
std::uint8_t FileIdOf(const SquirrelObject& tileClass) {
  if (tileClass.GetType() != OT_CLASS) return 0;
  const int id = SubtypeIdOf(tileClass);
  return id < 0 ? 0xFF : static_cast<std::uint8_t>(id);
}

// Counts the unread bytes and clamps the result to 0, so an offset past the end cannot wrap the
// unsigned subtraction into a huge count.
std::uint32_t BytesLeft(const Resource& stream) {
  return stream.DataSize() > stream.GetOffset() ? stream.DataSize() - stream.GetOffset() : 0;
}

// When FindGameFile finds nothing, LoadFile is still tried with the name exactly as given.
std::string ResolveGameFile(const std::string& name) {
  std::string found;
  return FindGameFile(name, found) ? found : name;
}

// The array parameter has a fixed bound, so every PAWN_TYPE_COUNT slot exists, but only three of
// the types are printed.
void PrintPawnSummary(int loaded, const int (&byType)[PAWN_TYPE_COUNT]) {
  std::cout << DASH_LINE << "\nLoaded    " << loaded << " pawns\n" << DASH_LINE << "\nCreatures "
            << byType[PAWN_TYPE_CREATURE] << "\nWidgets   " << byType[PAWN_TYPE_WIDGET] << "\nPortals   "
            << byType[PAWN_TYPE_PORTAL] << "\n" << DASH_LINE << std::endl;
}

}  // namespace

// Replaces the tile file's extension with .pwn, and a dot inside a directory name is not taken as
// an extension. For example, "maps/town.map" gives "maps/town.pwn" and "maps.v2/town" gives
// "maps.v2/town.pwn".
std::string PawnFilePath(const std::string& tilePath) {
  const std::size_t slash = tilePath.find_last_of("/\\");
  const std::size_t dot = tilePath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? tilePath.substr(0, dot) : tilePath) + ".pwn";
}

// Fills path only on success. An empty name is refused before any lookup.
bool FindGameFile(const std::string& name, std::string& path) {
  if (name.empty()) return false;
  if (FileExists(name)) {
    path = name;
    return true;
  }
  // Games made on the kit's own platform name their files with "\"
  // separators; the cache finds a file by its last component.
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return PathCache::FindFile(slashed, path);
}

// FreeCells runs before the file is opened, even when the load then fails. An empty path reloads
// the map's own file name. The result is 1 when the file can't be read or when SerializeTiles
// gives anything but 0, and that includes an unknown tile id.
int Map::Load(const std::string& path) {
  FreeCells();
  ResourceLoader loader;
  if (loader.LoadFile(ResolveGameFile(path.empty() ? GetFilename() : path)) == 0) return 1;
  return SerializeTiles(loader) != 0 ? 1 : 0;
}

// Unlike Load, this has no fallback to the map's own file name, and it passes the result of
// SerializePawns through unchanged.
int Map::LoadPawns(const std::string& path) {
  ResourceLoader loader;
  if (loader.LoadFile(ResolveGameFile(path)) == 0) return 1;
  return SerializePawns(loader);
}

// One routine both writes and reads the tile file, so the fields go through the stream in the same
// order in both directions. When saving, rows and columns come from the map; when loading, the
// values from the file overwrite them. The layout is two 16-bit marks, rows, columns and an 8-bit
// mark, then the cells, the border and the exit.
int Map::SerializeTiles(Resource& stream) {
  std::uint16_t mark = FILE_MARK;
  std::uint16_t mark2 = FILE_MARK;
  std::uint8_t mark3 = 1;
  std::uint16_t rows = rows_;
  std::uint16_t columns = columns_;
  stream.SerializeU16(mark).SerializeU16(mark2).SerializeU16(rows).SerializeU16(columns).SerializeU8(mark3);
  int result = 0;
  if (stream.isLoading()) {
    // A refused grid returns 1 before the exit is read. An unknown tile id (result 1) still goes
    // on to read the exit, and the 1 is returned at the end.
    result = ReadTiles(stream, rows, columns);
    if (result < 0) return 1;
  } else {
    // ReadTiles reads cells row by row, with y outer and x inner, so the order of cells_ decides
    // where each written byte lands when the file is loaded.
    for (const MapCell& cell : cells_) {
      std::uint8_t id = FileIdOf(tileClasses_[cell.tile]);
      stream.SerializeU8(id);
    }
    std::uint8_t border = FileIdOf(borderTile_);
    stream.SerializeU8(border);
  }
  // On save, only the low 16 bits of each exit coordinate reach the file.
  std::uint16_t exitX = static_cast<std::uint16_t>(exitPosition_.x);
  std::uint16_t exitY = static_cast<std::uint16_t>(exitPosition_.y);
  stream.SerializeU16(exitMapID_).SerializeU16(exitX).SerializeU16(exitY);
  if (stream.isLoading()) {
    // Keeps the old high 16 bits and replaces the low 16 bits with what was read. For example, an
    // old x of 0x00010005 with 7 read becomes 0x00010007.
    exitPosition_.x = static_cast<int>((static_cast<std::uint32_t>(exitPosition_.x) & 0xFFFF0000u) | exitX);
    exitPosition_.y = static_cast<int>((static_cast<std::uint32_t>(exitPosition_.y) & 0xFFFF0000u) | exitY);
    // The position was changed without going through its setters, so any cached bounds result is
    // marked untested.
    exitPosition_.boundsCache = Position::BOUNDS_UNTESTED;
  }
  return result;
}

// -1 refused (nothing kept), 1 an unknown tile id met, 0 read.
int Map::ReadTiles(Resource& stream, std::uint16_t rows, std::uint16_t columns) {
  // Both factors are at most 65535, so the product is at most 4294836225 and still fits in 32
  // bits, even after the border byte is added.
  const std::uint32_t cells = static_cast<std::uint32_t>(rows) * columns;
  const std::uint32_t needed = cells + TILE_FILE_BORDER_BYTES;
  // The size check comes before ResizeGrid, so a header that claims a large grid over a short body
  // allocates nothing. For example, 100 x 100 needs 10001 bytes after the header.
  if (BytesLeft(stream) < needed) {
    WriteProgramLog("Error: Tile file declares " + std::to_string(rows) + " x " + std::to_string(columns) +
                        " cells but holds only " + std::to_string(BytesLeft(stream)) + " bytes after its header",
                    LOG_ERROR, false);
    return -1;
  }
  if (!ResizeGrid(rows, columns)) {
    WriteProgramLog("Error: No memory for a map of " + std::to_string(rows) + " x " + std::to_string(columns) +
                        " cells",
                    LOG_ERROR, false);
    return -1;
  }
  const WorldDirectory& directory = GetWorldDirectory();
  // Each id is looked up once; a file uses few of the 256.
  SquirrelObject byId[256];
  // Marks ids already looked up, so an id whose lookup gave no class is not looked up again for
  // every later cell.
  bool looked[256] = {};
  int result = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      std::uint8_t id = 0;
      stream.SerializeU8(id);
      if (!looked[id]) {
        byId[id] = directory.tileClass(id);
        looked[id] = true;
      }
      // A non-class answer logs the cell and sets the result to 1, but the loop keeps reading so
      // that the border and exit bytes are still taken from their places.
      if (byId[id].GetType() == OT_CLASS) {
        SetTileClass(x, y, byId[id]);
        continue;
      }
      WriteProgramLog("Error: Unknown tile type " + std::to_string(id) + " encountered at position " +
                          std::to_string(x) + "," + std::to_string(y),
                      LOG_ERROR, false);
      result = 1;
    }
  }
  std::uint8_t border = 0;
  stream.SerializeU8(border);
  // The border is stored whatever the lookup returns.
  borderTile_ = directory.tileClass(border);
  return result;
}

int Map::SerializePawns(Resource& stream) {
  return stream.isLoading() ? ReadPawns(stream) : WritePawns(stream);
}

// After two 16-bit marks, each record holds an 8-bit type, a 16-bit class id and the pawn's own
// data. The type byte of the next record is read right after each pawn, so the end of the file is
// detected at the top of the loop.
int Map::ReadPawns(Resource& stream) {
  std::uint16_t mark = 0;
  stream.SerializeU16(mark).SerializeU16(mark);
  // A file that ends right after its marks loads nothing and returns 0 without printing a summary.
  if (stream.Exhausted()) return 0;
  int loaded = 0;
  int byType[PAWN_TYPE_COUNT] = {};
  std::uint8_t type = 0;
  stream.SerializeU8(type);
  for (;;) {
    if (stream.Exhausted()) {
      PrintPawnSummary(loaded, byType);
      return 0;
    }
    std::uint16_t classId = 0;
    stream.SerializeU16(classId);
    // A type at or above PAWN_TYPE_COUNT is never looked up, which also keeps the byType index
    // below in range.
    const SquirrelObject pawnClass =
        type < PAWN_TYPE_COUNT ? GetWorldDirectory().pawnClass(type, classId) : SquirrelObject();
    if (pawnClass.GetType() != OT_CLASS) {
      WriteProgramLog("Unknown pawn encountered: native type " + std::to_string(type) + " script type " +
                          std::to_string(classId) + ". Pawn loading aborted.",
                      LOG_INFO, false);
      // Loading stops at the first unknown class, and pawns added before it stay on the map.
      return 1;
    }
    bool read = false;
    if (Pawn* pawn = GetWorldDirectory().createPawn(pawnClass)) {
      if (pawn->Serialize(stream) != 0) {
        // Freed here because it was never added to the map.
        FreeObject(pawn, true);
        WriteProgramLog("Failed to serialize pawn type " + std::to_string(type) + " script type " +
                            std::to_string(classId) + " at offset " + std::to_string(stream.GetOffset()),
                        LOG_INFO, false);
        return 1;
      }
      // When createPawn gives nothing or AddPawn refuses the pawn, read stays false. The next type
      // byte is still consumed before the offset is logged, and loading then stops with 1.
      if (AddPawn(pawn) == 0) {
        ++loaded;
        ++byType[type];
        // Runs only after the pawn is on the map.
        pawn->CallOnInitialized();
        read = true;
      }
    }
    stream.SerializeU8(type);
    if (!read) {
      std::cout << DASH_LINE << std::endl;
      WriteProgramLog("Error encountered at file offset " + std::to_string(stream.GetOffset()), LOG_INFO, false);
      std::cout << DASH_LINE << std::endl;
      return 1;
    }
  }
}

// Writes the two marks that ReadPawns skips, then one record per listed pawn that FindPawn still
// finds. There is no end marker, because the reader stops where the stream ends.
int Map::WritePawns(Resource& stream) {
  std::uint16_t mark = FILE_MARK;
  stream.SerializeU16(mark).SerializeU16(mark);
  int saved = 0;
  for (std::uint64_t id : pawns_) {
    Pawn* pawn = FindPawn(id);
    if (!pawn) continue;
    std::uint8_t type = static_cast<std::uint8_t>(pawn->GetPawnType());
    const int subtype = SubtypeIdOf(pawn->GetScriptInstance());
    // A negative subtype is written as 0xFFFF.
    std::uint16_t classId = subtype < 0 ? 0xFFFF : static_cast<std::uint16_t>(subtype);
    stream.SerializeU8(type).SerializeU16(classId);
    if (pawn->Serialize(stream) != 0) {
      WriteProgramLog("Failed to serialize pawn type " + std::to_string(type) + " at offset " +
                          std::to_string(stream.GetOffset()),
                      LOG_INFO, false);
      // Stops at the first pawn that fails, and the records already written stay in the stream.
      return 1;
    }
    ++saved;
  }
  std::cout << DASH_LINE << "\nSaved " << saved << " pawns\n" << DASH_LINE << std::endl;
  return 0;
}
