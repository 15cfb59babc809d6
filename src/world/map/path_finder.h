// PathFinder: the A* search of one pawn. The search runs backwards, from the
// target to the pawn, so the parent links from the pawn's node are the steps
// in walking order; the finder keeps the found path and a cursor on its next
// step. It never moves the pawn.
//
// Expansion order and results are those of the plain open/closed list search
// (new open nodes at the head, the lowest f wins and among equal f the most
// recently added node): the open set is a binary heap ordered by (f, newest
// first) with stale entries skipped, and open and closed nodes are found by
// their position as reached through a hash map. A search is O(N log N) in the
// nodes it touches, and touches at most nine images of each cell of the map.
//
// Which cells can be entered is asked of a PathGrid; MapPathGrid asks the
// map's collision test and the pawn's IsPositionHarmful. Those run scripts,
// which may ask the same pawn for a path again: while a search is under way
// its finder refuses every call that would change it (FindPath, Search,
// Reset, FollowPath), so the search goes on over its own nodes and ends with
// the result it would have had. Game thread only.
#pragma once

#include "object/geometry.h"

#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

class Map;
class Pawn;

class PathGrid {
 public:
  virtual ~PathGrid() = default;
  // Whether a step may end on position (the goal is always usable).
  virtual bool IsUsable(const Position& position) = 0;
  // The extra cost of entering position (the tile's weight).
  virtual float StepWeight(const Position& position) = 0;
};

// Collision (tiles and pawns, outside blocked), harm and tile weights of a map
// for one pawn.
class MapPathGrid : public PathGrid {
 public:
  MapPathGrid(Map& map, Pawn* pawn) : map_(map), pawn_(pawn) {}
  bool IsUsable(const Position& position) override;
  float StepWeight(const Position& position) override;

 private:
  Map& map_;
  Pawn* pawn_;
};

constexpr float PATH_STEP_COST = 1.0f;
constexpr float PATH_DIAGONAL_STEP_COST = 1.1f;
constexpr unsigned DEFAULT_PATH_DISTANCE = 11;

class PathFinder {
 public:
  // Runs a search from target back to the pawn's position when the target is
  // within maximum (tile distance, mode); the cost limit is 2 x maximum. A
  // pawn on no map keeps the earlier path and gives false, and so does a
  // call made while this finder's search is under way (it changes nothing).
  bool FindPath(Pawn& pawn, const Position& target, Map* map, unsigned maximum, int mode);
  // The search itself, over any grid: true when the goal was reached; false
  // and nothing changed while a search is under way.
  bool Search(const Position& target, const Position& goal, PathGrid& grid, float costLimit, int mode);
  // Forgets the path; nothing while a search is under way.
  void Reset();
  // Whether a search is under way: the grid is being asked, and whatever it
  // runs must not change the finder.
  bool Searching() const { return searching_; }
  // Counts a call refused while the search is under way; true for the
  // first of the search, so a caller logs one line per search, not one per
  // cell tested.
  bool NoteRefusal() { return searching_ && refusals_++ == 0; }

  bool Found() const { return found_; }
  bool HasCursor() const { return cursor_ >= 0; }
  // The cursor's position, or (0, 0) without one.
  Position GetCursorPosition() const;
  // The cursor's position, after which the cursor moves on; without a
  // cursor the finder is reset and (0, 0) is given. While a search is under
  // way (0, 0), nothing changed.
  Position FollowPath();
  // The whole remaining path, cursor first (for tests and tools).
  std::vector<Position> RemainingPath() const;
  // Nodes expanded by the last search.
  std::size_t ExpandedCount() const { return expanded_; }

 private:
  struct Node {
    float f;
    float g;
    unsigned h;
    Position position;
    int parent;
    std::uint64_t order;  // when the node entered the open set
    bool closed;
  };
  struct OpenEntry {
    float f;
    std::uint64_t order;
    int node;
    // The heap's top is the lowest f, then the most recently added.
    bool operator<(const OpenEntry& other) const {
      return f != other.f ? f > other.f : order < other.order;
    }
  };

  // Marks the search under way for its lifetime.
  class SearchScope;

  static std::uint64_t Key(const Position& position);
  void Clear();
  unsigned Heuristic(const Position& position) const;
  void Expand(int node, PathGrid& grid, float costLimit, int mode);
  void AddOrImprove(int parent, const Position& position, float costLimit, float step);
  int PopBest();

  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, int> byPosition_;
  std::priority_queue<OpenEntry> open_;
  std::uint64_t nextOrder_ = 0;
  int cursor_ = -1;
  bool found_ = false;
  Position goal_;
  std::size_t expanded_ = 0;
  bool searching_ = false;
  unsigned refusals_ = 0;
};
