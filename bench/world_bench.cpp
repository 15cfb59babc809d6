// Path searches per second and nodes expanded per second on open fields and
// serpentine mazes of 64, 256 and 1024 cells square, next to the plain list
// search that the golden test keeps (same paths, checked here too); then
// moves and line-of-sight tests per second on a map with script tiles, and
// moves onto a cell crowded with pawns.
//
//   bench_world [seconds per case, default 0.5]
#include "support/list_path_search.h"

#include "object/geometry.h"
#include "object/native_object.h"
#include "script/binding/binding.h"
#include "script/script_errors.h"
#include "world/map/map.h"
#include "world/map/path_finder.h"
#include "world/map/tile.h"
#include "world/pawn/pawn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Skips the list search where one run would take minutes.
constexpr std::size_t LIST_NODE_LIMIT = 40000;

// Results of one Measure call; nodes holds the count from the last run only, not the total over
// all runs.
struct Rate {
  double perSecond = 0.0;
  double nodesPerSecond = 0.0;
  std::size_t nodes = 0;
};

// Calls run at least once, even when seconds is zero or less, and adds up what each call returns;
// both rates divide by the time taken up to the end of the last run. For example, 10 runs of 500
// nodes in 0.5 s give 20 runs/s and 10000 nodes/s.
Rate Measure(double seconds, const std::function<std::size_t()>& run) {
  const auto start = Clock::now();
  std::size_t runs = 0;
  std::size_t nodes = 0;
  std::size_t last = 0;
  double elapsed = 0.0;
  do {
    last = run();
    nodes += last;
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return Rate{runs / elapsed, nodes / elapsed, last};
}

void BenchPaths(double seconds) {
  std::printf("%-6s %-6s %12s %14s %12s %14s %10s %8s\n", "size", "kind", "heap/s", "heap nodes/s", "list/s",
              "list nodes/s", "ratio", "nodes");
  for (int size : {64, 256, 1024}) {
    for (bool maze : {false, true}) {
      BlockGrid grid(size, size, false);
      if (maze) grid.CarveSerpentine();
      const Position target(0, 0);
      const Position goal(size - 1, size - 1);
      // The same limit goes to both searches; it grows with the area, so size 64 gives 16384.
      const float limit = 4.0f * static_cast<float>(size) * static_cast<float>(size);
      // Mazes are searched with cardinal moves only, open fields with diagonal moves as well.
      const int mode = maze ? DIRS_CARDINAL : DIRS_INTERCARDINAL;
      PathFinder finder;
      // One PathFinder is reused for every run, so the expanded count and the path checked below
      // come from the last search.
      const Rate heap = Measure(seconds, [&] {
        finder.Search(target, goal, grid, limit, mode);
        return finder.ExpandedCount();
      });
      std::string listRate = "-";
      std::string listNodes = "-";
      std::string ratio = "-";
      // The list search runs only when one heap search expanded at most LIST_NODE_LIMIT nodes;
      // otherwise its columns print "-".
      if (heap.nodes <= LIST_NODE_LIMIT) {
        const ListSearchResult check = ListPathSearch(target, goal, grid, limit, mode);
        // The paths are compared once before timing starts, and a mismatch ends the program with
        // status 1.
        if (check.path != finder.RemainingPath()) {
          std::printf("paths differ on %d %s\n", size, maze ? "maze" : "open");
          std::exit(1);
        }
        const Rate list = Measure(seconds, [&] { return ListPathSearch(target, goal, grid, limit, mode).expanded; });
        listRate = std::to_string(static_cast<long>(list.perSecond));
        listNodes = std::to_string(static_cast<long>(list.nodesPerSecond));
        char text[32];
        // Heap searches per second over list searches per second: 200/s against 50/s prints
        // "4.0x".
        std::snprintf(text, sizeof text, "%.1fx", heap.perSecond / list.perSecond);
        ratio = text;
      }
      std::printf("%-6d %-6s %12.1f %14.0f %12s %14s %10s %8zu\n", size, maze ? "maze" : "open", heap.perSecond,
                  heap.nodesPerSecond, listRate.c_str(), listNodes.c_str(), ratio.c_str(), heap.nodes);
    }
  }
}

struct BenchPawn : Pawn {
  int GetPawnType() const override { return PAWN_TYPE_CREATURE; }
};

}  // namespace

// Scripts know the class as "benchPawn"; the Crowd class below extends it.
VOK_BIND_CLASS_TYPE(BenchPawn, "benchPawn");

namespace {

// The VM and the engine classes are registered first, because the scripts compiled below extend
// vokTile and benchPawn.
void BenchMovesAndSight(double seconds) {
  ScriptVM::Init();
  InstallScriptHandlers(ScriptVM::GetVMPtr());
  RegisterGeometryScriptClasses();
  NativeObject::RegisterScriptClass();
  RegisterPawnScriptAPI();
  Map::RegisterScriptAPI();
  Tile::RegisterScriptClass();
  {
    ClassDef<BenchPawn> def("benchPawn", "Pawn_Base");
  }
  // The Floor class never reports a collision, so every cell is passable but each move still asks
  // the script.
  SquirrelObject tile = ScriptVM::RunScript(ScriptVM::CompileBuffer(
      "class Floor extends vokTile { static function vokIsCollision(p) { return false; } } return Floor;", "bench"));
  Map map;
  map.ResizeGrid(256, 256);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) map.SetTileClass(x, y, tile);
  }
  BenchPawn pawn;
  RegisterObject(&pawn, NewServerUniversalID());
  map.AddPawn(&pawn);
  int step = 0;
  const Rate moves = Measure(seconds, [&] {
    // The direction flips every 255 steps, so steps 0–254 go right and 255–509 go left, keeping
    // the pawn on the 256-wide row. step carries over into the next case.
    for (int i = 0; i < 1000; ++i, ++step) map.MovePawn(&pawn, (step / 255) % 2 ? -1 : 1, 0, 0, 1);
    return std::size_t{1000};
  });
  const Rate free = Measure(seconds, [&] {
    for (int i = 0; i < 1000; ++i, ++step) {
      // This is the same back-and-forth walk, but MOVE_IGNORE_TILE_COLLISION skips the script tile
      // test.
      map.MovePawn(&pawn, Vector(Point((step / 255) % 2 ? -1 : 1, 0)), MOVE_IGNORE_TILE_COLLISION, 1);
    }
    return std::size_t{1000};
  });
  const Rate sight = Measure(seconds, [&] {
    // Each line runs from the top row to the bottom row, crossing the map's full height.
    for (int i = 0; i < 1000; ++i) map.HasLineOfSight(Position(i % 256, 0), Position(255 - i % 256, 255));
    return std::size_t{1000};
  });
  // Each run counts 1000 operations, so nodesPerSecond is the number of operations per second.
  std::printf("\nmoves/s with script tile test   %12.0f\n", moves.nodesPerSecond);
  std::printf("moves/s without the tile test    %12.0f\n", free.nodesPerSecond);
  std::printf("line-of-sight tests/s (256 long) %12.0f\n", sight.nodesPerSecond);
  map.RemovePawn(&pawn);

  // Two neighbouring cells of CROWD pawns each, as on a town's start tile;
  // none has a collision callback. The mover steps from one to the other,
  // so each move's pawn test walks a full cell.
  constexpr int CROWD = 500;
  SquirrelObject crowdClass =
      ScriptVM::RunScript(ScriptVM::CompileBuffer("class Crowd extends benchPawn {} return Crowd;", "bench"));
  std::vector<SquirrelObject> crowd;
  for (int i = 0; i < 2 * CROWD; ++i) {
    crowd.push_back(CreateScriptObject(crowdClass));
    Pawn* other = GetInstance<Pawn>(crowd.back());
    RegisterObject(other, NewServerUniversalID());
    // i % 2 alternates the pawns between (100,100) and (101,100), giving CROWD pawns on each cell.
    other->SetPosition(100 + i % 2, 100);
    map.AddPawn(other);
  }
  // The mover is the last crowd pawn, so with i = 999 it starts on (101,100) and steps back and
  // forth between the two cells.
  BenchPawn& mover = *GetInstance<BenchPawn>(crowd.back());
  const Rate crowded = Measure(seconds, [&] {
    for (int i = 0; i < 1000; ++i) map.MovePawn(&mover, mover.GetPosition().x == 100 ? 101 : 100, 100, 0, 1);
    return std::size_t{1000};
  });
  std::printf("moves/s onto a cell of %d pawns %12.0f\n", CROWD, crowded.nodesPerSecond);
  for (const SquirrelObject& instance : crowd) {
    NativeObject* object = GetInstance<NativeObject>(instance);
    // Each pawn is removed from the map before it is freed.
    map.RemovePawn(static_cast<Pawn*>(object));
    FreeObject(object, true);
  }
  crowd.clear();
  FreeObject(&pawn, true);
  map.Release();
}

}  // namespace

int main(int argc, char** argv) {
  // std::atof gives 0 for text that is not a number, and then each case runs exactly once.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  BenchPaths(seconds);
  BenchMovesAndSight(seconds);
  return 0;
}
