// Distances on wrapping and bounded maps, radius and tile-distance tests, the
// nearest player, pawns near a position and line of sight.
#include "support/world_fixture.h"

#include <limits>
#include <random>

namespace {

using SightTest = WorldTest;
// Used as "no limit" on distances; when the span between two positions cannot be measured, such as
// the ends of the int range below, GetTileDistance returns this same value.
constexpr unsigned NO_LIMIT = std::numeric_limits<unsigned>::max();

// One distance case: whether the 10x10 map wraps, the two positions, and the expected
// intercardinal (Chebyshev), cardinal (Manhattan) and Euclidean distances.
struct DistanceCase {
  bool wraps;
  int fx, fy, tx, ty;
  unsigned chebyshev, manhattan;
  float euclid;
};

// Example: on a wrapping 10x10 map, (9, 9) is one diagonal step from (0, 0) over both edges,
// giving 1, 2 and 1.41421. On a bounded map the same pair gives 9, 18 and 12.7279.
TEST_F(SightTest, DistancesTakeTheNearestImage) {
  const DistanceCase cases[] = {
      {true, 0, 0, 9, 9, 1, 2, 1.41421f},  {false, 0, 0, 9, 9, 9, 18, 12.7279f},
      {false, 0, 0, 3, 4, 4, 7, 5.0f},     {true, 2, 2, 2, 2, 0, 0, 0.0f},
      {true, 1, 5, 8, 5, 3, 3, 3.0f},      {true, 5, 0, 5, 9, 1, 1, 1.0f},
  };
  for (const DistanceCase& c : cases) {
    TestMap* map = MakeMap("Field", 10, 10, c.wraps, "Floor");
    const Position from(c.fx, c.fy);
    const Position to(c.tx, c.ty);
    EXPECT_EQ(map->GetTileDistance(from, to, DIRS_INTERCARDINAL), c.chebyshev) << c.tx << "," << c.ty;
    EXPECT_EQ(map->GetTileDistance(from, to, DIRS_CARDINAL), c.manhattan);
    EXPECT_NEAR(map->GetDistance(from, to), c.euclid, 1e-4);
    EXPECT_TRUE(map->IsWithinTileDistance(from, to, c.chebyshev, DIRS_INTERCARDINAL));
    // For the zero-distance case, chebyshev - 1 wraps around to NO_LIMIT, so the check holds only
    // there. Elsewhere, one tile short of the distance must fail.
    EXPECT_EQ(map->IsWithinTileDistance(from, to, c.chebyshev - 1, DIRS_INTERCARDINAL), c.chebyshev == 0);
    EXPECT_TRUE(map->IsWithinTileDistance(from, to, NO_LIMIT, DIRS_CARDINAL));
    map->Release();
  }
  TestMap* map = MakeMap("Field", 10, 10, false, "Floor");
  EXPECT_TRUE(map->IsWithinRadius(Position(0, 0), Position(3, 4), 5.0f));
  EXPECT_FALSE(map->IsWithinRadius(Position(0, 0), Position(4, 4), 5.0f));
  // The step from (5, 5) to (0, 9) is (-5, +4), and the expected vector is (-1, 1).
  const Vector direction = map->GetDirectionVector(Position(5, 5), Position(0, 9));
  EXPECT_EQ(Point(direction.x, direction.y), Point(-1, 1));
  // Script coordinates at the ends of the integer range do not overflow.
  EXPECT_EQ(map->GetTileDistance(Position(std::numeric_limits<int>::min(), 0),
                                 Position(std::numeric_limits<int>::max(), 0), DIRS_INTERCARDINAL),
            NO_LIMIT);
}

// The viewer is always at (0, 0). bx of -1 means no rock is placed.
struct SightCase {
  const char* what;
  int bx, by;  // a blocking rock, or -1
  int tx, ty;
  bool seen;
};

// A rock on the viewer's or the target's own cell does not hide the target; only cells in between
// block. In the steep case, the line from (0, 0) to (1, 3) passes the rock at (1, 2).
TEST_F(SightTest, LineOfSightOnAWalledField) {
  const SightCase cases[] = {
      {"open", -1, -1, 4, 0, true},         {"rock between", 2, 0, 4, 0, false},
      {"rock on the target", 4, 0, 4, 0, true}, {"rock on the viewer", 0, 0, 4, 0, true},
      {"rock beside the line", 2, 1, 4, 0, true}, {"steep line", 1, 2, 1, 3, false},
      {"shallow line", 2, 1, 3, 1, false},
  };
  for (const SightCase& c : cases) {
    TestMap* map = MakeMap("Field", 6, 6, false, "Floor");
    if (c.bx >= 0) Place(map, "Rock", c.bx, c.by);
    EXPECT_EQ(map->HasLineOfSight(Position(0, 0), Position(c.tx, c.ty)), c.seen) << c.what;
    map->Release();
  }
  TestMap* map = MakeMap("Field", 6, 6, false, "Floor");
  // A Wall tile class blocks sight just as a Rock pawn does.
  map->SetTileClass(2, 0, ScriptVM::GetRootTable().GetValue("Wall"));
  EXPECT_FALSE(map->HasLineOfSight(Position(0, 0), Position(4, 0)));
  Pawn* rock = Place(map, "Rock", 0, 2);
  // An invisible rock does not block, so the column is seen. TestLOS still fails at limit 3,
  // because the target is 4 tiles away.
  rock->SetVisibility(false);
  EXPECT_TRUE(map->HasLineOfSight(Position(0, 0), Position(0, 4)));
  EXPECT_FALSE(map->TestLOS(Position(0, 0), Position(0, 4), 3, DIRS_INTERCARDINAL));
  EXPECT_TRUE(map->TestLOS(Position(0, 0), Position(0, 4), 4, DIRS_INTERCARDINAL));
}

// Line of sight as a plain Bresenham walk asks it: every cell from the first
// step to the target, stopping at the first that blocks.
bool WalkedLineOfSight(const Map& map, const Position& from, const Position& to) {
  // Trace from (0, 0) to (3, 1): error starts at -1. The walk visits (1, 0), then (2, 1), where a
  // rock ends the shallow case with false. With no rock it continues to (3, 1), the target.
  if (from == to) return true;
  // Differences are taken in long long, so ends near INT_MIN and INT_MAX cannot overflow.
  const long long dx = std::llabs(static_cast<long long>(to.x) - from.x);
  const long long dy = std::llabs(static_cast<long long>(to.y) - from.y);
  const int sx = to.x >= from.x ? 1 : -1;
  const int sy = to.y >= from.y ? 1 : -1;
  // Equal spans count as steep, so exact diagonals step y each time and move x whenever error >=
  // 0.
  const bool steep = dy >= dx;
  const long long major = steep ? dy : dx;
  const long long minor = steep ? dx : dy;
  long long error = 2 * minor - major;
  Position cell(from.x, from.y);
  for (;;) {
    if (error >= 0) {
      if (steep) cell.x += sx;
      else cell.y += sy;
      error -= 2 * major;
    }
    if (steep) cell.y += sy;
    else cell.x += sx;
    // Blocking is tested before the end check, and the result is cell == to. A blocker on the
    // target itself therefore still counts as seen.
    const bool blocked = map.BlocksLOS(cell);
    error += 2 * minor;
    if (blocked || (steep ? cell.y == to.y : cell.x == to.x)) return cell == to;
  }
}

TEST_F(SightTest, LinesFarPastTheGridAnswerAsTheWalkDoes) {
  // A fixed seed makes each failing pair reproducible from the printed coordinates.
  std::mt19937 random(24);
  // Uniform in [-spread, spread].
  auto coordinate = [&random](int spread) { return static_cast<int>(random() % (2 * spread + 1)) - spread; };
  for (bool wraps : {false, true}) {
    TestMap* map = MakeMap("Field", 7, 9, wraps, "Floor");
    // Rocks land at x in 0..8 and y in 0..6, possibly on the same cell twice.
    for (int i = 0; i < 12; ++i) Place(map, "Rock", coordinate(4) + 4, coordinate(3) + 3);
    map->SetTileClass(4, 3, ScriptVM::GetRootTable().GetValue("Wall"));
    for (int round = 0; round < 3000; ++round) {
      // Ends inside, beside and far outside the grid (and its wrapped images).
      const int spread = round % 3 == 0 ? 12 : (round % 3 == 1 ? 40 : 900);
      const Position from(coordinate(spread) + 4, coordinate(spread) + 3);
      const Position to(coordinate(spread) + 4, coordinate(spread) + 3);
      ASSERT_EQ(map->HasLineOfSight(from, to), WalkedLineOfSight(*map, from, to))
          << (wraps ? "wrapping " : "") << from.x << "," << from.y << " to " << to.x << "," << to.y;
    }
    map->Release();
  }
  // Billions of cells off the grid are not walked one by one; the wall on
  // the way still hides the target.
  TestMap* map = MakeMap("Field", 10, 10, false, "Floor");
  // -far is INT_MIN + 1, which keeps every difference within long long.
  const int far = std::numeric_limits<int>::max();
  EXPECT_TRUE(map->HasLineOfSight(Position(-far, 0), Position(far, 1)));
  map->SetTileClass(5, 0, ScriptVM::GetRootTable().GetValue("Wall"));
  EXPECT_FALSE(map->HasLineOfSight(Position(-far, 0), Position(far, 0)));
  EXPECT_FALSE(map->TestLOS(Position(-far, 0), Position(far, 0), NO_LIMIT, DIRS_INTERCARDINAL));
  EXPECT_TRUE(map->HasLineOfSight(Position(far, far), Position(-far, -far + 5)));
}

// From x = 1 to x = 8, the short way goes 0, 9, 8, which is 3 tiles. The long way east is 7 tiles.
TEST_F(SightTest, SightAndDistanceAcrossAWrappingEdge) {
  TestMap* map = MakeMap("Field", 10, 10, true, "Floor");
  // The short way from (1, 5) to (8, 5) runs west over the edge.
  EXPECT_TRUE(map->TestLOS(Position(1, 5), Position(8, 5), 3, DIRS_INTERCARDINAL));
  Place(map, "Rock", 9, 5);  // on the short way
  EXPECT_FALSE(map->TestLOS(Position(1, 5), Position(8, 5), 3, DIRS_INTERCARDINAL));
  EXPECT_TRUE(map->TestLOS(Position(1, 5), Position(8, 5), 7, DIRS_INTERCARDINAL));  // the long way
}

// near (3, 0) and twin (0, 3) are both 3 tiles from the origin; far (6, 6) is 6 tiles away.
TEST_F(SightTest, NearestPlayerAndPawnsNearAPosition) {
  TestMap* map = MakeMap("Field", 8, 8, false, "Floor");
  Pawn* near = Place(nullptr, "Orc", 3, 0);
  Pawn* twin = Place(nullptr, "Orc", 0, 3);
  Pawn* far = Place(nullptr, "Orc", 6, 6);
  SeatPlayer(12, near);
  SeatPlayer(11, twin);
  SeatPlayer(4, far);
  for (Pawn* pawn : {static_cast<Pawn*>(near), static_cast<Pawn*>(twin), static_cast<Pawn*>(far)}) {
    EXPECT_EQ(map->AddPawn(pawn), 0);
  }
  // On a tie, socket 11 beats socket 12.
  EXPECT_EQ(map->GetNearestPlayer(Position(0, 0), NO_LIMIT, DIRS_INTERCARDINAL, false), 11);  // lower socket wins
  Place(map, "Rock", 0, 1);
  // With sight required, the rock at (0, 1) hides twin, so near's socket 12 wins.
  EXPECT_EQ(map->GetNearestPlayer(Position(0, 0), NO_LIMIT, DIRS_INTERCARDINAL, true), 12);
  // No player lies within 2 tiles, so the result is 0.
  EXPECT_EQ(map->GetNearestPlayer(Position(0, 0), 2, DIRS_INTERCARDINAL, false), 0);

  // With sight, twin drops out behind the rock, and far is beyond radius 3.
  const std::vector<Pawn*> seen = map->GetMapPawns(Position(0, 0), 3, true);
  EXPECT_EQ(seen, (std::vector<Pawn*>{near, FindPawn(*map->GetPawns().rbegin())}));
  EXPECT_EQ(map->GetMapPawns(Position(0, 0), 3, false).size(), 3u);
  // Without sight both seated players within 3 tiles come back, twin before near.
  EXPECT_EQ(map->GetMapPlayers(Position(0, 0), 3, false), (std::vector<Pawn*>{twin, near}));
}

}  // namespace
