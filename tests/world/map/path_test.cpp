// Path finding: the found paths equal those of the plain list search on fixed
// mazes in both modes, walking a path to its end, and the edge cases.
#include "support/world_fixture.h"

#include "support/list_path_search.h"
#include "world/map/path_finder.h"
#include "world/map/path_script.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Heavy and Mire tiles never collide and weigh 5 and 100. A Walker finds a position harmful when
// its "x,y" key is in the script table ::harmful.
class PathTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Run("harmful <- {};"
        "class Heavy extends vokTile { static __sid = 5; static s_fWeight = 5;"
        "  static function vokIsCollision(p) { return false; } }"
        "class Mire extends vokTile { static __sid = 6; static s_fWeight = 100;"
        "  static function vokIsCollision(p) { return false; } }"
        "class Walker extends testPawn { static __sid = 9;"
        "  function IsPositionHarmful(p) { return (p.x + \",\" + p.y) in ::harmful; } }");
  }

  // '.' floor, '#' wall, '5' a tile of weight 5, 'x' a cell the walker finds
  // harmful, 'S' the walker, 'T' the target.
  TestMap* Maze(const std::vector<std::string>& rows, bool wraps) {
    // The row count is passed before the column count. Every row must be as long as the first.
    TestMap* map = MakeMap("Field", static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), wraps, "Floor");
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
      for (int x = 0; x < static_cast<int>(rows[0].size()); ++x) {
        const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        if (c == '#') map->SetTileClass(x, y, ScriptVM::GetRootTable().GetValue("Wall"));
        if (c == '5') map->SetTileClass(x, y, ScriptVM::GetRootTable().GetValue("Heavy"));
        // The key is built the same way as in Walker's harm test, so the 'x' cells are the ones it
        // reports.
        if (c == 'x') Run(("harmful[\"" + std::to_string(x) + "," + std::to_string(y) + "\"] <- true;").c_str());
        // Maze sets walker_ and target_ only when 'S' and 'T' appear; otherwise they keep their
        // earlier values.
        if (c == 'S') walker_ = Place(map, "Walker", x, y);
        if (c == 'T') target_ = Position(x, y);
      }
    }
    return map;
  }

  Pawn* walker_ = nullptr;
  Position target_;
};

// Turns positions into Points so that paths compare by coordinates.
std::vector<Point> Points(const std::vector<Position>& path) { return std::vector<Point>(path.begin(), path.end()); }

struct MazeCase {
  const char* what;
  std::vector<std::string> rows;
  bool wraps;
  bool reachable;
  // Example: in the 8 wide wrapping maze the target at x 6 becomes -2. That is its image left of
  // the edge, reachable from S at x 2 through columns 1, 0, -1 without crossing the wall at column
  // 3.
  int shiftX = 0;  // added to the target's x (reaches it through the edge)
};

// The finder must agree with the reference search on whether a path exists, on the path itself and
// on how many cells it expanded.
TEST_F(PathTest, PathsEqualThePlainListSearch) {
  const MazeCase cases[] = {
      {"open field", {"........", "..S.....", "........", "........", "......T."}, false, true},
      {"wall with one gap", {"...#....", ".S.#....", "........", "...#..T.", "...#...."}, false, true},
      {"dead end", {"#######.", "S....#..", "####.#.#", "...#...T", "........"}, false, true},
      {"wrapping map", {"...#....", "..S#..T.", "...#....", "...#...."}, true, true, -8},
      {"wrapping map, target beyond the wall", {"...#....", "..S#..T.", "...#....", "...#...."}, true, false},
      {"weighted tiles", {"........", ".S.555T.", "...555..", "........"}, false, true},
      {"harmful cells", {"........", ".S.xxxT.", "...xxx..", "...x...."}, false, true},
      {"walled in", {"........", "..S.###.", "....#T#.", "....###."}, false, false},
  };
  for (const MazeCase& c : cases) {
    for (int mode : {DIRS_CARDINAL, DIRS_INTERCARDINAL}) {
      // Each mode gets a fresh maze, which also resets target_ so the shift is applied once per
      // search.
      TestMap* map = Maze(c.rows, c.wraps);
      ASSERT_NE(walker_, nullptr);
      target_.x += c.shiftX;
      MapPathGrid grid(*map, walker_);
      // The target comes first and the start second; 40 is the cost limit.
      const ListSearchResult expected = ListPathSearch(target_, walker_->GetPosition(), grid, 40.0f, mode);
      PathFinder finder;
      const bool found = finder.Search(target_, walker_->GetPosition(), grid, 40.0f, mode);
      EXPECT_EQ(found, c.reachable) << c.what << " mode " << mode;
      EXPECT_EQ(expected.found, c.reachable) << c.what << " mode " << mode;
      EXPECT_EQ(Points(finder.RemainingPath()), Points(expected.path)) << c.what << " mode " << mode;
      EXPECT_EQ(finder.ExpandedCount(), expected.expanded) << c.what << " mode " << mode;
      map->Release();
      // Empties ::harmful so the next maze starts with no harmful cells.
      Run("harmful.clear();");
    }
  }
}

TEST_F(PathTest, RandomMazesMatchTheListSearch) {
  // A fixed seed makes every round reproducible. Blocks and weights may fall on the same cell, or
  // on the goal or target.
  std::mt19937 random(16);
  for (int round = 0; round < 40; ++round) {
    const bool wraps = round % 3 == 0;
    BlockGrid grid(16, 16, wraps);
    for (int i = 0; i < 70; ++i) grid.Block(static_cast<int>(random() % 16), static_cast<int>(random() % 16));
    for (int i = 0; i < 20; ++i) grid.Weigh(static_cast<int>(random() % 16), static_cast<int>(random() % 16), 2.5f);
    const Position goal(static_cast<int>(random() % 16), static_cast<int>(random() % 16));
    const Position target(static_cast<int>(random() % 16), static_cast<int>(random() % 16));
    // 0 is the four-direction mode and 1 the eight-direction mode.
    const int mode = round % 2;
    const ListSearchResult expected = ListPathSearch(target, goal, grid, 30.0f, mode);
    PathFinder finder;
    EXPECT_EQ(finder.Search(target, goal, grid, 30.0f, mode), expected.found) << round;
    EXPECT_EQ(Points(finder.RemainingPath()), Points(expected.path)) << round;
  }
}

TEST_F(PathTest, TheCostLimitIsTwiceTheScriptsMaximum) {
  // Every tile but the walker's weighs 100: two steps cost 102, within the
  // limit of 200 that a maximum of 100 gives, whatever the map's size.
  TestMap* map = MakeMap("Field", 5, 5, false, "Mire");
  // Only the walker's own tile stays Floor, so every step costs 100 plus the weight of the tile
  // left, and two steps cost 102.
  map->SetTileClass(0, 0, ScriptVM::GetRootTable().GetValue("Floor"));
  Expose("walker", Place(map, "Walker", 0, 0));
  EXPECT_EQ(std::string(Run("local path = \"\"; if (!walker.vokFindPath(vokPos(2, 0), 100, 0)) return \"none\";"
                            "while (walker.vokHasPath()) { local p = walker.vokFollowPath(); path += p.x + \",\" + p.y + \" \"; }"
                            "return path;")
                            .ToString()),
            "1,0 2,0 ");
  // A maximum of 50 gives a limit of 100, below the 102 the two steps need, so no path is found.
  EXPECT_FALSE(FindPawnPath(*FindPawn(*map->GetPawns().begin()), Position(2, 0), 50, DIRS_CARDINAL));
  map->Release();

  // Random weighted maps: the pawn's search equals the list search with the
  // limit 2 x maximum wherever the target is within the maximum.
  const char* const tiles[] = {"Floor", "Floor", "Heavy", "Mire", "Wall"};
  // Floor appears twice among the five tile names, so it is picked twice as often as each of the
  // others.
  std::mt19937 random(26);
  int searched = 0;
  for (int round = 0; round < 240; ++round) {
    const int rows = 4 + static_cast<int>(random() % 4);
    const int columns = 4 + static_cast<int>(random() % 5);
    const bool wraps = round % 4 == 0;
    map = MakeMap("Field", rows, columns, wraps, "Floor");
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) map->SetTileClass(x, y, ScriptVM::GetRootTable().GetValue(tiles[random() % 5]));
    }
    const Position start(static_cast<int>(random() % columns), static_cast<int>(random() % rows));
    const Position target(static_cast<int>(random() % columns), static_cast<int>(random() % rows));
    const unsigned maximum = 1 + static_cast<unsigned>(random() % 120);
    const int mode = static_cast<int>(random() % 2);
    Pawn* walker = Place(map, "Walker", start.x, start.y);
    MapPathGrid grid(*map, walker);
    ListSearchResult expected;
    // Standing on the target counts as found with an empty path. A target beyond the tile distance
    // is expected to fail without any search. Only the rest are searched with twice the maximum,
    // e.g. a maximum of 30 gives a cost limit of 60.
    expected.found = start == target;
    if (!expected.found && map->IsWithinTileDistance(start, target, maximum, mode)) {
      expected = ListPathSearch(target, start, grid, 2.0f * static_cast<float>(maximum), mode);
      ++searched;
    }
    EXPECT_EQ(FindPawnPath(*walker, target, maximum, mode), expected.found) << round;
    // The paths are compared even when nothing is found; both must then be empty.
    EXPECT_EQ(Points(walker->GetPathFinder()->RemainingPath()), Points(expected.path)) << round;
    map->Release();
  }
  // Ensures at least 150 of the 240 rounds really ran the search, rather than passing through the
  // early answers.
  EXPECT_GT(searched, 150);
}

struct EdgeCase {
  const char* what;
  std::vector<std::string> rows;
  bool wraps;
  // The maximum goes to FindPawnPath; all the cases use 11, so a target twelve tiles away is out
  // of reach.
  unsigned maximum;
  int mode;
  bool found;
  // Checked only when not empty, or when no path is expected, in which case it must be empty.
  std::vector<Point> path;
};

TEST_F(PathTest, EdgeCasesThroughThePawn) {
  const EdgeCase cases[] = {
      {"adjacent north", {"..T..", "..S.."}, false, 11, 1, true, {{2, 0}}},
      {"diagonal in four directions", {"S....", ".T..."}, false, 11, 0, true, {{0, 1}, {1, 1}}},
      {"diagonal in eight directions", {"S....", ".T..."}, false, 11, 1, true, {{1, 1}}},
      {"twelve away with the default maximum", {"S...........T"}, false, 11, 1, false, {}},
      {"weight avoided by a short detour", {"......", "S.5..T", "......"}, false, 11, 0, true, {}},
      {"target walled in", {"S.....", "...###", "...#T#", "...###"}, false, 11, 1, false, {}},
  };
  for (const EdgeCase& c : cases) {
    TestMap* map = Maze(c.rows, c.wraps);
    EXPECT_EQ(FindPawnPath(*walker_, target_, c.maximum, c.mode), c.found) << c.what;
    ASSERT_TRUE(walker_->GetPathFinder()) << c.what;
    const std::vector<Point> path = Points(walker_->GetPathFinder()->RemainingPath());
    if (!c.path.empty() || !c.found) {
      EXPECT_EQ(path, c.path) << c.what;
    }
    if (c.found) {
      // A found path must end on the target.
      EXPECT_EQ(path.empty() ? Point() : path.back(), Point(target_.x, target_.y)) << c.what;
    }
    // Crossing the weight 5 tile costs 1 + 5 + 1 + 1 + 1 = 9 in four directions, while going round
    // it costs 7 steps of 1. So the path has 7 steps and never enters (2, 1).
    if (std::string(c.what).find("weight") != std::string::npos) {
      EXPECT_EQ(path.size(), 7u);
      EXPECT_EQ(std::count(path.begin(), path.end(), Point(2, 1)), 0);
    }
    map->Release();
  }
  // A path through a wrapping edge holds positions outside the grid; moving
  // there wraps the pawn.
  TestMap* map = Maze({"S..#.."}, true);
  // In the 6 wide wrapping row, (-1, 0) is the image of (5, 0), one step left of the walker at (0,
  // 0).
  Position beyond(-1, 0);
  ASSERT_TRUE(FindPawnPath(*walker_, beyond, 11, DIRS_INTERCARDINAL));
  EXPECT_EQ(Points(walker_->GetPathFinder()->RemainingPath()), (std::vector<Point>{{-1, 0}}));
  Position step = walker_->GetPathFinder()->FollowPath();
  EXPECT_EQ(map->MovePawn(walker_, step, 0, 1), MOVE_SUCCESS);
  // Moving to (-1, 0) wraps the pawn to (5, 0).
  EXPECT_EQ(Point(walker_->GetPosition().x, walker_->GetPosition().y), Point(5, 0));
}

TEST_F(PathTest, WalkingAPathToItsEnd) {
  // The walker starts at (0, 0) and the target is (7, 2), at least seven steps away in any mode.
  TestMap* map = Maze({"S.#.....", "..#.##..", "....#..T"}, false);
  ASSERT_TRUE(FindPawnPath(*walker_, target_, 11, DIRS_INTERCARDINAL));
  PathFinder& finder = *walker_->GetPathFinder();
  int steps = 0;
  while (finder.HasCursor()) {
    Position step = finder.FollowPath();
    // Each step is adjacent to the last, so a move with a maximum of 1 must succeed.
    ASSERT_EQ(map->MovePawn(walker_, step, 0, 1), MOVE_SUCCESS) << step.x << "," << step.y;
    ++steps;
  }
  EXPECT_EQ(Point(walker_->GetPosition().x, walker_->GetPosition().y), Point(target_.x, target_.y));
  EXPECT_GE(steps, 7);
  // With the path used up, FollowPath gives a position whose x is 0.
  EXPECT_EQ(Point(finder.FollowPath().x, 0), Point(0, 0));

  // Standing on the target: found, but nothing to walk.
  EXPECT_TRUE(FindPawnPath(*walker_, target_, 11, DIRS_INTERCARDINAL));
  // The earlier path is replaced by an empty one, so there is no cursor left.
  EXPECT_FALSE(finder.HasCursor());
  // A pawn on no map keeps its path and finds nothing.
  ASSERT_TRUE(FindPawnPath(*walker_, Position(0, 0), 11, DIRS_INTERCARDINAL));
  map->RemovePawn(walker_);
  // A pawn on no map finds nothing, and its earlier path and cursor are kept.
  EXPECT_FALSE(FindPawnPath(*walker_, Position(1, 0), 11, DIRS_INTERCARDINAL));
  EXPECT_TRUE(finder.HasCursor());
}

TEST_F(PathTest, AScriptCannotMakeASearchWander) {
  // However far a script's maximum reaches, one search of an open wrapping
  // map touches at most the nine images of each cell.
  TestMap* map = Maze({"S.......", "........", "........", "#######.", "T......."}, true);
  PathFinder finder;
  MapPathGrid grid(*map, walker_);
  // The map has 5 by 8 = 40 cells, so at most 360 expansions are allowed, however large the
  // maximum.
  ASSERT_TRUE(FindPawnPath(*walker_, target_, 4000000000u, DIRS_CARDINAL));
  EXPECT_LE(walker_->GetPathFinder()->ExpandedCount(), 9u * map->GetCellCount());
}

TEST_F(PathTest, PathCallsOnThePawnFromInsideItsOwnSearchAreRefused) {
  // The walker's harm test also calls a path member (of its own or of
  // another pawn) each time it is asked, at most 100 times, so that a search
  // that loses its way still ends. The search must give the path the list
  // search gives with the harm test alone.
  struct Case {
    const char* call;
    const char* answer;  // what each of the inner calls gave
    // True when the call is refused and the refusal is logged.
    bool refused;
  };
  const Case cases[] = {
      {"vokFindPath(vokPos(0, 0))", "false", true},
      {"vokFindPath(vokPos(6, 2), 11, 0)", "false", true},
      {"vokFollowPath().x + \":\" + vokFollowPath().y", "0:0", true},
      {"vokForgetPath()", "null", true},
      {"vokHasPath()", "false", false},
      {"::other.vokFindPath(vokPos(1, 0))", "true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Meddler is redefined for each case with the call spliced in. It records each distinct answer
    // as a table key, so "answers" reads as a set, and the count stops the inner calls after 100.
    Run(("class Meddler extends Walker { calls = 0; answers = null;"
         "  function IsPositionHarmful(p) {"
         "    if (++calls <= 100) { local a = " + std::string(c.call) + ";"
         "      answers[a == null ? \"null\" : a.tostring()] <- true; }\n"
         "    return base.IsPositionHarmful(p); } }")
            .c_str());
    TestMap* map = Maze({"........", ".S.xxxT.", "...x.x..", "...x....", "........"}, false);
    MapPathGrid grid(*map, walker_);
    // The plain walker_, without inner calls, gives the reference path.
    const ListSearchResult expected = ListPathSearch(target_, walker_->GetPosition(), grid, 22.0f, DIRS_INTERCARDINAL);
    ASSERT_TRUE(expected.found);
    // The meddler starts on the walker's cell, so both searches start alike.
    Pawn* meddler = Place(map, "Meddler", walker_->GetPosition().x, walker_->GetPosition().y);
    Expose("meddler", meddler);
    Expose("other", Place(map, "Walker", 0, 0));
    Run("meddler.answers = {};");
    const int loggedBefore = CountInLog("was called on a pawn whose path search is under way");

    EXPECT_TRUE(FindPawnPath(*meddler, target_, DEFAULT_PATH_DISTANCE, DIRS_INTERCARDINAL));
    EXPECT_EQ(Points(meddler->GetPathFinder()->RemainingPath()), Points(expected.path));
    EXPECT_EQ(std::string(Run("local s = \"\"; foreach (k, v in meddler.answers) s += k; return s;").ToString()),
              c.answer);
    // However many inner calls are refused, a search logs the refusal once.
    EXPECT_EQ(CountInLog("was called on a pawn whose path search is under way"), loggedBefore + (c.refused ? 1 : 0))
        << "one line per search";
    // Once the search is over the members work again.
    EXPECT_EQ(Run("return meddler.vokFollowPath().x;").ToInteger(), expected.path.front().x);
    map->Release();
    Run("harmful.clear();");
  }
}

TEST_F(PathTest, PathMembersAreAddedInTheirOrder) {
  // A script that walks a class's members sees them in an order that
  // follows the order they were added in.
  ScriptVM::GetRootTable().SetValue("fresh", Run("return class {};"));
  // The members are registered onto a fresh, empty class.
  RegisterPathScriptMembers(ScriptVM::GetRootTable().GetValue("fresh"));
  const char* const walk = "local s = \"\"; foreach (k, v in %s) s += k + \" \"; return s;";
  // 160 bytes hold the walk script with either class name filled in.
  char script[160];
  std::snprintf(script, sizeof script, walk, "fresh");
  const std::string registered = Run(script).ToString();
  // A class given the same five names in this order, so its member walk shows the order of
  // registration the other must match.
  Run("ordered <- class {};"
      "foreach (n in [\"vokFollowPath\", \"vokForgetPath\", \"vokGetPathPosition\", \"vokHasPath\", \"vokFindPath\"])"
      "  ordered[n] <- 1;");
  std::snprintf(script, sizeof script, walk, "ordered");
  EXPECT_EQ(registered, std::string(Run(script).ToString()));
}

}  // namespace
