// A game script builds a map, places pawns, moves one and follows a path,
// all through the script API; checked from what it prints.
#include "support/world_fixture.h"

#include <limits>
#include <string>

namespace {

struct ArgumentCase {
  const char* script;
  const char* result;
  // A null pointer skips the log check for that case.
  const char* logged;
};

class WorldScriptTest : public WorldTest {
 protected:
  // Each script's value as text ("null" for null), and the line it logs.
  template <std::size_t N>
  void ExpectResults(const ArgumentCase (&cases)[N]) {
    for (const ArgumentCase& c : cases) {
      // Wrapping the expression gives every type one return path: a null result becomes the text
      // "null" and anything else goes through tostring(), so a bool false reads "false" and 4
      // reads "4".
      const std::string script =
          std::string("local r = ") + c.script + "; return r == null ? \"null\" : r.tostring();";
      // Streaming the script names the failing case in the message.
      EXPECT_EQ(std::string(Run(script.c_str()).ToString()), c.result) << c.script;
      if (c.logged) {
        EXPECT_TRUE(LogContains(c.logged)) << c.script;
      }
    }
  }
};

// All calls run in one script and their results are joined in order, so the single comparison at
// the end checks each of them in its place.
TEST_F(WorldScriptTest, AScriptPlacesMovesAndWalks) {
  TestMap* map = MakeMap("Field", 6, 6, false, "Floor");
  // The walls at (2, 0) and (2, 1) lie on row 0 between the start and the path goal (4, 0), so a
  // path there cannot run straight along that row.
  map->SetTileClass(2, 0, ScriptVM::GetRootTable().GetValue("Wall"));
  map->SetTileClass(2, 1, ScriptVM::GetRootTable().GetValue("Wall"));
  Expose("field", map);
  SquirrelObject out = Run(
      "local out = [];"
      "class Hero extends testPawn { moves = 0; function OnPositionUpdated(x, y) { moves++; } }"
      "local hero = testCreatePawn(Hero); local rock = testCreatePawn(Rock);"
      "out.append(field.vokPawnAdd(hero, vokPos(0, 0)));"
      "out.append(field.vokPawnAdd(rock, vokPos(1, 1)));"
      "out.append(field.vokPawnAdd(3, vokPos(1, 1)));"
      "out.append(field.vokPawnMove(hero, vokPos(1, 1)));"
      "out.append(field.vokPawnMove(hero, 1, 0));"
      "out.append(field.vokPawnMove(hero, 1, 0, 0));"
      "out.append(field.vokPawnMove(hero, vokVector(-1, 0)));"
      "out.append(field.vokPawnMove(hero, vokPos(9, 9), vokMOVE_IGNORE_DISTANCE));"
      "out.append(field.vokGetTileDistance(vokPos(0, 0), vokPos(3, 4)));"
      "out.append(field.vokTestLOS(vokPos(0, 0), vokPos(2, 2)));"
      "out.append(field.vokGetMapCell(1, 1).GetFirstObject() == rock);"
      "out.append(field.vokGetMapCell(vokPos(7, 7)).Stopped());"
      "out.append(hero.vokFindPath(vokPos(4, 0)));"
      "local walked = [];"
      "while (hero.vokHasPath()) { local p = hero.vokFollowPath();"
      "  if (field.vokPawnMove(hero, p) != vokMOVE_SUCCESS) break; walked.append(p.x + \",\" + p.y); }"
      "out.append(hero.getPos().x + \",\" + hero.getPos().y);"
      "out.append(walked.len() >= 4);"
      "out.append(field.vokGetAllMapPawns().len());"
      "out.append(field.vokPawnRemove(rock));"
      "out.append(hero.vokGetMapID());"
      "out.append(hero.moves);"
      "local text = \"\"; foreach (v in out) text += v + \" \"; print(text);"
      "return text;");
  // Traced through the first entries: both adds give 0, adding the integer 3 gives 1, and moving
  // the hero onto the rock's cell (1, 1) gives 3; the tile distance from (0, 0) to (3, 4) is 4,
  // the larger offset, where the next test's cardinal-only measure gives 3 + 4 = 7.
  EXPECT_EQ(std::string(out.ToString()), "0 0 1 3 6 0 0 4 4 false true true true 4,0 true 2 0 7 7 ");
}

// These members read their own arguments, so a wrong count or type is logged and a default value
// returned instead of a script error.
TEST_F(WorldScriptTest, MembersReadTheirOwnArguments) {
  TestMap* map = MakeMap("Field", 10, 10, false, "Floor");
  Expose("field", map);
  Expose("orc", Place(map, "Orc", 2, 2));
  // Placed with no map, seated as socket 3's player, then added, so the map lists it as a player's
  // pawn.
  Pawn* hero = Place(nullptr, "Orc", 9, 9);
  SeatPlayer(3, hero);
  ASSERT_EQ(map->AddPawn(hero), 0);
  Expose("hero", hero);
  // Worked example: the orc at (2, 2) and the hero at (9, 9) are 7 tiles apart, so a maximum of 6
  // finds nobody while the default or a negative value finds the hero; only the orc lies within 2
  // of (0, 0), while 100 takes in both pawns.
  const ArgumentCase cases[] = {
      {"field.vokGetTileDistance(vokPos(0, 0))", "0", "Error: Map::vokGetTileDistance expects at least two parameters"},
      {"field.vokGetTileDistance(3, vokPos(3, 4))", "0", nullptr},
      {"field.vokGetTileDistance(vokPos(0, 0), vokPos(3, 4), vokDIRS_CARDINAL)", "7", nullptr},
      {"field.vokIsWithinRadius(vokPos(0, 0), vokPos(3, 4))", "false", "Error: Map::vokIsWithinRadius expects three parameters"},
      {"field.vokIsWithinRadius(vokPos(0, 0), vokPos(3, 4), 5.0)", "true", nullptr},
      {"field.vokIsWithinTileDistance(vokPos(0, 0), vokPos(9, 9))", "true", nullptr},
      {"field.vokIsWithinTileDistance(vokPos(0, 0), vokPos(9, 9), -3)", "true",
       "Error: Map::vokIsWithinTileDistance was given a negative value for MaxTileDistance"},
      {"field.vokTestLOS(vokPos(0, 0))", "false", "Error: Map::vokFindPath expects at least two parameters"},
      {"field.vokGetNearestPlayer()", "null", "Error: Map::vokGetNearestPlayer expects at least one parameter"},
      {"field.vokGetNearestPlayer(vokPos(0, 0), -1) == hero", "true",
       "Warning: Map::vokGetNearestPlayer was given a negative value for MaxTileDistance"},
      {"field.vokGetMapCell(\"x\").Stopped()", "true", nullptr},
      {"field.vokGetMapCell(2, 2).GetNumObjects()", "1", nullptr},
      {"field.vokGetMapCell(2.0, 2.0).GetNumObjects()", "1", nullptr},
      {"field.vokGetMapCell(2.9, 2).GetNumObjects()", "1", nullptr},
      {"field.vokGetMapCell(\"2\", null).GetTile() == Floor", "true", nullptr},  // (0, 0)
      {"field.vokGetMapCell(2, 2, 2).Stopped()", "true", nullptr},
      {"field.vokGetMapPawns(vokPos(0, 0), 2, false).len()", "1", nullptr},
      {"field.vokGetMapPawns(vokPos(0, 0), 100, false).len()", "2", nullptr},
      {"field.vokGetExitMapID()", "65535", nullptr},
      {"field.vokPawnTransfer(orc, 7, 0)", "1", nullptr},
      {"field.vokPawnMove(orc, vokPoint(1, 1))", "6", nullptr},
      {"vokGetTilePixelWidth()", "32", nullptr},
      {"orc.vokGetNearestPlayer() == hero", "true", nullptr},
      {"orc.vokGetNearestPlayer(6)", "null", nullptr},
      {"orc.vokGetNearestPlayer(-2) == hero", "true",
       "Warning: Pawn::vokGetNearestPlayer was given a negative value for MaxDistance"},
      {"field.vokGetNearestPlayer(vokPos(0, 0), 20, true) == hero", "true", nullptr},
      {"field.vokGetAllMapPlayers()[0] == hero", "true", nullptr},
      {"orc.vokFindPath()", "false", "Error: Invalid type for FindPath parameter 1"},
      {"orc.vokFindPath(vokPos(5, 2), -4)", "true", nullptr},
      {"orc.vokFollowPath().x", "3", nullptr},
      {"orc.vokForgetPath() == null && !orc.vokHasPath()", "true", nullptr},
      {"orc.vokGetPathPosition().x", "0", nullptr},
  };
  // The cases share one VM and one orc, so their order matters: vokFollowPath steps along the path
  // found toward (5, 2), its first step from (2, 2) landing on x 3, and vokForgetPath then clears
  // that path.
  ExpectResults(cases);
  // Checked once after the table, since each case names only one log line.
  EXPECT_TRUE(LogContains("Error: FindPath expects at least one parameter"));
  // Unlike the members above, vokGetDistance raises a script error for integer arguments instead
  // of logging and returning a default.
  EXPECT_EQ(ErrorOf("field.vokGetDistance(1, 2);"), "Incorrect function argument");
}

// Each member is called through .call with a foreign `this` (another native object, a table, a
// position, an integer or a class), and each must raise the same error.
TEST_F(WorldScriptTest, MembersCalledOnTheWrongObjectRaiseInvalidInstanceType) {
  TestMap* map = MakeMap("Field", 6, 6, false, "Floor");
  Expose("field", map);
  Expose("orc", Place(map, "Orc", 1, 1));
  // Members bound with typed arguments, members that read their own, and the
  // path members, each called with a `this` of another kind.
  const char* const calls[] = {
      "field.vokGetNumColumns.call(orc)",
      "field.vokGetDistance.call(orc, vokPos(0, 0), vokPos(1, 1))",
      "field.vokGetMapPawns.call({}, vokPos(0, 0), 2, false)",
      "field.vokGetTileDistance.call(orc, vokPos(0, 0), vokPos(1, 1))",
      "field.vokGetMapCell.call(vokPos(1, 1), 1, 1)",
      "field.vokPawnMove.call(orc, orc, 1, 2, 0)",
      "field.vokPawnAdd.call(1, orc, vokPos(2, 2))",
      "orc.vokGetNearestPlayer.call(field)",
      "orc.addItem.call(field, 1)",
      "orc.vokGetInventory.call(field)",
      "orc.vokGetPlayerName.call(Orc)",
      "orc.vokGetMapID.call(field)",
      "orc.vokFollowPath.call(field)",
      "orc.vokForgetPath.call(field)",
      "orc.vokGetPathPosition.call(field)",
      "orc.vokHasPath.call(field)",
      "orc.vokFindPath.call(field, vokPos(2, 2))",
  };
  for (const char* call : calls) {
    EXPECT_EQ(ErrorOf((std::string(call) + ";").c_str()), "Invalid Instance Type") << call;
  }
}

TEST_F(WorldScriptTest, ANegativeMaximumFindsTheNearestPlayerAtAnyDistance) {
  TestMap* map = MakeMap("Field", 4, 4, false, "Floor");
  Expose("field", map);
  Expose("orc", Place(map, "Orc", 0, 0));
  // A player whose pawn stands 2^31 columns away: past the default maximum
  // (2147483647), within no limit.
  Pawn* hero = Place(nullptr, "Orc", std::numeric_limits<int>::max(), 0);
  SeatPlayer(3, hero);
  ASSERT_EQ(map->AddPawn(hero), 0);
  Expose("hero", hero);
  // From (-1, 0) the hero is 2147483647 + 1 = 2^31 tiles off, one past both the default and an
  // explicit 2147483647, so both find nobody; a negative maximum finds it, the first time with a
  // warning.
  const ArgumentCase cases[] = {
      {"field.vokGetNearestPlayer(vokPos(-1, 0))", "null", nullptr},
      {"field.vokGetNearestPlayer(vokPos(-1, 0), -1) == hero", "true",
       "Warning: Map::vokGetNearestPlayer was given a negative value for MaxTileDistance"},
      {"orc.vokGetNearestPlayer() == hero", "true", nullptr},
      {"field.vokGetNearestPlayer(vokPos(-1, 0), 2147483647)", "null", nullptr},
      {"field.vokGetNearestPlayer(vokPos(-1, 0), -5, false, 0) == hero", "true", nullptr},
  };
  ExpectResults(cases);
  Pawn* orc = FindPawn(*map->GetPawns().begin());
  // From the orc at (0, 0) the hero is exactly 2147483647 tiles away: the largest unsigned maximum
  // reaches it, while 2147483646 on the next line falls one short and finds nobody.
  EXPECT_EQ(orc->GetNearestPlayer(std::numeric_limits<unsigned>::max(), false, DIRS_INTERCARDINAL), hero);
  EXPECT_EQ(orc->GetNearestPlayer(std::numeric_limits<int>::max() - 1u, false, DIRS_INTERCARDINAL), nullptr);
}

}  // namespace
