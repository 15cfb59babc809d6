// Moves with their flags and maximum distance, tile and pawn collision
// through the scripts' vokIsCollision, and the move results.
#include "support/world_fixture.h"

#include <string>

namespace {

class MotionTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Run("class Bare extends vokTile { static __sid = 3; }"
        "class Shade extends testPawn { static __sid = 6; function vokIsCollision(m) { return true; } }"
        "class Thrower extends testPawn { function vokIsCollision(m) { throw \"boom\"; } }"
        "class Picky extends vokTile { static __sid = 9;"
        "  static function vokIsCollision(p) { return p != null && p.vokGetState() == 1; } }");
  }
};

struct MoveCase {
  const char* what;
  int x, y, flags;
  unsigned maximum;
  int result;
  int endX, endY;
};

TEST_F(MotionTest, EveryMoveResult) {
  // A 5 x 5 field: a wall at (2, 1), a bare tile at (3, 1), a blocking rock
  // at (1, 2), a hidden blocking pawn at (2, 2), a pawn whose test throws at (3, 2).
  const MoveCase cases[] = {
      {"diagonal neighbour", 2, 1, MOVE_IGNORE_TILE_COLLISION, 1, MOVE_SUCCESS, 2, 1},
      {"free neighbour", 0, 1, 0, 1, MOVE_SUCCESS, 0, 1},
      {"two columns away", 3, 0, 0, 1, MOVE_TOO_FAR, 1, 1},
      {"anywhere when distance ignored", 4, 4, MOVE_IGNORE_DISTANCE, 0, MOVE_SUCCESS, 4, 4},
      {"negative maximum sets no limit", 4, 4, 0, static_cast<unsigned>(-1), MOVE_SUCCESS, 4, 4},
      {"outside", -1, 0, MOVE_IGNORE_DISTANCE, 1, MOVE_LEAVES_MAP, 1, 1},
      {"wall", 2, 1, 0, 1, MOVE_TILE_COLLISION, 1, 1},
      {"tile without vokIsCollision", 3, 1, MOVE_IGNORE_DISTANCE, 1, MOVE_TILE_COLLISION, 1, 1},
      {"rock", 1, 2, 0, 1, MOVE_PAWN_COLLISION, 1, 1},
      {"rock ignored", 1, 2, MOVE_IGNORE_PAWN_COLLISIONS, 1, MOVE_SUCCESS, 1, 2},
      {"hidden pawn never blocks", 2, 2, 0, 1, MOVE_SUCCESS, 2, 2},
      {"failing pawn test blocks", 3, 2, MOVE_IGNORE_DISTANCE, 1, MOVE_PAWN_COLLISION, 1, 1},
      {"test of a free cell", 0, 0, MOVE_TEST, 1, MOVE_SUCCESS, 1, 1},
      {"test of a wall", 2, 1, MOVE_TEST, 1, MOVE_TILE_COLLISION, 1, 1},
  };
  for (const MoveCase& c : cases) {
    TestMap* map = MakeMap("Field", 5, 5, false, "Floor");
    map->SetTileClass(2, 1, ScriptVM::GetRootTable().GetValue("Wall"));
    map->SetTileClass(3, 1, ScriptVM::GetRootTable().GetValue("Bare"));
    Place(map, "Rock", 1, 2);
    Place(map, "Shade", 2, 2)->SetVisibility(false);
    Place(map, "Thrower", 3, 2);
    Pawn* mover = Place(map, "Orc", 1, 1);
    EXPECT_EQ(map->MovePawn(mover, c.x, c.y, c.flags, c.maximum), c.result) << c.what;
    EXPECT_EQ(Point(mover->GetPosition().x, mover->GetPosition().y), Point(c.endX, c.endY)) << c.what;
    const std::size_t atEnd = map->GetCell(mover->GetPosition())->PawnIds().size();
    EXPECT_GE(atEnd, 1u) << c.what;
    if (c.result == MOVE_SUCCESS && !(c.flags & MOVE_TEST) && (c.x != 1 || c.y != 1)) {
      EXPECT_EQ(map->GetCell(Position(1, 1))->PawnCount(), 0u) << c.what;
    }
    map->Release();
  }
  EXPECT_EQ(CountInLog("Error: Call to script function vokIsCollision() failed: "), 2);
}

TEST_F(MotionTest, ScriptsDecideCollisionWithTheMover) {
  TestMap* map = MakeMap("Field", 3, 3, false, "Picky");
  Pawn* orc = Place(map, "Orc", 0, 0);
  EXPECT_EQ(map->MovePawn(orc, 1, 0, 0, 1), MOVE_SUCCESS);
  orc->SetState(1);
  EXPECT_EQ(map->MovePawn(orc, 2, 0, 0, 1), MOVE_TILE_COLLISION);
  EXPECT_TRUE(map->TestTileCollision(Position(2, 0), orc));
  EXPECT_FALSE(map->TestTileCollision(Position(2, 0), nullptr));
  EXPECT_EQ(map->MovePawn(nullptr, 1, 1, 0, 1), MOVE_ERROR);
}

TEST_F(MotionTest, MovesAcrossAWrappingEdge) {
  TestMap* map = MakeMap("Field", 10, 10, true, "Floor");
  Pawn* orc = Place(map, "Orc", 9, 5);
  Position target(10, 5);
  EXPECT_EQ(map->MovePawn(orc, target, 0, 1), MOVE_SUCCESS);
  EXPECT_EQ(Point(target.x, target.y), Point(0, 5));
  EXPECT_EQ(Point(orc->GetPosition().x, orc->GetPosition().y), Point(0, 5));
  EXPECT_EQ(map->GetCell(Position(0, 5))->PawnCount(), 1u);
  EXPECT_EQ(map->GetCell(Position(9, 5))->PawnCount(), 0u);
  // Far beyond the edge stays outside rather than indexing the grid.
  EXPECT_EQ(map->MovePawn(orc, 35, 5, MOVE_IGNORE_DISTANCE, 1), MOVE_LEAVES_MAP);
  // On the pawn's own map and instance a transfer ignores collision and distance.
  map->SetTileClass(7, 7, ScriptVM::GetRootTable().GetValue("Wall"));
  EXPECT_EQ(map->TransferPawn(orc, 7, 0, Position(7, 7)), 0);
  EXPECT_EQ(Point(orc->GetPosition().x, orc->GetPosition().y), Point(7, 7));
}

TEST_F(MotionTest, CollisionCallbacksRunInListOrderWhileTheyChangeTheCell) {
  // Each pawn's test records its name; some change the cell while the walk
  // is on it. The walk asks the pawns the cell held when it began, in that
  // order, skipping those hidden or without a test by the time they come.
  TestMap* map = MakeMap("Field", 5, 5, false, "Floor");
  Expose("field", map);
  Run("calls <- []; pawns <- {};"
      "class Asked extends testPawn { name = \"\"; action = null;"
      "  function vokIsCollision(m) { ::calls.append(name + \"<\" + m.name);"
      "    return action == null ? false : action(); } }"
      "class Quiet extends testPawn { name = \"\"; action = null; }"
      "function place(cls, name, action) { local p = testCreatePawn(cls); p.name = name; p.action = action;"
      "  field.vokPawnAdd(p, vokPos(2, 2)); pawns[name] <- p; return p; }");
  // Added last first: the walk meets them as listed here, top to bottom.
  Run("local mover = testCreatePawn(Asked); mover.name = \"mover\"; field.vokPawnAdd(mover, vokPos(1, 2));"
      "pawns.mover <- mover;"
      "place(Asked, \"last\", function() { return true; });"
      "place(Asked, \"after\", null);"
      "place(Quiet, \"quiet\", null);"
      "place(Asked, \"hidden\", null);"
      "place(Asked, \"removed\", null);"
      "place(Asked, \"moved\", null);"
      "place(Asked, \"changer\", function() {"
      "  field.vokPawnMove(pawns.moved, vokPos(3, 3), 6);"  // distance and pawns ignored
      "  field.vokPawnRemove(pawns.removed);"
      "  pawns.hidden.setVisibility(false);"
      "  Quiet.vokIsCollision <- function(m) { ::calls.append(name + \" now asked\"); return false; };"
      "  place(Asked, \"newcomer\", null);"
      "  return false; });"
      "place(Quiet, \"plain\", null);");
  const char* const walk = "local s = \"\"; foreach (c in calls) s += c + \"; \"; calls.clear(); return s;";
  EXPECT_EQ(Run("return field.vokPawnMove(pawns.mover, vokPos(2, 2));").ToInteger(), MOVE_PAWN_COLLISION);
  // "moved" and "removed" left the cell during the walk but are still asked;
  // "quiet" gained its test during the walk; "newcomer" came too late.
  EXPECT_EQ(std::string(Run(walk).ToString()),
            "changer<mover; moved<mover; removed<mover; quiet now asked; after<mover; last<mover; ");
  // The cell as the first walk left it: Quiet pawns have a test from the start.
  EXPECT_EQ(Run("return field.vokPawnMove(pawns.mover, vokPos(2, 2));").ToInteger(), MOVE_PAWN_COLLISION);
  EXPECT_EQ(std::string(Run(walk).ToString()),
            "newcomer<mover; plain now asked; changer<mover; quiet now asked; after<mover; last<mover; ");
  EXPECT_EQ(Run("pawns.last.action = null; return field.vokPawnMove(pawns.mover, vokPos(2, 2));").ToInteger(),
            MOVE_SUCCESS);
  EXPECT_EQ(std::string(Run(walk).ToString()),
            "newcomer<mover; newcomer<mover; plain now asked; changer<mover; quiet now asked; after<mover; "
            "last<mover; ");
  Run("pawns.clear();");
}

// A crowded cell whose pawns' classes have no test is answered without
// asking its pawns one by one. Each case moves once onto the cell (so the
// cell knows its classes), then changes something, and the next move must
// see the change as a walk over every pawn would.
struct CrowdCase {
  const char* what;
  const char* crowdMembers;  // the body of the crowd pawns' class
  const char* change;        // script run between the two moves; crowd holds the crowd pawns
  int result;
  const char* calls;
};

TEST_F(MotionTest, ACrowdedCellWithoutTestsSeesEveryChangeThatBringsOne) {
  Run("calls <- []; crowd <- [];"
      "class Asked extends testPawn { function vokIsCollision(m) { ::calls.append(\"asked\"); return true; } }");
  const CrowdCase cases[] = {
      {"nothing changes", "", "", MOVE_SUCCESS, ""},
      {"crowd pawns come and go", "",
       "field.vokPawnRemove(crowd[0]); field.vokPawnAdd(testCreatePawn(Crowd), vokPos(2, 2));", MOVE_SUCCESS, ""},
      {"the class gains the test", "",
       "Crowd.vokIsCollision <- function(m) { ::calls.append(\"crowd\"); return true; };", MOVE_PAWN_COLLISION,
       "crowd"},
      {"one instance sets the field", "vokIsCollision = null;",
       "crowd[7].vokIsCollision = function(m) { ::calls.append(\"field\"); return true; };", MOVE_PAWN_COLLISION,
       "field"},
      {"a pawn with a test joins", "", "field.vokPawnAdd(testCreatePawn(Asked), vokPos(2, 2));",
       MOVE_PAWN_COLLISION, "asked"},
      {"a hidden pawn with a test joins", "",
       "local p = testCreatePawn(Asked); p.setVisibility(false); field.vokPawnAdd(p, vokPos(2, 2));", MOVE_SUCCESS,
       ""},
  };
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestMap* map = MakeMap("Field", 5, 5, false, "Floor");
    Expose("field", map);
    Run((std::string("calls.clear(); crowd.clear(); Crowd <- class extends testPawn {") + c.crowdMembers + "};"
        "for (local i = 0; i < 20; ++i) { local p = testCreatePawn(Crowd); field.vokPawnAdd(p, vokPos(2, 2));"
        "  crowd.append(p); }"
        "mover <- testCreatePawn(Crowd); field.vokPawnAdd(mover, vokPos(1, 2));")
            .c_str());
    ASSERT_EQ(Run("return field.vokPawnMove(mover, vokPos(2, 2));").ToInteger(), MOVE_SUCCESS);
    ASSERT_EQ(Run("return field.vokPawnMove(mover, vokPos(1, 2));").ToInteger(), MOVE_SUCCESS);
    Run(c.change);
    EXPECT_EQ(Run("return field.vokPawnMove(mover, vokPos(2, 2));").ToInteger(), c.result);
    EXPECT_EQ(std::string(Run("local s = \"\"; foreach (c in calls) s += c; return s;").ToString()), c.calls);
    Run("crowd.clear(); mover = null;");
    map->Release();
  }
}

// A pawn left in a cell after it was freed names whatever the registry gives
// its id later: a pawn with a test registered under that id is asked.
TEST_F(MotionTest, AFreedPawnsIdTakenByAPawnWithATestIsAsked) {
  Run("calls <- [];"
      "class Crowd extends testPawn {}"
      "class Asked extends testPawn { function vokIsCollision(m) { ::calls.append(\"asked\"); return true; } }");
  TestMap* map = MakeMap("Field", 5, 5, false, "Floor");
  Pawn* gone = Place(map, "Crowd", 2, 2);
  Place(map, "Crowd", 2, 2);
  Pawn* mover = Place(map, "Crowd", 1, 2);
  ASSERT_EQ(map->MovePawn(mover, 2, 2, 0, 1), MOVE_SUCCESS);
  ASSERT_EQ(map->MovePawn(mover, 1, 2, 0, 1), MOVE_SUCCESS);
  const std::uint64_t id = gone->GetUniversalID();
  FreeObject(gone, true);
  const SquirrelObject instance = CreateScriptObject(ScriptVM::GetRootTable().GetValue("Asked"));
  Pawn* taker = GetInstance<Pawn>(instance);
  ASSERT_NE(taker, nullptr);
  ASSERT_EQ(RegisterObject(taker, id), 0);
  EXPECT_EQ(map->MovePawn(mover, 2, 2, 0, 1), MOVE_PAWN_COLLISION);
  EXPECT_EQ(std::string(Run("return calls.len() == 1 ? calls[0] : \"\";").ToString()), "asked");
  FreeObject(taker, true);
}

}  // namespace
