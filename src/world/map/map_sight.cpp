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

// Products of two coordinate spans (each up to 2^33) need more than 64 bits.
__extension__ typedef __int128 Wide;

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

// A line of sight between two cells, walked as Bresenham walks it along its
// longer (major) axis: each step moves one cell on the major axis and, when
// the error term says so, first one cell on the minor axis. The error stays
// within [2 * minor - 2 * major, 2 * minor), so after k steps the minor axis
// has moved Minor(k) = floor((2 * minor * k + major) / (2 * major)) cells;
// the walk can therefore start at any step, and after `major` steps it stands
// exactly on the target.
struct SightLine {
  struct Walk {
    std::int64_t step;   // major-axis cells moved
    std::int64_t minor;  // minor-axis cells moved
    std::int64_t error;  // the error term before the next step

    void Advance(const SightLine& line) {
      ++step;
      if (error >= 0) {
        ++minor;
        error -= 2 * line.major;
      }
      error += 2 * line.minor;
    }
  };

  SightLine(const Position& from, const Position& to)
      : dx(std::llabs(Delta(from.x, to.x))),
        dy(std::llabs(Delta(from.y, to.y))),
        steep(dy >= dx),
        major(steep ? dy : dx),
        minor(steep ? dx : dy),
        majorStart(steep ? from.y : from.x),
        minorStart(steep ? from.x : from.y),
        majorSign(steep ? (to.y >= from.y ? 1 : -1) : (to.x >= from.x ? 1 : -1)),
        minorSign(steep ? (to.x >= from.x ? 1 : -1) : (to.y >= from.y ? 1 : -1)) {}

  std::int64_t Minor(std::int64_t step) const {
    return static_cast<std::int64_t>((static_cast<Wide>(2 * minor) * static_cast<Wide>(step) + major) /
                                     static_cast<Wide>(2 * major));
  }

  // The walk about to ask the cell of step (at least 1): the state after
  // step - 1 steps, advanced once. The error term after n steps is
  // 2m - M + 2m * n - 2M * Minor(n), taken in 128 bits since 2m * n may pass 64.
  Walk StartAt(std::int64_t step) const {
    const std::int64_t before = step - 1;
    const std::int64_t moved = Minor(before);
    const Wide error = static_cast<Wide>(2 * minor - major) + static_cast<Wide>(2 * minor) * before -
                       static_cast<Wide>(2 * major) * moved;
    Walk walk{before, moved, static_cast<std::int64_t>(error)};
    walk.Advance(*this);
    return walk;
  }

  Position CellOf(const Walk& walk) const {
    const int a = static_cast<int>(majorStart + majorSign * walk.step);
    const int b = static_cast<int>(minorStart + minorSign * walk.minor);
    return steep ? Position(b, a) : Position(a, b);
  }

  // Narrows [first, last] to the steps whose major coordinate lies in [lo, hi).
  void ClampMajor(std::int64_t lo, std::int64_t hi, std::int64_t& first, std::int64_t& last) const {
    ClampOffsets(majorStart, majorSign, lo, hi, first, last);
  }

  // Narrows [first, last] to the steps whose minor coordinate lies in [lo, hi);
  // Minor(k) never decreases, so these steps form one run.
  void ClampMinor(std::int64_t lo, std::int64_t hi, std::int64_t& first, std::int64_t& last) const {
    std::int64_t least = 0;
    std::int64_t most = minor;
    ClampOffsets(minorStart, minorSign, lo, hi, least, most);
    if (least > most || first > last) {
      last = first - 1;
      return;
    }
    // The first step that has moved at least `least`, the last that has moved at most `most`.
    std::int64_t low = first;
    std::int64_t high = last + 1;
    while (low < high) {
      const std::int64_t middle = low + (high - low) / 2;
      if (Minor(middle) >= least) high = middle;
      else low = middle + 1;
    }
    const std::int64_t start = low;
    low = first - 1;
    high = last;
    while (low < high) {
      const std::int64_t middle = high - (high - low) / 2;
      if (Minor(middle) <= most) low = middle;
      else high = middle - 1;
    }
    first = start;
    last = low;
  }

  // Narrows [first, last] to the offsets k with lo <= start + sign * k < hi.
  static void ClampOffsets(std::int64_t start, int sign, std::int64_t lo, std::int64_t hi, std::int64_t& first,
                           std::int64_t& last) {
    if (sign > 0) {
      first = std::max(first, lo - start);
      last = std::min(last, hi - 1 - start);
    } else {
      first = std::max(first, start - (hi - 1));
      last = std::min(last, start - lo);
    }
  }

  std::int64_t dx, dy;
  bool steep;
  std::int64_t major, minor;
  std::int64_t majorStart, minorStart;
  int majorSign, minorSign;
};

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

// Reads statics only and runs no script code, so the cell is read in place
// and each class is asked once whether it has the static at all; a cell none
// of whose pawns' classes has it is not walked.
bool Map::BlocksLOS(const Position& position) const {
  const MapCell* cell = GetCell(position);
  if (!cell) return false;
  const SquirrelObject& tile = tileClasses_[cell->tile];
  if (tile.GetType() == OT_CLASS) {
    const SquirrelObject blocks = ScriptMember(tile, blocksSightName_);
    if (blocks.GetType() == OT_BOOL && blocks.ToBool()) return true;
  }
  if (cell->PawnCount() == 0 || !cell->pawns->MayHoldMember(blocksSightName_)) return false;
  ClassMemberPresence withStatic(blocksSightName_);
  for (const CellEntry& entry : cell->pawns->entries) {
    const Pawn* pawn = FindPawn(entry.pawn);
    if (!pawn || !pawn->IsVisible()) continue;
    const SquirrelObject& instance = pawn->GetScriptInstanceRef();
    if (instance.GetType() != OT_INSTANCE || !withStatic.MayHave(instance)) continue;
    const SquirrelObject blocks = ScriptMember(instance, blocksSightName_);
    if (blocks.GetType() == OT_BOOL && blocks.ToBool()) return true;
  }
  return false;
}

// The cells a line of sight can be blocked by: those GetCell finds a cell
// for. On a wrapping map that is every position within one extent of the
// grid, since a position is normalised once per axis.
bool Map::ReachOf(bool xAxis, std::int64_t& lo, std::int64_t& hi) const {
  const std::int64_t extent = xAxis ? columns_ : rows_;
  if (columns_ == 0 || rows_ == 0) return false;
  lo = wraps_ ? -extent : 0;
  hi = wraps_ ? 2 * extent : extent;
  return true;
}

bool Map::HasLineOfSight(const Position& from, const Position& to) const {
  if (from == to) return true;
  const SightLine line(from, to);
  // Only the cells strictly between the ends can hide the target; of those,
  // only the ones the grid can hold are asked, so a line that runs far past
  // the grid costs no more than the stretch of it that crosses the grid.
  std::int64_t first = 1;
  std::int64_t last = line.major - 1;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  if (!ReachOf(!line.steep, lo, hi)) return true;
  line.ClampMajor(lo, hi, first, last);
  if (!ReachOf(line.steep, lo, hi)) return true;
  line.ClampMinor(lo, hi, first, last);
  if (first > last) return true;
  for (SightLine::Walk walk = line.StartAt(first); walk.step <= last; walk.Advance(line)) {
    if (BlocksLOS(line.CellOf(walk))) return false;
  }
  return true;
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
