// A game script builds a map, places pawns, moves one and follows a path,
// all through the script API; checked from what it prints.
#include "support/world_fixture.h"

namespace {

using WorldScriptTest = WorldTest;

// The script collects each call's result in out and joins them with trailing spaces. The expected
// string therefore lists one token per out.append, in order.
TEST_F(WorldScriptTest, AScriptPlacesMovesAndWalks) {
  TestMap* map = MakeMap("Field", 6, 6, false, "Floor");
  // The Wall class object is taken from the script root table. The two walls sit at x 2 on rows 0
  // and 1, between the hero's start at (0,0) and the path target (4,0).
  map->SetTileClass(2, 0, ScriptVM::GetRootTable().GetValue("Wall"));
  map->SetTileClass(2, 1, ScriptVM::GetRootTable().GetValue("Wall"));
  Expose("field", map);
  // Hero subclasses testPawn so that its moves field counts each OnPositionUpdated callback. Its
  // final value is the last token.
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
  // The token 4 after the forced move to (9,9) is the tile distance from (0,0) to (3,4), which is
  // the larger of the two axis differences. The off-map cell at (7,7) reports Stopped as true, and
  // the walk ends with the hero at 4,0 after at least four steps.
  EXPECT_EQ(std::string(out.ToString()), "0 0 1 3 6 0 0 4 4 false true true true 4,0 true 2 0 7 7 ");
}

}  // namespace
