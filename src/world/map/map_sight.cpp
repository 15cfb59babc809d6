// Distances to the nearest wrapped image, radius and tile-distance tests,
// line of sight along a Bresenham line and the pawns and players near a
// position. Differences are taken in 64 bits so that no script coordinate
// overflows them.
#include "world/map/map.h"

#include "world/map/world_directory.h"
#include "world/pawn/pawn.h"
#include "world/pawn/script_callback.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

std::int64_t Delta(int a, int b) { return static_cast<std::int64_t>(b) - a; }

unsigned TileDistance(const Point& from, const Point& to, int mode) {
  const std::int64_t dx = std::llabs(Delta(from.x, to.x));
  const std::int64_t dy = std::llabs(Delta(from.y, to.y));
  return static_cast<unsigned>(mode == DIRS_INTERCARDINAL ? std::max(dx, dy) : dx + dy);
}

double SquaredDistance(const Point& from, const Point& to) {
  const double dx = static_cast<double>(Delta(from.x, to.x));
  const double dy = static_cast<double>(Delta(from.y, to.y));
  return dx * dx + dy * dy;
}

}  // namespace

int Map::GetImages(const Position& position, Point images[9]) const {
  images[0] = Point(position.x, position.y);
  if (!wraps_) return 1;
  const int w = columns_;
  const int h = rows_;
  const int offsets[8][2] = {{-w, 0}, {w, 0}, {0, -h}, {0, h}, {-w, -h}, {-w, h}, {w, -h}, {w, h}};
  for (int i = 0; i < 8; ++i) images[i + 1] = Point(position.x + offsets[i][0], position.y + offsets[i][1]);
  return 9;
}

unsigned Map::GetTileDistance(const Position& from, const Position& to, int mode) const {
  if (from == to) return 0;
  Point images[9];
  const int count = GetImages(to, images);
  unsigned best = std::numeric_limits<unsigned>::max();
  for (int i = 0; i < count; ++i) best = std::min(best, TileDistance(from, images[i], mode));
  return best;
}

float Map::GetDistance(const Position& from, const Position& to) const {
  if (from == to) return 0.0f;
  Point images[9];
  const int count = GetImages(to, images);
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < count; ++i) best = std::min(best, SquaredDistance(from, images[i]));
  return static_cast<float>(std::sqrt(best));
}

bool Map::IsWithinTileDistance(const Position& from, const Position& to, unsigned maximum, int mode) const {
  if (from == to) return true;
  Point images[9];
  const int count = GetImages(to, images);
  for (int i = 0; i < count; ++i) {
    if (TileDistance(from, images[i], mode) <= maximum) return true;
  }
  return false;
}

bool Map::IsWithinRadius(const Position& from, const Position& to, float radius) const {
  if (from == to) return true;
  Point images[9];
  const int count = GetImages(to, images);
  const double limit = static_cast<double>(radius) * radius;
  for (int i = 0; i < count; ++i) {
    if (limit >= SquaredDistance(from, images[i])) return true;
  }
  return false;
}

bool Map::BlocksLOS(const Position& position) const {
  const MapCell* cell = GetCell(position);
  if (!cell) return false;
  const SquirrelObject tile = tileClasses_[cell->tile];
  if (tile.GetType() == OT_CLASS) {
    const SquirrelObject blocks = ScriptMember(tile, "s_bBlocksLOS");
    if (blocks.GetType() == OT_BOOL && blocks.ToBool()) return true;
  }
  for (std::uint64_t id : cell->PawnIds()) {
    const Pawn* pawn = FindPawn(id);
    if (!pawn || !pawn->IsVisible()) continue;
    const SquirrelObject instance = pawn->GetScriptInstance();
    if (instance.GetType() != OT_INSTANCE) continue;
    const SquirrelObject blocks = ScriptMember(instance, "s_bBlocksLOS");
    if (blocks.GetType() == OT_BOOL && blocks.ToBool()) return true;
  }
  return false;
}

bool Map::HasLineOfSight(const Position& from, const Position& to) const {
  if (from == to) return true;
  const int sx = to.x >= from.x ? 1 : -1;
  const int sy = to.y >= from.y ? 1 : -1;
  const std::int64_t dx = std::llabs(Delta(from.x, to.x));
  const std::int64_t dy = std::llabs(Delta(from.y, to.y));
  // The walk runs along the longer axis; the other axis steps by the error.
  const bool steep = dy >= dx;
  const std::int64_t major = steep ? dy : dx;
  const std::int64_t minor = steep ? dx : dy;
  std::int64_t error = 2 * minor - major;
  Position cell(from.x, from.y);
  bool onTarget = false;
  for (;;) {
    if (error >= 0) {
      if (steep) cell.x += sx;
      else cell.y += sy;
      error -= 2 * major;
    }
    if (steep) cell.y += sy;
    else cell.x += sx;
    cell.boundsCache = Position::BOUNDS_UNTESTED;
    onTarget = cell == to;
    const bool blocked = BlocksLOS(cell);
    error += 2 * minor;
    if (blocked || (steep ? cell.y == to.y : cell.x == to.x)) break;
  }
  return onTarget;
}

bool Map::TestLOS(const Position& from, const Position& to, unsigned maximum, int mode) const {
  if (from == to) return true;
  Point images[9];
  const int count = GetImages(to, images);
  for (int i = 0; i < count; ++i) {
    const Position image(images[i]);
    if (TileDistance(from, image, mode) <= maximum && HasLineOfSight(from, image)) return true;
  }
  return false;
}

Vector Map::GetDirectionVector(const Position& from, const Position& to) const {
  auto sign = [](std::int64_t d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); };
  Vector direction;
  direction.x = sign(Delta(from.x, to.x));
  direction.y = sign(Delta(from.y, to.y));
  return direction;
}

int Map::GetNearestPlayer(const Position& position, unsigned maximum, int mode, bool lineOfSight) const {
  unsigned best = std::numeric_limits<unsigned>::max();
  int nearest = 0;
  for (int socket : players_) {
    const Pawn* pawn = GetWorldDirectory().playerPawn(socket);
    if (!pawn) continue;
    Point images[9];
    const int count = GetImages(pawn->GetPosition(), images);
    for (int i = 0; i < count; ++i) {
      const Position image(images[i]);
      const unsigned d = TileDistance(position, image, mode);
      if (d < best && d <= maximum && (!lineOfSight || HasLineOfSight(position, image))) {
        best = d;
        nearest = socket;
      }
    }
  }
  return nearest;
}

std::vector<Pawn*> Map::GetMapPawns(const Position& position, unsigned maximum, bool lineOfSight) const {
  std::vector<Pawn*> kept;
  for (std::uint64_t id : pawns_) {
    Pawn* pawn = FindPawn(id);
    if (!pawn) continue;
    const bool near = lineOfSight ? TestLOS(position, pawn->GetPosition(), maximum, DIRS_INTERCARDINAL)
                                  : IsWithinTileDistance(position, pawn->GetPosition(), maximum, DIRS_INTERCARDINAL);
    if (near) kept.push_back(pawn);
  }
  return kept;
}

std::vector<Pawn*> Map::GetMapPlayers(const Position& position, unsigned maximum, bool lineOfSight) const {
  std::vector<Pawn*> kept;
  for (int socket : players_) {
    Pawn* pawn = GetWorldDirectory().playerPawn(socket);
    if (!pawn) continue;
    const bool near = lineOfSight ? TestLOS(position, pawn->GetPosition(), maximum, DIRS_INTERCARDINAL)
                                  : IsWithinTileDistance(position, pawn->GetPosition(), maximum, DIRS_INTERCARDINAL);
    if (near) kept.push_back(pawn);
  }
  return kept;
}
