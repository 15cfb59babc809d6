// The plain open/closed list search that path finding must match step for
// step: new open nodes at the head of a doubly linked list, the closed list
// singly linked with the newest at the head, the best node found by walking
// the open list (lowest f, ties to the node nearer the head). Kept here as
// the reference of the golden test and the benchmark, and a plain grid of
// walls and weights for both.
#pragma once

#include "world/map/map.h"
#include "world/map/path_finder.h"

#include <cstddef>
#include <vector>

struct ListSearchResult {
  bool found = false;
  std::vector<Position> path;  // first step first, the target last
  std::size_t expanded = 0;
};

ListSearchResult ListPathSearch(const Position& target, const Position& goal, PathGrid& grid, float costLimit,
                                int mode);

// A rows x columns grid of blocked cells and weights, optionally wrapping
// (a position is normalised once per axis, as a map does).
class BlockGrid : public PathGrid {
 public:
  BlockGrid(int rows, int columns, bool wraps);
  bool IsUsable(const Position& position) override;
  float StepWeight(const Position& position) override;
  void Block(int x, int y) { blocked_[Index(x, y)] = true; }
  void Weigh(int x, int y, float weight) { weight_[Index(x, y)] = weight; }
  // A maze of corridors: every other row is a wall with one gap, the gaps
  // alternating between the ends.
  void CarveSerpentine();

 private:
  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * columns_ + x; }
  bool Normalise(Position& position) const;

  int rows_;
  int columns_;
  bool wraps_;
  std::vector<bool> blocked_;
  std::vector<float> weight_;
};
