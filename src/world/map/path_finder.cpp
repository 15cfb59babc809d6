/*
 * Finds a pawn's path with an A* search that starts at the target and stops when the pawn's own
 * cell is taken from the open set, so following parent links from there yields the steps in
 * walking order. Nodes live in one vector and refer to each other by index; byPosition_ maps a
 * packed position to that index, and open_ holds heap entries that may be stale. SearchScope sets
 * searching_ for the whole of Search, which makes FindPath, Search, Reset and FollowPath refuse
 * calls made from inside the grid's callbacks. After a search, FollowPath and RemainingPath read
 * the path through cursor_.
 */
#include "world/map/path_finder.h"

#include "world/map/map.h"
#include "world/pawn/pawn.h"

#include <cstdlib>

namespace {

// Steps are tried in list order, and each new node gets a higher order, so among equal f the step
// added last in this list is expanded first.
constexpr int CARDINAL_STEPS[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
constexpr int DIAGONAL_STEPS[4][2] = {{1, -1}, {1, 1}, {-1, 1}, {-1, -1}};

}  // namespace

class PathFinder::SearchScope {
 public:
  // Resetting refusals_ here makes NoteRefusal report only the first refused call of each search.
  explicit SearchScope(PathFinder& finder) : finder_(finder) {
    finder_.searching_ = true;
    finder_.refusals_ = 0;
  }
  // Runs on every exit from Search, including the early return when the open set runs dry, so
  // searching_ never stays set.
  ~SearchScope() { finder_.searching_ = false; }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  PathFinder& finder_;
};

bool MapPathGrid::IsUsable(const Position& position) {
  return map_.CheckCollision(position, pawn_, MOVE_TEST) == COLLISION_NONE && !map_.IsPositionHarmful(position, pawn_);
}

float MapPathGrid::StepWeight(const Position& position) { return map_.GetTileWeight(position); }

// x fills the high 32 bits and y the low 32, taken as unsigned so negative coordinates stay
// distinct: (-1, 2) gives 0xFFFFFFFF00000002.
std::uint64_t PathFinder::Key(const Position& position) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(position.x)) << 32) |
         static_cast<std::uint32_t>(position.y);
}

// Manhattan distance to goal_, computed in long long so the subtraction cannot overflow int: (3,
// 5) with goal (0, 1) gives 3 + 4 = 7.
unsigned PathFinder::Heuristic(const Position& position) const {
  const long long dx = std::llabs(static_cast<long long>(position.x) - goal_.x);
  const long long dy = std::llabs(static_cast<long long>(position.y) - goal_.y);
  return static_cast<unsigned>(dx + dy);
}

void PathFinder::Reset() {
  if (!searching_) Clear();
}

void PathFinder::Clear() {
  nodes_.clear();
  byPosition_.clear();
  open_ = {};
  nextOrder_ = 0;
  cursor_ = -1;
  expanded_ = 0;
}

bool PathFinder::FindPath(Pawn& pawn, const Position& target, Map* map, unsigned maximum, int mode) {
  if (!map || searching_) return false;
  Clear();
  found_ = false;
  // The search runs backwards, so the pawn's cell is the goal.
  goal_ = pawn.GetPosition();
  // Clear has already set cursor_ to -1, so a pawn standing on the target is reported as found but
  // has no step to follow.
  if (target == goal_) {
    found_ = true;
    return found_;
  }
  // However large the limit, a search stays on the map: a cell is usable
  // only inside the grid or (wrapping) one of its eight images, and no node
  // is expanded twice.
  if (map->IsWithinTileDistance(goal_, target, maximum, mode)) {
    MapPathGrid grid(*map, &pawn);
    // With a maximum of 11 the cost limit is 22; Search repeats the Clear and goal_ setup done
    // above.
    Search(target, goal_, grid, 2.0f * static_cast<float>(maximum), mode);
  }
  return found_;
}

bool PathFinder::Search(const Position& target, const Position& goal, PathGrid& grid, float costLimit, int mode) {
  if (searching_) return false;
  const SearchScope scope(*this);
  Clear();
  found_ = false;
  goal_ = goal;
  const unsigned h = Heuristic(target);
  // The seed is marked closed at once because it is expanded directly rather than popped; g is 0
  // and f equals h.
  nodes_.push_back(Node{static_cast<float>(h), 0.0f, h, target, -1, nextOrder_++, true});
  byPosition_.emplace(Key(target), 0);
  int current = 0;
  while (nodes_[static_cast<std::size_t>(current)].position != goal_) {
    Expand(current, grid, costLimit, mode);
    current = PopBest();
    if (current < 0) return false;
  }
  // The goal node is the pawn's own cell, so the first step is its parent; a parent of -1 leaves
  // no cursor.
  cursor_ = nodes_[static_cast<std::size_t>(current)].parent;
  return found_;
}

void PathFinder::Expand(int node, PathGrid& grid, float costLimit, int mode) {
  ++expanded_;
  const Position from = nodes_[static_cast<std::size_t>(node)].position;
  auto tryStep = [&](const int (&step)[2], float baseCost) {
    const Position next(from.x + step[0], from.y + step[1]);
    // The goal is entered even when the grid reports it unusable. Cost is the tile weight plus the
    // base step: a weight of 0.5 on a diagonal costs 1.6.
    if (next == goal_ || grid.IsUsable(next)) AddOrImprove(node, next, costLimit, grid.StepWeight(next) + baseCost);
  };
  for (const auto& step : CARDINAL_STEPS) tryStep(step, PATH_STEP_COST);
  if (mode != DIRS_INTERCARDINAL) return;
  for (const auto& step : DIAGONAL_STEPS) tryStep(step, PATH_DIAGONAL_STEP_COST);
}

void PathFinder::AddOrImprove(int parent, const Position& position, float costLimit, float step) {
  const float g = nodes_[static_cast<std::size_t>(parent)].g + step;
  // A node costing more than the limit never enters the open set, which bounds the search.
  if (g > costLimit) return;
  auto known = byPosition_.find(Key(position));
  if (known != byPosition_.end()) {
    Node& node = nodes_[static_cast<std::size_t>(known->second)];
    // Closed nodes are never reopened, and an equal cost does not replace the parent.
    if (node.closed || !(g < node.g)) return;
    node.parent = parent;
    node.g = g;
    node.f = g + static_cast<float>(node.h);
    // The node keeps its place among the open nodes; only its f changes.
    open_.push(OpenEntry{node.f, node.order, known->second});
    return;
  }
  const unsigned h = Heuristic(position);
  const int index = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{g + static_cast<float>(h), g, h, position, parent, nextOrder_++, false});
  byPosition_.emplace(Key(position), index);
  open_.push(OpenEntry{nodes_.back().f, nodes_.back().order, index});
}

int PathFinder::PopBest() {
  while (!open_.empty()) {
    const OpenEntry top = open_.top();
    open_.pop();
    Node& node = nodes_[static_cast<std::size_t>(top.node)];
    // An entry whose f differs from the node's current f was superseded by a cheaper push and is
    // dropped here.
    if (node.closed || top.f != node.f) continue;  // closed already, or improved since
    node.closed = true;
    if (node.position == goal_) found_ = true;
    return top.node;
  }
  return -1;
}

Position PathFinder::GetCursorPosition() const {
  return cursor_ >= 0 ? nodes_[static_cast<std::size_t>(cursor_)].position : Position();
}

Position PathFinder::FollowPath() {
  if (searching_) return Position();
  // Stepping past the end of the path forgets the whole search.
  if (cursor_ < 0) {
    Clear();
    return Position();
  }
  const Position step = nodes_[static_cast<std::size_t>(cursor_)].position;
  cursor_ = nodes_[static_cast<std::size_t>(cursor_)].parent;
  return step;
}

std::vector<Position> PathFinder::RemainingPath() const {
  std::vector<Position> path;
  // The walk ends at the target node, whose parent is -1.
  for (int at = cursor_; at >= 0; at = nodes_[static_cast<std::size_t>(at)].parent) {
    path.push_back(nodes_[static_cast<std::size_t>(at)].position);
  }
  return path;
}
