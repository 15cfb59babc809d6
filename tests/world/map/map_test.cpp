// The grid with wrapping, cells and their pawn lists, adding and removing
// pawns and players, and the cell iterator.
#include "support/world_fixture.h"

#include "world/map/cell_iterator.h"

namespace {

using MapTest = WorldTest;

// One probe of IsOutOfBounds: whether the map wraps, the position asked about, and the expected
// answer.
struct BoundsCase {
  bool wraps;
  int x, y;
  // 1 when the position lies outside the map, 0 when inside; also the value boundsCache must hold
  // after the call.
  int outside;
  int wx, wy;  // the position afterwards
};

// On a 10 by 10 map a wrapping axis is shifted back by one map size at most, then tested: -10
// becomes 0 and 19 becomes 9, both inside, while -11 becomes -1 and 25 becomes 15, which are still
// outside and kept as shifted. A map that does not wrap leaves every coordinate as given.
TEST_F(MapTest, BoundsWrapOnceOnEachAxis) {
  const BoundsCase cases[] = {
      {false, 0, 0, 0, 0, 0},    {false, 9, 9, 0, 9, 9},    {false, -1, 5, 1, -1, 5},
      {false, 10, 10, 1, 10, 10}, {true, -1, 5, 0, 9, 5},    {true, 10, 10, 0, 0, 0},
      {true, 5, -1, 0, 5, 9},     {true, -10, 19, 0, 0, 9},  {true, -11, 5, 1, -1, 5},
      {true, 5, 25, 1, 5, 15},
  };
  for (const BoundsCase& c : cases) {
    TestMap* map = MakeMap("Field", 10, 10, c.wraps, "Floor");
    Position p(c.x, c.y);
    // The cache is seeded with the opposite of the expected answer, so a call that read it back
    // instead of testing the position would fail here.
    p.boundsCache = c.outside ? 0 : 1;  // a stale answer from elsewhere is never trusted
    EXPECT_EQ(map->IsOutOfBounds(p), c.outside) << c.wraps << " " << c.x << "," << c.y;
    // The call overwrites the seeded cache with the answer it computed.
    EXPECT_EQ(p.boundsCache, c.outside);
    // IsOutOfBounds rewrites the position in place, so the wrapped coordinates are visible to the
    // caller.
    EXPECT_EQ(Point(p.x, p.y), Point(c.wx, c.wy)) << c.x << "," << c.y;
    // GetCell is given a fresh, unwrapped position and must do its own wrapping; it returns null
    // exactly when the position is outside.
    EXPECT_EQ(map->GetCell(Position(c.x, c.y)) == nullptr, c.outside == 1);
    // Each case builds its own map, so each is released before the next.
    map->Release();
  }
}

TEST_F(MapTest, CellsListNewestFirstAndPawnsLeaveCleanly) {
  TestMap* map = MakeMap("Field", 4, 6, false, "Floor");
  // 4 by 6 gives 24 cells.
  EXPECT_EQ(map->GetCellCount(), 24u);
  Pawn* a = Place(map, "Orc", 2, 3);
  Pawn* b = Place(map, "Orc", 2, 3);
  const MapCell* cell = map->GetCell(Position(2, 3));
  ASSERT_NE(cell, nullptr);
  // The pawn placed last comes first in its cell's list.
  EXPECT_EQ(cell->PawnIds(), (std::vector<std::uint64_t>{b->GetUniversalID(), a->GetUniversalID()}));
  // The pawn now carries the map's id; a Field map has id 7 here, the number the transfer calls
  // below use for it.
  EXPECT_EQ(a->GetMapID(), 7);
  // Adding a pawn already on this map returns 1 and leaves a single entry for it in the cell.
  EXPECT_EQ(map->AddPawn(a), 1);
  EXPECT_EQ(cell->PawnCount(), 2u);

  // Removal returns 0 and clears the pawn's map id.
  EXPECT_EQ(map->RemovePawn(b), 0);
  EXPECT_EQ(b->GetMapID(), NO_MAP_ID);
  EXPECT_EQ(map->RemovePawn(b), 1);  // not on the map any more
  // A null pawn is refused the same way.
  EXPECT_EQ(map->RemovePawn(nullptr), 1);
  EXPECT_EQ(cell->PawnIds(), (std::vector<std::uint64_t>{a->GetUniversalID()}));
  EXPECT_EQ(map->GetPawns().size(), 1u);
}

TEST_F(MapTest, APawnOutsideIsListedButInNoCellAndNotTold) {
  // Each Scout's OnAddedToMap increments the script global, which counts how many pawns were told
  // they were added.
  Run("added <- 0; class Scout extends testPawn { function OnAddedToMap() { ::added++; } }");
  TestMap* map = MakeMap("Field", 3, 3, false, "Floor");
  Pawn* inside = Place(map, "Scout", 1, 1);
  // (5, 1) lies beyond the 3 by 3 grid, which does not wrap.
  Pawn* outside = Place(map, "Scout", 5, 1);
  EXPECT_TRUE(map->HoldsPawn(*outside));
  // Only the pawn inside was told.
  EXPECT_EQ(Run("return added;").ToInteger(), 1);
  EXPECT_EQ(map->GetCell(Position(1, 1))->PawnCount(), 1u);
  // The outside pawn is still listed on the map, so its removal succeeds.
  EXPECT_EQ(map->RemovePawn(outside), 0);
  EXPECT_EQ(map->RemovePawn(inside), 0);

  TestMap* round = MakeMap("Field", 3, 3, true, "Floor");
  // On a wrapping 3 by 3 map, (-1, 3) wraps to (2, 0): -1 + 3 = 2 and 3 - 3 = 0.
  Pawn* wrapped = Place(round, "Scout", -1, 3);
  EXPECT_EQ(Point(wrapped->GetPosition().x, wrapped->GetPosition().y), Point(2, 0));
  EXPECT_EQ(round->GetCell(Position(2, 0))->PawnCount(), 1u);
}

TEST_F(MapTest, APawnIsNeverListedOnTwoMaps) {
  // A second map class with __sid 8; the transfers below name the cave by 8.
  Run("class Cave extends testMap { static __sid = 8; }");
  TestMap* field = MakeMap("Field", 3, 3, false, "Floor");
  TestMap* cave = MakeMap("Cave", 3, 3, false, "Floor");
  Pawn* orc = Place(field, "Orc", 1, 1);
  // The orc carries the field's id, so the cave refuses to add, remove or move it, and the field
  // keeps it where it was.
  EXPECT_EQ(cave->AddPawn(orc), 1);
  EXPECT_FALSE(cave->HoldsPawn(*orc));
  EXPECT_EQ(cave->RemovePawn(orc), 1);
  EXPECT_EQ(orc->GetMapID(), 7);
  EXPECT_EQ(cave->MovePawn(orc, 1, 2, MOVE_IGNORE_DISTANCE, 1), MOVE_ERROR);
  EXPECT_TRUE(field->HoldsPawn(*orc));
  EXPECT_EQ(field->GetCell(Position(1, 1))->PawnCount(), 1u);
}

TEST_F(MapTest, AnyMapTransfersAPawnFromTheMapItStandsOn) {
  Run("class Cave extends testMap { static __sid = 8; }");
  TestMap* field = MakeMap("Field", 3, 3, false, "Floor");
  TestMap* cave = MakeMap("Cave", 3, 3, false, "Wall");
  Expose("field", field);
  Expose("cave", cave);
  Pawn* orc = Place(field, "Orc", 1, 1);
  Expose("orc", orc);
  // A pawn placed with no map stands on none, so a transfer must place it rather than move it.
  Pawn* rock = Place(nullptr, "Rock", 0, 0);
  Expose("rock", rock);
  struct Case {
    const char* call;
    Pawn* pawn;
    TestMap* on;  // where the pawn stands afterwards
    Point at;
  } const cases[] = {
      // Onto the map the pawn stands on: moved there without any test.
      {"cave.vokPawnTransfer(orc, Field, 0, vokPos(0, 0))", orc, field, {0, 0}},
      {"field.vokPawnTransfer(orc, Cave, 0, vokPos(2, 2))", orc, cave, {2, 2}},
      {"field.vokPawnTransfer(orc, 7, 0, vokPos(1, 2))", orc, field, {1, 2}},
      // A pawn on no map is placed.
      {"field.vokPawnTransfer(rock, 8, 0, vokPos(1, 1))", rock, cave, {1, 1}},
  };
  // The cases share one orc, so each starts where the previous one left it. The map a transfer is
  // called on need not be the one the pawn stands on. The cave is all Wall, yet the orc and the
  // rock land on it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A successful transfer returns 0.
    EXPECT_EQ(Run((std::string("return ") + c.call + ";").c_str()).ToInteger(), 0);
    EXPECT_EQ(c.on->HoldsPawn(*c.pawn), true);
    EXPECT_EQ((c.on == field ? cave : field)->HoldsPawn(*c.pawn), false);
    EXPECT_EQ(Point(c.pawn->GetPosition().x, c.pawn->GetPosition().y), c.at);
    EXPECT_EQ(c.pawn->GetMapID(), c.on->GetMapID());
    // Each map's cells list exactly the pawns it holds.
    for (TestMap* map : {field, cave}) {
      // The pawn counts of all nine cells are summed; a stale entry left in the source cell would
      // make the sum exceed the map's pawn list.
      std::size_t listed = 0;
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) listed += map->GetCell(Position(x, y))->PawnCount();
      }
      EXPECT_EQ(listed, map->GetPawns().size());
    }
  }
  // 9 names no map, so the transfer returns 1 and the orc stays on the field.
  EXPECT_EQ(Run("return field.vokPawnTransfer(orc, 9, 0, vokPos(1, 1));").ToInteger(), 1) << "no such map";
  EXPECT_TRUE(field->HoldsPawn(*orc));
  // Drops the script's references to the objects before teardown.
  Run("orc <- null; rock <- null; field <- null; cave <- null;");
}

TEST_F(MapTest, PlayersJoinThroughTheirPawnsAndReleaseKeepsThem) {
  TestMap* map = MakeMap("Field", 3, 3, false, "Floor");
  Pawn* hero = Place(nullptr, "Orc", 0, 0);
  // The hero's pawn is linked to player 5 here, and socket 9 on the ghost has no player behind it.
  SeatPlayer(5, hero);
  Pawn* ghost = Place(nullptr, "Orc", 1, 0);
  ghost->SetPlayerSocket(9);  // no player registered under 9
  EXPECT_EQ(map->AddPawn(hero), 0);
  // The ghost's socket has no registered player, so adding it fails.
  EXPECT_EQ(map->AddPawn(ghost), 1);
  // Adding the hero already added player 5, so adding the same player again returns 1.
  EXPECT_EQ(map->AddPlayer(5), 1);
  EXPECT_EQ(map->GetPlayers(), (std::set<int>{5}));
  const std::uint64_t heroId = hero->GetUniversalID();
  Pawn* orc = Place(map, "Orc", 2, 2);
  const std::uint64_t orcId = orc->GetUniversalID();

  // Release empties the grid and the pawn and player lists. The pawn of a player survives as an
  // object, while the plain orc is freed.
  map->Release();
  EXPECT_EQ(map->GetRows(), 0);
  EXPECT_TRUE(map->GetPawns().empty());
  EXPECT_TRUE(map->GetPlayers().empty());
  EXPECT_NE(FindObject(heroId), nullptr);
  EXPECT_EQ(FindObject(orcId), nullptr);
}

TEST_F(MapTest, AWalkSeesTheCellAsItWasWhenItBegan) {
  MapCell cell;
  // Ids 1, 2 and 3 go in; each new entry goes to the front.
  for (std::uint64_t id : {1u, 2u, 3u}) cell.AddPawn(0, id);  // listed 3, 2, 1
  // Drains a walk and returns every id it still yields.
  auto rest = [](CellWalk& walk) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = 0; walk.Next(id);) ids.push_back(id);
    return ids;
  };
  CellWalk outer(cell);
  std::uint64_t first = 0;
  ASSERT_TRUE(outer.Next(first));
  EXPECT_EQ(first, 3u);
  // The cell now lists 4, 3, 1.
  cell.RemovePawn(2);
  cell.AddPawn(0, 4);
  {
    CellWalk inner(cell);  // begun after the changes: sees them
    // The inner walk already took its view, so this rotation does not change what it yields.
    cell.RotateForward();
    EXPECT_EQ(rest(inner), (std::vector<std::uint64_t>{4, 3, 1}));
  }
  // The outer walk still yields 2, though 2 was removed after the walk began.
  EXPECT_EQ(rest(outer), (std::vector<std::uint64_t>{2, 1}));
  // The rotation moved the front entry to the back: 4, 3, 1 became 3, 1, 4.
  EXPECT_EQ(cell.PawnIds(), (std::vector<std::uint64_t>{3, 1, 4}));

  // The map frees its cells in the middle of a walk: the walk goes on.
  TestMap* map = MakeMap("Field", 2, 2, false, "Floor");
  Pawn* a = Place(map, "Orc", 1, 1);
  Pawn* b = Place(map, "Orc", 1, 1);
  // The walk's view outlives the cell, so it still yields both pawns after FreeCells.
  CellWalk walk(*map->GetCell(Position(1, 1)));
  map->FreeCells();
  EXPECT_EQ(rest(walk), (std::vector<std::uint64_t>{b->GetUniversalID(), a->GetUniversalID()}));
}

TEST_F(MapTest, IteratorWalksTheCellAndSurvivesRemovals) {
  TestMap* map = MakeMap("Field", 3, 3, false, "Floor");
  Pawn* a = Place(map, "Orc", 1, 1);
  Pawn* b = Place(map, "Rock", 1, 1);
  Pawn* c = Place(map, "Orc", 1, 1);
  MapCellIterator walk(map->GetCell(Position(1, 1)), map->GetTileClass(Position(1, 1)));
  EXPECT_EQ(walk.GetNumObjects(), 3);
  EXPECT_TRUE(walk.GetFirstObject().SameHandle(c->GetScriptInstance()));
  // Unlike a CellWalk, this iterator skips a pawn removed while it is on the cell: after c comes
  // a, not b.
  EXPECT_EQ(map->RemovePawn(b), 0);  // removed while the walk is on its cell
  EXPECT_TRUE(walk.GetNextObject().SameHandle(a->GetScriptInstance()));
  EXPECT_TRUE(walk.GetNextObject().IsNull());
  EXPECT_TRUE(walk.Stopped());

  SquirrelObject rock = ScriptVM::GetRootTable().GetValue("Rock");
  SquirrelObject orc = ScriptVM::GetRootTable().GetValue("Orc");
  // With the rock gone, no pawn matches the Rock class; the search runs to the end and stops.
  EXPECT_TRUE(walk.GetFirst(rock).IsNull());
  EXPECT_TRUE(walk.Stopped());
  EXPECT_TRUE(walk.GetFirst(orc).SameHandle(c->GetScriptInstance()));
  // A value that is not a class gives null without moving the walk on, since the next call with
  // the Orc class still reaches a.
  EXPECT_TRUE(walk.GetNext(SquirrelObject(3)).IsNull());
  EXPECT_TRUE(walk.GetNext(orc).SameHandle(a->GetScriptInstance()));

  // Once FreeCells has run, Reset finds no cell: the iterator stays stopped and counts nothing.
  map->FreeCells();  // the cell is gone: the walk ends
  walk.Reset();
  EXPECT_TRUE(walk.Stopped());
  EXPECT_EQ(walk.GetNumObjects(), 0);
  EXPECT_TRUE(walk.GetNextObject().IsNull());
}

TEST_F(MapTest, AnIteratorSeesPawnsThatCameAfterIt) {
  TestMap* map = MakeMap("Field", 3, 3, false, "Floor");
  // An iterator made on an empty cell starts stopped. After a pawn is added there it counts 1 and
  // hands out that pawn, though Stopped still reads true until it is walked.
  Expose("field", map);
  // Made on a cell that has never held a pawn, the iterator still refers to
  // that cell: pawns placed later are there from its next walk.
  EXPECT_EQ(std::string(Run("local it = field.vokGetMapCell(2, 2); local seen = it.Stopped() + \" \";"
                            "local orc = testCreatePawn(Orc); field.vokPawnAdd(orc, vokPos(2, 2));"
                            "seen += it.GetNumObjects() + \" \" + it.Stopped() + \" \";"
                            "seen += (it.GetFirstObject() == orc) + \" \" + (it.GetNextObject() == null);"
                            "return seen;")
                            .ToString()),
            "true 1 true true true");

  // The native walk by pawn: the next entry's pawn, or the next of a type.
  Run("class Gate extends vokPortal {} class Post extends vokWidget {}");
  // The three pawns on (0, 1) are listed post, orc, gate; the far gate stands on another cell and
  // must never appear.
  Pawn* gate = Place(map, "Gate", 0, 1);
  Pawn* orc = Place(map, "Orc", 0, 1);
  Pawn* post = Place(map, "Post", 0, 1);
  Pawn* far = Place(map, "Gate", 0, 2);
  ASSERT_NE(far, nullptr);
  // A null tile class is passed, since these walks go by pawn rather than by class.
  MapCellIterator walk(map->GetCell(Position(0, 1)), SquirrelObject());
  EXPECT_EQ(walk.GetNextPawn(), post);
  EXPECT_EQ(walk.GetNextPawn(), orc);
  EXPECT_EQ(walk.GetNextPawn(), gate);
  EXPECT_EQ(walk.GetNextPawn(), nullptr);
  EXPECT_TRUE(walk.Stopped());
  walk.Reset();
  // The gate is the only portal and the last entry, so nothing follows it.
  EXPECT_EQ(walk.GetNextPawnOfType(PAWN_TYPE_PORTAL), gate);
  EXPECT_TRUE(walk.GetNextObject().IsNull());
  walk.Reset();
  // The orc is matched as a creature, and the walk goes on after it to the gate.
  EXPECT_EQ(walk.GetNextPawnOfType(PAWN_TYPE_CREATURE), orc);
  EXPECT_TRUE(walk.GetNextObject().SameHandle(gate->GetScriptInstance()));
  walk.Reset();
  // With the orc removed, no creature is left; the search runs off the end and stops.
  map->RemovePawn(orc);
  EXPECT_EQ(walk.GetNextPawnOfType(PAWN_TYPE_CREATURE), nullptr);
  EXPECT_TRUE(walk.Stopped());
}

}  // namespace
