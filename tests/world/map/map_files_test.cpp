// The tile file and the pawn file: round trips and refused damaged files.
#include "support/world_fixture.h"

#include "stream/resource.h"

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The helpers feed raw bytes to a map's SerializeTiles and SerializePawns through a
// ResourceLoader; the cases expect 0 on success and 1 on refusal.
class MapFilesTest : public WorldTest {
 protected:
  static Bytes Saved(ResourceSaver& saver) { return Bytes(saver.Data(), saver.Data() + saver.DataSize()); }
  static int ReadTiles(Map& map, const Bytes& bytes) {
    ResourceLoader loader;
    loader.SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return map.SerializeTiles(loader);
  }
  static int ReadPawns(Map& map, const Bytes& bytes) {
    ResourceLoader loader;
    loader.SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return map.SerializePawns(loader);
  }
  // A tile file of rows x columns cells, all tile id fill.
  static Bytes TileFile(int rows, int columns, std::uint8_t fill) {
    // Rows and columns are two big-endian bytes each after four fixed bytes, then one more byte,
    // so cells start at index 9 in row order: cell (x, y) is byte 9 + y * columns + x. The seven
    // trailing bytes are the border tile and the exit, map 0x1234 at (5, 6).
    Bytes bytes = {0, 1, 0, 1, static_cast<std::uint8_t>(rows >> 8), static_cast<std::uint8_t>(rows),
                   static_cast<std::uint8_t>(columns >> 8), static_cast<std::uint8_t>(columns), 1};
    bytes.insert(bytes.end(), static_cast<std::size_t>(rows) * columns, fill);
    bytes.insert(bytes.end(), {2, 0x12, 0x34, 0x00, 0x05, 0x00, 0x06});
    return bytes;
  }
};

TEST_F(MapFilesTest, TileFileRoundTrip) {
  TestMap* map = MakeMap("Field", 2, 3, false, "Floor");
  map->SetTileClass(2, 1, ScriptVM::GetRootTable().GetValue("Wall"));
  map->SetBorderTile(ScriptVM::GetRootTable().GetValue("Wall"));
  map->SetExit(9, Position(65537, 4));
  ResourceSaver saver;
  ASSERT_EQ(map->SerializeTiles(saver), 0);
  const Bytes bytes = Saved(saver);
  // Cell (2, 1) is byte 9 + 1 * 3 + 2 = 14, the only cell byte that differs. The exit x of 65537
  // is written as its low 16 bits, 0x0001, so it reads back as 1.
  EXPECT_EQ(bytes, (Bytes{0, 1, 0, 1, 0, 2, 0, 3, 1, 1, 1, 1, 1, 1, 2, 2, 0, 9, 0, 1, 0, 4}));

  Run("class Cave extends testMap { static __sid = 8; }");
  // A map of another class with no grid of its own takes rows, columns, tiles, border and exit
  // from the bytes.
  TestMap* copy = MakeMap("Cave", 0, 0, false, "Floor");
  ASSERT_EQ(ReadTiles(*copy, bytes), 0);
  EXPECT_EQ(copy->GetRows(), 2);
  EXPECT_EQ(copy->GetColumns(), 3);
  EXPECT_TRUE(copy->GetTileClass(Position(2, 1)).SameHandle(ScriptVM::GetRootTable().GetValue("Wall")));
  EXPECT_TRUE(copy->GetTileClass(Position(1, 1)).SameHandle(ScriptVM::GetRootTable().GetValue("Floor")));
  EXPECT_TRUE(copy->GetBorderTile().SameHandle(ScriptVM::GetRootTable().GetValue("Wall")));
  EXPECT_EQ(copy->GetExitMapID(), 9);
  EXPECT_EQ(Point(copy->GetExitPosition().x, copy->GetExitPosition().y), Point(1, 4));
}

TEST_F(MapFilesTest, DamagedTileFilesAreRefused) {
  Bytes unknown = TileFile(5, 4, 1);
  // Byte 9 + 4 * 4 + 3 = 28 is cell x 3, y 4 of the 5 x 4 grid, the position the log names.
  unknown[9 + 4 * 4 + 3] = 200;  // cell (3, 4)
  Bytes cut = TileFile(3, 3, 1);
  // A 3 x 3 file is 9 header, 9 cell and 7 trailing bytes; dropping 8 leaves only 8 cells.
  cut.resize(cut.size() - 8);  // the last cell, the border and the exit are missing
  struct Case {
    const char* what;
    Bytes bytes;
    const char* logged;
  } const cases[] = {
      {"unknown tile id", unknown, "Error: Unknown tile type 200 encountered at position 3,4"},
      {"cut short", cut, "Error: Tile file declares 3 x 3 cells but holds only"},
      {"huge declared grid", Bytes{0, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1}, "declares 65535 x 65535 cells"},
      {"header only", Bytes{0, 1, 0, 1}, "declares 0 x 0 cells"},
  };
  for (const Case& c : cases) {
    TestMap* map = MakeMap("Field", 0, 0, false, "Floor");
    EXPECT_EQ(ReadTiles(*map, c.bytes), 1) << c.what;
    EXPECT_TRUE(LogContains(c.logged)) << c.what;
    map->Release();
  }
}

TEST_F(MapFilesTest, AMapHoldsEveryTileClassAFileCanName) {
  // All 256 tile ids, each a class of its own, on one map.
  const SquirrelObject tiles = Run(
      "local tiles = [];"
      "for (local id = 0; id < 256; id++) {"
      "  tiles.append(class extends vokTile { static function vokIsCollision(p) { return false; } });"
      "  testRecordTile(id, tiles.top()); }"
      "return tiles;");
  Bytes every = TileFile(16, 16, 0);
  // Byte 9 + id holds 255 - id, so cell (id % 16, id / 16) must hold the class recorded for 255 -
  // id, reaching ids 255 and 0 at the two ends.
  for (int id = 0; id < 256; ++id) every[9 + static_cast<std::size_t>(id)] = static_cast<std::uint8_t>(255 - id);
  TestMap* map = MakeMap("Field", 0, 0, false, "Floor");
  EXPECT_EQ(ReadTiles(*map, every), 0);
  for (int id = 0; id < 256; ++id) {
    const Position cell(id % 16, id / 16);
    EXPECT_TRUE(map->GetTileClass(cell).SameHandle(tiles.GetValue(255 - id))) << id;
  }
  EXPECT_FALSE(LogContains("Error:"));
}

TEST_F(MapFilesTest, AnExitCutShortKeepsItsEarlierValues) {
  // The exit's bytes are map id 0x1234, x 5, y 6; each field that can no
  // longer be read whole keeps what the map held (map 3 at (7, 8)).
  struct Case {
    std::size_t cut;
    int mapId, x, y;
  } const cases[] = {
      {0, 0x1234, 5, 6}, {1, 0x1234, 5, 8}, {2, 0x1234, 5, 8}, {3, 0x1234, 7, 8},
      {4, 0x1234, 7, 8}, {5, 3, 7, 8},      {6, 3, 7, 8},
  };
  // With cut 3, the bytes 0x05, 0x00 and 0x06 are gone, so x and y keep 7 and 8 while the map id
  // 0x1234 is still whole; with cut 5, only 0x12 of the map id remains and it keeps 3.
  for (const Case& c : cases) {
    TestMap* map = MakeMap("Field", 0, 0, false, "Floor");
    map->SetExit(3, Position(7, 8));
    Bytes bytes = TileFile(2, 2, 1);
    bytes.resize(bytes.size() - c.cut);
    EXPECT_EQ(ReadTiles(*map, bytes), 0) << c.cut;
    EXPECT_EQ(map->GetRows(), 2) << c.cut;
    EXPECT_TRUE(map->GetBorderTile().SameHandle(ScriptVM::GetRootTable().GetValue("Wall"))) << c.cut;
    EXPECT_EQ(map->GetExitMapID(), c.mapId) << c.cut;
    EXPECT_EQ(Point(map->GetExitPosition().x, map->GetExitPosition().y), Point(c.x, c.y)) << c.cut;
    map->Release();
  }
  // Without its border tile the grid is not complete.
  TestMap* map = MakeMap("Field", 0, 0, false, "Floor");
  Bytes bytes = TileFile(2, 2, 1);
  // Cutting 7 also removes the border byte, leaving 4 bytes after the 9-byte header where 2 x 2
  // cells plus a border are needed.
  bytes.resize(bytes.size() - 7);
  EXPECT_EQ(ReadTiles(*map, bytes), 1);
  EXPECT_TRUE(LogContains("Error: Tile file declares 2 x 2 cells but holds only 4 bytes after its header"));
}

TEST_F(MapFilesTest, PawnFileRoundTripThroughOnSerialize) {
  Run("loaded <- [];"
      "class Goblin extends testPawn { static __sid = 3; hp = 0;"
      "  function onSerialize(s) { hp = s.serialize(hp); }"
      "  function onInitialized() { ::loaded.append(hp); } }"
      "testRecordPawn(0, 3, Goblin);");
  TestMap* map = MakeMap("Field", 4, 4, false, "Floor");
  Pawn* a = Place(map, "Goblin", 1, 2);
  Place(map, "Goblin", 3, 0);
  a->GetScriptInstance().SetValue("hp", SquirrelObject(17));
  ResourceSaver saver;
  ASSERT_EQ(map->SerializePawns(saver), 0);
  const Bytes bytes = Saved(saver);
  // Four leading bytes, a native type byte, a two-byte script type, then two-byte x and y: the
  // first Goblin is native type 0, script type 3, at (1, 2).
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 11), (Bytes{0, 1, 0, 1, 0, 0, 3, 0, 1, 0, 2}));

  Run("class Cave extends testMap { static __sid = 8; }");
  TestMap* copy = MakeMap("Cave", 4, 4, false, "Floor");
  ASSERT_EQ(ReadPawns(*copy, bytes), 0);
  EXPECT_EQ(copy->GetPawns().size(), 2u);
  EXPECT_EQ(copy->GetCell(Position(1, 2))->PawnCount(), 1u);
  EXPECT_EQ(copy->GetCell(Position(3, 0))->PawnCount(), 1u);
  SquirrelObject loaded = Run("return loaded;");
  // onInitialized saw the hp that onSerialize read back, so script state travels with the pawn.
  EXPECT_EQ(loaded.GetInt(0), 17);
}

TEST_F(MapFilesTest, DamagedPawnFilesStopLoading) {
  Run("class Mute extends testPawn { static __sid = 2; } testRecordPawn(0, 2, Mute);");
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
    const char* logged;
  } const cases[] = {
      {"header only", {0, 1, 0, 1}, 0, nullptr},
      {"no onSerialize", {0, 1, 0, 1, 0, 0, 2, 0, 1, 0, 1}, 1, "Failed to serialize pawn type 0 script type 2 at offset 11"},
      {"unknown pawn type", {0, 1, 0, 1, 3, 0, 2, 0, 1, 0, 1}, 1,
       "Unknown pawn encountered: native type 3 script type 2. Pawn loading aborted."},
      {"unknown class", {0, 1, 0, 1, 1, 0, 7}, 1, "Unknown pawn encountered: native type 1 script type 7."},
  };
  // A file with no pawns after the header loads as success with nothing logged. The "no
  // onSerialize" file fails at offset 11, right after the 4 header bytes and its 7 bytes of type
  // and position.
  for (const Case& c : cases) {
    TestMap* map = MakeMap("Field", 4, 4, false, "Floor");
    EXPECT_EQ(ReadPawns(*map, c.bytes), c.result) << c.what;
    if (c.logged) {
      EXPECT_TRUE(LogContains(c.logged)) << c.what;
    }
    // No case leaves a pawn on the map, not even the one that read a whole pawn record before
    // failing.
    EXPECT_TRUE(map->GetPawns().empty()) << c.what;
    map->Release();
  }
  // The extension is replaced by .pwn, or .pwn is appended when the file name has none; the dot in
  // maps.d is not taken as one.
  EXPECT_EQ(PawnFilePath("maps/cave.map"), "maps/cave.pwn");
  EXPECT_EQ(PawnFilePath("maps.d/cave"), "maps.d/cave.pwn");
}

}  // namespace
