/*
 * A reference path search from target toward goal over a PathGrid, with nodes owned by nodes_ and
 * linked by raw pointers into an open and a closed list. Run puts the start on the closed list,
 * then alternates Expand of the current node with PopBest, which moves the lowest-f open node to
 * the closed head, until the goal is popped or the open list is empty. AddOrImprove ignores closed
 * positions and lowers g of an open one only when strictly cheaper. The path walks parent links
 * from the goal's parent back to the target, leaving the goal out.
 */
#include "support/list_path_search.h"

#include <cstdlib>
#include <memory>

namespace {

// f is g plus h, g the cost so far and h the Manhattan distance to the goal; previous is used only
// in the open list.
struct ListNode {
  float f;
  float g;
  unsigned h;
  Position position;
  ListNode* parent;
  ListNode* next;
  ListNode* previous;
};

class ListSearch {
 public:
  ListSearch(const Position& goal, PathGrid& grid, float limit, int mode)
      : goal_(goal), grid_(grid), limit_(limit), mode_(mode) {}

  ListSearchResult Run(const Position& target) {
    ListSearchResult result;
    ListNode* start = Make(target, nullptr, 0.0f);
    start->f = static_cast<float>(start->h);
    start->next = closed_;
    closed_ = start;
    ListNode* current = start;
    // A target equal to the goal ends at once: not found, empty path, nothing expanded.
    while (current->position != goal_) {
      Expand(current);
      ++result.expanded;
      current = PopBest();
      // An empty open list ends the search unfound, keeping the expanded count.
      if (!current) return result;
    }
    result.found = found_;
    for (ListNode* at = current->parent; at; at = at->parent) result.path.push_back(at->position);
    return result;
  }

 private:
  unsigned H(const Position& p) const {
    // Worked in long long so the differences cannot overflow int.
    return static_cast<unsigned>(std::llabs(static_cast<long long>(p.x) - goal_.x) +
                                 std::llabs(static_cast<long long>(p.y) - goal_.y));
  }
  ListNode* Make(const Position& p, ListNode* parent, float g) {
    nodes_.push_back(std::make_unique<ListNode>(ListNode{0.0f, g, H(p), p, parent, nullptr, nullptr}));
    return nodes_.back().get();
  }
  void Expand(ListNode* node) {
    static const int steps[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    // The first four steps are the cardinal ones; intercardinal mode adds the diagonals.
    const int count = mode_ == DIRS_INTERCARDINAL ? 8 : 4;
    for (int i = 0; i < count; ++i) {
      const Position next(node->position.x + steps[i][0], node->position.y + steps[i][1]);
      // The goal is entered even if blocked; neighbours are not normalised here, only by the grid
      // on lookup.
      if (next != goal_ && !grid_.IsUsable(next)) continue;
      const float base = i < 4 ? PATH_STEP_COST : PATH_DIAGONAL_STEP_COST;
      AddOrImprove(node, next, grid_.StepWeight(next) + base);
    }
  }
  void AddOrImprove(ListNode* parent, const Position& p, float step) {
    const float g = parent->g + step;
    // A cost exactly at the limit is still allowed.
    if (g > limit_) return;
    // The closed head is the node being expanded, never its own neighbour, so the scan starts
    // after it.
    for (ListNode* at = closed_ ? closed_->next : nullptr; at; at = at->next) {
      if (at->position == p) return;
    }
    for (ListNode* at = open_; at; at = at->next) {
      if (at->position != p) continue;
      // Ties keep the first parent found.
      if (g < at->g) {
        at->parent = parent;
        at->g = g;
        at->f = g + static_cast<float>(at->h);
      }
      return;
    }
    ListNode* node = Make(p, parent, g);
    node->f = g + static_cast<float>(node->h);
    node->next = open_;
    if (open_) open_->previous = node;
    open_ = node;
  }
  ListNode* PopBest() {
    ListNode* best = nullptr;
    for (ListNode* at = open_; at; at = at->next) {
      // The strict comparison lets the node nearest the head, the newest, win ties.
      if (!best || at->f < best->f) best = at;
    }
    if (!best) return nullptr;
    if (best->previous) best->previous->next = best->next;
    else open_ = best->next;
    if (best->next) best->next->previous = best->previous;
    best->previous = nullptr;
    best->next = closed_;
    closed_ = best;
    if (best->position == goal_) found_ = true;
    return best;
  }

  Position goal_;
  PathGrid& grid_;
  float limit_;
  int mode_;
  ListNode* open_ = nullptr;
  ListNode* closed_ = nullptr;
  bool found_ = false;
  std::vector<std::unique_ptr<ListNode>> nodes_;
};

}  // namespace

ListSearchResult ListPathSearch(const Position& target, const Position& goal, PathGrid& grid, float costLimit,
                                int mode) {
  return ListSearch(goal, grid, costLimit, mode).Run(target);
}

BlockGrid::BlockGrid(int rows, int columns, bool wraps)
    : rows_(rows), columns_(columns), wraps_(wraps),
      blocked_(static_cast<std::size_t>(rows) * columns, false),
      weight_(static_cast<std::size_t>(rows) * columns, 0.0f) {}

// Wraps at most once per axis: with 10 columns, x -1 becomes 9 and 10 becomes 0, but -11 becomes
// -1 and fails the bounds test.
bool BlockGrid::Normalise(Position& p) const {
  if (wraps_) {
    if (p.x < 0) p.x += columns_;
    else if (p.x >= columns_) p.x -= columns_;
    if (p.y < 0) p.y += rows_;
    else if (p.y >= rows_) p.y -= rows_;
  }
  return p.x >= 0 && p.y >= 0 && p.x < columns_ && p.y < rows_;
}

bool BlockGrid::IsUsable(const Position& position) {
  Position p = position;
  return Normalise(p) && !blocked_[Index(p.x, p.y)];
}

float BlockGrid::StepWeight(const Position& position) {
  Position p = position;
  // An off-grid cell weighs 0.
  return Normalise(p) ? weight_[Index(p.x, p.y)] : 0.0f;
}

void BlockGrid::CarveSerpentine() {
  for (int y = 1; y < rows_; y += 2) {
    // Odd rows are walls: row 1 keeps its gap in the last column, row 3 in column 0, row 5 in the
    // last again.
    const int gap = (y / 2) % 2 == 0 ? columns_ - 1 : 0;
    for (int x = 0; x < columns_; ++x) {
      if (x != gap) Block(x, y);
    }
  }
}
